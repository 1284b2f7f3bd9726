// The RIFF/WAVE file source: the format record and the audio bytes of a WAV file.
#pragma once

#include "Player/Player_FileSource.h"

#include <cstdint>

namespace Player
{
// The "fmt " chunk's first 16 bytes. A value, read with the header.
struct WavFormat
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Reads the header at construction: chunks from offset 12, each padded to an even length as RIFF writes them, up
// to "data", which must follow "fmt ". Used by one thread; owned by the chain's owner.
class WAVFileSource final : public FileSource
{
public:
    WAVFileSource(qor::shared_ptr<qor::deserializer> stream, bool loop);

    // Whole seconds of the data at the byte rate; unknown without a byte rate.
    Duration duration() override;

    const WavFormat& format() const noexcept { return mFormat; }

private:
    bool readHeader();

    WavFormat mFormat;
};
} // namespace Player
