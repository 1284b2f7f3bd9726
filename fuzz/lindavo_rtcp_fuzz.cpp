// Fuzzes the RTCP compound reader with received compounds, and the report writer with fields from the input:
// every report we compose reads back as recognised, with our report block about the reader's source.
#include "qor_fuzz_support.h"

#include "rtp/Rtp_NetworkRtcp.h"

#include <cstdint>

namespace
{
// Builds the value with the first byte as the most significant: bytes 01 02 03 04 give 0x01020304.
uint32_t take32(qor_fuzz::input_cursor& in) noexcept
{
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k)
        value = value << 8 | in.take_byte();
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor in(data, size);
    const uint8_t mode = in.take_byte();
    const uint32_t ownSsrc = take32(in);
    if ((mode & 1) == 0) {
        Rtp::Private::RtcpCompound read;
        Rtp::Private::readRtcpCompound(in.rest_bytes(), ownSsrc, read);
        // A compound the reader does not recognise must leave no key frame request and no sender
        // report behind.
        QOR_FUZZ_CHECK(read.recognised || (!read.keyFrameRequested && read.senderReports.empty()));
        for (const Rtp::Private::RtcpReportBlock& block : read.blocksAboutUs)
            QOR_FUZZ_CHECK(block.ssrc == ownSsrc);
        return 0;
    }
    Rtp::Private::RtcpReportBlock block;
    block.ssrc = ownSsrc;
    block.fractionLost = in.take_byte();
    // RTCP carries this count as a signed 24-bit number, so the top byte is dropped and bit 23
    // extended: 0x00FFFFFF becomes -1. A value outside that range could not read back equal.
    block.cumulativeLost = int32_t(take32(in) << 8) >> 8;
    block.extendedHighestSequence = take32(in);
    block.jitter = take32(in);
    block.lastSenderReport = take32(in);
    block.delaySinceLastSenderReport = take32(in);
    Rtp::Private::RtcpVoipMetrics metrics;
    metrics.lossRate = in.take_byte();
    Rtp::Private::RtcpReportContent content;
    content.ssrc = take32(in);
    content.remoteSsrc = take32(in);
    content.packetCount = take32(in);
    content.octetCount = take32(in);
    content.reportBlock = (mode & 2) ? &block : nullptr;
    content.voipMetrics = (mode & 4) ? &metrics : nullptr;
    content.cname = in.rest_text();
    qor::array<unsigned char> compound;
    // The high four bits are the compose flags, apart from the bits that pick the blocks: mode
    // 0x93 gives flags 9, with a report block and no metrics.
    const int32_t flags = mode >> 4;
    Rtp::Private::composeRtcpReport(compound, flags, content);
    QOR_FUZZ_CHECK(compound.size() % 4 == 0);
    Rtp::Private::RtcpCompound read;
    // Reads as the source the block is about, not as content.ssrc, the sender; otherwise the block
    // would not count as ours.
    Rtp::Private::readRtcpCompound(compound, ownSsrc, read);
    const bool report = (flags & 3) != 0;
    // Flag 4 alone must not make the compound recognised; it takes a report (1 or 2) or the key
    // frame request (8).
    QOR_FUZZ_CHECK(read.recognised == (report || (flags & 8) != 0));
    QOR_FUZZ_CHECK(read.keyFrameRequested == ((flags & 8) != 0));
    if (report && content.reportBlock) {
        // Checked first, because the next line indexes the array.
        QOR_FUZZ_CHECK(read.blocksAboutUs.size() >= 1);
        const Rtp::Private::RtcpReportBlock& got = read.blocksAboutUs[0];
        QOR_FUZZ_CHECK(got.fractionLost == block.fractionLost && got.cumulativeLost == block.cumulativeLost &&
                       got.extendedHighestSequence == block.extendedHighestSequence && got.jitter == block.jitter &&
                       got.lastSenderReport == block.lastSenderReport &&
                       got.delaySinceLastSenderReport == block.delaySinceLastSenderReport);
    }
    return 0;
}
