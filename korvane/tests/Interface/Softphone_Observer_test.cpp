// The observer and the application interface as the engine calls them: every operation reached through the base,
// in its order, and the observer's defaults.
#include "EventHistory_TestStorage.h"
#include "Interface_TestObserver.h"

#include "Interface/Softphone_AppInterface.h"
#include "Interface/Softphone_Observer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::Observer;
using Softphone::test::Journal;
using CallEventPointer = Call::CallEventPointer;
using Softphone::EventHistory::EventType;

// The test that calls this holds the one lasting reference to the event. A reference count of 1
// after a callback therefore shows that the callee gave back every reference it was passed.
CallEventPointer callTo(const char* address)
{
    return CallEventPointer(
        Softphone::EventHistory::Event::create(EventType::call, Softphone::EventHistory::test::userAt(address)));
}

// The calls go through an Observer reference, so each one has to arrive at the recording's
// override by virtual dispatch. The journal then checks three things at once: that the operation
// was reached, that its arguments arrived, and that the order is right.
TEST(SoftphoneObserver, EveryOperationIsReachedThroughTheBaseInItsOrder)
{
    Journal journal;
    {
        // Lives in its own block so that its "observer deleted" line is written before the journal
        // is compared.
        Softphone::test::RecordingObserver recording(journal);
        Observer& observer = recording;
        const CallEventPointer call = callTo("sip:bob@pbx");
        Softphone::CapturedSipMessage sip;
        sip.text = qor::string("OPTIONS");
        // Parsed from text and noted as text again, so the expected line also shows that type and
        // subtype came through.
        qor::mime::content_type type;
        ASSERT_TRUE(type.parse("application/dialog-info+xml"));
        const qor::dialable_address target = qor::dialable_address::parse("+4930123");
        // One device in the snapshot, of which the recording notes the number only. The device
        // made next has a uid of its own, so the two device callbacks can be told apart.
        Softphone::AudioDeviceSnapshot devices;
        devices.devices.push_back(Softphone::AudioDevice());
        Softphone::AudioDevice device;
        device.uid = qor::string("headset");
        Rate::Record rate;
        rate.rate = qor::string("0.02");
        Balance::Record balance;
        balance.text = qor::string("5 EUR");
        Call::CodecInfo codecs;
        // The first slot of the audio codecs is the one the recording prints.
        codecs.audio.codecs[0] = qor::string("opus");
        Voicemail::Record voicemail;
        voicemail.newMessages = 2;
        // One event id and no stream key give "onEventsChanged 1 0". The different sizes would
        // show if the two sets were swapped.
        qor::array_set<uint32_t> eventIds;
        eventIds.insert(7);
        qor::array_set<qor::string> streamKeys;
        qor::network::interface_snapshot interfaces;
        Softphone::Messaging::InboundComposingInfo composing;
        composing.accountId = qor::string("a1");
        // Set by the callback passed to requestPermission and checked after the last call.
        bool granted = false;
        const qor::string a1("a1");

        // Each operation once, in the order of the observer's declaration.
        observer.onNetworkChangeDetected(Softphone::Network::Type::WiFi);
        // Two different strings, so that an exchange of the two arguments would show in the
        // journal.
        observer.onNetworkCertificateVerificationFailed(qor::string("pbx"), qor::string("AB"));
        observer.onNetworkEvent(sip);
        observer.onNewEvent(call);
        observer.onBadgeCountChanged();
        // The operations with a reserved name are called in their places as well, so the order of
        // the journal has no gap.
        observer.reservedObserverSlot6();
        observer.onRegistrationStateChanged(a1, 3);
        observer.onRegistrationErrorMessage(a1, qor::string("SIP:403"));
        observer.onSubscriptionStateChanged(a1, qor::string("s1"), Softphone::Subscription::State::Subscribed);
        observer.onSubscriptionNotify(a1, qor::string("s1"), type, qor::string("<x/>"));
        // The target address is passed by pointer, and the recording notes both the call and the
        // number.
        EXPECT_FALSE(observer.onCallThroughResult(call, &target));
        observer.onCallStateChanged(call, Call::State::Established);
        // The two hold states differ, noted as 3 and 1, so an exchange would be seen.
        observer.onCallHoldStateChanged(call, {Call::HoldStates::held, Call::HoldStates::active});
        observer.onAudioDevicesChanged(devices);
        observer.onCurrentAudioDeviceChanged(device, Softphone::AudioDeviceType::Output);
        observer.permissionRequired(qor::string("location"));
        observer.onVideoStateChanged(true, false);
        observer.onMuteChanged(Softphone::Microphone::Physical, true);
        // The recording answers with no ringtone and an empty description, but it still notes both
        // requests.
        EXPECT_EQ(observer.createRingtone(call), nullptr);
        EXPECT_TRUE(observer.ringtoneDescription(call).text.empty());
        EXPECT_TRUE(observer.canApplyProvisionedChanges());
        EXPECT_TRUE(observer.reservedObserverQuery22());
        EXPECT_TRUE(observer.reservedObserverQuery23());
        observer.onDnsSrvQueryDone(4, {});
        // The recording answers with true during the call; no message loop is run before the flag
        // is checked.
        observer.requestPermission(Softphone::PermissionType::camera, [&granted](bool answer) { granted = answer; });
        observer.onCallRate(call, rate);
        observer.onBalance(a1, balance);
        observer.onDndActiveChanged(a1, true);
        observer.onMediaStatusChanged(call, codecs);
        observer.onVoicemail(a1, voicemail);
        observer.onTransferOffered(call);
        observer.onTransferResult(call, true);
        observer.onEventsChanged(eventIds, streamKeys);
        observer.onSecurityStatusChanged(call);
        observer.onCallRepositoryChanged();
        observer.overrideNetworkPriorities(interfaces);
        observer.onPushTestScheduled(a1, Softphone::PushTestScheduleResult::NoPushToken);
        observer.onPushTestArrived(a1);
        observer.onPushMessage({});
        // The temporary array holds a further reference to the call, which is gone again by the
        // end of this statement.
        observer.onMissedCalls(qor::array<CallEventPointer>{call});
        observer.onContactsChanged(qor::string("ab"));
        observer.onContactStoreEvent(qor::string("ab"));
        observer.onContactSourceStateChanged(qor::string("carddav"));
        observer.onContactSyncEvent(qor::string("synced"));
        observer.onSmartContactsChanged();
        observer.onSimulatedMicrophoneStopped();
        observer.onComposingInfo(composing);
        observer.onDialogEvent(a1);
        observer.onSettingsChanged();
        EXPECT_TRUE(granted);
        // Checked inside the block, while the recording still lives, so a reference it had kept
        // would be counted.
        EXPECT_EQ(call->referenceCount(), 1) << "every reference handed over was let go";
    }
    // Enumerators are noted as numbers and bools as 1 or 0: WiFi is 2, Established 10, the
    // physical microphone 2. Renumbering one of these enumerations changes the lines here.
    EXPECT_EQ(journal, (Journal{
                           "observer onNetworkChangeDetected 2",
                           "observer onNetworkCertificateVerificationFailed pbx AB",
                           "observer onNetworkEvent OPTIONS",
                           "observer onNewEvent sip:bob@pbx",
                           "observer onBadgeCountChanged",
                           "observer reservedObserverSlot6",
                           "observer onRegistrationStateChanged a1 3",
                           "observer onRegistrationErrorMessage a1 SIP:403",
                           "observer onSubscriptionStateChanged a1 s1 2",
                           "observer onSubscriptionNotify a1 s1 application/dialog-info+xml <x/>",
                           "observer onCallThroughResult sip:bob@pbx +4930123",
                           "observer onCallStateChanged sip:bob@pbx 10",
                           "observer onCallHoldStateChanged sip:bob@pbx 3 1",
                           "observer onAudioDevicesChanged 1",
                           "observer onCurrentAudioDeviceChanged headset 1",
                           "observer permissionRequired location",
                           "observer onVideoStateChanged 1 0",
                           "observer onMuteChanged 2 1",
                           "observer createRingtone sip:bob@pbx",
                           "observer ringtoneDescription sip:bob@pbx",
                           "observer canApplyProvisionedChanges",
                           "observer reservedObserverQuery22",
                           "observer reservedObserverQuery23",
                           "observer onDnsSrvQueryDone 4 0",
                           "observer requestPermission 2",
                           "observer onCallRate sip:bob@pbx 0.02",
                           "observer onBalance a1 5 EUR",
                           "observer onDndActiveChanged a1 1",
                           "observer onMediaStatusChanged sip:bob@pbx opus",
                           "observer onVoicemail a1 2",
                           "observer onTransferOffered sip:bob@pbx",
                           "observer onTransferResult sip:bob@pbx 1",
                           "observer onEventsChanged 1 0",
                           "observer onSecurityStatusChanged sip:bob@pbx",
                           "observer onCallRepositoryChanged",
                           "observer overrideNetworkPriorities 0",
                           "observer onPushTestScheduled a1 2",
                           "observer onPushTestArrived a1",
                           "observer onPushMessage",
                           "observer onMissedCalls 1",
                           "observer onContactsChanged ab",
                           "observer onContactStoreEvent ab",
                           "observer onContactSourceStateChanged carddav",
                           "observer onContactSyncEvent synced",
                           "observer onSmartContactsChanged",
                           "observer onSimulatedMicrophoneStopped",
                           "observer onComposingInfo a1",
                           "observer onDialogEvent a1",
                           "observer onSettingsChanged",
                           "observer deleted",
                       }));
}

// The counterpart for the application interface. Requests that return a bool are checked for the
// recording's true as well, and the completion and the references handed over are counted at the
// end.
TEST(SoftphoneAppInterface, EveryRequestIsReachedThroughTheBaseInItsOrder)
{
    Journal journal;
    {
        Softphone::test::RecordingAppInterface recording(journal);
        Softphone::AppInterface& application = recording;
        const CallEventPointer call = callTo("sip:bob@pbx");
        // Another event type and another address than the call's, so that a line with ann can only
        // come from a message request.
        const MessageEventPointer message(Softphone::EventHistory::Event::create(
            EventType::message, Softphone::EventHistory::test::userAt("sip:ann@pbx")));
        CallOptions options;
        options.accountId = qor::string("a1");
        // One option with an empty second part. The recording notes the account and the number of
        // options, "a1 1".
        options.options.push_back({qor::string("voiceCall"), qor::string()});
        int completions = 0;

        application.showCallLimitReached(2);
        application.showNoNetworkConnection();
        application.showMicrophoneNotFound();
        // The completion counts its own runs, so the check for 1 at the end fails both when it is
        // dropped and when it is run twice. The permissions are noted by number: microphone 1,
        // location 3.
        application.showPermissionsMissing(
            {Softphone::PermissionType::microphone, Softphone::PermissionType::location},
            Softphone::AppInterface::Completion([&completions] { return ++completions > 0; }));
        application.showAccountNotRegistered();
        application.showFetchingLocation();
        application.confirmDeleteAllAccounts();
        application.showRestartPrompt("restart?");
        // This request and the others wrapped in EXPECT_TRUE below have an answer to give; the
        // remaining ones return nothing that is looked at.
        EXPECT_TRUE(application.showLocationDataMissing());
        application.hideFetchingLocation();
        application.showDialActionChooser(options);
        application.showCall(call);
        application.composeMessageTo(message);
        EXPECT_TRUE(application.composeMessageToIfAddressed(message));
        // The result is passed as failed, noted as 0, together with its reason.
        application.onMessageSendResult(message, false, "no route");
        EXPECT_TRUE(application.copyToClipboard("+4930123"));
        EXPECT_TRUE(application.openUrl("https://pbx.example/?n=1"));
        EXPECT_TRUE(application.reservedAppQuery18());
        application.showWebCallbackStarted();
        EXPECT_TRUE(application.hideWebCallbackNotification());
        application.showWebCallbackResult("a1", true, "placed");
        EXPECT_TRUE(application.isPermissionGranted(Softphone::PermissionType::camera));
        application.confirmWipeSettings();
        // No message loop is run here, so the completion was called within the request itself.
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(call->referenceCount(), 1);
        EXPECT_EQ(message->referenceCount(), 1);
    }
    // The lines stand in the order of the calls above, and the deletion follows them because the
    // recording goes at the end of the block.
    EXPECT_EQ(journal, (Journal{
                           "application showCallLimitReached 2",
                           "application showNoNetworkConnection",
                           "application showMicrophoneNotFound",
                           "application showPermissionsMissing 1,3, completion",
                           "application showAccountNotRegistered",
                           "application showFetchingLocation",
                           "application confirmDeleteAllAccounts",
                           "application showRestartPrompt restart?",
                           "application showLocationDataMissing",
                           "application hideFetchingLocation",
                           "application showDialActionChooser a1 1",
                           "application showCall sip:bob@pbx",
                           "application composeMessageTo sip:ann@pbx",
                           "application composeMessageToIfAddressed sip:ann@pbx",
                           "application onMessageSendResult sip:ann@pbx 0 no route",
                           "application copyToClipboard +4930123",
                           "application openUrl https://pbx.example/?n=1",
                           "application reservedAppQuery18",
                           "application showWebCallbackStarted",
                           "application hideWebCallbackNotification",
                           "application showWebCallbackResult a1 1 placed",
                           "application isPermissionGranted 2",
                           "application confirmWipeSettings",
                           "application deleted",
                       }));
}

// Only what every observer must implement; the rest are the defaults.
struct MinimalObserver : Observer
{
    // The tests make objects of this struct, so it stops compiling when a further operation of the
    // base becomes pure virtual.
    void onNetworkChangeDetected(Softphone::Network::Type) override {}
    void onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>) override {}
    void onRegistrationStateChanged(const qor::string&, int32_t) override {}
    void onCallStateChanged(CallEventPointer, Call::State::Type) override {}
    void onCallHoldStateChanged(CallEventPointer, Call::HoldStates) override {}
    void onEventsChanged(const qor::array_set<uint32_t>&, const qor::array_set<qor::string>&) override {}
};

// With the description it is given.
struct DescribingObserver : MinimalObserver
{
    // Returns a copy of the member, so a test fills in the description before it asks for a
    // ringtone.
    RingtoneDescription ringtoneDescription(CallEventPointer) override { return description; }
    RingtoneDescription description;
};

// The defaults are called on an observer that overrides none of them. They must give a usable
// neutral answer: no call-through, changes may be applied, permission granted, no ringtone.
TEST(SoftphoneObserver, AnObserverOfTheSixRequiredOperationsAnswersTheDefaults)
{
    MinimalObserver observer;
    const CallEventPointer call = callTo("sip:bob@pbx");
    const qor::dialable_address target = qor::dialable_address::parse("123");
    EXPECT_FALSE(observer.onCallThroughResult(call, &target));
    // The target may be null; the default has to accept that as well as an address.
    EXPECT_FALSE(observer.onCallThroughResult(call, nullptr));
    EXPECT_TRUE(observer.canApplyProvisionedChanges());
    EXPECT_TRUE(observer.reservedObserverQuery22());
    EXPECT_TRUE(observer.reservedObserverQuery23());
    // A list and not a single flag, so that a second answer would show too. Its one entry right
    // after the call means that the default answers before it returns.
    std::vector<bool> answers;
    observer.requestPermission(Softphone::PermissionType::microphone,
                               [&answers](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers, std::vector<bool>{true}) << "granted once, at once";
    // The default makes its ringtone from the description, and the default description is empty,
    // so the result is null.
    EXPECT_EQ(observer.createRingtone(call), nullptr) << "the default description is empty";
    const Observer::RingtoneDescription described = observer.ringtoneDescription(call);
    EXPECT_TRUE(described.text.empty());
    EXPECT_TRUE(described.texts.empty());
    EXPECT_EQ(call->referenceCount(), 1);
}

// Only the description is overridden, so a ringtone that carries its text shows that the default
// createRingtone asks ringtoneDescription through the virtual call.
TEST(SoftphoneObserver, ADescriptionWithATextOrFurtherTextsGivesAGeneratedRingtone)
{
    struct Case
    {
        const char* text;
        std::vector<const char*> texts;
        // Whether a ringtone is expected. It is false only when the text and the list of further
        // texts are both empty.
        bool generated;
    };
    // The second case has only a further text and still gives a ringtone, whose path is then
    // empty. The last has both, and its path is "ring.wav" without the further texts.
    for (const Case& c : {Case{"", {}, false}, Case{"", {"ring"}, true}, Case{"/usr/share/sounds/ring.wav", {}, true},
                          Case{"ring.wav", {"loud", "soft"}, true}}) {
        DescribingObserver observer;
        observer.description.text = qor::string(c.text);
        for (const char* further : c.texts)
            observer.description.texts.push_back(qor::string(further));
        const CallEventPointer call = callTo("sip:bob@pbx");
        // The returned ringtone belongs to the caller, so the test takes it into an owning pointer
        // at once.
        const qor::auto_ptr<Ringtone::Base> ringtone = observer.createRingtone(call);
        // A dynamic_cast of a null pointer gives null, so the case without a ringtone needs no
        // branch of its own.
        const auto* generated = dynamic_cast<const Ringtone::Generated*>(ringtone.get());
        EXPECT_EQ(generated != nullptr, c.generated) << c.text << " " << c.texts.size();
        if (generated) {
            EXPECT_EQ(Softphone::test::text(generated->path().to_native()), c.text);
            // Making the ringtone does not start it.
            EXPECT_FALSE(generated->isPlaying());
        }
        EXPECT_EQ(call->referenceCount(), 1) << "the description's reference went too";
    }
}

// Each default is given a call with an unsaved change. When the default lets its reference go, the
// change has to be written exactly once, although the test still holds the event.
TEST(SoftphoneObserver, EveryEventTheDefaultsTakeIsLetGoAndAModifiedOneStoredOnce)
{
    // Declared before the event, so it is still there when the event's last reference goes.
    Softphone::EventHistory::test::TestStorage storage;
    MinimalObserver observer;
    const CallEventPointer call = callTo("sip:bob@pbx");
    // The event is saved first, so each round below is a change to an event the storage already
    // knows.
    ASSERT_TRUE(storage.saveEvent(*call));
    // Each entry takes a call event by itself and is a default that MinimalObserver leaves alone.
    // A new default of this kind should be added here, and the loop covers it without further
    // changes.
    const std::vector<std::function<void()>> defaults = {
        [&] { observer.onCallThroughResult(call, nullptr); }, [&] { observer.createRingtone(call); },
        [&] { observer.ringtoneDescription(call); },          [&] { observer.onCallRate(call, {}); },
        [&] { observer.onMediaStatusChanged(call, {}); },     [&] { observer.onTransferOffered(call); },
        [&] { observer.onTransferResult(call, false); },      [&] { observer.onSecurityStatusChanged(call); },
    };
    for (size_t i = 0; i < defaults.size(); ++i) {
        // The text is the round's number, "0" to "7", so the attribute gets a new value each time.
        call->attributes.setText("round", qor::string(std::to_string(i).c_str()));
        call->markModified();
        // Taken after the change is marked and right before the default is called, so that only
        // writes made during the call are counted.
        const int32_t writes = storage.eventWrites;
        defaults[i]();
        // The test's own reference stays for the whole loop, so the write comes from the release
        // of the one handed over and not from the end of the event.
        EXPECT_EQ(call->referenceCount(), 1) << i;
        EXPECT_EQ(storage.eventWrites, writes + 1) << i << ": the change was written when the reference went";
        // Back in the stored state, so the next round starts without a change left over from this
        // one.
        EXPECT_EQ(call->storageState(), Softphone::EventHistory::StorageState::stored) << i;
    }
}
} // namespace
