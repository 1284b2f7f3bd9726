// A tone played from a sound file.
#pragma once

namespace Tone
{
// Made by the platform context's createToneGenerator for one sound file and owned by its caller; used on the main
// thread. The voice unit gives it its playback.
class Generator
{
public:
    virtual ~Generator() = default;
};
} // namespace Tone
