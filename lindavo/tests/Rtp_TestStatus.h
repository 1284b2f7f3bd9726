// Writes what the networks, the media I/O and the ICE agent leave in a session for its status and statistics.
#pragma once

#include "Rtp_TestSession.h"

#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_SessionIce.h"

#include <mutex>
#include <vector>

namespace Rtp
{
struct StatusProbe
{
    using MediaRecord = Session::MediaRecord;
    static void withIo(Session& s, bool audio, bool video)
    {
        s.mAudioStream.io.reset(audio ? new rtp_test::FakeAudioIoSession : nullptr);
        s.mVideoStream.io.reset(video ? new rtp_test::FakeVideoIoSession : nullptr);
    }
    static MediaRecord& record(Session& s, bool video) { return video ? s.mVideo : s.mAudio; }
    static Private::StreamState& state(Session& s, bool video)
    {
        return video ? s.mVideoStream.streamState : s.mAudioStream.streamState;
    }
    // A peer's report block with the loss in percent, received at the NTP time.
    static void report(Private::StreamState& state, int32_t loss, uint64_t ntp = 0)
    {
        Private::RtcpReportBlock block;
        block.fractionLost = uint8_t((loss * 256 + 50) / 100);
        state.remoteReports.add(block, ntp);
    }
    // One reading's worth of figures as the stream counts them: 100 packets expected with the loss of the period
    // and, with `newReport`, a peer report.
    static void reading(Session& s, bool video, int32_t incomingLoss, bool newReport, int32_t reportedLoss)
    {
        Private::StreamState& st = state(s, video);
        const qor::thread::mutex::lock hold(st.lock);
        SequenceTracker& sequence = st.sequenceStatistics;
        sequence.started = true;
        sequence.last = sequence.base + 100;
        sequence.count = uint32_t(100 - incomingLoss);
        if (newReport)
            report(st, reportedLoss);
    }
    static void setHold(Session& s, HoldState ours, HoldState remote) { s.mHoldState = {ours, remote}; }
    static void setIceStates(Session& s, std::vector<qor::network::ice::check_list_state> states)
    {
        s.mIce->setStreams(states.size() > 0 ? &s.mAudioStream : nullptr,
                           states.size() > 1 ? &s.mVideoStream : nullptr);
        if (states.size() > 0)
            s.mAudioStream.ice.checks.state = states[0];
        if (states.size() > 1)
            s.mVideoStream.ice.checks.state = states[1];
    }
    static qor::network::ice::local_info& ice(Session& s) { return s.mAudioStream.ice; }
};
} // namespace Rtp
