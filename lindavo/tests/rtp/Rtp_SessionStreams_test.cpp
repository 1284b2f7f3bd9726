/*
 * Drives a session's audio and video streams through updates, stops and ticks and checks what
 * reaches the fake I/O makers and the fake network. StreamsProbe hands stream descriptions to
 * updateMediaStreams, where an empty pointer asks for the stream to stop, and reads the state that
 * results. Streams sets up a session whose makers produce I/O sessions. The fakes keep what they
 * were given, so a test compares counts and recorded calls after each update. The last test goes
 * the other way, from the video I/O session back into its call.
 */
#include "Rtp_TestSession.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Rtp
{
struct StreamsProbe
{
    static void update(Session& s, qor::auto_ptr<Session::StreamInfo> audio, qor::auto_ptr<Session::StreamInfo> video)
    {
        // Ownership of both descriptions moves to the session, so a test that wants to look at one
        // afterwards has to fetch it through info.
        s.updateMediaStreams(std::move(audio), std::move(video), {});
    }
    // The session keeps ownership. The pointer is null when the stream has no description, and an
    // update can replace or drop the object, so fetch it again after each one.
    static Session::StreamInfo* info(Session& s, bool video)
    {
        return video ? s.mVideoStream.info.get() : s.mAudioStream.info.get();
    }
    static int32_t telephoneEvent(Session& s)
    {
        // The value is copied while the lock is held and the lock ends with the function, so the
        // caller gets a plain number.
        const qor::thread::mutex::lock hold(s.mAudioStream.streamState.lock);
        return s.mAudioStream.streamState.telephoneEventPayloadType;
    }
    static int32_t payload(Session& s)
    {
        const qor::thread::mutex::lock hold(s.mAudioStream.streamState.lock);
        return s.mAudioStream.streamState.sendPayloadType;
    }
    static Private::IPayloadSink& sink(Session& s) { return s.mAudioStream; }
    // Returned without locking: the caller takes state.lock before touching the fields and lets it
    // go before calling back into the session.
    static Private::StreamState& state(Session& s, bool video)
    {
        return video ? s.mVideoStream.streamState : s.mAudioStream.streamState;
    }
    // Takes the stream's lock itself, unlike state, so call it without holding that lock.
    static Private::IMediaClock* clock(Session& s, bool video)
    {
        Private::StreamState& st = state(s, video);
        const qor::thread::mutex::lock hold(st.lock);
        return st.outgoingMediaClock;
    }
    static bool decoderNeedsPicture(Session& s)
    {
        const qor::thread::mutex::lock hold(s.mVideo.lock);
        return s.mVideo.decoderNeedsPicture;
    }
    static uint32_t number(const Session& s) { return s.mNumber; }
    // Calls the tick handler directly, so a test decides when a tick happens and need not wait for
    // a timer.
    static void tick(Session& s) { s.onTick(1); }
};
} // namespace Rtp

namespace
{
using qor::network::address;
using Rtp::Session;
using Rtp::Settings;
using Rtp::StreamsProbe;
using rtp_test::FakeNetwork;
using rtp_test::Fixture;
using rtp_test::text;

// Serves video as well, given a video encoding. The selected payload is also entered as an
// accepted one, so the description agrees with itself, and both remote addresses are set, with
// RTCP one port above RTP.
qor::auto_ptr<Session::StreamInfo> audioInfo(const char* encoding = "PCMU/8000", int32_t payload = 0)
{
    qor::auto_ptr<Session::StreamInfo> info(new Session::StreamInfo);
    info->selectedEncoding = encoding;
    info->selectedPayload = payload;
    info->acceptedPayloads.set(payload, qor::string(encoding));
    info->theirRtp = address::parse("198.51.100.1:6000");
    info->theirRtcp = address::parse("198.51.100.1:6001");
    return info;
}

struct Streams
{
    explicit Streams(qor::auto_ptr<Settings> settings = rtp_test::defaultSettings())
    {
        // The makers must be told to produce sessions before the first update; a test can switch
        // this off again to get a stream without I/O.
        f.audioIo->maker.makes = true;
        f.videoIo->maker.makes = true;
        s = f.make(std::move(settings));
    }
    // Counts the audio I/O sessions made so far, including destroyed ones: after one rebuild it is
    // 2 while the maker's destroyed count is 1.
    size_t made() const { return f.audioIo->maker.sessions.size(); }

    // The session is declared after the fixture and so is destroyed before the fakes it works
    // with.
    Fixture f;
    qor::auto_ptr<Session> s;
};

// Only a new format makes a new I/O session; addresses and the encoding name's case do not.
TEST(RtpStreams, TheMediaIoIsRebuiltOnlyForANewFormat)
{
    const struct
    {
        const char* change;
        std::function<void(Session::StreamInfo&)> apply;
        bool rebuilt;
    } rows[] = {
        {"nothing", [](Session::StreamInfo&) {}, false},
        {"case of the encoding", [](Session::StreamInfo& i) { i.selectedEncoding = "pcmu/8000"; }, false},
        {"case of an accepted name",
         [](Session::StreamInfo& i) { i.acceptedPayloads.set(0, qor::string("pcmu/8000")); }, false},
        {"addresses",
         [](Session::StreamInfo& i) {
             i.theirRtp = address::parse("203.0.113.1:7000");
             i.theirRtcp = address::parse("203.0.113.1:7001");
         },
         false},
        {"hold", [](Session::StreamInfo& i) { i.localHoldState = Rtp::HoldState::Held; }, false},
        {"codec options", [](Session::StreamInfo& i) { i.codecOptions.opus.useInbandFec = true; }, true},
        {"encoding", [](Session::StreamInfo& i) { i.selectedEncoding = "PCMA/8000"; }, true},
        {"accepted payloads",
         [](Session::StreamInfo& i) { i.acceptedPayloads.set(101, qor::string("telephone-event/8000")); }, true},
        {"an accepted payload's number",
         [](Session::StreamInfo& i) {
             // The encoding name stays PCMU/8000 and just its number moves from 0 to 8, which is
             // enough to count as a new format.
             i.acceptedPayloads.clear();
             i.acceptedPayloads.set(8, qor::string("PCMU/8000"));
         },
         true},
    };
    for (const auto& row : rows) {
        Streams t;
        StreamsProbe::update(*t.s, audioInfo(), {});
        ASSERT_EQ(t.made(), 1u) << row.change;
        // Starting from an equal description leaves the row's change as the single difference
        // between the two updates.
        qor::auto_ptr<Session::StreamInfo> next = audioInfo();
        row.apply(*next);
        StreamsProbe::update(*t.s, std::move(next), {});
        // A rebuild adds a second session and destroys the first. Without one, the maker still has
        // its first session and has destroyed nothing.
        EXPECT_EQ(t.made(), row.rebuilt ? 2u : 1u) << row.change;
        EXPECT_EQ(t.f.audioIo->maker.destroyed, row.rebuilt ? 1 : 0) << row.change;
        // The hold states reach the I/O session on every update.
        EXPECT_EQ(t.f.audioIo->maker.sessions.back()->holds.size(), row.rebuilt ? 1u : 2u) << row.change;
    }
}

TEST(RtpStreams, EmptyNewAddressesKeepTheOldOnes)
{
    Streams t;
    StreamsProbe::update(*t.s, audioInfo(), {});
    qor::auto_ptr<Session::StreamInfo> next = audioInfo();
    next->theirRtp = address();
    // A port without an IP address still counts as empty. The old address then stays whole, with
    // port 6000 rather than a mix of the old address and port 7000.
    next->theirRtp.port = 7000;
    next->theirRtcp = address::parse("203.0.113.1:7001");
    StreamsProbe::update(*t.s, std::move(next), {});
    EXPECT_EQ(StreamsProbe::info(*t.s, false)->theirRtp, address::parse("198.51.100.1:6000"));
    // RTP and RTCP are judged separately, so the new RTCP address is taken although the RTP one is
    // kept.
    EXPECT_EQ(StreamsProbe::info(*t.s, false)->theirRtcp, address::parse("203.0.113.1:7001"));
    const FakeNetwork::Call& last = t.f.audioNetwork->calls.back();
    // The network has to be given the merged address as well, not the empty one from the new
    // description.
    EXPECT_EQ(last.remote[0], address::parse("198.51.100.1:6000"));
    EXPECT_EQ(last.local[0], address::parse("192.0.2.10:4000"));
}

// An event payload at the codec's own rate is preferred, then the one at 8000, and -1 stands for
// none. Opus with 8000 and 48000 takes 121, the 48000 entry; AMR-WB with the same rates has no
// 16000 entry and takes 101 at 8000, not the nearer-looking 48000 one.
TEST(RtpStreams, TheTelephoneEventPayloadFollowsTheCodecsClockRate)
{
    const struct
    {
        const char* encoding;
        std::vector<std::pair<int32_t, int32_t>> events;
        int32_t chosen;
        bool fallback;
    } rows[] = {
        {"opus/48000", {{8000, 101}}, 101, true},
        {"opus/48000", {{8000, 101}, {48000, 121}}, 121, false},
        {"opus/48000", {}, -1, false},
        {"PCMU/8000", {{8000, 96}, {16000, 120}}, 96, false},
        {"AMR-WB/16000", {{8000, 101}, {48000, 121}}, 101, true},
    };
    for (const auto& row : rows) {
        // Recording starts before the session exists, so a warning from any point of the update is
        // counted.
        qor_test::incident_recorder log;
        Streams t;
        qor::auto_ptr<Session::StreamInfo> info = audioInfo(row.encoding, 111);
        for (const auto& [rate, payload] : row.events)
            info->telephoneEvents.set(rate, payload);
        StreamsProbe::update(*t.s, std::move(info), {});
        EXPECT_EQ(StreamsProbe::telephoneEvent(*t.s), row.chosen) << row.encoding;
        EXPECT_EQ(StreamsProbe::payload(*t.s), 111);
        // The message names the rate that was looked for. With no event payloads at all nothing is
        // logged, because there is nothing to fall back to.
        const int fallbacks = log.count(std::string("Rtp::Session::updateAudioStream\nProper telephone-event/") +
                                        (text(row.encoding) == "AMR-WB/16000" ? "16000" : "48000") +
                                        " payload is not available.\nUsing telephone-event/8000 instead.");
        EXPECT_EQ(fallbacks, row.fallback ? 1 : 0) << row.encoding;
    }
}

TEST(RtpStreams, StopsAndTheRemoteHoldState)
{
    Streams t;
    int holds = 0;
    // The callback counts notifications, but it runs through the fixture's clock, so the count
    // means nothing until run_ready has been called.
    t.s->setHoldStateNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++holds; })));
    // A stream without I/O keeps its description over a stop, and it still counts for the hold state.
    t.f.audioIo->maker.makes = false;
    StreamsProbe::update(*t.s, audioInfo(), {});
    EXPECT_EQ(t.s->holdState().remote, Rtp::HoldState::Active);
    // Two empty pointers ask for both streams to stop. With no I/O session to take down, the audio
    // description survives this.
    StreamsProbe::update(*t.s, {}, {});
    EXPECT_NE(StreamsProbe::info(*t.s, false), nullptr);
    EXPECT_EQ(t.s->holdState().remote, Rtp::HoldState::Active);

    // With I/O the stop takes both, and without any description the peer holds us.
    t.f.audioIo->maker.makes = true;
    // PCMA differs from the PCMU description that was kept, so this counts as a new format and an
    // I/O session is made.
    qor::auto_ptr<Session::StreamInfo> format = audioInfo("PCMA/8000", 8);
    StreamsProbe::update(*t.s, std::move(format), {});
    ASSERT_EQ(t.made(), 1u);
    EXPECT_EQ(t.f.audioNetwork->state(), Rtp::Private::Network::State::Running);
    StreamsProbe::update(*t.s, {}, {});
    EXPECT_EQ(StreamsProbe::info(*t.s, false), nullptr);
    EXPECT_EQ(t.f.audioIo->maker.destroyed, 1);
    // The network falls back to Ready and is not closed, so a later description can start it
    // again.
    EXPECT_EQ(t.f.audioNetwork->state(), Rtp::Private::Network::State::Ready);
    EXPECT_EQ(t.s->holdState().remote, Rtp::HoldState::Held);
    t.f.clock.run_ready();
    // Of all the steps so far, one notification results, although the remote state was read and
    // the streams were updated several times.
    EXPECT_EQ(holds, 1);

    // Every stream in use holding us holds the session.
    qor::auto_ptr<Session::StreamInfo> held = audioInfo();
    held->remoteHoldState = Rtp::HoldState::Held;
    StreamsProbe::update(*t.s, std::move(held), {});
    EXPECT_EQ(t.s->holdState().remote, Rtp::HoldState::Held);
}

TEST(RtpStreams, SourcesAndPeriodsSetEarlyReachTheNewIo)
{
    Streams t;
    int destroyed = 0;
    // Produces no audio; it counts its own destruction so that the test can tell whether the
    // session still keeps its sources.
    struct Tone final : Rtp::Bridge::IIndependentAudioDataSource
    {
        explicit Tone(int& d) : count(d) {}
        ~Tone() override { ++count; }
        int32_t audioDataSourceRead(int32_t, int16_t*, int32_t, int32_t, uint64_t) override { return 0; }
        void audioDataSourceReset() override {}
        void setSampleRate(int32_t) override {}
        int& count;
    };
    // The raw pointers stay behind for comparison while ownership passes to the session in the
    // setters below.
    Tone* moh = new Tone(destroyed);
    Tone* rbt = new Tone(destroyed);
    // No I/O session exists yet, so the session must remember these settings and hand them over
    // when the first update makes one.
    t.s->setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(moh))
        .setRbtSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(rbt))
        .setIncomingAudioEnergyUpdatePeriod(0.5)
        .setOutgoingAudioEnergyUpdatePeriod(1.5);
    StreamsProbe::update(*t.s, audioInfo(), {});
    ASSERT_EQ(t.made(), 1u);
    rtp_test::FakeAudioIoSession& io = *t.f.audioIo->maker.sessions[0];
    EXPECT_EQ(io.moh, moh);
    EXPECT_EQ(io.rbt, rbt);
    EXPECT_EQ(io.incomingPeriod, 0.5);
    EXPECT_EQ(io.outgoingPeriod, 1.5);
    // The rebuilt one gets them too.
    StreamsProbe::update(*t.s, audioInfo("PCMA/8000", 8), {});
    ASSERT_EQ(t.made(), 2u);
    EXPECT_EQ(t.f.audioIo->maker.sessions[1]->moh, moh);
    // The first I/O session is gone by now but both sources live on: they belong to the session,
    // and an I/O session merely uses them.
    EXPECT_EQ(destroyed, 0);
}

TEST(RtpStreams, ThePayloadSinkIsNotReadyDuringAnUpdate)
{
    Streams t;
    StreamsProbe::update(*t.s, audioInfo(), {});
    ASSERT_EQ(t.f.audioIo->maker.readyAtCreation.size(), 1u);
    // The maker notes the sink's readiness at the moment it is asked for an I/O session, which is
    // in the middle of the update. A sink that was ready there could send with half-changed
    // settings.
    EXPECT_FALSE(t.f.audioIo->maker.readyAtCreation[0]);
    EXPECT_TRUE(StreamsProbe::sink(*t.s).isSending());
    // Once the update is over, one payload written to the sink makes one write on the network.
    StreamsProbe::sink(*t.s).writePayload(false, 160, nullptr, 0);
    EXPECT_EQ(t.f.audioNetwork->writes, 1);
}

TEST(RtpStreams, VideoGetsItsWantedDirections)
{
    const struct
    {
        Rtp::MediaKinds media;
        bool receive;
        bool send;
    } rows[] = {
        {Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo, true, false},
        {Rtp::MediaKind::Audio | Rtp::MediaKind::OutgoingVideo, false, true},
        {Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo | Rtp::MediaKind::OutgoingVideo, true, true},
    };
    for (const auto& row : rows) {
        Fixture f;
        f.videoIo->maker.makes = true;
        // The wanted directions come from the media kinds given when the session is made, not from
        // the stream description, which is the same in all three rows.
        qor::auto_ptr<Session> s = f.make(rtp_test::defaultSettings(), row.media);
        qor::auto_ptr<Session::StreamInfo> video = audioInfo("H264/90000", 125);
        StreamsProbe::update(*s, {}, std::move(video));
        ASSERT_EQ(f.videoIo->maker.sessions.size(), 1u);
        // Each pair is receive, then send. Comparing the whole list also checks that the
        // directions are set exactly once.
        EXPECT_EQ(f.videoIo->maker.sessions[0]->directions,
                  (std::vector<std::pair<bool, bool>>{{row.receive, row.send}}));
    }
}

TEST(RtpStreams, TheTickAdoptsTheIncomingSourcesWhenAsked)
{
    // Both settings run through the same steps, so the adopted address can be put down to the
    // setting alone.
    for (const bool useIncoming : {false, true}) {
        qor::auto_ptr<Settings> settings = rtp_test::defaultSettings();
        settings->natTraversal.useIncomingMediaAddressForOutgoingMedia = useIncoming;
        Streams t(std::move(settings));
        StreamsProbe::update(*t.s, audioInfo(), {});
        ASSERT_EQ(t.f.audioNetwork->calls.size(), 1u);
        // Without adopted sources their SDP addresses apply.
        EXPECT_EQ(t.f.audioNetwork->calls[0].remote[0], address::parse("198.51.100.1:6000"));
        // Index 0 is RTP and index 1 RTCP. Just the RTP source is known here, so RTCP has to stay
        // with the address from the description.
        t.f.audioNetwork->incoming[0] = address::parse("203.0.113.7:9000");
        StreamsProbe::tick(*t.s);
        // The second tick sees the same source again and must not set the network up once more:
        // with adoption on, the calls stay at 2.
        StreamsProbe::tick(*t.s);
        ASSERT_EQ(t.f.audioNetwork->calls.size(), useIncoming ? 2u : 1u);
        if (useIncoming) {
            EXPECT_EQ(t.f.audioNetwork->calls[1].remote[0], address::parse("203.0.113.7:9000"));
            EXPECT_EQ(t.f.audioNetwork->calls[1].remote[1], address::parse("198.51.100.1:6001"));
        }
    }
}
// The video stream's reports read its encoder's clock; its I/O session reads the call's picture requests, the
// audio being played and both streams' sender reports.
TEST(RtpStreams, TheVideoIoSessionReachesItsCall)
{
    Streams t;
    StreamsProbe::update(*t.s, audioInfo(), audioInfo("H264/90000", 125));
    ASSERT_EQ(t.f.videoIo->maker.sessions.size(), 1u);
    rtp_test::FakeVideoIoSession& video = *t.f.videoIo->maker.sessions[0];
    // The clock is part of the fake session itself, so the stream state points into an object that
    // the maker's session owns.
    EXPECT_EQ(StreamsProbe::clock(*t.s, true), &video.clock);
    EXPECT_EQ(StreamsProbe::clock(*t.s, true)->ratePerMillisecond(), 90);

    Rtp::Private::VideoCallContext* call = t.f.videoIo->maker.videoCalls[0];
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->viewIdentifier(), StreamsProbe::number(*t.s));
    // Taking a request also clears it, so each one yields a single key frame. A request can come
    // from requestVideoFastUpdate or from the flag in the stream state, and both are tried in
    // turn.
    EXPECT_FALSE(call->takeKeyFrameRequest());
    t.s->requestVideoFastUpdate();
    EXPECT_TRUE(call->takeKeyFrameRequest());
    EXPECT_FALSE(call->takeKeyFrameRequest());
    {
        Rtp::Private::StreamState& state = StreamsProbe::state(*t.s, true);
        const qor::thread::mutex::lock hold(state.lock);
        state.keyFrameRequested = true;
    }
    EXPECT_TRUE(call->takeKeyFrameRequest());
    EXPECT_FALSE(call->takeKeyFrameRequest());

    // The opposite direction: our decoder lacks a picture. The call notes this in its video state
    // and also marks the stream state, where keyFrameNeeded is a different flag from the
    // keyFrameRequested used above.
    call->requestKeyFrameFromPeer();
    EXPECT_TRUE(StreamsProbe::decoderNeedsPicture(*t.s));
    {
        Rtp::Private::StreamState& state = StreamsProbe::state(*t.s, true);
        const qor::thread::mutex::lock hold(state.lock);
        EXPECT_TRUE(state.keyFrameNeeded);
    }

    ASSERT_EQ(t.f.audioIo->maker.playouts.size(), 1u);
    Rtp::Private::PlayoutAnchor* anchor = t.f.audioIo->maker.playouts[0];
    ASSERT_NE(anchor, nullptr);
    // The audio side fills the anchor it was given at creation, and the video side sees the same
    // values through lipSync.
    anchor->set({true, 160, 1000, 900});
    {
        Rtp::Private::StreamState& state = StreamsProbe::state(*t.s, false);
        const qor::thread::mutex::lock hold(state.lock);
        // The report goes into the audio stream's state. The video stream gets none, which is why
        // sync.video stays invalid below.
        state.senderReportReceived = true;
        state.senderReportRtpTimestamp = 80;
        state.senderReportNtpTimestamp = 700;
    }
    const Rtp::Private::VideoCallContext::LipSync sync = call->lipSync();
    EXPECT_TRUE(sync.anchor.valid);
    EXPECT_EQ(sync.anchor.rtpTimestamp, 160u);
    EXPECT_EQ(sync.anchor.ntpPlayTime, 1000u);
    EXPECT_TRUE(sync.audio.valid);
    EXPECT_EQ(sync.audio.rtpTimestamp, 80u);
    EXPECT_EQ(sync.audio.ntpTimestamp, 700u);
    EXPECT_FALSE(sync.video.valid);
    // The rate comes from the video clock, 90 units per millisecond for a clock rate of 90000.
    EXPECT_EQ(sync.videoUnitsPerMs, 90);

    // An update without a video description stops the video stream. Its clock pointer must be
    // cleared, since it would otherwise point into a session that is gone.
    StreamsProbe::update(*t.s, audioInfo(), {});
    EXPECT_EQ(StreamsProbe::clock(*t.s, true), nullptr) << "the clock goes before its session";
}
} // namespace
