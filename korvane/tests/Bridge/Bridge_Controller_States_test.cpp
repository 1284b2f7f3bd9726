/*
 * Checks which tones, ringing, mute bits and modes the bridge controller chooses as calls move
 * from state to state. A test adds calls to the fixture's repository, sets their flags, and
 * reports a state through change, upon which the controller starts and stops feeds in its uplink
 * and downlink lists. Stopped feeds fade out only while audio is rendered, so most expectations go
 * through playing, which renders some blocks and then compares what is left. Flags have to be set
 * before the change that should see them.
 */
#include "Bridge_TestController.h"

#include "Call/Call_WithSecurity.h"
#include "EventHistory/EventHistory_Event.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace Bridge::test
{
namespace
{
using namespace Call::State;
using Kind = Rtp::Bridge::ControllerBase::Kind;

// A comparable snapshot of a bridge feed. The event is compared by address, so two calls in the
// same state stay distinct, and it is null for a feed that belongs to no call. The tag is the
// feed's selector.
struct Feed
{
    int32_t kind;
    const void* event;
    std::string tag;
    bool operator==(const Feed&) const = default;
};

// The feeds that still play after `ms` of rendering, the stopped ones having faded out.
std::vector<Feed> playing(Fixture& f, Rtp::Bridge::FeedList& list, int32_t ms = 40)
{
    // Fades advance by rendering, so both directions are driven whichever list is asked for:
    // callFeeder for the downlink, the microphone path for the uplink. The default 40 ms leaves
    // room for a feed's default 10 ms fade-in and 10 ms fade-out. Each call moves the fixture's
    // clock on by that time, which matters to tests that measure durations.
    std::array<int16_t, 160> block{};
    for (int32_t t = 0; t < ms; t += 10) {
        f.advance(10);
        f.controller.callFeeder(block.data(), 160, 160);
        int16_t up[160] = {};
        f.controller.processMicrophoneSamples(up, 160);
    }
    f.controller.feeds().takeSelector();
    list.reap();
    std::vector<Feed> out;
    for (const auto& feed : list)
        if (feed->state() != Rtp::Bridge::Feed::FadingOut)
            out.push_back(
                {feed->type, feed->call.get(), std::string(feed->selector.data(), size_t(feed->selector.size()))});
    return out;
}

// The group id that progress, handshake and downlink recording tones carry as their selector;
// call-waiting tones carry an empty one.
std::string groupOf(Fixture& f, const FlaggedCall& call)
{
    const qor::string id = f.repository.groupIdOf(*call.event());
    return std::string(id.data(), size_t(id.size()));
}

TEST(BridgeControllerStates, OutgoingCallPlaysTryingThenRingbackUnlessEarlyMedia)
{
    Fixture f;
    FlaggedCall& call = f.add(Trying);
    f.change(call, Trying);
    const std::string group = groupOf(f, call);
    EXPECT_EQ(playing(f, f.controller.feeds().downlink),
              (std::vector<Feed>{{Kind::KindTrying, call.event().get(), group}}));
    f.change(call, Ringing);
    // The exact list also proves that the trying tone was stopped: with it still playing there
    // would be two entries.
    EXPECT_EQ(playing(f, f.controller.feeds().downlink),
              (std::vector<Feed>{{Kind::KindRingback, call.event().get(), group}}));
    EXPECT_EQ(f.controller.modes.back(), Mode::Call);
}

TEST(BridgeControllerStates, EarlyMediaPlaysNoProgressTones)
{
    Fixture early;
    FlaggedCall& media = early.add(Trying);
    // Received audio is marked before the first change, so neither Trying nor Ringing gets the
    // chance to start a tone.
    media.codecs.audio.receiving = true;
    early.change(media, Trying);
    early.change(media, Ringing);
    EXPECT_TRUE(playing(early, early.controller.feeds().downlink).empty());
}

TEST(BridgeControllerStates, ErrorTonesAreLimitedAndStampedOnTheEvent)
{
    struct Row
    {
        Type state;
        bool endedLocally;
        const char* duration;
    };
    for (const Row& row : {Row{Busy, false, "4000"}, Row{Error, false, "2500"}, Row{Terminated, false, "2500"},
                           Row{Terminated, true, ""}}) {
        SCOPED_TRACE(int(row.state));
        Fixture f;
        FlaggedCall& call = f.add(Established);
        f.change(call, Established);
        // This has to precede the change to the final state, since the tone is chosen during that
        // change.
        if (row.endedLocally)
            call.setEndedLocally();
        f.change(call, row.state);
        const auto& downlink = f.controller.feeds().downlink;
        const std::string stamped(call.event()->attributes.text("endCallToneDuration").data(),
                                  size_t(call.event()->attributes.text("endCallToneDuration").size()));
        EXPECT_EQ(stamped, row.duration);
        // A call ended on this side gets no tone and no stamp. Leaving the loop body here also
        // keeps std::stoi below from an empty text, on which it throws.
        if (row.endedLocally) {
            EXPECT_FALSE(f.controller.isErrorTonePlaying());
            continue;
        }
        ASSERT_EQ(downlink.size(), 1);
        EXPECT_EQ(downlink[0]->type, Kind::KindErrorTone);
        // The stamped duration includes the fades: for Busy, 10 ms fade-in, 3980 ms minimum and 10
        // ms fade-out make 4000.
        EXPECT_EQ(downlink[0]->minimumMs, std::stoi(row.duration) - 20);
        EXPECT_TRUE(f.controller.isErrorTonePlaying());
        // The call is final: the refresh asks the tone to stop, and it still plays out its time.
        const int32_t total = std::stoi(row.duration);
        // For Busy this renders 3900 ms, with the tone still there, and the next call goes on to
        // 4100 ms, by which time it has finished and been reaped.
        EXPECT_EQ(playing(f, f.controller.feeds().downlink, total - 100).size(), 1u);
        playing(f, f.controller.feeds().downlink, 200);
        EXPECT_TRUE(f.controller.feeds().downlink.empty());
        EXPECT_FALSE(f.controller.isErrorTonePlaying());
    }
}

TEST(BridgeControllerStates, SecondErrorWhileOnePlaysIsSilent)
{
    Fixture f;
    FlaggedCall& first = f.add(Established);
    FlaggedCall& second = f.add(Established);
    f.change(first, Busy);
    f.change(second, Error);
    ASSERT_EQ(f.controller.feeds().downlink.size(), 1);
    EXPECT_EQ(f.controller.feeds().downlink[0]->call.get(), first.event().get());
    // The stamp goes with a tone that really plays, so the second call's event gets none, although
    // its state alone would have earned 2500.
    EXPECT_TRUE(second.event()->attributes.text("endCallToneDuration").empty());
}

TEST(BridgeControllerStates, IncomingCallRingsAloneAndHearsCallWaitingBesideAnother)
{
    Fixture f;
    int32_t asked = 0;
    f.controller.setRingtoneProvider(Rtp::Bridge::ControllerBase::RingtoneProvider([&](const Call::CallEventPointer&) {
        ++asked;
        return qor::auto_ptr<Ringtone::Base>(new TestRingtone);
    }));
    FlaggedCall& alone = f.add(IncomingRinging);
    f.change(alone, IncomingRinging);
    EXPECT_EQ(f.controller.ringer().journal, (std::vector<std::string>{"on"}));
    EXPECT_TRUE(f.controller.feeds().downlink.empty());
    // Ringing by itself does not move the audio mode to Call.
    EXPECT_EQ(f.controller.modes.back(), Mode::Idle);

    FlaggedCall& talking = f.add(Established);
    f.change(talking, Established);
    // Established elsewhere: ringing off, the ringing call hears a call-waiting tone.
    EXPECT_EQ(f.controller.ringer().journal, (std::vector<std::string>{"on", "off"}));
    // The change was reported for the other call, yet the feed belongs to the ringing one: a
    // change of one call re-evaluates the rest.
    EXPECT_EQ(playing(f, f.controller.feeds().downlink),
              (std::vector<Feed>{{Kind::KindCallWaiting, alone.event().get(), ""}}));

    FlaggedCall& waiting = f.add(IncomingRinging);
    f.change(waiting, IncomingRinging);
    // Still 1: the second incoming call hears call waiting and does not ask the provider for a
    // ringtone.
    EXPECT_EQ(asked, 1);
    auto feeds = playing(f, f.controller.feeds().downlink);
    EXPECT_EQ(feeds.size(), 2u);
    // Answering stops the call-waiting tones of that call only.
    f.change(waiting, IncomingAnswered);
    EXPECT_EQ(playing(f, f.controller.feeds().downlink),
              (std::vector<Feed>{{Kind::KindCallWaiting, alone.event().get(), ""}}));
}

TEST(BridgeControllerStates, SilentRingerDoesNotRing)
{
    Fixture f;
    f.set("ringerSettingOverride", "silent");
    // A provider is installed so that the empty journal is due to the silent setting and not to a
    // lack of ringtone.
    f.controller.setRingtoneProvider(Rtp::Bridge::ControllerBase::RingtoneProvider(
        [](const Call::CallEventPointer&) { return qor::auto_ptr<Ringtone::Base>(new TestRingtone); }));
    FlaggedCall& call = f.add(IncomingRinging);
    f.change(call, IncomingRinging);
    EXPECT_TRUE(f.controller.ringer().journal.empty());
}

TEST(BridgeControllerStates, EarlySessionInjectsSilenceUntilEstablished)
{
    Fixture f;
    f.controller.earlySession = true;
    FlaggedCall& call = f.add(IncomingRinging);
    f.change(call, IncomingRinging);
    EXPECT_TRUE(f.controller.isInjectingSilence());
    f.change(call, IncomingAnswered);
    // Answering is not enough to end the injection; it runs on until the call is established.
    EXPECT_TRUE(f.controller.isInjectingSilence());
    f.change(call, Established);
    EXPECT_FALSE(f.controller.isInjectingSilence());
}

TEST(BridgeControllerStates, SilencedRingingStopsAtTheNextChangeOfAnyCall)
{
    Fixture f;
    f.controller.setRingtoneProvider(Rtp::Bridge::ControllerBase::RingtoneProvider(
        [](const Call::CallEventPointer&) { return qor::auto_ptr<Ringtone::Base>(new TestRingtone); }));
    FlaggedCall& ringing = f.add(IncomingRinging);
    f.change(ringing, IncomingRinging);
    ASSERT_TRUE(f.controller.ringer().isRinging());
    ringing.setSilenced();
    // No change is reported for the silenced call itself, so it is this unrelated call that brings
    // the controller to look at the ringing again.
    FlaggedCall& other = f.add(Trying);
    f.change(other, Trying);
    EXPECT_FALSE(f.controller.ringer().isRinging());
}

TEST(BridgeControllerStates, EstablishedStartsRecordingWarningsAndTransferBeep)
{
    Fixture f;
    f.set("autoAcceptTransfers", "off");
    FlaggedCall& call = f.add(Trying);
    call.recordingStatus = 1;
    call.switched = true;
    f.change(call, Established);
    const std::string group = groupOf(f, call);
    // The recording warning exists once per direction and is keyed differently: the uplink feed
    // names the call, while the downlink one has no call and is selected by the group. The
    // transfer beep uses the call-waiting kind, so it can be told from a real call-waiting tone by
    // its 2000 ms duration.
    const auto& up = f.controller.feeds().uplink;
    ASSERT_EQ(up.size(), 1);
    EXPECT_EQ(up[0]->type, Kind::KindRecordingWarning);
    EXPECT_EQ(up[0]->call.get(), call.event().get());
    std::vector<Feed> down = playing(f, f.controller.feeds().downlink);
    EXPECT_EQ(down, (std::vector<Feed>{{Kind::KindCallWaiting, call.event().get(), ""},
                                       {Kind::KindRecordingWarning, nullptr, group}}));
    EXPECT_EQ(f.controller.feeds().downlink[0]->durationMs, 2000);

    // Recording stopped: both warnings go.
    call.recordingStatus = 0;
    call.switched = false;
    // Reporting the same state again is enough to re-evaluate the flags. Far less than 2000 ms has
    // been rendered by the checks below, so the beep is gone because it was stopped, not because
    // it ran out.
    f.change(call, Established);
    EXPECT_TRUE(playing(f, f.controller.feeds().uplink).empty());
    EXPECT_TRUE(playing(f, f.controller.feeds().downlink).empty());
}

TEST(BridgeControllerStates, NoRecordingWarningWhenTurnedOff)
{
    Fixture quiet;
    quiet.set("recordWarningBeep", "off");
    FlaggedCall& recorded = quiet.add(Established);
    recorded.recordingStatus = 1;
    quiet.change(recorded, Established);
    // Read without rendering, so a warning that had just been added would be seen here.
    EXPECT_TRUE(quiet.controller.feeds().uplink.empty());
}

TEST(BridgeControllerStates, ZrtpHandshakeToneLastsWhileKeysAreAgreed)
{
    Fixture f;
    Call::test::MemoryZrtpCache cache;
    FlaggedCall& call = f.add(Established);
    call.withParts(&cache);
    Call::CallWithSecurity::Status status;
    status.audio.state = 1;
    call.secure->setSecurityStatus(status);
    f.change(call, Established);
    EXPECT_EQ(playing(f, f.controller.feeds().downlink),
              (std::vector<Feed>{{Kind::KindZrtpHandshake, call.event().get(), groupOf(f, call)}}));
    status.audio.state = 2;
    call.secure->setSecurityStatus(status);
    // The call stays Established throughout; the new security status takes effect on the tones
    // through this repeated report.
    f.change(call, Established);
    EXPECT_TRUE(playing(f, f.controller.feeds().downlink).empty());
}

TEST(BridgeControllerStates, NoCallsLeftClearsTheMuteBits)
{
    Fixture f;
    std::vector<uint32_t> notified;
    f.controller.setMuteChangedCallback(
        Rtp::Bridge::ControllerBase::MuteChanged([&](uint32_t mask) { notified.push_back(mask); }));
    FlaggedCall& call = f.add(Established);
    EXPECT_TRUE(f.controller.setMicrophone(Softphone::Microphone::Physical, true));
    // Muting what is already muted still returns true but adds no notification, as the list below
    // shows.
    EXPECT_TRUE(f.controller.setMicrophone(Softphone::Microphone::Physical, true));
    f.controller.setMicrophone(Softphone::Microphone::Simulated, true);
    f.clock.run_ready();
    // A notification carries the bit that changed and not the resulting mask: after the second
    // mute the mask would be 6, but 4 is reported.
    EXPECT_EQ(notified, (std::vector<uint32_t>{2, 4}));
    f.repository.remove(*call.event());
    f.controller.callsChanged();
    f.clock.run_ready();
    EXPECT_EQ(f.controller.muteMask(), 0u);
    // Clearing reports each set bit on its own, 4 before 2, and leaves the mask at 0.
    EXPECT_EQ(notified, (std::vector<uint32_t>{2, 4, 4, 2}));
}

TEST(BridgeControllerStates, RingerOverrideFillsFromTheHardware)
{
    struct Row
    {
        const char* text;
        Softphone::RingerSetting expected;
    };
    // The digits are one above the resulting fields: "23" gives 1 and 2, the same as "vibrate". In
    // "12" the second digit gives 1, but the first field comes out as 2 and not 0, the value that
    // the unrecognised "xyz" also ends up with.
    for (const Row& row :
         {Row{"vibrate", {1, 2}}, Row{"23", {1, 2}}, Row{"xyz", {2, 1}}, Row{"", {2, 1}}, Row{"12", {2, 1}}}) {
        SCOPED_TRACE(row.text);
        Fixture f;
        f.set("ringerSettingOverride", row.text);
        EXPECT_EQ(f.controller.getRingerSetting(), row.expected);
    }
}
} // namespace
} // namespace Bridge::test
