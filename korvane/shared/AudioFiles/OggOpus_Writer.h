// The Ogg Opus file writer: the "OpusHead" and "OpusTags" pages at once, then audio pages of about a second each
// from finished Opus packets and their positions, and an end-of-stream page.
#pragma once

#include "AudioFiles/OggOpus_Page.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace OggOpus
{
// The serial number of every page written.
inline constexpr uint32_t streamSerialNumber = 1111638594;

// The "OpusHead" packet: version 1, the channel count, no pre-skip, the input rate, no gain, mapping family 0.
qor::array<unsigned char> opusHeadPacket(int32_t channels, int32_t rate);
// The "OpusTags" packet with the vendor "Tessaron" and the one comment "DESCRIPTION=Call Recording".
qor::array<unsigned char> opusTagsPacket();

// Builds the pages of one Opus stream into a sink that it does not own, which outlives it. Used by the recorder's
// writer thread, one call at a time; owned by the recorder's Opus output. A failed write of the sink raises to the
// caller.
class Writer
{
public:
    // Writes the two header pages at once; `rate` is also the span of an audio page in samples.
    Writer(qor::serializer& sink, int32_t channels, int32_t rate);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `position` counts the samples per channel (at 48 kHz) before the packet. A page is closed before the packet
    // once a span has passed since the last close, with that position as its granule position. A packet that no
    // longer fits the page is dropped.
    void writePacket(uint64_t position, qor::array_const_ref<unsigned char> packet);
    // The last page, marked end of stream, with the position of the last packet; written even when empty. Once.
    void finish();

private:
    void startPage(uint32_t sequence);

    qor::serializer& mSink;
    Page mPage;
    uint64_t mSpan;
    uint64_t mLastPacket = 0;
    uint64_t mLastClose = 0;
};
} // namespace OggOpus
