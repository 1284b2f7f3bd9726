// The MP3 file source: the MPEG audio bytes of a file after its ID3v2 tag, with the first frame's format.
#pragma once

#include "Player/Player_FileSource.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>

namespace Player
{
// Valid once a frame decodes from the first 4096 bytes after the tag; the audio then starts at that frame. Used by
// one thread; owned by the chain's owner.
class Mp3FileSource final : public FileSource
{
public:
    Mp3FileSource(qor::shared_ptr<qor::deserializer> stream, bool loop);

    // The source when its first frame decodes, else null.
    static qor::auto_ptr<Mp3FileSource> open(qor::shared_ptr<qor::deserializer> stream, bool loop);

    // A "TLEN" frame of the ID3v2 tag, else the length at the first frame's bit rate; the stream stays where it was.
    Duration duration() override;

    int32_t sampleRate() const noexcept { return mSampleRate; }
    int32_t channels() const noexcept { return mChannels; }
    // Bits per second.
    int32_t bitRate() const noexcept { return mBitRate; }

private:
    enum class TagLength
    {
        unreadable,
        none,
        found,
    };

    void readHeader();
    // The milliseconds of the first "TLEN" frame of the tag.
    TagLength taggedLength(int64_t& milliseconds);

    int32_t mSampleRate = 0;
    int32_t mChannels = 0;
    int32_t mBitRate = 0;
};
} // namespace Player
