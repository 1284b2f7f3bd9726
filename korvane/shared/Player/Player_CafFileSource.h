// The Core Audio Format file source: the audio description and the audio bytes of a CAF file.
#pragma once

#include "Player/Player_FileSource.h"

#include <cstdint>

namespace Player
{
// The "desc" chunk. A value, read with the header.
struct CafDescription
{
    double sampleRate = 0;
    // Four characters such as "lpcm", "ima4" or "ulaw", the first in the top byte.
    uint32_t formatId = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

// Reads the header at construction, walking the chunks forward only: a chunk before "data" is skipped by reading
// it, so that a size that lies runs into the end of the file. Used by one thread; owned by the chain's owner.
class CAFFileSource final : public FileSource
{
public:
    CAFFileSource(qor::shared_ptr<qor::deserializer> stream, bool loop);

    const CafDescription& description() const noexcept { return mDescription; }

private:
    bool readHeader();
    // Reads and drops up to `count` bytes, at most 128 at a time; false at a short read.
    bool discard(int64_t count);

    CafDescription mDescription;
};
} // namespace Player
