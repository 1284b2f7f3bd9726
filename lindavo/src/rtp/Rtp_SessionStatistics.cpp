// The call's statistics from the stream records, and the outgoing video bit rate adapted to the loss the
// medians of the last five readings show.
#include "rtp/Rtp_Session.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_thread_mutex.h"

namespace Rtp
{
namespace
{
// Percentages compared with window medians. Reaching a loss limit lowers the video bit rate;
// raising it needs audio below audioLossLimit and video below videoGoodLimit. Reported video
// medians of 3 and 4 lie between the two and do neither.
constexpr int32_t audioLossLimit = 2;
constexpr int32_t videoLossLimit = 5;
constexpr int32_t videoGoodLimit = 3;
} // namespace

// Taking the record's figures starts a new period; true when the peer's report is new.
bool Session::takeStatistics(MediaStream& stream, MediaRecord& record, Statistics& out, LossWindow& incoming,
                             LossWindow& reported)
{
    {
        Private::StreamState& s = stream.streamState;
        // Figures are read and reset under one lock, so nothing counted between the two steps is
        // lost.
        const qor::thread::mutex::lock hold(s.lock);
        // The statistics' counters are 32 bits wide and wrap as the stream's do modulo 2^32.
        out.datagramsReceived = uint32_t(s.receivedPackets);
        out.bytesReceived = uint32_t(s.receivedBytes);
        out.packetsSent = uint32_t(s.sentPackets);
        out.bytesSent = uint32_t(s.sentBytes);
        if (s.outgoingMediaClock) {
            out.jitterMaximum = s.jitterStatistics.maximum;
            out.jitterMean = s.jitterStatistics.mean;
            // A rate of 8 per millisecond gives a clockRate of 8000.
            out.clockRate = uint32_t(s.outgoingMediaClock->ratePerMillisecond()) * 1000;
            s.jitterStatistics = MaximumAndMean();
        } else {
            out.jitterMaximum = 0;
            out.jitterMean = 0;
            out.clockRate = 0;
        }
        // The sequence figures since the last reading: expected from the highest sequence, received counted.
        SequenceTracker& sequence = s.sequenceStatistics;
        // With base 100, last 150 and count 48, the period has 50 packets expected and 48
        // received. Moving base up to last and clearing count opens the next period.
        PeriodLoss period{sequence.last - sequence.base, sequence.count};
        out.incomingLoss = period.take();
        sequence.base = sequence.last;
        sequence.count = 0;
        out.reportNumber = s.remoteReports.receivedCount();
        out.reportedLoss = s.remoteReports.remoteLossPercent();
        // Emptied first, since the caller may pass the same Statistics again and append would
        // continue after the old entries.
        out.roundTrips = Window12();
        for (const uint32_t roundTrip : s.remoteReports.roundTrips())
            out.roundTrips.append(int32_t(roundTrip));
    }
    {
        // The stream's lock is already released here, so the two locks are not held together.
        const qor::thread::mutex::lock hold(record.lock);
        MediaRecord::Reception& r = record.reception;
        out.periodLoss = r.periodLoss.take();
        out.audioDelayVariation = r.audioDelayVariation;
        out.networkDelayVariation = r.networkDelayVariation;
    }
    incoming.add(out.incomingLoss);
    // An unchanged number means no new report, so its loss is not added again and a single bad
    // report cannot fill the window.
    if (out.reportNumber == stream.networkRecord.lastReportNumber)
        return false;
    stream.networkRecord.lastReportNumber = out.reportNumber;
    reported.add(out.reportedLoss);
    return true;
}

// The caller receives the audio figures; those for video go to a local object and count through
// the loss windows. Adapting the bit rate needs both streams measured and no hold on either side.
Session::Statistics& Session::updateStats(Statistics& statistics)
{
    const bool audioMeasured = mAudioStream.io && hasNetwork(mAudioStream);
    const bool videoMeasured = mVideoStream.io && hasNetwork(mVideoStream);
    bool audioReport = false;
    bool videoReport = false;
    if (audioMeasured)
        audioReport = takeStatistics(mAudioStream, mAudio, statistics, mIncomingAudioLoss, mReportedAudioLoss);
    if (videoMeasured) {
        Statistics video;
        videoReport = takeStatistics(mVideoStream, mVideo, video, mIncomingVideoLoss, mReportedVideoLoss);
    }
    Private::VideoIo* videoIo = mShared.videoIo();
    if (!audioMeasured || !videoMeasured || !videoIo || mHoldState.ours != HoldState::Active ||
        mHoldState.remote != HoldState::Active)
        return statistics;

    const LossWindow& a = mIncomingAudioLoss;
    const LossWindow& b = mIncomingVideoLoss;
    const LossWindow& c = mReportedAudioLoss;
    const LossWindow& d = mReportedVideoLoss;
    const char* warning = nullptr;
    int32_t loss = 0;
    // Incoming loss stands in for outgoing loss until the window of reported losses is full. From
    // then on the reports decide, and only on a reading that brought a new one, so an old report
    // does not lower the rate again. Audio is tested before video, and the first match wins.
    if (!c.full && a.full && a.median() >= audioLossLimit) {
        warning = "Incoming audio packet loss too high.";
        loss = a.median();
    } else if (audioReport && c.full && c.median() >= audioLossLimit) {
        warning = "Reported outgoing audio packet loss too high.";
        loss = c.median();
    } else if (!d.full && b.full && b.median() >= videoLossLimit) {
        warning = "Incoming video packet loss too high.";
        loss = b.median();
    } else if (videoReport && d.full && d.median() >= videoLossLimit) {
        warning = "Reported outgoing video packet loss too high.";
        loss = d.median();
    }
    if (warning) {
        // Single precision, as the encoders take the factor.
        float x = 1.0f - float(loss) / 100.0f;
        // Keeps the factor between 0.5 and 0.9. A loss of 2 gives 0.98, which becomes 0.9; a loss
        // of 30 gives 0.7; a loss of 60 gives 0.4, which becomes 0.5.
        if (x >= 0.9f)
            x = 0.9f;
        if (x <= 0.5f)
            x = 0.5f;
        if (videoIo->scaleBitRate(x))
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Session::updateStats")
                    .message(qor::formatted("\n%{}\nReducing outgoing video bit rate by %{}%.", warning,
                                            int32_t((1.0f - x) * 100.0f)))
                    .attribute("State", stateName(mState))
                    .attribute_formatted("Packet Loss", "%{}%", loss);
        return statistics;
    }
    // Raising needs both report windows full and a new report. scaleBitRate stands last, so it is
    // called only when the other conditions hold. Steps up are small: a cut by 0.5 takes eight
    // raises of 1.1 to make up.
    if ((audioReport || videoReport) && c.full && d.full && c.median() < audioLossLimit &&
        d.median() < videoGoodLimit && videoIo->scaleBitRate(1.1))
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Session::updateStats")
                .message("\nGood reception conditions detected.\nIncreasing outgoing video bit rate by 10%.")
                .attribute("State", stateName(mState));
    return statistics;
}
} // namespace Rtp
