/*
 * Feeds made-up loss, jitter, ICE and key exchange figures into a session and checks what
 * updateStats, natTraversalStatus and securityStatus make of them. StatusProbe puts the input
 * straight into the session's records, so no packets have to flow. In the bit rate tests the
 * readings go in first and updateStats then judges them; the outcome shows in the factors
 * collected by the fake video I/O and in the incident log. The audio record and key exchange tests
 * fill a record under its lock, release the lock and then read the public result.
 */
#include "rtp/Rtp_Session.h"

#include "Rtp_TestSession.h"
#include "Rtp_TestStatus.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace rtp_test;
using Rtp::Session;
using Rtp::StatusProbe;

// The time stands still at 0. The 48 units per millisecond come back from updateStats as a clock
// rate of 48 * 1000 = 48000.
struct FakeClock final : Rtp::Private::IMediaClock
{
    uint32_t current() override { return 0; }
    int32_t ratePerMillisecond() const noexcept override { return 48; }
};

// A call with audio and video flowing both ways.
struct Call
{
    Call()
    {
        s = f.make();
        StatusProbe::withIo(*s, true, true);
    }
    // Five readings in which only the video report is new, with the loss the peer reported.
    void reportVideoLoss(int32_t loss)
    {
        // Five rounds are the fewest that change the rate: four updates leave it alone and the
        // fifth scales it once. The audio reading carries neither loss nor a new report, so the
        // video loss alone decides.
        for (int32_t i = 0; i < 5; ++i) {
            StatusProbe::reading(*s, true, 0, true, loss);
            StatusProbe::reading(*s, false, 0, false, 0);
            s->updateStats(stats);
        }
    }

    // Members are destroyed in reverse order, so the session goes before the fixture whose fakes
    // it was made with. Keep this order.
    Fixture f;
    qor::auto_ptr<Session> s;
    Session::Statistics stats;
};

// The factor is 1 - loss / 100, held between 0.5 and 0.9. A loss of 20 gives 0.8 as it is, 60
// would give 0.4 and is raised to 0.5, and 5 would give 0.95 and is lowered to 0.9.
TEST(RtpSessionStatistics, ReportedVideoLossScalesTheBitRateByTheClampedFactor)
{
    struct Case
    {
        int32_t loss;
        float factor;
        const char* text;
    };
    // The 19% in the first text is no slip: 0.8f lies slightly above 0.8, so the cut is a little
    // under 20 and loses its fraction. 0.9f lies slightly below 0.9, which gives a little over 10
    // and so reads 10%.
    const Case cases[] = {
        {20, 0.8f, "\nReported outgoing video packet loss too high.\nReducing outgoing video bit rate by 19%."},
        {60, 0.5f, "\nReported outgoing video packet loss too high.\nReducing outgoing video bit rate by 50%."},
        {5, 0.9f, "\nReported outgoing video packet loss too high.\nReducing outgoing video bit rate by 10%."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loss);
        Call call;
        qor_test::incident_recorder log;
        call.reportVideoLoss(c.loss);
        ASSERT_EQ(call.f.videoIo->scaled.size(), 1u) << "the first four readings never warn";
        // The factor is a float widened to double. The expected value must take the same way,
        // since a plain 0.8 would not compare equal.
        EXPECT_EQ(call.f.videoIo->scaled[0], double(c.factor));
        const std::string message = std::string("Rtp::Session::updateStats") + c.text;
        EXPECT_EQ(log.count(message.c_str()), 1);
        // The attribute holds the loss as reported, before the clamp: the row with 60 logs 60%
        // although the rate is cut by 50%.
        for (const qor_test::logged_entry& entry : log.entries()) {
            if (entry.message == message) {
                EXPECT_EQ(entry.attribute("Packet Loss"), std::to_string(c.loss) + "%");
            }
        }
    }

    // The I/O ignores a change too soon after the last one: nothing is logged.
    Call call;
    // The fake still records the factor it was asked for, so one entry in scaled beside an empty
    // log shows that the request was made and refused.
    call.f.videoIo->scales = false;
    qor_test::incident_recorder log;
    call.reportVideoLoss(20);
    EXPECT_EQ(call.f.videoIo->scaled.size(), 1u);
    EXPECT_EQ(log.count("Rtp::Session::updateStats"), 0);
}

TEST(RtpSessionStatistics, TheFirstCheckThatAppliesWinsAndGoodConditionsRaiseTheRate)
{
    // Incoming audio loss of 30 beside reported video loss of 60: the audio check comes first.
    Call call;
    qor_test::incident_recorder log;
    // Alone, the audio loss asks for 0.7 and the video loss for 0.5. One entry of 0.7 shows that
    // the factors are neither multiplied nor compared for the lowest.
    for (int32_t i = 0; i < 5; ++i) {
        StatusProbe::reading(*call.s, false, 30, false, 0);
        StatusProbe::reading(*call.s, true, 0, true, 60);
        call.s->updateStats(call.stats);
    }
    ASSERT_EQ(call.f.videoIo->scaled.size(), 1u);
    EXPECT_EQ(call.f.videoIo->scaled[0], double(0.7f));
    EXPECT_EQ(log.count("Rtp::Session::updateStats\nIncoming audio packet loss too high.\n"
                        "Reducing outgoing video bit rate by 30%."),
              1);

    // Both peers' reports good: once C and D are full, every new report raises the rate.
    Call good;
    qor_test::incident_recorder goodLog;
    // The first four rounds are quiet again; the fifth and the sixth each raise the rate, which
    // makes two entries of 1.1.
    for (int32_t i = 0; i < 6; ++i) {
        StatusProbe::reading(*good.s, false, 0, true, 1);
        StatusProbe::reading(*good.s, true, 0, true, 2);
        good.s->updateStats(good.stats);
    }
    EXPECT_EQ(good.f.videoIo->scaled, (std::vector<double>{1.1, 1.1}));
    EXPECT_EQ(goodLog.count("Rtp::Session::updateStats\nGood reception conditions detected.\n"
                            "Increasing outgoing video bit rate by 10%."),
              2);
    // Without a new report nothing is raised.
    good.s->updateStats(good.stats);
    // The last losses are still good here. Tying the raise to a new report keeps one report from
    // raising the rate again at each update.
    EXPECT_EQ(good.f.videoIo->scaled.size(), 2u);
}

// A loss of 60 cuts the rate at the fifth reading when both sides are active and video is
// measured, as the first test shows. An empty list here therefore comes from the hold state or the
// absent video.
TEST(RtpSessionStatistics, NothingChangesWhileEitherSideHoldsOrWithOnlyAudioMeasured)
{
    struct Case
    {
        Rtp::HoldState ours;
        Rtp::HoldState remote;
        bool video;
    };
    const Case cases[] = {
        {Rtp::HoldState::Held, Rtp::HoldState::Active, true},
        {Rtp::HoldState::Active, Rtp::HoldState::Held, true},
        {Rtp::HoldState::Active, Rtp::HoldState::Active, false},
    };
    for (const Case& c : cases) {
        Call call;
        StatusProbe::setHold(*call.s, c.ours, c.remote);
        // This replaces the setting made by Call's constructor, so the last row runs without video
        // I/O.
        StatusProbe::withIo(*call.s, true, c.video);
        call.reportVideoLoss(60);
        EXPECT_TRUE(call.f.videoIo->scaled.empty());
        EXPECT_EQ(call.stats.reportNumber, 0u) << "the audio part is filled";
    }
}

TEST(RtpSessionStatistics, TheAudioRecordFillsTheStatisticsAndTakingStartsANewPeriod)
{
    Call call;
    FakeClock clock;
    // Both references point into the session, so what fill writes through them is what the next
    // updateStats reads.
    StatusProbe::MediaRecord& audio = StatusProbe::record(*call.s, false);
    Rtp::Private::StreamState& state = StatusProbe::state(*call.s, false);
    // The inner block ends the hold on the stream state before the audio record is locked, so the
    // two locks are not held together. The function can be called again because it assigns the
    // counters and starts the remote reports afresh; just the jitter samples add to what is there.
    const auto fill = [&audio, &state](Rtp::Private::IMediaClock* mediaClock) {
        {
            const qor::thread::mutex::lock hold(state.lock);
            state.receivedPackets = 10;
            state.receivedBytes = 1600;
            state.sentPackets = 9;
            state.sentBytes = 1440;
            state.jitterStatistics.add(4);
            state.jitterStatistics.add(8);
            // 150 packets of 200 expected ones arrived, so the loss is 50 / 200 = 25 %.
            state.sequenceStatistics = {true, 200, 0, 150};
            // Seven reports of 3 %, each a round trip of one second.
            state.remoteReports = Rtp::Private::RtcpRemoteReports();
            for (int32_t i = 0; i < 7; ++i)
                StatusProbe::report(state, 3, uint64_t(1) << 32);
            state.outgoingMediaClock = mediaClock;
        }
        const qor::thread::mutex::lock hold(audio.lock);
        auto& r = audio.reception;
        // 90 of 100 in the period leave a loss of 10 %.
        r.periodLoss = {100, 90};
        r.audioDelayVariation = 1200;
        r.networkDelayVariation = 3400;
    };
    fill(&clock);
    Session::Statistics& out = call.s->updateStats(call.stats);
    // The result is the caller's own object, so out shows the figures of each later update too.
    EXPECT_EQ(&out, &call.stats);
    EXPECT_EQ(out.datagramsReceived, 10u);
    EXPECT_EQ(out.bytesReceived, 1600u);
    EXPECT_EQ(out.packetsSent, 9u);
    EXPECT_EQ(out.bytesSent, 1440u);
    EXPECT_EQ(out.jitterMaximum, 8);
    // The mean of the samples 4 and 8.
    EXPECT_EQ(out.jitterMean, 6);
    EXPECT_EQ(out.clockRate, 48000u);
    EXPECT_EQ(out.incomingLoss, 25);
    EXPECT_EQ(out.periodLoss, 10);
    EXPECT_EQ(out.reportNumber, 7u);
    EXPECT_EQ(out.reportedLoss, 3);
    ASSERT_EQ(out.roundTrips.count, 7);
    // The round trip goes in as 1 << 32, one second with 32 fraction bits, and comes out with 16
    // fraction bits: 65536. Slot 6 holds the last of the seven reports.
    EXPECT_EQ(out.roundTrips.slots[6], 65536);
    EXPECT_EQ(out.audioDelayVariation, 1200);
    EXPECT_EQ(out.networkDelayVariation, 3400);
    call.s->updateStats(call.stats);
    EXPECT_EQ(out.jitterMaximum, 0) << "taken, the jitter figures start again";
    EXPECT_EQ(out.incomingLoss, 0);
    EXPECT_EQ(out.datagramsReceived, 10u) << "the counters run on";

    // Without a media clock the jitter is reported 0 and kept for later.
    fill(nullptr);
    call.s->updateStats(call.stats);
    EXPECT_EQ(out.clockRate, 0u);
    EXPECT_EQ(out.jitterMaximum, 0);
    {
        const qor::thread::mutex::lock hold(state.lock);
        // Two samples, not four: the first update took the earlier pair, and the update without a
        // clock left the new pair in place.
        EXPECT_EQ(state.jitterStatistics.count, 2);
        state.outgoingMediaClock = &clock;
    }
    call.s->updateStats(call.stats);
    EXPECT_EQ(out.jitterMaximum, 8);
}

// One completed stream outweighs a failed one, and a running stream does too. Failed needs all the
// streams to have failed, and no streams at all means Off.
TEST(RtpSessionStatus, IceStateAndValidPairsFromTheStreamsInIce)
{
    using S = qor::network::ice::check_list_state;
    struct Case
    {
        std::vector<S> states;
        Rtp::CheckListState expected;
    };
    const Case cases[] = {
        {{}, Rtp::CheckListState::Off},
        {{S::completed, S::completed}, Rtp::CheckListState::Completed},
        {{S::completed, S::failed}, Rtp::CheckListState::Completed},
        {{S::running, S::failed}, Rtp::CheckListState::Running},
        {{S::failed, S::failed}, Rtp::CheckListState::Failed},
        {{S::failed}, Rtp::CheckListState::Failed},
    };
    Fixture f;
    for (const Case& c : cases) {
        qor::auto_ptr<Session> s = f.make();
        StatusProbe::setIceStates(*s, c.states);
        EXPECT_EQ(s->natTraversalStatus().iceState, c.expected) << c.states.size();
    }

    // A valid pair of component 1 is enough unless the check list holds component 2 pairs.
    const auto pair = [](int32_t component) {
        // The same candidate serves as both ends of the pair, because the component number is what
        // this check turns on.
        const qor::network::ice::ref<qor::network::ice::candidate> local = qor::network::ice::candidate::create();
        local->component = component;
        return qor::network::ice::candidate_pair::create(local, local, qor::network::ice::role::controlling);
    };
    qor::auto_ptr<Session> s = f.make();
    qor::network::ice::local_info& ice = StatusProbe::ice(*s);
    ice.valid_list.push_back(pair(1));
    EXPECT_TRUE(s->natTraversalStatus().iceFoundSomeValidPair);
    // The check list now holds a component 2 pair while the valid list has just component 1, so
    // the answer turns false until a valid component 2 pair joins.
    ice.checks.pairs.push_back(pair(2));
    EXPECT_FALSE(s->natTraversalStatus().iceFoundSomeValidPair);
    ice.valid_list.push_back(pair(2));
    EXPECT_TRUE(s->natTraversalStatus().iceFoundSomeValidPair);
}

TEST(RtpSessionStatus, TheKeyExchangeRecordMapsToTheSecurityStatus)
{
    using Status = Rtp::Private::KeyExchangeRecord::Status;
    struct Case
    {
        Status status;
        int32_t state;
    };
    const Case cases[] = {
        {Status::Off, 0},
        {Status::Running, 1},
        {Status::Completed, 2},
        {Status::Failed, 0},
    };
    Fixture f;
    for (const Case& c : cases) {
        qor::auto_ptr<Session> s = f.make();
        // Audio alone has I/O, which is why active is 1 for audio and 0 for video below.
        StatusProbe::withIo(*s, true, false);
        {
            Rtp::Private::StreamState& r = StatusProbe::state(*s, false);
            const qor::thread::mutex::lock hold(r.lock);
            r.keyExchange.status = c.status;
            r.keyExchange.kind = Rtp::KeyExchange::Zrtp;
            r.keyExchange.outgoingDescription = "AES_CM_128_HMAC_SHA1_80, ZRTP EC25";
            r.keyExchange.incomingDescription = "AES_CM_128_HMAC_SHA1_32, ZRTP EC25";
            // The bytes 1 to 12 make the byte order visible: the first eight form the high part
            // and the last four the low part, most significant byte first.
            for (int32_t i = 0; i < 12; ++i)
                r.keyExchange.peerZid[i] = uint8_t(i + 1);
            r.keyExchange.cacheFlags = 5;
            // Index 0 keeps its initial 2, so the checks tell a copied value from an untouched
            // one.
            r.keyExchange.matchStates[1] = 0;
            r.keyExchange.mitm = 1;
            r.keyExchange.sas = {true, "abcd", 1, 0};
        }
        Session::SecurityStatus audio;
        Session::SecurityStatus video;
        s->securityStatus(audio, video);
        EXPECT_EQ(audio.state, c.state);
        EXPECT_EQ(audio.active, 1);
        EXPECT_EQ(video.active, 0);
        EXPECT_EQ(audio.keyExchange, Rtp::KeyExchange::Zrtp);
        // The outgoing description becomes the name and the incoming one the description. The
        // endings 80 and 32 differ so that a swap would show.
        EXPECT_EQ(text(audio.name), "AES_CM_128_HMAC_SHA1_80, ZRTP EC25");
        EXPECT_EQ(text(audio.description), "AES_CM_128_HMAC_SHA1_32, ZRTP EC25");
        EXPECT_EQ(audio.remoteZidHigh, 0x0102030405060708u);
        EXPECT_EQ(audio.remoteZidLow, 0x090a0b0cu);
        EXPECT_EQ(audio.flags, 5);
        EXPECT_EQ(audio.secretStates[0], 2);
        EXPECT_EQ(audio.secretStates[1], 0);
        EXPECT_TRUE(audio.mitm);
        EXPECT_FALSE(audio.pbxEnrollment);
        EXPECT_TRUE(audio.confirmInfo.valid);
        EXPECT_EQ(text(audio.confirmInfo.sas), "abcd");
        EXPECT_FALSE(audio.confirmInfoFromMitm.valid);
    }

    Rtp::Private::KeyExchangeRecord record;
    record.status = Status::Completed;
    record.matchStates[0] = 1;
    record.sas.sas = "abcd";
    // After a reset the match states are 2, not 0, because 0 is itself a result a key exchange can
    // leave there.
    record.reset();
    EXPECT_EQ(record.status, Status::Off);
    EXPECT_TRUE(record.sas.sas.empty());
    for (int32_t state : record.matchStates)
        EXPECT_EQ(state, 2);
}
} // namespace
