/*
 * Plays an Ogg Opus stream from an index built once, in the constructor, by reading the stream
 * page by page. From then on mEntry and mLacing mark the next segment to read; nextPacket() joins
 * segments into mPacket, and read() decodes each packet into mDecoded and copies from there. The
 * stream's own position must match mEntry and mLacing, so enter() sets the three together.
 * isValid() rests on mDecoder, and a valid source has at least one entry, which lets the position
 * code use the last one unchecked.
 */
#include "Player/Player_OggOpusFileSource.h"

#include "AudioFiles/OggOpus_Page.h"
#include "core/qor_byte_order.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace Player
{
namespace
{
// Granule positions count samples at 48 kHz, so decoding at this rate lets them be compared with
// decoded samples directly.
constexpr int32_t opusRate = 48000;
// Granule positions are held below this in arithmetic; it is 265 days of audio.
constexpr int64_t granuleCeiling = int64_t(1) << 40;

// Counts samples of one channel; capping before the cast also keeps the largest unsigned values
// from turning negative.
int64_t granuleSamples(uint64_t granule)
{
    return int64_t(std::min<uint64_t>(granule, uint64_t(granuleCeiling)));
}
} // namespace

OggOpusFileSource::OggOpusFileSource(qor::shared_ptr<qor::deserializer> stream, bool loop)
    : mStream(std::move(stream)), mLoop(loop)
{
    if (!buildIndex()) {
        mEntries.clear();
        return;
    }
    int error = OPUS_OK;
    mDecoder = opus_decoder_create(opusRate, mChannels, &error);
    if (error != OPUS_OK || !mDecoder) {
        // The decoder refuses the channel count (0, or more than two).
        mDecoder = nullptr;
        mEntries.clear();
        return;
    }
    mPreSkipLeft = mPreSkip;
    enter(0);
}

OggOpusFileSource::~OggOpusFileSource()
{
    if (mDecoder)
        opus_decoder_destroy(mDecoder);
}

bool OggOpusFileSource::buildIndex()
{
    qor::seekable* view = mStream ? mStream->seekable() : nullptr;
    if (!view)
        return false;
    view->seek(0);
    OggOpus::Page page;
    if (!page.read(*mStream) || !(page.headerType() & OggOpus::Page::beginningOfStream) ||
        page.granulePosition() != 0 || page.lacingValues().size() != 1)
        return false;
    const qor::array_const_ref<unsigned char> head = page.body().slice(0, page.lacingValues()[0]);
    if (!OggOpus::Page::isOpusHead(head))
        return false;
    mChannels = head[9];
    mPreSkip = qor::byte_order::load_le<uint16_t>(head.data() + 10);
    while (true) {
        // Taken before the page is read, because the body offset is reckoned from the page's first
        // byte.
        const int64_t start = view->seek_relative(0);
        if (!page.read(*mStream))
            break;
        const uint64_t granule = page.granulePosition();
        // Pages with granule position 0, as the comment header has, stay out of the index.
        if (granule == 0)
            continue;
        if (granule == UINT64_MAX)
            return false;
        Entry& entry = mEntries.emplace_back();
        entry.bodyOffset = start + OggOpus::Page::headerSize + page.lacingValues().size();
        entry.granule = granule;
        entry.lacing.assign(page.lacingValues());
        mLacingTotal += page.lacingValues().size();
    }
    return !mEntries.empty();
}

void OggOpusFileSource::enter(int32_t entry)
{
    mEntry = entry;
    mLacing = 0;
    mStream->seekable()->seek(mEntries[entry].bodyOffset);
}

bool OggOpusFileSource::nextPacket()
{
    mPacket.clear();
    const auto advance = [this] {
        if (mEntry + 1 < mEntries.size())
            enter(mEntry + 1);
        else if (mLoop)
            enter(0);
        else
            mEntry = mEntries.size();
    };
    // A packet ends at a lacing value below 255; one that never does ends after a whole turn of the index.
    const int64_t steps = lacingTotal() + mEntries.size() + 1;
    for (int64_t step = 0; step < steps; ++step) {
        // An entry index equal to the count marks the end of a source that does not loop, until a
        // seek() enters a page again.
        if (mEntry >= mEntries.size())
            return false;
        const qor::array<unsigned char>& lacing = mEntries[mEntry].lacing;
        if (mLacing >= lacing.size()) {
            advance();
            continue;
        }
        const int32_t value = lacing[mLacing++];
        // A 600-byte packet has the values 255, 255 and 90. One of 510 bytes has 255, 255 and 0,
        // so a 0 adds no bytes but still ends the packet.
        if (value > 0) {
            const int32_t at = mPacket.size();
            mPacket.resize(at + value);
            if (OggOpus::readFully(*mStream, qor::array_ref<unsigned char>(mPacket.data() + at, value)) != value)
                return false;
        }
        // Done in the middle of a packet too, so that a packet may run on into the next page.
        if (mLacing >= lacing.size())
            advance();
        if (value < 255)
            return true;
    }
    return false;
}

int32_t OggOpusFileSource::read(unsigned char* buffer, int32_t count)
{
    qor::thread::mutex::lock hold(mLock);
    if (!isValid() || count <= 0)
        return 0;
    int32_t delivered = 0;
    // Packets that give no samples end the read after a whole turn of the index.
    int64_t silentPackets = 0;
    // A sample needs two bytes, so an odd count leaves its last byte unwritten: 5 gives 4.
    while (delivered + 1 < count) {
        if (mDecodedRead < mDecodedFill) {
            const int32_t n = std::min(mDecodedFill - mDecodedRead, (count - delivered) / 2);
            for (int32_t i = 0; i < n; ++i, delivered += 2)
                qor::byte_order::store_le<uint16_t>(buffer + delivered, uint16_t(mDecoded[mDecodedRead + i]));
            mDecodedRead += n;
            continue;
        }
        mDecodedRead = mDecodedFill = 0;
        if (!nextPacket())
            break;
        // An empty packet is no Opus packet; the library would conceal a loss in its place.
        if (!mPacket.empty()) {
            // The library counts samples per channel, both in the room it is given and in its
            // result: 960 from a stereo packet fill 1920 places.
            const int decoded =
                opus_decode(mDecoder, mPacket.data(), mPacket.size(), mDecoded, decodedCapacity / mChannels, 0);
            if (decoded > 0)
                mDecodedFill = decoded * mChannels;
        }
        // With two channels, a pre-skip of 312 and 960 decoded samples in each, 624 of the 1920
        // values are passed over.
        const int32_t skipped = int32_t(std::min<int64_t>(mDecodedFill, mPreSkipLeft * mChannels));
        mDecodedRead = skipped;
        mPreSkipLeft -= skipped / mChannels;
        if (mDecodedRead < mDecodedFill)
            silentPackets = 0;
        else if (++silentPackets > lacingTotal() + 1)
            break;
    }
    return delivered;
}

int32_t OggOpusFileSource::seek(int32_t position)
{
    qor::thread::mutex::lock hold(mLock);
    if (!isValid())
        return 0;
    const int64_t target = int64_t(position) / 2 / mChannels;
    for (int32_t i = 0; i < mEntries.size(); ++i) {
        // A target past the last granule position matches no entry and leaves the source where it
        // was.
        if (target <= 0 || mEntries[i].granule >= uint64_t(target)) {
            enter(i);
            mPacket.clear();
            mDecodedRead = mDecodedFill = 0;
            mPreSkipLeft = mPreSkip;
            break;
        }
    }
    // position() would take mLock a second time.
    return positionLocked();
}

int32_t OggOpusFileSource::position()
{
    qor::thread::mutex::lock hold(mLock);
    return positionLocked();
}

int32_t OggOpusFileSource::positionLocked() const
{
    if (!isValid())
        return 0;
    if (mEntry >= mEntries.size())
        return saturated(granuleSamples(mEntries.back().granule) * mChannels * 2);
    // A granule position marks the end of its page, so the page starts at the one before it. The
    // share of lacing values used gives the place between: from 0 to 48000 with 25 of 50 used,
    // 24000.
    const int64_t g0 = mEntry > 0 ? granuleSamples(mEntries[mEntry - 1].granule) : 0;
    const int64_t g1 = granuleSamples(mEntries[mEntry].granule);
    const int64_t k = mEntries[mEntry].lacing.size();
    const int64_t j = mLacing;
    // Split so that the product cannot overflow: j never passes k.
    const int64_t samples = k == 0 ? g0 : g0 + (g1 - g0) / k * j + (g1 - g0) % k * j / k;
    return saturated(samples * mChannels * 2);
}

// Takes no lock, as the entries and the channel count do not change after construction.
int32_t OggOpusFileSource::length()
{
    if (!isValid())
        return 0;
    return saturated(granuleSamples(mEntries.back().granule) * mChannels * 2);
}

Duration OggOpusFileSource::duration()
{
    if (!isValid())
        return {0, Duration::valid};
    // 48 samples make a millisecond: 96000 give 2000.
    return {int64_t(mEntries.back().granule / 48), Duration::valid};
}
} // namespace Player
