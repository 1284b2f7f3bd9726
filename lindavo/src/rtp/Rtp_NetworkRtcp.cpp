#include "rtp/Rtp_NetworkRtcp.h"

#include "core/qor_byte_order.h"

#include <utility>

namespace Rtp::Private
{
using qor::byte_order::load_be;

namespace
{
constexpr unsigned char typeFir = 192;
constexpr unsigned char typeSenderReport = 200;
constexpr unsigned char typeReceiverReport = 201;
constexpr unsigned char typeSourceDescription = 202;
constexpr unsigned char typePayloadFeedback = 206;
constexpr unsigned char typeExtendedReport = 207;
constexpr int32_t reportBlockSize = 24;
// 5 s in units of 1/65536 s.
constexpr uint32_t longestRoundTrip = 0x50000;

void appendUint32(qor::array<unsigned char>& out, uint32_t value)
{
    out.append_uint16_be(uint16_t(value >> 16)).append_uint16_be(uint16_t(value));
}

// The header with version 2 and the count; the length is set by finishPacket.
int32_t beginPacket(qor::array<unsigned char>& out, int32_t count, unsigned char type)
{
    const int32_t start = out.size();
    out.push_back(static_cast<unsigned char>(0x80 | (count & 0x1F)));
    out.push_back(type);
    out.append_uint16_be(0);
    return start;
}

// Pads the body to 32 bits with the padding count in each added byte, then writes the length in words - 1.
void finishPacket(qor::array<unsigned char>& out, int32_t start)
{
    const int32_t padding = (4 - (out.size() - start) % 4) % 4;
    if (padding > 0) {
        out[start] = static_cast<unsigned char>(out[start] | 0x20);
        for (int32_t k = 0; k < padding; ++k)
            out.push_back(static_cast<unsigned char>(padding));
    }
    qor::byte_order::store_be<uint16_t>(out.data() + start + 2, uint16_t((out.size() - start) / 4 - 1));
}

void appendReportBlock(qor::array<unsigned char>& out, const RtcpReportBlock& block)
{
    appendUint32(out, block.ssrc);
    appendUint32(out, uint32_t(block.fractionLost) << 24 | (uint32_t(block.cumulativeLost) & 0xFFFFFF));
    appendUint32(out, block.extendedHighestSequence);
    appendUint32(out, block.jitter);
    appendUint32(out, block.lastSenderReport);
    appendUint32(out, block.delaySinceLastSenderReport);
}

void appendSenderReport(qor::array<unsigned char>& out, const RtcpReportContent& content)
{
    const int32_t start = beginPacket(out, content.reportBlock ? 1 : 0, typeSenderReport);
    appendUint32(out, content.ssrc);
    appendUint32(out, uint32_t(content.ntpTimestamp >> 32));
    appendUint32(out, uint32_t(content.ntpTimestamp));
    appendUint32(out, content.rtpTimestamp);
    appendUint32(out, content.packetCount);
    appendUint32(out, content.octetCount);
    if (content.reportBlock)
        appendReportBlock(out, *content.reportBlock);
    finishPacket(out, start);
}

void appendReceiverReport(qor::array<unsigned char>& out, const RtcpReportContent& content)
{
    const int32_t start = beginPacket(out, content.reportBlock ? 1 : 0, typeReceiverReport);
    appendUint32(out, content.ssrc);
    if (content.reportBlock)
        appendReportBlock(out, *content.reportBlock);
    finishPacket(out, start);
}

void appendVoipMetrics(qor::array<unsigned char>& out, uint32_t ssrc, const RtcpVoipMetrics& metrics)
{
    // 127 is "unavailable" for levels, RERL and the R and MOS figures; Gmin is the RFC's 16.
    constexpr unsigned char unavailable = 127;
    const int32_t start = beginPacket(out, 0, typeExtendedReport);
    appendUint32(out, ssrc);
    out.push_back(7);
    out.push_back(0);
    out.append_uint16_be(8);
    appendUint32(out, metrics.ssrc);
    out.push_back(metrics.lossRate);
    out.push_back(metrics.discardRate);
    out.push_back(metrics.burstDensity);
    out.push_back(metrics.gapDensity);
    out.append_uint16_be(metrics.burstDurationMs).append_uint16_be(metrics.gapDurationMs);
    out.append_uint16_be(0).append_uint16_be(0);
    for (unsigned char value : {unavailable, unavailable, unavailable, static_cast<unsigned char>(16), unavailable,
                                unavailable, unavailable, unavailable})
        out.push_back(value);
    out.push_back(0);
    out.push_back(0);
    out.append_uint16_be(0).append_uint16_be(0).append_uint16_be(0);
    finishPacket(out, start);
}

void appendSourceDescription(qor::array<unsigned char>& out, uint32_t ssrc, qor::array_const_ref<char> cname)
{
    const int32_t start = beginPacket(out, 1, typeSourceDescription);
    appendUint32(out, ssrc);
    if (!cname.empty()) {
        const int32_t length = cname.size() < 255 ? cname.size() : 255;
        out.push_back(1);
        out.push_back(static_cast<unsigned char>(length));
        out.append(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(cname.data()), length));
    }
    // The end of the item list, then zeros up to the chunk's 32-bit boundary.
    do
        out.push_back(0);
    while ((out.size() - start) % 4 != 0);
    finishPacket(out, start);
}

void appendPictureLossIndication(qor::array<unsigned char>& out, uint32_t ssrc, uint32_t mediaSsrc)
{
    const int32_t start = beginPacket(out, 1, typePayloadFeedback);
    appendUint32(out, ssrc);
    appendUint32(out, mediaSsrc);
    finishPacket(out, start);
}

RtcpReportBlock readReportBlock(const unsigned char* p) noexcept
{
    RtcpReportBlock block;
    block.ssrc = load_be<uint32_t>(p);
    block.fractionLost = p[4];
    const uint32_t lost = load_be<uint32_t>(p + 4) & 0xFFFFFF;
    block.cumulativeLost = int32_t(lost & 0x800000 ? lost | 0xFF000000u : lost);
    block.extendedHighestSequence = load_be<uint32_t>(p + 8);
    block.jitter = load_be<uint32_t>(p + 12);
    block.lastSenderReport = load_be<uint32_t>(p + 16);
    block.delaySinceLastSenderReport = load_be<uint32_t>(p + 20);
    return block;
}

void readBlocksAboutUs(const unsigned char* blocks, int32_t count, uint32_t ownSsrc, RtcpCompound& out)
{
    for (int32_t k = 0; k < count; ++k) {
        if (load_be<uint32_t>(blocks + k * reportBlockSize) == ownSsrc) {
            out.blocksAboutUs.push_back(readReportBlock(blocks + k * reportBlockSize));
            return;
        }
    }
}
} // namespace

void composeRtcpReport(qor::array<unsigned char>& out, int32_t flags, const RtcpReportContent& content)
{
    if ((flags & RtcpReportContent::SenderReport) && content.packetCount == 0)
        flags = (flags & ~RtcpReportContent::SenderReport) | RtcpReportContent::ReceiverReport;
    if (flags & RtcpReportContent::SenderReport)
        appendSenderReport(out, content);
    if (flags & RtcpReportContent::ReceiverReport) {
        appendReceiverReport(out, content);
        if (content.voipMetrics)
            appendVoipMetrics(out, content.ssrc, *content.voipMetrics);
    }
    if (flags & RtcpReportContent::SourceDescription)
        appendSourceDescription(out, content.ssrc, content.cname);
    if (flags & RtcpReportContent::PictureLossIndication)
        appendPictureLossIndication(out, content.ssrc, content.remoteSsrc);
}

void appendRtcpFullIntraRequest(qor::array<unsigned char>& out, uint32_t ssrc)
{
    const int32_t start = beginPacket(out, 0, typeFir);
    appendUint32(out, ssrc);
    finishPacket(out, start);
}

void readRtcpCompound(qor::array_const_ref<unsigned char> compound, uint32_t ownSsrc, RtcpCompound& out)
{
    const unsigned char* p = compound.data();
    int32_t left = compound.size();
    while (left >= 4) {
        const unsigned char type = p[1];
        const int32_t count = p[0] & 0x1F;
        if (type == typeFir) {
            out.keyFrameRequested = true;
            out.recognised = true;
        }
        const int32_t length = 4 * int32_t(load_be<uint16_t>(p + 2)) + 4;
        if (length > left)
            return;
        if (type == typeSenderReport) {
            if (length < 28 + reportBlockSize * count)
                return;
            RtcpCompound::SenderReport report;
            report.ssrc = load_be<uint32_t>(p + 4);
            report.ntpTimestamp = load_be<uint64_t>(p + 8);
            report.rtpTimestamp = load_be<uint32_t>(p + 16);
            out.senderReports.push_back(report);
            readBlocksAboutUs(p + 28, count, ownSsrc, out);
            out.recognised = true;
        } else if (type == typeReceiverReport) {
            if (length < 8 + reportBlockSize * count)
                return;
            readBlocksAboutUs(p + 8, count, ownSsrc, out);
            out.recognised = true;
        } else if (type == typePayloadFeedback) {
            if (length < 12)
                return;
            if (count == 1)
                out.keyFrameRequested = true;
            out.recognised = true;
        }
        p += length;
        left -= length;
        if (left < 4 || (p[0] & 0xC0) != 0x80)
            return;
    }
}

void RtcpRemoteReports::add(const RtcpReportBlock& block, uint64_t ntpNow)
{
    ++mReceivedCount;
    mRemoteLossPercent = (int32_t(block.fractionLost) * 100 + 128) / 256;
    const uint32_t roundTrip = ntpMiddle(ntpNow) - block.lastSenderReport - block.delaySinceLastSenderReport;
    if (roundTrip > longestRoundTrip)
        return;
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
    if (!requiredKeyExchangePending)
        sendAndReschedule(RtcpReportContent::ReceiverReport | RtcpReportContent::SourceDescription);
}

void RtcpSchedule::requiredKeyExchangeCompleted()
{
    sendAndReschedule(RtcpReportContent::ReceiverReport | RtcpReportContent::SourceDescription);
}

void RtcpSchedule::sendAndReschedule(int32_t flags)
{
    mTimer.cancel_all();
    if (mRunning())
        mSendReport(flags);
    const int32_t delay = 2500 + int32_t(mRandom.uniform(5000));
    mTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                  sendAndReschedule(RtcpReportContent::SenderReport |
                                                                    RtcpReportContent::SourceDescription);
                                              })),
                        delay);
}
} // namespace Rtp::Private
