// The call object: its state table, one-shot notifications, auto-answer deadline, hold with music and recording.
#include "Call_TestCalls.h"

#include "Call/Call_Base.h"
#include "Call/Call_State.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace
{
using namespace Call::test;
using namespace std::chrono_literals;

// The calls are locals of the test bodies, so they are destroyed before the environment, the loop
// and the clock held here.
struct CallFixture : ::testing::Test
{
    // Arms the call's state-change notification with one that counts and re-arms it.
    void countStateChanges(TestCall& call)
    {
        // An armed message serves one notification, so this one arms its successor each time it
        // runs; without that a second notification would go uncounted. The call is captured by
        // reference and has to outlive any message still posted.
        call.armStateChange(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, &call] {
                                                      ++stateChanges;
                                                      countStateChanges(call);
                                                  })));
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestEnvironment environment;
    int stateChanges = 0;
};

TEST(CallState, OneTableGivesTerminalFailureAndName)
{
    struct Case
    {
        int32_t value;
        bool terminal;
        bool failure;
        const char* name;
    };
    // Every failure in these rows is also terminal, but not the reverse: rejected (8), terminated
    // (13) and redirected (16) end a call without being failures. The values 17 and -1 lie just
    // outside the named ones and must give the invalid name and two false answers instead of
    // reading past the table.
    const Case cases[] = {
        {0, false, false, "Unknown"},
        {3, true, true, "Busy"},
        {6, false, false, "IncomingRinging"},
        {7, false, false, "IncomingIgnored"},
        {8, true, false, "IncomingRejected"},
        {10, false, false, "Established"},
        {11, true, true, "Error"},
        {12, true, true, "Unauthorized"},
        {13, true, false, "Terminated"},
        {16, true, false, "RedirectedToAlternativeService"},
        {17, false, false, "!!INVALID!!"},
        {-1, false, false, "!!INVALID!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The cast from a plain number is what lets the cases include values that have no
        // enumerator.
        const auto state = static_cast<Call::State::Type>(c.value);
        EXPECT_EQ(Call::State::isTerminal(state), c.terminal);
        EXPECT_EQ(Call::State::isFailure(state), c.failure);
        EXPECT_EQ(text(Call::State::name(state)), c.name);
    }
}

TEST_F(CallFixture, EachNotificationPostsOncePerArming)
{
    TestCall call;
    countStateChanges(call);
    int holds = 0;
    call.armHoldStateChange(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&holds] { ++holds; })));
    call.notifyStateChanged(QOR_LOCATION);
    // The first notification used up the armed message, so this one finds nothing to post. The
    // same holds for the second hold notification below.
    call.notifyStateChanged(QOR_LOCATION);
    call.notifyHoldStateChanged();
    call.notifyHoldStateChanged();
    // Nothing was armed for the media status, so this must neither post nor disturb the other two.
    call.notifyMediaStatusChanged();
    // Notifications are posted to the loop and do not run inside the notify call.
    EXPECT_EQ(stateChanges, 0);
    clock.run_ready();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(holds, 1);
    // Re-armed by its run, it posts again; the hold message was not re-armed.
    call.notifyStateChanged(QOR_LOCATION);
    call.notifyHoldStateChanged();
    clock.run_ready();
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(holds, 1);
}

TEST_F(CallFixture, TransferResultReachesTheCallbackWithTheEvent)
{
    TestCall call;
    // Sent before a callback is armed, this result is dropped, not kept for later: only the false
    // below is heard.
    call.notifyTransferResult(true);
    std::vector<std::pair<const void*, bool>> heard;
    call.armTransferResult(
        [&heard](const Call::CallEventPointer& event, bool ok) { heard.emplace_back(event.get(), ok); });
    call.notifyTransferResult(false);
    EXPECT_TRUE(heard.empty());
    clock.run_ready();
    // Compares the event by address, so the callback must get the call's own event and not a copy.
    EXPECT_EQ(heard, (std::vector<std::pair<const void*, bool>>{{call.event().get(), false}}));
}

TEST_F(CallFixture, AutoAnswerNotifiesOnceAtTheDeadline)
{
    TestCall call(makeEvent(), "a", Call::State::IncomingRinging);
    countStateChanges(call);
    call.scheduleAutoAnswer(5);
    EXPECT_EQ(call.autoAnswerDeadline(), qor::time::unix_seconds_now() + 5);
    // Stops 100 ms short of the 5 s deadline; the next step lands exactly on it.
    clock.advance(4900ms);
    EXPECT_EQ(stateChanges, 0);
    clock.advance(100ms);
    EXPECT_EQ(stateChanges, 1);
    EXPECT_FALSE(call.hasAutoAnswerTimer());
    // The counting notification has re-armed itself by now, so a second firing would show up as 2.
    clock.advance(10s);
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(CallFixture, AutoAnswerWaitsOnWhenTheWallClockWasSetBack)
{
    TestCall call(makeEvent(), "a", Call::State::IncomingRinging);
    countStateChanges(call);
    call.scheduleAutoAnswer(5);
    // Kept to show that the deadline is a fixed wall-clock time, which the extra wait below does
    // not move.
    const int64_t deadline = call.autoAnswerDeadline();
    clock.advance(2s);
    // Ten seconds back, in microseconds. With the start at T the deadline is T+5; after 2 s the
    // wall clock reads T+2 and is set to T-8. Three more seconds make the 5 s timer due while the
    // wall clock reads only T-5, so 10 s are still to wait.
    clock.set_wall_time(qor::time::unix_microseconds_now() - 10'000'000);
    clock.advance(3s);
    // The loop's timer ran early against the wall clock: no notification, but a timer for the rest.
    EXPECT_EQ(stateChanges, 0);
    EXPECT_TRUE(call.hasAutoAnswerTimer());
    EXPECT_EQ(call.autoAnswerDeadline(), deadline);
    // Reaches T+4, one second before the deadline; the following second brings T+5 and the single
    // notification.
    clock.advance(9s);
    EXPECT_EQ(stateChanges, 0);
    clock.advance(1s);
    EXPECT_EQ(stateChanges, 1);
    EXPECT_GE(qor::time::unix_seconds_now(), deadline);
}

TEST_F(CallFixture, CancelledAutoAnswerLeavesNoTimer)
{
    TestCall call(makeEvent(), "a", Call::State::IncomingRinging);
    countStateChanges(call);
    call.scheduleAutoAnswer(5);
    // Scheduling again over a running timer must not leave the first one behind: the one cancel
    // below has to silence both, and a deadline of 0 then stands for none.
    call.scheduleAutoAnswer(3);
    call.cancelAutoAnswer();
    EXPECT_FALSE(call.hasAutoAnswerTimer());
    EXPECT_EQ(call.autoAnswerDeadline(), 0);
    clock.advance(10s);
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(CallFixture, HoldWithMusicPlaysTheToneOnlyWhenEnabled)
{
    qor::test::temp_folder folder;
    const std::string file = (folder.root() / "moh.wav").string();
    // The temporary stream is closed at the end of the statement, so the file exists with its
    // content before the first hold.
    std::ofstream(file) << "RIFF";
    environment.tones["jazz"] = "/tones/jazz.wav";
    struct Case
    {
        const char* enabled;
        std::string tone;
        std::string held;
    };
    // The setting is on for "ON", "on" and "1", so letter case does not matter; "off" and an empty
    // value keep the music out even though the file exists. An existing file is passed on by its
    // path, while "jazz" is looked up as a tone name. An unknown or empty tone still holds the
    // call, only without music.
    const Case cases[] = {
        {"off", file, "hold -"},      {"", file, "hold -"},
        {"ON", file, "hold " + file}, {"1", "jazz", "hold /tones/jazz.wav"},
        {"on", "unknown", "hold -"},  {"on", "", "hold -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled + (" " + c.tone));
        environment.keys["musicOnHoldEnabled"] = c.enabled;
        environment.keys["mohTone"] = c.tone;
        TestCall call;
        EXPECT_TRUE(call.holdWithMusic(environment));
        EXPECT_EQ(call.journal, std::vector<std::string>{c.held});
    }
    // Two requests over six cases: a tone is not asked for when music is off or when no lookup is
    // needed, and each request is for 8000 Hz.
    EXPECT_EQ(environment.toneRates, (std::vector<int32_t>{8000, 8000}));
}

TEST_F(CallFixture, RecordingNamesTheFileTheStorageUsed)
{
    TestRecorderFactory factory;
    // The placeholder has to reach the stored attribute unexpanded, as the expected paths show.
    environment.keys["recordingStorage"] = "%rec%";
    struct Case
    {
        const char* format;
        std::string used;
        const char* stored;
    };
    // The used name is what the storage reports back; when it is empty the name stays "stream".
    // The format picks the extension: "opus" gives .ogg, "wav" and an empty format give .wav.
    const Case cases[] = {
        {"opus", "", "%rec%/stream.ogg"},
        {"wav", "stream-(1)", "%rec%/stream-(1).wav"},
        {"", "", "%rec%/stream.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        environment.keys["recordingFormat"] = c.format;
        factory.usedName = c.used;
        TestCall call;
        countStateChanges(call);
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        stateChanges = 0;
        // Ends the test on failure, because the attribute read next exists only after a successful
        // start.
        ASSERT_TRUE(call.startRecording(factory, false, environment));
        const Softphone::EventHistory::Attribute& recording = call.event()->attributes.get("recording");
        EXPECT_EQ(recording.type, 3072);
        EXPECT_EQ(text(recording.value), c.stored);
        EXPECT_EQ(call.recordingState().state, 1);
        clock.run_ready();
        // A start announces itself with one state change, delivered when the loop runs.
        EXPECT_EQ(stateChanges, 1);
    }
}

TEST_F(CallFixture, RecordingPausesResumesAndCountsItsSeconds)
{
    TestRecorderFactory factory;
    TestCall call;
    // Before any start there is nothing to pause, and a monitored block is answered with 0, as it
    // is again while paused.
    EXPECT_FALSE(call.pauseRecording());
    EXPECT_EQ(call.monitorStream1(8000, nullptr, 160), 0);
    ASSERT_TRUE(call.startRecording(factory, true, environment));
    EXPECT_EQ(call.monitorStream1(8000, nullptr, 4000), 1);
    EXPECT_EQ(call.monitorStream2(8000, nullptr, 4000), 1);
    // Both streams add to the time: 4000 + 4000 samples at 8000 Hz make 1.0 s, where one stream
    // alone would give 0.5.
    EXPECT_DOUBLE_EQ(call.recordingState().duration, 1.0);
    EXPECT_TRUE(call.pauseRecording());
    // As these tests read the state, 0 is not recording, 1 is recording and 2 is paused.
    EXPECT_EQ(call.recordingState().state, 2);
    EXPECT_EQ(call.monitorStream1(8000, nullptr, 160), 0);
    // Resumed over the same recorder: the factory is not asked again.
    EXPECT_TRUE(call.startRecording(factory, true, environment));
    EXPECT_EQ(call.recordingState().state, 1);
    EXPECT_EQ(factory.asked.size(), 1u);
}

TEST_F(CallFixture, AFailedRecorderLeavesTheCallUnrecorded)
{
    // One pass fails the output and the other the controller, so each of the two steps is seen
    // failing alone.
    for (const bool outputFails : {true, false}) {
        SCOPED_TRACE(outputFails);
        TestRecorderFactory factory;
        factory.failOutput = outputFails;
        factory.failController = !outputFails;
        TestCall call;
        EXPECT_FALSE(call.startRecording(factory, false, environment));
        EXPECT_EQ(call.recordingState().state, 0);
        // A failed start must take back or never write the attribute, or the event would name a
        // recording that does not exist.
        EXPECT_EQ(call.event()->attributes.find_entry(qor::array_const_ref<char>("recording")), nullptr);
    }
}

// A call kind that overrides only what every call must: the rest answers neutrally.
struct BareCall : Call::Base
{
    Call::State::Type state() const override { return Call::State::Trying; }
    const qor::string& accountId() const override { return account; }
    // A member, because accountId() returns a reference to it.
    qor::string account;
};

TEST_F(CallFixture, OperationsWithoutAProtocolCallAnswerNeutrally)
{
    BareCall call;
    // There is no event either, so nothing called on this object may count on having one.
    EXPECT_EQ(call.event(), nullptr);
    EXPECT_FALSE(call.acceptIncoming({}, {}));
    EXPECT_FALSE(call.rejectHere(true, "busy"));
    EXPECT_FALSE(call.hold({}));
    EXPECT_FALSE(call.unhold());
    EXPECT_FALSE(call.sendDtmfInfo('1', 100));
    EXPECT_EQ(call.dtmfMethods(), 0);
    EXPECT_TRUE(call.callId().empty());
    EXPECT_EQ(call.holdStates().local, Call::HoldStates::none);
    EXPECT_FALSE(call.codecInfo().audio.sending);
    EXPECT_EQ(call.statistics().packetsSent, 0);
    EXPECT_EQ(call.security(), nullptr);
    EXPECT_EQ(call.rateCheck(), nullptr);
    EXPECT_EQ(call.oneWayAudio(), nullptr);
    EXPECT_EQ(call.asSip(), nullptr);
    TestRecorderFactory factory;
    // The factory has no failure set, so the refusal comes from the call itself.
    EXPECT_FALSE(call.startRecording(factory, false, environment));
    EXPECT_EQ(call.recordingState().duration, 0.0);
    // The exception among the neutral answers: even a bare call has to supply a group.
    ASSERT_NE(call.createGroup(), nullptr);
    // Nothing armed: nothing posted.
    call.notifyStateChanged(QOR_LOCATION);
    call.notifyTransferResult(true);
    // Runs whatever might have been posted, so a message sent without being armed would surface
    // here.
    clock.run_ready();
}
} // namespace
