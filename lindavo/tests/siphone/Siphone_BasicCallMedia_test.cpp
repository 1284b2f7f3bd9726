/*
 * Checks how a call drives its media session: signalling addresses, controls, groups, energy
 * reports and statistics. The tests build a FakeCall on a Fixture whose clock is moved by hand, so
 * work the call posts runs inside run_ready or advance, and an expectation placed before that sees
 * the earlier state. Results are read from the call, from its session or from the incidents they
 * log. Some tests end by terminating the call, which takes the session away, and then check what
 * the same methods give without one.
 */
#include "Rtp_TestStatus.h"
#include "Siphone_TestCall.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace
{
using namespace siphone_test;
using rtp_test::Fixture;

int count(const qor_test::incident_recorder& log, const std::string& message)
{
    int n = 0;
    for (const qor_test::logged_entry& e : log.entries())
        n += e.message == message;
    return n;
}

TEST(SiphoneBasicCallMedia, WithoutAddressesTheContinuationRunsOncePosted)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    int runs = 0;
    call.withSignallingChannelAddresses(qor::callback<void()>([&] { ++runs; }));
    EXPECT_EQ(runs, 0);
    f.clock.run_ready();
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);
}

TEST(SiphoneBasicCallMedia, ANetworkChangeDropsThePendingRequestAndTheNewAnswerDrivesTheContinuation)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    call.deliversAddresses = true;
    int runs = 0;
    call.withSignallingChannelAddresses(qor::callback<void()>([&] { ++runs; }));
    EXPECT_EQ(call.liveRequests, 1);
    call.networkParametersChanged();
    // The old request is gone at once, but its replacement is made by posted work: liveRequests
    // goes 1, 0, then 1 after run_ready, while addressRequests counts both and reaches 2.
    EXPECT_EQ(call.liveRequests, 0);
    f.clock.run_ready();
    ASSERT_EQ(call.addressRequests, 2);
    EXPECT_EQ(call.liveRequests, 1);
    EXPECT_EQ(runs, 0);
    call.deliver("192.0.2.10:5060", "198.51.100.1:5060");
    EXPECT_EQ(call.liveRequests, 0);
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(call.signallingChannel().local, qor::network::address::parse("192.0.2.10:5060"));
    EXPECT_EQ(call.session()->signallingChannel().remote, qor::network::address::parse("198.51.100.1:5060"));
}

TEST(SiphoneBasicCallMedia, TheFilterDecidesWhetherTheSessionRenegotiates)
{
    for (const bool accept : {false, true}) {
        qor_test::incident_recorder log;
        Fixture f;
        FakeCall call(f, Rtp::Direction::Outgoing);
        qor::network::address seen;
        call.setSignallingChannelFilter(BasicCall::SignallingChannelFilter([&](const BasicCall::SignallingChannel& c) {
            seen = c.local;
            return accept;
        }));
        call.deliversAddresses = true;
        call.networkParametersChanged();
        f.clock.run_ready();
        call.deliver("192.0.2.20:5060", "198.51.100.1:5060");
        f.clock.run_ready();
        EXPECT_EQ(seen, qor::network::address::parse("192.0.2.20:5060"));
        // With either verdict the new address gets as far as the filter and the call logs its own
        // incident once. Only an accepting filter lets the change reach the session, so this count
        // is 0 in the first pass and 1 in the second.
        EXPECT_EQ(count(log, "Rtp::Session::networkParametersChanged"), accept ? 1 : 0) << accept;
        EXPECT_EQ(count(log, "Call::networkParametersChangedWithUpdatedHintAddresses"), 1);
    }
}

TEST(SiphoneBasicCallMedia, ControlsReachTheSessionAndHaveDefaultsWithoutOne)
{
    // Created before the call, because the session logs its incoming period while the call is
    // being built.
    qor_test::incident_recorder log;
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    EXPECT_EQ(BasicCall::defaultAudioEnergyUpdatePeriod(), 0.25);
    EXPECT_EQ(call.incomingAudioEnergyUpdatePeriod(), 0.25);
    EXPECT_EQ(call.outgoingAudioEnergyUpdatePeriod(), 0.25);
    // Only the incoming period is handed to a new session.
    EXPECT_EQ(count(log, "Rtp::Session::setIncomingAudioEnergyUpdatePeriod"), 1);
    EXPECT_EQ(count(log, "Rtp::Session::setOutgoingAudioEnergyUpdatePeriod"), 0);
    call.setOutgoingAudioEnergyUpdatePeriod(0.5);
    ASSERT_EQ(count(log, "Rtp::Session::setOutgoingAudioEnergyUpdatePeriod"), 1);
    for (const qor_test::logged_entry& e : log.entries()) {
        if (e.message == "Rtp::Session::setOutgoingAudioEnergyUpdatePeriod") {
            EXPECT_EQ(e.attribute("Update Period"), "0.5 s");
        }
    }

    call.hold();
    EXPECT_EQ(call.session()->holdState().ours, Rtp::HoldState::Held);
    call.unhold();
    EXPECT_EQ(call.holdState().ours, Rtp::HoldState::Active);
    call.setDesiredMedia(Rtp::MediaKind::Audio | Rtp::MediaKind::TextMessage);
    EXPECT_EQ(call.mediaInEffect(), call.session()->desiredMedia());
    EXPECT_FALSE(call.isMediaSecured(true));

    call.terminate(Reason::Terminated);
    // From here there is no session and the call answers for itself. It was active just before, so
    // Held is the answer given without a session and not the last value remembered.
    EXPECT_EQ(call.holdState().ours, Rtp::HoldState::Held);
    EXPECT_EQ(call.holdState().remote, Rtp::HoldState::Active);
    EXPECT_EQ(call.incomingAudioEnergy(), 0);
    EXPECT_FALSE(call.rtpTelephoneEventAvailable());
    call.setDesiredMedia(Rtp::MediaKind::Audio);
    EXPECT_EQ(call.mediaInEffect(), Rtp::MediaKind::Audio);
    // Without a session the argument comes back as the result; above, with a session, true was
    // passed and false came back.
    EXPECT_TRUE(call.isMediaSecured(true));
    EXPECT_FALSE(call.isMediaSecured(false));
    call.hold();
    call.forceOurOffer();
    Rtp::Session::MediaStatus audio;
    Rtp::Session::MediaStatus video;
    // The records start with values other than the expected ones, which shows that the call
    // overwrites them: incomingActive goes from true to false, state from 2 to 0 and the first
    // secret state from 0 to 2.
    audio.incomingActive = true;
    call.audioFlowStatus(audio, video);
    EXPECT_FALSE(audio.incomingActive);
    Rtp::Session::SecurityStatus secured;
    Rtp::Session::SecurityStatus securedVideo;
    secured.state = 2;
    secured.secretStates[0] = 0;
    call.mediaSecurityStatus(secured, securedVideo);
    EXPECT_EQ(secured.state, 0);
    EXPECT_EQ(secured.secretStates[0], 2);
    EXPECT_FALSE(call.natTraversalStatus().usingRelayServer);
}

TEST(SiphoneBasicCallMedia, MediaCountsAsSecuredByTheSessionsSettings)
{
    using Mode = Rtp::Settings::Srtp::Mode;
    struct Case
    {
        Mode sdes;
        Mode zrtp;
        bool secured;
    };
    // Best effort alone depends on the keys negotiated, none here.
    const Case cases[] = {{Mode::Disabled, Mode::Disabled, false},
                          {Mode::Required, Mode::Disabled, true},
                          {Mode::Disabled, Mode::Required, true},
                          {Mode::BestEffort, Mode::Disabled, false}};
    for (const Case& c : cases) {
        Fixture f;
        qor::auto_ptr<Rtp::Settings> settings = plainSettings();
        settings->outgoingSrtp.sdes.mode = c.sdes;
        settings->outgoingSrtp.zrtp.mode = c.zrtp;
        FakeCall call(f, Rtp::Direction::Outgoing, std::move(settings));
        // The argument is the opposite of the expected result, so a call that merely handed it
        // back would fail. For Required and Disabled it passes false and expects true.
        EXPECT_EQ(call.isMediaSecured(!c.secured), c.secured) << int(c.sdes) << int(c.zrtp);
    }
}

TEST(SiphoneBasicCallMedia, LeavingAGroupOfTwoDissolvesIt)
{
    Fixture f;
    FakeCall a(f, Rtp::Direction::Outgoing);
    FakeCall b(f, Rtp::Direction::Outgoing);
    FakeCall c(f, Rtp::Direction::Outgoing);
    a.joinGroup(b);
    ASSERT_TRUE(a.group());
    EXPECT_EQ(a.group(), b.group());
    ASSERT_EQ(a.group()->members().size(), 2);
    EXPECT_EQ(a.group()->members()[0], &b);
    ASSERT_TRUE(a.session()->group());
    EXPECT_EQ(a.session()->group(), b.session()->group());
    c.joinGroup(a);
    EXPECT_EQ(c.group()->members().size(), 3);
    c.group()->setActive(false);
    EXPECT_FALSE(b.session()->group()->active());

    c.leaveGroup();
    // Three members less c leaves a and b, still a group. When a goes too, b would be alone, so
    // the group ends for b and for its session as well.
    a.leaveGroup();
    EXPECT_FALSE(a.group());
    EXPECT_FALSE(b.group());
    EXPECT_FALSE(b.session()->group());
    {
        // A member that goes leaves first.
        FakeCall d(f, Rtp::Direction::Outgoing);
        // c has had no group since it left, so this makes a new group of two. d is destroyed at
        // the closing brace, which must also free c.
        d.joinGroup(c);
    }
    EXPECT_FALSE(c.group());
}

TEST(SiphoneBasicCallMedia, ANewSessionReplacesTheOldOneAndJoinsTheGroup)
{
    Fixture f;
    FakeCall a(f, Rtp::Direction::Incoming);
    FakeCall b(f, Rtp::Direction::Outgoing);
    a.joinGroup(b);
    // An outgoing session given with true puts a call built as incoming in Trying; an incoming one
    // given with false, further down, brings it to IncomingActive.
    a.setRtpSession(FakeCall::makeSession(f, Rtp::Direction::Outgoing, plainSettings()), true);
    EXPECT_EQ(a.callState(), CallState::Trying);
    EXPECT_EQ(a.session()->group(), b.session()->group());
    // In Trying the call steps at once: a session that is not started leaves it as it is.
    EXPECT_TRUE(a.released.empty());
    a.setRtpSession(FakeCall::makeSession(f, Rtp::Direction::Incoming, plainSettings()), false);
    EXPECT_EQ(a.callState(), CallState::IncomingActive);
}

// The engine's energy callback: it reads the level and sets itself again, as the owner does.
struct EnergyOwner
{
    EnergyOwner(FakeCall& c, bool in) : call(c), incoming(in) {}
    // A callback is used up by one report, so it has to set itself again to get the next. The
    // lambda holds the owner's address, so the owner must stay in place while the callback can
    // still run. The mark is added to runs on each turn, which lets a test tell from the total
    // which callback ran.
    void arm(int mark = 1)
    {
        qor::callback<void()> callback([this, mark] {
            runs += mark;
            arm(mark);
        });
        if (incoming)
            call.setIncomingAudioEnergyCallback(std::move(callback));
        else
            call.setOutgoingAudioEnergyCallback(std::move(callback));
    }
    FakeCall& call;
    bool incoming;
    int runs = 0;
};

TEST(SiphoneBasicCallMedia, EnergyCallbacksRunOncePerReportAndFollowANewSession)
{
    using namespace std::chrono_literals;
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    EnergyOwner in(call, true);
    EnergyOwner out(call, false);
    // One second for outgoing against the incoming default of 0.25 s: after 500 ms there have been
    // two incoming runs and no outgoing one, after 1000 ms four and one.
    call.setOutgoingAudioEnergyUpdatePeriod(1);
    in.arm();
    out.arm();
    f.clock.advance(250ms);
    EXPECT_EQ(in.runs, 1);
    f.clock.advance(250ms);
    EXPECT_EQ(in.runs, 2);
    EXPECT_EQ(out.runs, 0);
    f.clock.advance(500ms);
    EXPECT_EQ(out.runs, 1);

    // A callback replaced while it waits takes over the report it waited for: one run, of the new one.
    f.clock.advance(100ms);
    // At 1100 ms the waiting callback is exchanged for one that adds 100. The report due at 1250
    // ms turns 4 into 104, where 105 would mean that both ran. The next gives 204, because the new
    // callback sets itself again with the same mark.
    in.arm(100);
    f.clock.advance(150ms);
    EXPECT_EQ(in.runs, 104);
    f.clock.advance(250ms);
    EXPECT_EQ(in.runs, 204);

    // A new session: both callbacks run at once and then follow its reports, with its own periods.
    call.setRtpSession(FakeCall::makeSession(f, Rtp::Direction::Outgoing, plainSettings()), true);
    f.clock.run_ready();
    EXPECT_EQ(in.runs, 304);
    EXPECT_EQ(out.runs, 2);
    f.clock.advance(250ms);
    EXPECT_EQ(in.runs, 404);
    EXPECT_EQ(out.runs, 3) << "the new session reports outgoing energy at its own default period";

    // Without a session the callbacks wait.
    call.terminate(Reason::Terminated);
    f.clock.advance(5s);
    EXPECT_EQ(in.runs, 404);
    EXPECT_EQ(out.runs, 3);
}

TEST(SiphoneBasicCallMedia, StatisticsIncludeTheCountersOfTheSessionsGivenUp)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    // A session whose audio stream measures: an I/O session, a network and the counters it left.
    const auto measuring = [](Rtp::Session& s, uint64_t received, uint64_t bytesIn, uint64_t sent, uint64_t bytesOut) {
        Rtp::StatusProbe::withIo(s, true, false);
        Rtp::NegotiationProbe::setNetwork(s, false, qor::auto_ptr<Rtp::Private::Network>(new rtp_test::FakeNetwork),
                                          "192.0.2.10:4000", "192.0.2.10:4001");
        Rtp::Private::StreamState& state = Rtp::StatusProbe::state(s, false);
        // The counters are written under the lock of the stream's state, which is released when
        // the lambda returns.
        const qor::thread::mutex::lock hold(state.lock);
        state.receivedPackets = received;
        state.receivedBytes = bytesIn;
        state.sentPackets = sent;
        state.sentBytes = bytesOut;
    };
    measuring(*call.session(), 10, 1600, 9, 1440);
    Rtp::Session::Statistics record;
    Rtp::Session::Statistics& out = call.statistics(record);
    EXPECT_EQ(&out, &record);
    EXPECT_EQ(record.datagramsReceived, 10u);
    EXPECT_EQ(record.bytesSent, 1440u);

    qor::auto_ptr<Rtp::Session> second = FakeCall::makeSession(f, Rtp::Direction::Outgoing, plainSettings());
    measuring(*second, 1, 2, 3, 4);
    call.setRtpSession(std::move(second), true);
    call.statistics(record);
    // The totals are old plus new: 10 + 1 datagrams, 1600 + 2 bytes in, 9 + 3 packets and 1440 + 4
    // bytes out.
    EXPECT_EQ(record.datagramsReceived, 11u);
    EXPECT_EQ(record.bytesReceived, 1602u);
    EXPECT_EQ(record.packetsSent, 12u);
    EXPECT_EQ(record.bytesSent, 1444u);
    EXPECT_EQ(call.statistics(record).datagramsReceived, 11u) << "the running counters are not added twice";

    // Without a session the record comes back as given.
    call.terminate(Reason::Terminated);
    Rtp::Session::Statistics given;
    given.packetsSent = 7;
    call.statistics(given);
    // Even the totals of the earlier sessions stay out: datagramsReceived remains 0 and not 11.
    EXPECT_EQ(given.packetsSent, 7u);
    EXPECT_EQ(given.datagramsReceived, 0u);
}

TEST(SiphoneBasicCallMedia, DurationsRoundDownOverThreeRates)
{
    const std::pair<double, int64_t> cases[] = {
        {0.0, 0}, {0.02, 10}, {1.0 / 3.0, 166}, {1.0, 500}, {0.0001, 0}, {2.5, 1250},
    };
    // The expected values are the seconds times 500 with the fraction cut off: a third gives
    // 166.67 and so 166, and 0.0001 gives 0.05 and so 0.
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(BasicCall::roundedDuration(seconds), expected) << seconds;
}
} // namespace
