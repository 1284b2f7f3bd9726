// The audio sub-interface over the test engine with the test media bridge controller: DTMF to the active group with
// the SDK's record of digits, the mute through the call handler, the ringer, and the controller's callbacks as the
// observer's, registered until the root goes.
#include "Bridge_TestController.h"
#include "Interface_TestEngine.h"

#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "Tones/Ringtone_Base.h"
#include "core/qor_exception.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Call::CallEventPointer;
using PreferenceKeys::test::failureOf;
using Softphone::test::callEvent;
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;
namespace Microphone = Softphone::Microphone;

// Supplies the test's ringtone.
class RingingObserver final : public Softphone::test::RecordingObserver
{
public:
    using RecordingObserver::RecordingObserver;
    qor::auto_ptr<Ringtone::Base> createRingtone(CallEventPointer event) override
    {
        // Called for its journal entry only; its result is dropped and the test ringtone returned
        // instead.
        RecordingObserver::createRingtone(event);
        return qor::auto_ptr<Ringtone::Base>(new Bridge::test::TestRingtone);
    }
};

// The engine with the test controller, which the root's audio sub-interface finds when it is made.
struct SdkAudioFixture : ::testing::Test
{
    // The order matters: the controller must be in the context and known to the handler before the
    // root is made again, because the audio sub-interface looks for it only while being made.
    SdkAudioFixture()
    {
        controller = new Bridge::test::TestController(sdk.engine.settings(), sdk.calls(), tones);
        // The context takes ownership here; the plain pointer stays valid for the tests as long as
        // the context keeps the controller.
        sdk.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
        sdk.handler->controller = controller;
        sdk.remakeRoot();
        // Drops whatever the remaking recorded, so each test starts with an empty journal.
        sdk.journal.clear();
    }
    // Goes through the current root at each call, so it must not be used once a test has let the
    // root go.
    Softphone::Instance::Audio& audio() { return *sdk.root->audio; }
    // What the call environment played, a separate record from sdk.journal, which holds the
    // observer's entries.
    std::vector<std::string>& played() { return sdk.calls().environment.journal; }

    // Declared before `sdk` so that it is destroyed after it: the controller, which the engine's
    // context owns, was constructed with these tones.
    Bridge::test::TestTones tones;
    SdkEngine sdk;
    Bridge::test::TestController* controller = nullptr;
};

TEST_F(SdkAudioFixture, AMuteGoesThroughTheHandlerToTheControllerWithOneLogLinePerRequest)
{
    qor_test::incident_recorder incidents;
    // Counts the matching lines since the previous call and then empties the recorder, so each
    // check covers one request.
    const auto lines = [&incidents] {
        const std::vector<qor_test::logged_entry> entries = incidents.entries();
        incidents.clear();
        return std::count_if(entries.begin(), entries.end(), [](const qor_test::logged_entry& entry) {
            return entry.message.find("setMicrophone: ") != std::string::npos;
        });
    };
    EXPECT_FALSE(audio().isMuted(Microphone::Unknown));
    EXPECT_TRUE(audio().setMute(Microphone::Physical, true));
    EXPECT_EQ(lines(), 1) << "the controller's line: \"setMicrophone: Physical muted: 1\"";
    sdk.engine.run();
    // Read only after the engine has run. The entry gives the microphone type and the new state: 2
    // for Physical, 1 for muted.
    EXPECT_EQ(sdk.journal, Journal{"observer onMuteChanged 2 1"});
    EXPECT_TRUE(audio().isMuted(Microphone::Physical));
    EXPECT_FALSE(audio().isMuted(Microphone::Simulated));
    EXPECT_FALSE(audio().isMuted(Microphone::Unknown)) << "type 0 has no bit";
    // Already muted: the state it has, one line again.
    EXPECT_TRUE(audio().setMute(Microphone::Physical, true));
    EXPECT_EQ(lines(), 1);
    // The handler sees both requests, also the one that changes nothing; only the observer's
    // report depends on a change.
    EXPECT_EQ(sdk.handler->journal, (std::vector<std::string>{"mute 2 1", "mute 2 1"}));
    sdk.engine.run();
    EXPECT_EQ(sdk.journal, Journal{"observer onMuteChanged 2 1"}) << "no change, no report";
    EXPECT_TRUE(audio().setMute(Microphone::Physical, false));
    EXPECT_FALSE(audio().isMuted(Microphone::Physical));
    sdk.engine.run();
    // The journal was not cleared in between, so it shows one report for each real change over
    // three requests.
    EXPECT_EQ(sdk.journal, (Journal{"observer onMuteChanged 2 1", "observer onMuteChanged 2 0"}));
}

TEST_F(SdkAudioFixture, TheRingerIsSilentWhenItsSoundIsOff)
{
    struct Row
    {
        // The value of the setting; when empty, the hardware state decides.
        const char* override;
        Softphone::RingerSetting hardware;
        bool silent;
    };
    // The override wins in both directions: "loud" is audible over hardware 2 and "vibrate" silent
    // over hardware 1. With an empty override, 2 is silent and 1 is not.
    for (const Row& row : {Row{"vibrate", {2, 1}, true}, Row{"loud", {2, 2}, false}, Row{"23", {2, 1}, true},
                           Row{"silent", {2, 1}, true}, Row{"", {2, 2}, true}, Row{"", {2, 1}, false}}) {
        SCOPED_TRACE(std::string(row.override) + " over " + std::to_string(row.hardware.second));
        sdk.engine.settings().setValue("ringerSettingOverride", row.override);
        controller->hardware = row.hardware;
        EXPECT_EQ(audio().isRingerSilent(), row.silent);
    }
}

TEST_F(SdkAudioFixture, DtmfGoesToTheActiveGroupAndTheRecordKeepsEveryDigitOfEachGroup)
{
    // The played entry ends in a space because the group after the digit is empty.
    audio().sendDtmf('5', true);
    EXPECT_EQ(played(), std::vector<std::string>{"play 1 5 "}) << "no active group: the local feedback only";

    auto* first =
        sdk.hold(new Call::test::ScriptedCall(callEvent("sip:a@example.com", "g1"), "a1", Call::State::Established));
    auto* second =
        sdk.hold(new Call::test::ScriptedCall(callEvent("sip:b@example.com", "g2"), "a1", Call::State::Established));
    ASSERT_TRUE(sdk.calls().setActiveGroup("g1"));
    // Leaves out the entry of the '5' above, so the next comparison holds only the digits sent to
    // g1.
    played().clear();
    for (const char key : {'1', '2', '#'})
        audio().sendDtmf(key, true);
    // The second argument decides whether the digit is recorded: '9' is played to the group like
    // the others, yet the record stays "12#".
    audio().sendDtmf('9', false);
    EXPECT_EQ(played(), (std::vector<std::string>{"play 1 1 g1", "play 1 2 g1", "play 1 # g1", "play 1 9 g1"}));
    Softphone::Instance::Calls& calls = *sdk.root->calls;
    EXPECT_EQ(text(calls.dtmfDigits(first->event())), "12#");

    // Each group has a record of its own: the 7 goes to g2 alone, and clearing g1 later leaves it
    // in place.
    ASSERT_TRUE(sdk.calls().setActiveGroup("g2"));
    audio().sendDtmf('7', true);
    EXPECT_EQ(text(calls.dtmfDigits(second->event())), "7");
    ASSERT_TRUE(sdk.calls().setActiveGroup("g1"));
    EXPECT_EQ(text(calls.dtmfDigits(first->event())), "12#") << "kept over the switch";
    calls.clearDtmfDigits(first->event());
    EXPECT_EQ(text(calls.dtmfDigits(first->event())), "");
    EXPECT_EQ(text(calls.dtmfDigits(second->event())), "7");

    audio().startDtmfTone('3');
    EXPECT_EQ(controller->lastDtmfFlags(), Call::DtmfKeyTone);
    // Stopping returns a timer that is not 0, while the key tone flag is already gone when the
    // next line reads it.
    EXPECT_NE(audio().stopDtmfTone(), 0u) << "the settling timer";
    EXPECT_EQ(controller->lastDtmfFlags(), 0);
}

TEST_F(SdkAudioFixture, TheControllersCallbacksReachTheObserverUntilTheRootGoes)
{
    Softphone::AudioDevice device;
    device.uid = "usb";
    // The engine is not run before the journal is read, so these callbacks must reach the observer
    // directly within the notification. An empty snapshot is reported as 0 devices.
    controller->notifySnapshotListeners({});
    controller->notifyDeviceListeners(device, Softphone::AudioDeviceType::Output);
    EXPECT_EQ(sdk.journal, (Journal{"observer onAudioDevicesChanged 0", "observer onCurrentAudioDeviceChanged usb 1"}));

    sdk.journal.clear();
    // Makes the observer throw from everything but createRingtone.
    sdk.observer->during = [](const std::string& operation) {
        if (operation != "createRingtone")
            qor::throw_general_exception("the screen is gone", qor::location("Screens.cpp", 11, 7));
    };
    for (const auto& fire :
         {std::function<void()>([&] { controller->notifySnapshotListeners({}); }), std::function<void()>([&] {
              controller->notifyDeviceListeners(device, Softphone::AudioDeviceType::Input);
          })}) {
        // The exception must come out of the notification itself, with the observer's text kept
        // and the text naming the operation added.
        const std::string failure = failureOf(fire);
        EXPECT_NE(failure.find("the screen is gone"), std::string::npos) << failure;
        EXPECT_NE(failure.find("handling audio device change"), std::string::npos) << failure;
    }
    // Ends the throwing before the ringtone steps.
    sdk.observer->during = {};

    // The ringtone comes from the observer, and from none when there is none.
    auto* ringing =
        new Bridge::test::FlaggedCall(callEvent("sip:r@example.com", "g9"), "a1", Call::State::IncomingRinging);
    sdk.hold(ringing);
    sdk.root->setObserver(new RingingObserver(sdk.journal));
    sdk.journal.clear();
    // A ringing call makes the controller ask for a ringtone, and the request arrives at the
    // observer set just before.
    controller->callStateChanged(*ringing);
    EXPECT_EQ(sdk.journal, Journal{"observer createRingtone sip:r@example.com"});
    EXPECT_TRUE(controller->ringer().ringing);
    // Stops the first ringing, so that the false expected below speaks for the second state change
    // alone.
    controller->ringer().ringingOff();
    sdk.root->setObserver(nullptr);
    sdk.journal.clear();
    controller->callStateChanged(*ringing);
    EXPECT_FALSE(controller->ringer().ringing) << "no observer, no ringtone";
    EXPECT_TRUE(sdk.journal.empty());

    // The controller belongs to the engine's context, so it outlives the root and can still
    // notify. A listener left registered would then run into a root that no longer exists.
    sdk.root = {};
    sdk.journal.clear();
    controller->notifySnapshotListeners({});
    EXPECT_TRUE(sdk.journal.empty()) << "the root's listeners went with it";
}
} // namespace
