// The source of the engine's tones: ring-back audio for an account's calls.
#pragma once

namespace Tones
{
// Made by the engine context's createTonesFactory and owned by it; used on the main thread. The voice unit gives
// it its sources.
class Factory
{
public:
    virtual ~Factory() = default;
};
} // namespace Tones
