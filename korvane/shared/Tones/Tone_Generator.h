// A tone played from a sound file.
#pragma once

#include "Tones/ToneGenerator_Base.h"

namespace Tone
{
// Made by the platform context's createToneGenerator for one sound file and owned by its caller; used on the main
// thread until it is handed to a call's media, whose audio thread then reads it. It generates the file's samples as
// every tone generator does.
class Generator : public ToneGenerator::Base
{
protected:
    explicit Generator(float sampleRate) noexcept : Base(sampleRate) {}
};
} // namespace Tone
