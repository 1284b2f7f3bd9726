// The named tones of the engine and the sound files that play them.
#pragma once

namespace Tone
{
// Made by the engine context's createTones, which then lets it load its definitions; owned by the context, used
// on the main thread. The voice unit gives it its definitions; until then it has none to load.
class Manager
{
public:
    virtual ~Manager() = default;
    virtual void load() {}
};
} // namespace Tone
