// The Ogg Opus file source: an index of the audio pages of an Ogg Opus file and its packets decoded to 16-bit
// interleaved samples.
#pragma once

#include "Player/Player_DataFilter.h"
#include "core/qor_array.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_mutex.h"
#include "files/qor_stream.h"

#include <cstdint>

struct OpusDecoder;

namespace Player
{
// Reads the page index at construction; the pages up to the first that fails its checksum stay playable. Positions
// are bytes of decoded samples of all channels. read, seek and position hold the source's own lock, so that another
// thread may ask for the position; the chain's owner owns it.
class OggOpusFileSource final : public DataFilter
{
public:
    OggOpusFileSource(qor::shared_ptr<qor::deserializer> stream, bool loop);
    ~OggOpusFileSource() override;

    int32_t read(unsigned char* buffer, int32_t count) override;
    // To the first page whose granule position reaches the target.
    int32_t seek(int32_t position) override;
    int32_t position() override;
    int32_t length() override;
    // {0, 0} for an invalid source.
    Duration duration() override;

    bool isValid() const noexcept { return mDecoder != nullptr; }
    int32_t channels() const noexcept { return mChannels; }
    int32_t preSkip() const noexcept { return mPreSkip; }
    int32_t pageCount() const noexcept { return mEntries.size(); }

private:
    static constexpr int32_t decodedCapacity = 8192;

    struct Entry
    {
        int64_t bodyOffset = 0;
        uint64_t granule = 0;
        qor::array<unsigned char> lacing;
    };

    bool buildIndex();
    // The next complete packet into mPacket; false at the end or a short read.
    bool nextPacket();
    // Makes the entry current at its first lacing value and positions the stream at its body.
    void enter(int32_t entry);
    int32_t positionLocked() const;
    int64_t lacingTotal() const noexcept { return mLacingTotal; }

    qor::shared_ptr<qor::deserializer> mStream;
    bool mLoop;
    qor::thread::mutex mLock;
    qor::array<Entry> mEntries;
    int64_t mLacingTotal = 0;
    int32_t mChannels = 0;
    int32_t mPreSkip = 0;
    int32_t mEntry = 0;
    int32_t mLacing = 0;
    qor::array<unsigned char> mPacket;
    int16_t mDecoded[decodedCapacity] = {};
    int32_t mDecodedRead = 0;
    int32_t mDecodedFill = 0;
    int64_t mPreSkipLeft = 0;
    OpusDecoder* mDecoder = nullptr;
};
} // namespace Player
