// RTCP of a media stream: compound reports built and read (SR, RR, SDES, PLI, FIR, XR VoIP metrics), report
// blocks from the receive statistics, round trips from received blocks, and the randomised report schedule.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random_uniform.h"

#include <cstdint>

namespace Rtp::Private
{
// One report block as carried in SR and RR packets. A value.
struct RtcpReportBlock
{
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    // Only the low 24 bits travel.
    int32_t cumulativeLost = 0;
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    // The middle 32 bits of the last sender report's NTP timestamp.
    uint32_t lastSenderReport = 0;
    // In units of 1/65536 s.
    uint32_t delaySinceLastSenderReport = 0;
};

// The measured part of an RFC 3611 VoIP Metrics block; the block carries "unavailable" for the rest. A value.
struct RtcpVoipMetrics
{
    uint32_t ssrc = 0;
    uint8_t lossRate = 0;
    uint8_t discardRate = 0;
    uint8_t burstDensity = 0;
    uint8_t gapDensity = 0;
    uint16_t burstDurationMs = 0;
    uint16_t gapDurationMs = 0;
};

// What one report is made of, read from the stream under its lock. A value, filled on the loop thread.
struct RtcpReportContent
{
    enum Flags : int32_t
    {
        SenderReport = 1,
        ReceiverReport = 2,
        SourceDescription = 4,
        PictureLossIndication = 8,
    };

    uint32_t ssrc = 0;
    uint32_t remoteSsrc = 0;
    // Sender report counts; a stream that sent nothing reports as a receiver.
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
    // The outgoing media clock read once for both.
    uint64_t ntpTimestamp = 0;
    uint32_t rtpTimestamp = 0;
    // Null before RTP arrived.
    const RtcpReportBlock* reportBlock = nullptr;
    // Null unless the stream is audio with a quality window.
    const RtcpVoipMetrics* voipMetrics = nullptr;
    qor::array_const_ref<char> cname;
};

// Appends one compound for the flags of RtcpReportContent::Flags.
void composeRtcpReport(qor::array<unsigned char>& out, int32_t flags, const RtcpReportContent& content);
// The 8-byte full intra request (RFC 2032) for a source.
void appendRtcpFullIntraRequest(qor::array<unsigned char>& out, uint32_t ssrc);

// What a received compound holds, up to its first packet that fails its length or parse check. A value, read on the
// loop thread.
struct RtcpCompound
{
    // A sender report of the compound; a value.
    struct SenderReport
    {
        uint32_t ssrc = 0;
        uint64_t ntpTimestamp = 0;
        uint32_t rtpTimestamp = 0;
    };

    // A FIR, SR, RR or payload-specific feedback packet was read.
    bool recognised = false;
    // A FIR or a picture loss indication.
    bool keyFrameRequested = false;
    qor::array<SenderReport> senderReports;
    // Per SR or RR, its first block about our source.
    qor::array<RtcpReportBlock> blocksAboutUs;
};

void readRtcpCompound(qor::array_const_ref<unsigned char> compound, uint32_t ownSsrc, RtcpCompound& out);

// The middle 32 bits of a 64-bit NTP timestamp, as report blocks carry it.
constexpr uint32_t ntpMiddle(uint64_t ntp) noexcept
{
    return uint32_t(ntp >> 16);
}

// A report block from the receive statistics, whose interval counts move on (RFC 3550 6.4.1, A.3).
template <typename Statistics>
RtcpReportBlock makeRtcpReportBlock(Statistics& statistics, int64_t nowCounter) noexcept
{
    RtcpReportBlock block;
    block.ssrc = statistics.ssrc;
    const uint32_t expectedInterval = statistics.extendedMax - statistics.expectedPrior;
    const uint32_t receivedInterval = statistics.received - statistics.receivedPrior;
    if (expectedInterval != 0 && expectedInterval >= receivedInterval)
        block.fractionLost = uint8_t((uint64_t(expectedInterval - receivedInterval) * 256) / expectedInterval);
    statistics.expectedPrior = statistics.extendedMax;
    statistics.receivedPrior = statistics.received;
    const int64_t expected = int64_t(statistics.extendedMax) - int64_t(statistics.baseSequence) + 1;
    const int64_t lost = expected - int64_t(statistics.received);
    block.cumulativeLost = int32_t(lost > 0x7FFFFF ? 0x7FFFFF : lost);
    block.extendedHighestSequence = statistics.extendedMax;
    block.jitter = uint32_t(statistics.jitter);
    if (statistics.senderReportCount > 0) {
        block.lastSenderReport = ntpMiddle(statistics.lastSenderReportNtp);
        const int64_t elapsed = nowCounter - statistics.lastSenderReportTime;
        const int64_t microseconds = qor::time::counter_to_microseconds(elapsed > 0 ? elapsed : 0);
        block.delaySinceLastSenderReport = uint32_t(microseconds * 1024 / 15625);
    }
    return block;
}

// A received sender report from the current source is what our next report blocks refer to.
template <typename Statistics>
void noteRtcpSenderReport(Statistics& statistics, const RtcpCompound::SenderReport& report, int64_t nowCounter) noexcept
{
    if (statistics.ssrc != report.ssrc)
        return;
    statistics.lastSenderReportNtp = report.ntpTimestamp;
    statistics.lastSenderReportTime = nowCounter;
    ++statistics.senderReportCount;
}

// The VoIP metrics of a receive-quality window: ratios in 1/256, capped at 255; durations capped at 65535 ms.
template <typename Window>
RtcpVoipMetrics makeRtcpVoipMetrics(const Window& window) noexcept
{
    const auto ratio = [](uint64_t count, uint64_t total) -> uint8_t {
        const uint64_t value = total == 0 ? 0 : count * 256 / total;
        return uint8_t(value > 255 ? 255 : value);
    };
    const auto duration = [](uint64_t numerator, uint64_t divisor) -> uint16_t {
        const uint64_t value = divisor == 0 ? 0 : numerator / divisor;
        return uint16_t(value > 65535 ? 65535 : value);
    };
    const uint64_t currentGap = window.inBurst ? 0 : window.periodLength;
    const uint64_t packetMs = window.packetDurationMs > 0 ? uint64_t(window.packetDurationMs) : 0;
    RtcpVoipMetrics metrics;
    metrics.ssrc = window.ssrc;
    metrics.lossRate = ratio(window.lostCount, window.shiftedCount);
    metrics.discardRate = ratio(window.discardedCount, window.shiftedCount);
    metrics.burstDensity = ratio(window.burstLossCount, window.burstLengthTotal);
    metrics.gapDensity = ratio(window.gapLossCount, uint64_t(window.gapLengthTotal) + currentGap);
    metrics.burstDurationMs = duration(packetMs * window.burstLengthTotal, window.gapCount);
    metrics.gapDurationMs = duration((uint64_t(window.gapLengthTotal) + currentGap) * packetMs,
                                     uint64_t(window.burstCount) + (window.inBurst ? 0 : 1));
    return metrics;
}

// What received report blocks say of the peer's reception of our stream. Updated on the loop thread under the stream
// state's lock, which owns it.
class RtcpRemoteReports
{
public:
    static constexpr int32_t historySize = 12;

    // One block about our source, at the NTP time of our media clock.
    void add(const RtcpReportBlock& block, uint64_t ntpNow);

    uint32_t receivedCount() const noexcept { return mReceivedCount; }
    int32_t remoteLossPercent() const noexcept { return mRemoteLossPercent; }
    // Round trips in 1/65536 s, oldest first; only those of 5 s or less.
    qor::array_const_ref<uint32_t> roundTrips() const noexcept { return mRoundTrips; }

private:
    uint32_t mReceivedCount = 0;
    int32_t mRemoteLossPercent = 0;
    qor::array<uint32_t> mRoundTrips;
};

// The report timer: after each report the next follows in 2500 + [0, 5000] ms; reports that fall due while the
// stream is not running are skipped, and the timer goes on until it is destroyed. Runs on the dispatcher's loop thread;
// the network stream owns it.
class RtcpSchedule
{
public:
    RtcpSchedule(qor::shared_ptr<qor::message::dispatcher> dispatcher, qor::random::uniform::generator& random,
                 qor::callback<bool()> running, qor::callback<void(int32_t)> sendReport);
    RtcpSchedule(const RtcpSchedule&) = delete;
    RtcpSchedule& operator=(const RtcpSchedule&) = delete;
    ~RtcpSchedule();

    // Start or update of the stream: the first report goes at once unless a Required key exchange (DTLS or
    // ZRTP) is still to run, whose completion sends it.
    void streamStarted(bool requiredKeyExchangePending);
    void requiredKeyExchangeCompleted();
    // Cancels the pending report, sends one with the flags and schedules the next.
    void sendAndReschedule(int32_t flags);

private:
    qor::message::sender mTimer;
    qor::random::uniform::generator& mRandom;
    qor::callback<bool()> mRunning;
    qor::callback<void(int32_t)> mSendReport;
};
} // namespace Rtp::Private
