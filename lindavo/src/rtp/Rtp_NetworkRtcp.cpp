/*
 * Writes and reads a stream's RTCP packets and times its reports. composeRtcpReport appends the
 * packets its flags ask for to one array, each through a PacketWriter that must be finished before
 * the next begins. readRtcpCompound walks a received compound and gathers sender reports, the
 * report blocks about our own SSRC and key frame requests. RtcpRemoteReports turns such a block
 * into a loss percentage and a round trip. RtcpSchedule keeps one timer going and asks for each
 * report through a callback, so it knows nothing of the packets themselves.
 */
#include "rtp/Rtp_NetworkRtcp.h"

#include "core/qor_byte_reader.h"

#include <utility>

namespace Rtp::Private
{
namespace
{
constexpr unsigned char typeFir = 192;
constexpr unsigned char typeSenderReport = 200;
constexpr unsigned char typeReceiverReport = 201;
constexpr unsigned char typeSourceDescription = 202;
constexpr unsigned char typePayloadFeedback = 206;
constexpr unsigned char typeExtendedReport = 207;
// SSRC 4, fraction 1, cumulative loss 3 and four words of 4, as readReportBlock takes them.
constexpr int32_t reportBlockSize = 24;
// 5 s in units of 1/65536 s.
constexpr uint32_t longestRoundTrip = 0x50000;

// One packet of a compound: the header with version 2 and the count, then the body, padded and its length
// set by `finish`.
class PacketWriter : public qor::byte_writer
{
public:
    PacketWriter(qor::array<unsigned char>& out, int32_t count, unsigned char type)
        : qor::byte_writer(out), mOut(out), mStart(out.size())
    {
        // The count has only the low five bits; version 2 fills the top two, and the padding bit
        // stays clear until finish sets it.
        u8(0x80 | (count & 0x1F)).u8(type);
        mLength = placeholder(2);
    }

    // Pads the body to 32 bits with the padding count in each added byte, then writes the length in words - 1:
    // the words behind the length field.
    void finish()
    {
        // A body of 10 bytes gets two bytes of value 2 and a length of 3. The outer remainder
        // turns 4 into 0 for a body that is already aligned.
        const int32_t padding = (4 - behind(mLength) % 4) % 4;
        if (padding > 0) {
            mOut[mStart] = static_cast<unsigned char>(mOut[mStart] | 0x20);
            for (int32_t k = 0; k < padding; ++k)
                u8(uint32_t(padding));
        }
        // Must come after the padding, which the length includes. Nothing calls finish implicitly,
        // so a writer left without it keeps a placeholder for its length.
        fill(mLength, uint64_t(behind(mLength) / 4));
    }
    // The bytes behind the header so far.
    int32_t bodySize() const noexcept { return behind(mLength); }

private:
    qor::array<unsigned char>& mOut;
    // The packet's start as an index, since the array already holds earlier packets and may move
    // as it grows.
    int32_t mStart;
    length_mark mLength;
};

void appendReportBlock(qor::byte_writer& out, const RtcpReportBlock& block)
{
    // The loss can be negative when duplicates arrive; the mask keeps its low 24 bits, so -1 goes
    // out as 0xFFFFFF.
    out.u32(block.ssrc).u8(block.fractionLost).u24(uint32_t(block.cumulativeLost) & 0xFFFFFF);
    out.u32(block.extendedHighestSequence).u32(block.jitter);
    out.u32(block.lastSenderReport).u32(block.delaySinceLastSenderReport);
}

void appendSenderReport(qor::array<unsigned char>& bytes, const RtcpReportContent& content)
{
    // The header's count must agree with the block appended below, because a reader sizes the
    // block list by it.
    PacketWriter out(bytes, content.reportBlock ? 1 : 0, typeSenderReport);
    out.u32(content.ssrc).u64(content.ntpTimestamp).u32(content.rtpTimestamp);
    out.u32(content.packetCount).u32(content.octetCount);
    if (content.reportBlock)
        appendReportBlock(out, *content.reportBlock);
    out.finish();
}

void appendReceiverReport(qor::array<unsigned char>& bytes, const RtcpReportContent& content)
{
    PacketWriter out(bytes, content.reportBlock ? 1 : 0, typeReceiverReport);
    out.u32(content.ssrc);
    if (content.reportBlock)
        appendReportBlock(out, *content.reportBlock);
    out.finish();
}

void appendVoipMetrics(qor::array<unsigned char>& bytes, uint32_t ssrc, const RtcpVoipMetrics& metrics)
{
    // 127 is "unavailable" for levels, RERL and the R and MOS figures; Gmin is the RFC's 16.
    constexpr unsigned char unavailable = 127;
    PacketWriter out(bytes, 0, typeExtendedReport);
    // The block type 7, a reserved byte and the block's length of 8 words.
    out.u32(ssrc).u8(7).u8(0).u16(8);
    // From here the block must come to 32 bytes, the 8 words announced above: 16 up to the
    // durations and their two zero fields, 8 from the loop and 8 from the last line. A field added
    // or dropped must change that length.
    out.u32(metrics.ssrc).u8(metrics.lossRate).u8(metrics.discardRate);
    out.u8(metrics.burstDensity).u8(metrics.gapDensity);
    out.u16(metrics.burstDurationMs).u16(metrics.gapDurationMs).u16(0).u16(0);
    for (unsigned char value : {unavailable, unavailable, unavailable, static_cast<unsigned char>(16), unavailable,
                                unavailable, unavailable, unavailable})
        out.u8(value);
    out.u8(0).u8(0).u16(0).u16(0).u16(0);
    out.finish();
}

void appendSourceDescription(qor::array<unsigned char>& bytes, uint32_t ssrc, qor::array_const_ref<char> cname)
{
    PacketWriter out(bytes, 1, typeSourceDescription);
    out.u32(ssrc);
    if (!cname.empty()) {
        // The item's length field is one byte, so a longer name is cut at 255.
        const int32_t length = cname.size() < 255 ? cname.size() : 255;
        out.u8(1).u8(uint32_t(length));
        out.bytes(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(cname.data()), length));
    }
    // The end of the item list, then zeros up to the chunk's 32-bit boundary.
    do
        out.u8(0);
    while (out.bodySize() % 4 != 0);
    out.finish();
}

void appendPictureLossIndication(qor::array<unsigned char>& bytes, uint32_t ssrc, uint32_t mediaSsrc)
{
    // For payload feedback the count field holds the message format; 1 is the picture loss
    // indication, which readPacket tests for.
    PacketWriter out(bytes, 1, typePayloadFeedback);
    out.u32(ssrc).u32(mediaSsrc);
    out.finish();
}

bool readReportBlock(qor::byte_reader& in, RtcpReportBlock& block) noexcept
{
    uint32_t lost = 0;
    if (!in.u32(block.ssrc) || !in.u8(block.fractionLost) || !in.u24(lost) || !in.u32(block.extendedHighestSequence) ||
        !in.u32(block.jitter) || !in.u32(block.lastSenderReport) || !in.u32(block.delaySinceLastSenderReport))
        return false;
    // Extends the sign of the 24-bit value: 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
    block.cumulativeLost = int32_t(lost & 0x800000 ? lost | 0xFF000000u : lost);
    return true;
}

// The block about our own stream, when one is.
void readBlocksAboutUs(qor::byte_reader::bytes_view blocks, uint32_t ownSsrc, RtcpCompound& out)
{
    qor::byte_reader in(blocks);
    RtcpReportBlock block;
    // Ends at the first block with our SSRC or when the bytes run out, so a second block about us
    // in the same packet is ignored.
    while (readReportBlock(in, block))
        if (block.ssrc == ownSsrc) {
            out.blocksAboutUs.push_back(block);
            return;
        }
}

// One packet's body behind its header; false when it is too short for its type, which ends the compound.
bool readPacket(qor::byte_reader body, unsigned char type, int32_t count, uint32_t ownSsrc, RtcpCompound& out)
{
    qor::byte_reader::bytes_view blocks;
    if (type == typeSenderReport) {
        RtcpCompound::SenderReport report;
        // The 8 bytes skipped are the sender's packet and octet counts. A count of 31 asks for 744
        // bytes of blocks; bytes behind the blocks are left unread.
        if (!body.u32(report.ssrc) || !body.u64(report.ntpTimestamp) || !body.u32(report.rtpTimestamp) ||
            !body.skip(8) || !body.take(int64_t(reportBlockSize) * count, blocks))
            return false;
        // Stored only once the whole packet has proved long enough, so a truncated report leaves
        // no trace in the result.
        out.senderReports.push_back(report);
        readBlocksAboutUs(blocks, ownSsrc, out);
        out.recognised = true;
    } else if (type == typeReceiverReport) {
        if (!body.skip(4) || !body.take(int64_t(reportBlockSize) * count, blocks))
            return false;
        readBlocksAboutUs(blocks, ownSsrc, out);
        out.recognised = true;
    } else if (type == typePayloadFeedback) {
        // The sender's and the media source's SSRCs.
        if (body.size() < 8)
            return false;
        // Other feedback formats still count as recognised but ask for no key frame.
        if (count == 1)
            out.keyFrameRequested = true;
        out.recognised = true;
    }
    // Types without a branch above, such as source descriptions, are passed over and the walk goes
    // on.
    return true;
}
} // namespace

void composeRtcpReport(qor::array<unsigned char>& out, int32_t flags, const RtcpReportContent& content)
{
    // A sender report makes no sense before a packet was sent, so a receiver report takes its
    // place: SenderReport with SourceDescription becomes ReceiverReport with SourceDescription.
    if ((flags & RtcpReportContent::SenderReport) && content.packetCount == 0)
        flags = (flags & ~RtcpReportContent::SenderReport) | RtcpReportContent::ReceiverReport;
    if (flags & RtcpReportContent::SenderReport)
        appendSenderReport(out, content);
    if (flags & RtcpReportContent::ReceiverReport) {
        appendReceiverReport(out, content);
        // The metrics go out only beside a receiver report; one that went out as a sender report
        // leaves them out.
        if (content.voipMetrics)
            appendVoipMetrics(out, content.ssrc, *content.voipMetrics);
    }
    if (flags & RtcpReportContent::SourceDescription)
        appendSourceDescription(out, content.ssrc, content.cname);
    if (flags & RtcpReportContent::PictureLossIndication)
        appendPictureLossIndication(out, content.ssrc, content.remoteSsrc);
}

void appendRtcpFullIntraRequest(qor::array<unsigned char>& bytes, uint32_t ssrc)
{
    PacketWriter out(bytes, 0, typeFir);
    out.u32(ssrc);
    out.finish();
}

void readRtcpCompound(qor::array_const_ref<unsigned char> compound, uint32_t ownSsrc, RtcpCompound& out)
{
    qor::byte_reader in(compound);
    uint8_t first = 0;
    uint8_t type = 0;
    uint16_t words = 0;
    // The header is read through a copy, so `in` still stands at the packet's start when take cuts
    // the whole packet from it.
    for (qor::byte_reader header = in; header.u8(first) && header.u8(type) && header.u16(words); header = in) {
        if (type == typeFir) {
            out.keyFrameRequested = true;
            out.recognised = true;
        }
        qor::byte_reader::bytes_view packet;
        // The length counts words behind the first: 6 means 4 + 24 = 28 bytes. On a packet that
        // does not fit, the walk stops and the results of earlier packets remain.
        if (!in.take(4 + 4 * int64_t(words), packet) ||
            !readPacket(qor::byte_reader(packet.slice(4)), type, first & 0x1F, ownSsrc, out))
            return;
        // Each packet after the first is version 2 too.
        if (in.size() < 4 || (in.rest()[0] & 0xC0) != 0x80)
            return;
    }
}

void RtcpRemoteReports::add(const RtcpReportBlock& block, uint64_t ntpNow)
{
    ++mReceivedCount;
    // Rounds 256ths to the nearest percent: 2 gives 328 / 256 = 1 and 255 gives 100. Loss and
    // count are updated even if the round trip below is refused.
    mRemoteLossPercent = (int32_t(block.fractionLost) * 100 + 128) / 256;
    // In 1/65536 s: now 0x50000, last report 0x20000 and delay 0x18000 leave 0x18000, or 1.5 s.
    // Unsigned arithmetic survives a wrap of the clock, and a result below zero becomes huge and
    // fails the limit.
    const uint32_t roundTrip = ntpMiddle(ntpNow) - block.lastSenderReport - block.delaySinceLastSenderReport;
    if (roundTrip > longestRoundTrip)
        return;
    // The oldest value makes room, so the history stays within historySize.
    if (mRoundTrips.size() == historySize)
        mRoundTrips.erase(0);
    mRoundTrips.push_back(roundTrip);
}

RtcpSchedule::RtcpSchedule(qor::shared_ptr<qor::message::dispatcher> dispatcher,
                           qor::random::uniform::generator& random, qor::callback<bool()> running,
                           qor::callback<void(int32_t)> sendReport)
    : mTimer(std::move(dispatcher)), mRandom(random), mRunning(std::move(running)), mSendReport(std::move(sendReport))
{
}

RtcpSchedule::~RtcpSchedule() = default;

void RtcpSchedule::streamStarted(bool requiredKeyExchangePending)
{
    // While a required key exchange is pending, no report is sent and no timer is armed;
    // requiredKeyExchangeCompleted then starts the cycle.
    if (!requiredKeyExchangePending)
        sendAndReschedule(RtcpReportContent::ReceiverReport | RtcpReportContent::SourceDescription);
}

void RtcpSchedule::requiredKeyExchangeCompleted()
{
    sendAndReschedule(RtcpReportContent::ReceiverReport | RtcpReportContent::SourceDescription);
}

void RtcpSchedule::sendAndReschedule(int32_t flags)
{
    // Cancelling first keeps a single chain of reports; otherwise each outside call would add
    // another timer that re-arms itself.
    mTimer.cancel_all();
    // When not running, only the report is skipped. The timer is armed all the same, so reports
    // resume by themselves.
    if (mRunning())
        mSendReport(flags);
    // The random part keeps streams that started together from reporting in step.
    const int32_t delay = 2500 + int32_t(mRandom.uniform(5000));
    // The callback holds a bare `this`, so it must not run once the schedule is gone.
    mTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                  sendAndReschedule(RtcpReportContent::SenderReport |
                                                                    RtcpReportContent::SourceDescription);
                                              })),
                        delay);
}
} // namespace Rtp::Private
