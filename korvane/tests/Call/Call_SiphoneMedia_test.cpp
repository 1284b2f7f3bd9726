/*
 * Checks how a call handles its media side: hold and resume, security status, statistics, DTMF,
 * early sessions, energy periods and video permission. Some tests work on a call that has a
 * protocol call and some on a placeholder that gets one later through setCall, which shows what is
 * kept meanwhile and passed on. As with transfers, the agent has to run before a sent request can
 * be inspected, and advancing its clock drives the time limits. Hold states are compared as
 * "local,remote" pairs, and the SDP direction confirms what the peer is told.
 */
#include "Call/Call_Sip.h"
#include "Call_TestCalls.h"
#include "Call_TestPhoneCalls.h"
#include "Registrator_TestAgents.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Call::test::Calls;
namespace State = Call::State;

// Payload type 101 is mapped to telephone-event, so a peer answering with this body can take DTMF
// as RTP events. The DTMF test relies on that to tell 7 from 5.
const char telephoneEventSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                 "m=audio 5000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
// Port 0 on the video line disables the stream in SDP even though the line still lists a codec, so
// the presence of "m=video" alone must not count as a video offer.
const char disabledVideoSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                "m=audio 5000 RTP/AVP 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";

qor::auto_ptr<ToneGenerator::Base> music()
{
    return qor::auto_ptr<ToneGenerator::Base>(new Call::test::FileTone("moh.wav"));
}

// Joins the two numbers for one readable comparison: local 3 and remote 0 give "3,0".
std::string held(const Call::HoldStates& states)
{
    return std::to_string(states.local) + "," + std::to_string(states.remote);
}

// The direction attribute of the SDP body of our last request of the method.
std::string lastDirection(const Calls& f, const char* method)
{
    const std::vector<const qor::xml::tree*> sent = f.p.agent.sentWith(method);
    // "none" is not a direction, so a check fails clearly when no such request was sent.
    if (sent.empty())
        return "none";
    const std::string body = Sip::Test::text_of(sent.back()->children.get("Body").text);
    for (const char* direction : {"sendonly", "recvonly", "inactive", "sendrecv"})
        if (body.find(std::string("a=") + direction) != std::string::npos)
            return direction;
    // SDP takes a stream without a direction attribute as sendrecv, so a missing attribute gives
    // the same answer as an explicit one.
    return "sendrecv";
}

// A hold asked for before there is a protocol call is remembered and applied when setCall brings
// one. Resuming in the meantime takes the wish back: the local state goes from 3 to 1 and the
// INVITE goes out as sendrecv.
TEST(CallSiphoneMedia, AHoldAskedOfAPlaceholderWaitsForItsProtocolCall)
{
    struct Case
    {
        const char* name;
        bool unholdBefore;
        const char* waiting;
        const char* after;
    };
    const Case cases[] = {
        {"held", false, "3,0", "3,1"},
        {"held, then resumed", true, "1,0", "1,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.adopt(qor::auto_ptr<Call::Sip>(
            new Call::Sip(Call::test::makeEvent("stream", 1000), nullptr, State::Trying, false, "agent", "account")));
        // A new group holds its first call until it becomes the active one.
        EXPECT_EQ(held(call.holdStates()), "3,0");
        // Making the group active lifts the hold a new group puts on its call, so the hold tested
        // next is the one asked for here and not that initial one.
        f.repository.setActiveGroup(f.repository.groupIdOf(*call.event()));
        EXPECT_EQ(held(call.holdStates()), "1,0");
        EXPECT_TRUE(call.hold(music()));
        if (c.unholdBefore) {
            // The return value is false since no media is held yet, but the call still has an
            // effect: the waiting state reads "1,0" instead of "3,0".
            EXPECT_FALSE(call.unhold()) << "nothing to resume yet";
        }
        EXPECT_EQ(held(call.holdStates()), c.waiting);

        // The protocol call is made as active, yet in the first case its INVITE must say sendonly.
        // That works because the waiting hold is applied in setCall, before the agent runs and the
        // INVITE leaves.
        EXPECT_TRUE(call.setCall(
            f.p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {})));
        f.p.agent.run();
        EXPECT_FALSE(call.hasPendingHold());
        const Rtp::Session::HoldStates protocol = call.protocolCall()->holdState();
        EXPECT_EQ(protocol.ours, c.unholdBefore ? Rtp::HoldState::Active : Rtp::HoldState::Held);
        EXPECT_EQ(lastDirection(f, "INVITE"), c.unholdBefore ? "sendrecv" : "sendonly");
        // The protocol's remote side reads active before any answer; mapped, that is 1.
        EXPECT_EQ(held(call.holdStates()), c.after);
    }
}

TEST(CallSiphoneMedia, HoldAndResumeAreReInvitesAndReportedOnce)
{
    Calls f;
    Call::Sip& call = f.outgoing();
    f.p.answer("INVITE", "200", Sip::Test::offerSdp);
    f.joinOutgoingDialog(*call.protocolCall());
    ASSERT_EQ(call.state(), State::Established);
    ASSERT_EQ(held(call.holdStates()), "1,1");
    int holdReports = 0;
    // The counter's address is the key and the lambda refers to the counter, which is destroyed
    // before f; the removal at the end of the test therefore has to use the same address.
    f.repository.addHoldStateObserver(
        &holdReports, Call::Repository::EventObserver([&](const Call::CallEventPointer&) { ++holdReports; }));

    EXPECT_TRUE(call.hold(music()));
    f.p.agent.run();
    EXPECT_EQ(lastDirection(f, "INVITE"), "sendonly");
    f.p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(held(call.holdStates()), "3,1");
    EXPECT_GE(holdReports, 1);

    // How many reports a single change brings is left open, so resuming is checked against this
    // snapshot: at least one more must follow. A callback that fired just once would fail here.
    const int before = holdReports;
    EXPECT_TRUE(call.unhold());
    f.p.agent.run();
    EXPECT_EQ(lastDirection(f, "INVITE"), "sendrecv");
    f.p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(held(call.holdStates()), "1,1");
    EXPECT_GT(holdReports, before) << "the callback is registered again after each report";

    EXPECT_TRUE(call.hangup(""));
    f.p.agent.run();
    EXPECT_EQ(held(call.holdStates()), "0,0") << "an ended call has no media to report";
    f.repository.removeHoldStateObserver(&holdReports);
}

// The call answers its security part from the start; a media change gives it the protocol call's report and the
// engine's ZRTP cache, on which verifying the peer then acts.
TEST(CallSiphoneMedia, AMediaChangeRefreshesTheSecurityPartOverTheEnginesCache)
{
    Calls f;
    Call::test::MemoryZrtpCache cache;
    // Set before the call is made, so that the cache is already in the environment when the call
    // looks for it.
    f.environment.zrtp = &cache;
    Call::Sip& call = f.outgoing();
    ASSERT_NE(call.security(), nullptr);
    f.p.answer("INVITE", "200", Sip::Test::offerSdp);
    f.joinOutgoingDialog(*call.protocolCall());
    ASSERT_EQ(call.state(), State::Established);
    call.notifyMediaStatusChanged();
    Rtp::Session::SecurityStatus audio;
    Rtp::Session::SecurityStatus video;
    // Reads the status straight from the protocol call, to compare it with what the media change
    // copied into the security part.
    call.protocolCall()->mediaSecurityStatus(audio, video);
    EXPECT_TRUE(call.security()->securityStatus().audio == audio);
    EXPECT_TRUE(call.security()->securityStatus().video == video);

    Rtp::Bridge::Zrtp::Zid peer;
    // The peer's id is derived from the audio status, so the entry stored next is filed under the
    // same id that the call's own status yields.
    Call::CallWithSecurity::remoteZid(audio, peer);
    cache.store(Rtp::Bridge::Zrtp::ICache::Entry(), peer, true);
    EXPECT_TRUE(call.security()->setPeerVerified(true));
    ASSERT_EQ(cache.entries.count(Call::test::MemoryZrtpCache::key(peer)), 1U) << "the pending entry is adopted";
    // Equality rather than a bit test: verifying must leave the verified flag set and no other.
    EXPECT_EQ(cache.entries.at(Call::test::MemoryZrtpCache::key(peer)).flags, Call::CallWithSecurity::verifiedFlag);
    EXPECT_TRUE(call.security()->isSecurityConfirmed());
}

// The clock steps trace the limit: the first reading refreshes and logs one line, 500 ms later the
// same record comes back, and another 600 ms on, 1100 ms after the refresh, a second line appears.
TEST(CallSiphoneMedia, StatisticsRefreshAtMostOnceASecondAndLogTheJitterLine)
{
    Calls f;
    Call::Sip& call = f.outgoing();
    f.p.answer("INVITE", "200", Sip::Test::offerSdp);
    ASSERT_EQ(call.state(), State::Established);
    qor_test::incident_recorder recorder;

    f.p.agent.advance(std::chrono::seconds(2));
    const Call::Statistics first = call.statistics();
    f.p.agent.advance(std::chrono::milliseconds(500));
    const Call::Statistics second = call.statistics();
    EXPECT_EQ(Registrator::test::collectionLogLinesStartingWith(recorder, "JITTER: ").size(), 1u);
    EXPECT_EQ(first.packetsSent, second.packetsSent);
    EXPECT_EQ(first.jitterMean, second.jitterMean);
    EXPECT_EQ(first.meanRoundTrip, -1) << "no round trip measured";
    const double refreshed = call.lastStatisticsRefresh();
    EXPECT_GT(refreshed, 0);

    f.p.agent.advance(std::chrono::milliseconds(600));
    call.statistics();
    EXPECT_EQ(Registrator::test::collectionLogLinesStartingWith(recorder, "JITTER: ").size(), 2u);
    EXPECT_GT(call.lastStatisticsRefresh(), refreshed);

    // Without a protocol call the last record stands, with no refresh.
    EXPECT_TRUE(call.hangup(""));
    f.p.agent.run();
    // Three seconds are well past the one second limit, so the count staying at 2 comes from the
    // missing protocol call and not from the interval.
    f.p.agent.advance(std::chrono::seconds(3));
    call.statistics();
    EXPECT_EQ(Registrator::test::collectionLogLinesStartingWith(recorder, "JITTER: ").size(), 2u);
}

TEST(CallSiphoneMedia, DtmfMethodsFollowTheNegotiationAndTheDialog)
{
    struct Case
    {
        const char* name;
        const char* answer;
        bool answered;
        int32_t methods;
    };
    // The expected numbers differ by 2 for negotiated telephone events (7 against 5) and by 4 for
    // an answered call (5 against 1). The placeholder at the end has no protocol call and offers
    // no method at all, 0.
    const Case cases[] = {
        {"telephone events, confirmed dialog", telephoneEventSdp, true, 7},
        {"no telephone events", Sip::Test::offerSdp, true, 5},
        {"ringing", nullptr, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.outgoing();
        if (c.answered)
            f.p.answer("INVITE", "200", c.answer);
        else
            f.p.answer("INVITE", "180");
        EXPECT_EQ(call.dtmfMethods(), c.methods);
        // Sending by INFO succeeds just in the answered cases; while the call rings it is refused,
        // and so no INFO is looked for there.
        EXPECT_EQ(call.sendDtmfInfo('5', 160), c.answered);
        f.p.agent.run();
        if (c.answered) {
            const std::vector<const qor::xml::tree*> infos = f.p.agent.sentWith("INFO");
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(Sip::Test::text_of(infos.front()->children.get("Body").text), "Signal=5\r\nDuration=160\r\n");
        }
    }
    Calls f;
    Call::Sip& placeholder = f.placeholder();
    EXPECT_EQ(placeholder.dtmfMethods(), 0);
}

TEST(CallSiphoneMedia, EarlyMediaAndVideoOffersOfARingingCall)
{
    struct Case
    {
        const char* name;
        bool earlySessions;
        const char* headers;
        const char* body;
        bool early;
    };
    // Each later case changes one condition of the first: the setting, a Replaces header, or the
    // missing SDP offer. Any one of them is enough to rule out an early session.
    const Case cases[] = {
        {"offer, allowed", true, "", Sip::Test::offerSdp, true},
        {"early sessions off", false, "", Sip::Test::offerSdp, false},
        {"replacing a call", true, "Replaces: abc;to-tag=1;from-tag=2\r\n", Sip::Test::offerSdp, false},
        {"no offer", true, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::auto_ptr<Sip::Settings> sip = Sip::Test::callSettings();
        // Must be set before the settings are moved into the phone on construction; afterwards sip
        // no longer owns them.
        sip->optional.enableEarlySessionForIncomingCalls = c.earlySessions;
        Call::test::TestEnvironment environment;
        siphone_test::Phone p(siphone_test::phoneSettings(std::move(sip)));
        Call::Repository repository(environment);
        qor::auto_ptr<siphone_test::SipCall> protocol = p.incoming(c.body, c.headers);
        ASSERT_TRUE(protocol);
        Call::Sip call(std::move(protocol), Call::test::makeEvent("stream", 1000), nullptr, true);
        EXPECT_EQ(call.canStartEarlySession(), c.early);
        EXPECT_FALSE(call.offersVideo(0));
        if (c.early) {
            // Starting the early session is what sends the 183, once the agent runs. The protocol
            // call then leaves the plain ringing state, so a second start is no longer possible.
            call.startEarlySession(Call::DesiredMedia{}, music());
            p.agent.run();
            EXPECT_EQ(call.protocolCall()->callState(), siphone_test::PhoneState::IncomingActiveWithEarlySession);
            EXPECT_NE(p.agent.lastSent("183"), nullptr);
            EXPECT_FALSE(call.canStartEarlySession()) << "once started";
        }
    }
    // A video stream with port 0 offers no video on either network.
    Calls f;
    Call::Sip& call = f.adopt(f.p.incoming(disabledVideoSdp), true);
    EXPECT_FALSE(call.offersVideo(0));
    EXPECT_FALSE(call.offersVideo(1));
}

TEST(CallSiphoneMedia, DesiredMediaEnergyPeriodsAndVideoPermission)
{
    Calls f;
    Call::Sip& placeholder = f.placeholder(State::Trying);
    // Refused while there is no protocol call to carry the media. The same method succeeds below
    // once setCall has supplied one, and then also records the wish on the event as "1" and "0".
    EXPECT_FALSE(placeholder.setDesiredMedia(Call::DesiredMedia{}));
    // The period is kept by the placeholder and handed to the protocol call in setCall. The
    // outgoing period is left alone and still reads 0.25.
    placeholder.setIncomingEnergyPeriod(0.5);
    EXPECT_EQ(placeholder.incomingEnergyPeriod(), 0.5);
    EXPECT_EQ(placeholder.outgoingEnergyPeriod(), 0.25);
    EXPECT_EQ(placeholder.incomingEnergy(), 0);
    ASSERT_TRUE(placeholder.setCall(
        f.p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {})));
    EXPECT_EQ(placeholder.protocolCall()->incomingAudioEnergyUpdatePeriod(), 0.5) << "passed on when taken";

    Call::DesiredMedia video;
    video.incomingVideo = true;
    EXPECT_TRUE(placeholder.setDesiredMedia(video));
    EXPECT_EQ(Call::test::text(placeholder.event()->attributes.text("incomingVideo")), "1");
    EXPECT_EQ(Call::test::text(placeholder.event()->attributes.text("outgoingVideo")), "0");

    Registrator::test::Globals globals;
    const Registrator::Account withCodecs = globals.account({{"allowVideo", "1"}, {"videoCodecOrder", "H264"}});
    const Registrator::Account forbidden = globals.account({{"allowVideo", "0"}, {"videoCodecOrder", "H264"}});
    struct Case
    {
        const Registrator::Account* account;
        int32_t network;
        bool allowed;
    };
    // With video allowed and a codec listed, network 2 permits video while 0 and 1 do not. On
    // network 2 itself, a forbidding account or no account at all is enough to refuse it.
    const Case cases[] = {
        {&withCodecs, 2, true}, {&withCodecs, 0, false}, {&withCodecs, 1, false},
        {&forbidden, 2, false}, {nullptr, 2, false},
    };
    for (const Case& c : cases) {
        // A null account stands for no record at all, so the map is emptied instead of storing a
        // null pointer under the key.
        if (c.account)
            f.environment.accountRecords["account"] = c.account;
        else
            f.environment.accountRecords.clear();
        EXPECT_EQ(placeholder.isVideoAllowed(c.network), c.allowed) << c.network;
    }
}
} // namespace
