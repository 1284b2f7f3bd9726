// The application's side of the SDK in the tests: an observer and an application interface that override every
// operation, note each call with its arguments in a shared journal (and their own deletion), answer what the test
// scripted and run the test's hook from inside the call; and a root over an engine context of the test kit.
#pragma once

#include "Context_TestParts.h"
#include "PreferenceKeys_TestContainer.h"
#include "Registrator_TestEngine.h"

#include "Interface/Softphone_AppInterface.h"
#include "Interface/Softphone_Implementation.h"
#include "Interface/Softphone_Observer.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "text/qor_json.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Softphone::test
{
// What the application's objects were asked, in order, as "<name> <operation> <arguments>".
using Journal = std::vector<std::string>;

// Forwards to the test kit's conversion, so the files of this namespace can write `text(...)` for
// both strings and character views when they build journal lines.
inline std::string text(qor::array_const_ref<char> value)
{
    return PreferenceKeys::test::text(value);
}
// An event pointer as the journal writes it: its remote user's address, "event" without one, "null" for none.
template <typename Pointer>
std::string eventText(const Pointer& event)
{
    // Tested before the pointer is followed, so an operation handed no event still gives a
    // readable line instead of a crash.
    if (!event)
        return "null";
    // An event with a user whose address is empty gives an empty string, which differs from
    // "event", the word for an event with no remote user at all.
    const EventHistory::RemoteUser* user = event->firstRemoteUser();
    return user ? text(user->genericUri) : "event";
}

// The part both share: the journal, the name, the hook.
class Recording
{
public:
    // The journal is kept by reference and the destructor still writes to it, so it must outlive
    // this object. In a test's fixture it has to be declared before whatever owns the object.
    Recording(Journal& journal, std::string name) : mJournal(journal), mName(std::move(name)) {}
    // A copy would write a second "deleted" line to the same journal, and a test could no longer
    // tell when the real object went.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    // Written straight to the journal and not through `note`, so the hook does not run for a
    // deletion. With the default name the observer leaves "observer deleted".
    ~Recording() { mJournal.push_back(mName + " deleted"); }

    // Runs inside every operation after it was noted, with the operation's name.
    std::function<void(const std::string& operation)> during;

protected:
    // Builds the line every operation leaves. Name "observer", operation "onMissedCalls" and
    // arguments "2" give "observer onMissedCalls 2"; empty arguments add no trailing space, so
    // "observer onSettingsChanged" can be compared as it stands.
    void note(const std::string& operation, const std::string& arguments = {})
    {
        // The line goes in before the hook runs, so the hook finds its own operation last in the
        // journal, and whatever it sets off is noted after it.
        mJournal.push_back(mName + " " + operation + (arguments.empty() ? "" : " " + arguments));
        // Calling an empty std::function throws, so the test is needed for objects without a hook.
        // Operations read their scripted answer after this returns, so a hook can still set the
        // answer of the very call it runs in.
        if (during)
            during(operation);
    }

private:
    // Shared by reference: an observer and an application interface given the same journal show
    // the order of calls across both, and the name at the start of a line tells them apart.
    Journal& mJournal;
    std::string mName;
};

// Operations without a result just leave a line; those with one note the call first and then give
// the scripted member. The class is left open for tests that need more detail: SrvAnswerObserver
// replaces onDnsSrvQueryDone and keeps the records, and so leaves no journal line for it.
class RecordingObserver : public Observer, public Recording
{
public:
    // Give different names when two observers write to one journal, as when one replaces another,
    // or their lines and deletions look the same.
    explicit RecordingObserver(Journal& journal, std::string name = "observer") : Recording(journal, std::move(name)) {}

    // The scripted answers.
    bool callThroughAnswer = false;
    // This and the three answers below start as true, while callThroughAnswer starts as false: a
    // test that wants a refusal here, or a call-through accepted, has to set it.
    bool provisionedChangesAnswer = true;
    bool query22Answer = true;
    bool query23Answer = true;
    // Handed to the callback of requestPermission, not returned.
    bool permissionAnswer = true;
    RingtoneDescription description;
    // The events onNewEvent was told of, in order, held while `keepNewEvents`.
    bool keepNewEvents = false;
    // A null event is kept as well, so with the flag set from the start the positions match the
    // onNewEvent lines. Clearing the flag stops further additions but does not release the events
    // already held.
    std::vector<EventHistory::EventPointer<EventHistory::Event>> newEvents;

    void onNetworkChangeDetected(Network::Type type) override
    {
        // Enumerations are written as their numbers throughout, so expected lines depend on the
        // enumerators' values and change if those are reordered.
        note("onNetworkChangeDetected", std::to_string(int32_t(type)));
    }
    void onNetworkCertificateVerificationFailed(const qor::string& host, const qor::string& fingerprint) override
    {
        note("onNetworkCertificateVerificationFailed", text(host) + " " + text(fingerprint));
    }
    void onNetworkEvent(const CapturedSipMessage& message) override { note("onNetworkEvent", text(message.text)); }
    // With the call handler's decision when the event carries one.
    void onNewEvent(EventHistory::EventPointer<EventHistory::Event> event) override
    {
        // Null both when there is no event and when the event carries no decision; the line below
        // treats the two alike and eventText tells them apart.
        const qor::json::value* notify = event ? event->properties.find("notifyUser") : nullptr;
        if (keepNewEvents)
            newEvents.push_back(event);
        // For an event of 1001 the line ends in "1001" without the property, "1001 notifyUser 1"
        // for true, and "1001 notifyUser not a boolean" for another kind. The kind is checked
        // before get_bool reads the value. The event is already in newEvents here, so the hook can
        // look at it.
        note("onNewEvent", eventText(event) + (!notify ? ""
                                               : notify->kind() == qor::json::value_kind::boolean
                                                   ? " notifyUser " + std::to_string(notify->get_bool())
                                                   : " notifyUser not a boolean"));
    }
    void onBadgeCountChanged() override { note("onBadgeCountChanged"); }
    void reservedObserverSlot6() override { note("reservedObserverSlot6"); }
    void onRegistrationStateChanged(const qor::string& accountId, int32_t state) override
    {
        note("onRegistrationStateChanged", text(accountId) + " " + std::to_string(state));
    }
    void onRegistrationErrorMessage(const qor::string& accountId, const qor::string& error) override
    {
        note("onRegistrationErrorMessage", text(accountId) + " " + text(error));
    }
    void onSubscriptionStateChanged(const qor::string& accountId, const qor::string& subscriptionId,
                                    Subscription::State state) override
    {
        note("onSubscriptionStateChanged",
             text(accountId) + " " + text(subscriptionId) + " " + std::to_string(int32_t(state)));
    }
    void onSubscriptionNotify(const qor::string& accountId, const qor::string& subscriptionId,
                              const qor::mime::content_type& type, const qor::string& body) override
    {
        // The content type is no string itself: it formats into one given to it, which has to be
        // done before the line is put together.
        qor::string typeText;
        type.format(typeText);
        note("onSubscriptionNotify",
             text(accountId) + " " + text(subscriptionId) + " " + text(typeText) + " " + text(body));
    }
    bool onCallThroughResult(CallEventPointer event, const qor::dialable_address* target) override
    {
        // The target may be null, and is then written as "null"; with no event either, the
        // arguments read "null null".
        note("onCallThroughResult", eventText(event) + " " + (target ? text(target->text()) : "null"));
        return callThroughAnswer;
    }
    void onCallStateChanged(CallEventPointer event, Call::State::Type state) override
    {
        note("onCallStateChanged", eventText(event) + " " + std::to_string(int32_t(state)));
    }
    void onCallHoldStateChanged(CallEventPointer event, Call::HoldStates holdStates) override
    {
        // Local side first, then remote; the line holds two bare numbers, so the order is what
        // gives them meaning.
        note("onCallHoldStateChanged",
             eventText(event) + " " + std::to_string(holdStates.local) + " " + std::to_string(holdStates.remote));
    }
    void onAudioDevicesChanged(const AudioDeviceSnapshot& devices) override
    {
        // The count alone is noted: one device replaced by another gives the same line as before.
        note("onAudioDevicesChanged", std::to_string(devices.devices.size()));
    }
    void onCurrentAudioDeviceChanged(const AudioDevice& device, AudioDeviceType type) override
    {
        note("onCurrentAudioDeviceChanged", text(device.uid) + " " + std::to_string(int32_t(type)));
    }
    void permissionRequired(const qor::string& permission) override { note("permissionRequired", text(permission)); }
    void onVideoStateChanged(bool first, bool second) override
    {
        note("onVideoStateChanged", std::to_string(first) + " " + std::to_string(second));
    }
    void onMuteChanged(Microphone::Type microphone, bool muted) override
    {
        note("onMuteChanged", std::to_string(uint32_t(microphone)) + " " + std::to_string(muted));
    }
    qor::auto_ptr<Ringtone::Base> createRingtone(CallEventPointer event) override
    {
        note("createRingtone", eventText(event));
        // An empty pointer: this observer supplies no ringtone object. A test that needs one has
        // to override the operation.
        return {};
    }
    RingtoneDescription ringtoneDescription(CallEventPointer event) override
    {
        note("ringtoneDescription", eventText(event));
        // Returned by value, default-constructed until the test fills it in.
        return description;
    }
    bool canApplyProvisionedChanges() override
    {
        note("canApplyProvisionedChanges");
        return provisionedChangesAnswer;
    }
    bool reservedObserverQuery22() override
    {
        note("reservedObserverQuery22");
        return query22Answer;
    }
    bool reservedObserverQuery23() override
    {
        note("reservedObserverQuery23");
        return query23Answer;
    }
    void onDnsSrvQueryDone(int32_t requestId, const qor::array<qor::network::dns::srv::record>& records) override
    {
        // Notes how many records came, not what they hold; an answer without records reads "0"
        // after the request's id.
        note("onDnsSrvQueryDone", std::to_string(requestId) + " " + std::to_string(records.size()));
    }
    void requestPermission(PermissionType type, qor::callback<void(bool)> done) override
    {
        note("requestPermission", std::to_string(int32_t(type)));
        // Answered inside the request, so the asker's callback has run before requestPermission
        // returns. The callback is called without a test for an empty one, so the asker must pass
        // one.
        done(permissionAnswer);
    }
    void onCallRate(CallEventPointer event, const Rate::Record& rate) override
    {
        note("onCallRate", eventText(event) + " " + text(rate.rate));
    }
    void onBalance(const qor::string& accountId, const Balance::Record& balance) override
    {
        note("onBalance", text(accountId) + " " + text(balance.text));
    }
    void onDndActiveChanged(const qor::string& accountId, bool active) override
    {
        note("onDndActiveChanged", text(accountId) + " " + std::to_string(active));
    }
    void onMediaStatusChanged(CallEventPointer event, const Call::CodecInfo& status) override
    {
        // Just the first audio codec is noted, so a change elsewhere in the status repeats the
        // same line.
        note("onMediaStatusChanged", eventText(event) + " " + text(status.audio.codecs[0]));
    }
    void onVoicemail(const qor::string& accountId, const Voicemail::Record& voicemail) override
    {
        note("onVoicemail", text(accountId) + " " + std::to_string(voicemail.newMessages));
    }
    void onTransferOffered(CallEventPointer event) override { note("onTransferOffered", eventText(event)); }
    void onTransferResult(CallEventPointer event, bool succeeded) override
    {
        note("onTransferResult", eventText(event) + " " + std::to_string(succeeded));
    }
    void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                         const qor::array_set<qor::string>& streamKeys) override
    {
        // Event ids first, then stream keys: three events in one stream give "3 1". Both are sets,
        // so an id or key given twice counts once.
        note("onEventsChanged", std::to_string(eventIds.size()) + " " + std::to_string(streamKeys.size()));
    }
    void onSecurityStatusChanged(CallEventPointer event) override { note("onSecurityStatusChanged", eventText(event)); }
    void onCallRepositoryChanged() override { note("onCallRepositoryChanged"); }
    void overrideNetworkPriorities(qor::network::interface_snapshot& interfaces) override
    {
        // The snapshot could be changed through the reference, but is left as it came: this
        // observer overrides no priority.
        note("overrideNetworkPriorities", std::to_string(interfaces.size()));
    }
    void onPushTestScheduled(const qor::string& accountId, PushTestScheduleResult::Type result) override
    {
        note("onPushTestScheduled", text(accountId) + " " + std::to_string(int32_t(result)));
    }
    void onPushTestArrived(const qor::string& accountId) override { note("onPushTestArrived", text(accountId)); }
    void onPushMessage(const PushNotificationProcessor::PushMessageVariantParseResult&) override
    {
        // The parse result is not written out; the line shows that a message came, not which kind.
        note("onPushMessage");
    }
    void onMissedCalls(const qor::array<CallEventPointer>& calls) override
    {
        note("onMissedCalls", std::to_string(calls.size()));
    }
    void onContactsChanged(const qor::string& sourceId) override { note("onContactsChanged", text(sourceId)); }
    void onContactStoreEvent(const qor::string& sourceId) override { note("onContactStoreEvent", text(sourceId)); }
    void onContactSourceStateChanged(const qor::string& sourceId) override
    {
        note("onContactSourceStateChanged", text(sourceId));
    }
    void onContactSyncEvent(const qor::string& value) override { note("onContactSyncEvent", text(value)); }
    void onSmartContactsChanged() override { note("onSmartContactsChanged"); }
    void onSimulatedMicrophoneStopped() override { note("onSimulatedMicrophoneStopped"); }
    void onComposingInfo(const Messaging::InboundComposingInfo& info) override
    {
        note("onComposingInfo", text(info.accountId));
    }
    void onDialogEvent(const qor::string& accountId) override { note("onDialogEvent", text(accountId)); }
    void onSettingsChanged() override { note("onSettingsChanged"); }
};

// Stands in for the application's user interface: nothing is shown, opened or copied. The
// operations that return a bool share the one `answer`, so a test that needs different answers
// within one flow has to change it from the hook.
class RecordingAppInterface : public AppInterface, public Recording
{
public:
    explicit RecordingAppInterface(Journal& journal, std::string name = "application")
        : Recording(journal, std::move(name))
    {
    }

    // What every question answers.
    bool answer = true;

    void showCallLimitReached(int32_t limit) override { note("showCallLimitReached", std::to_string(limit)); }
    void showNoNetworkConnection() override { note("showNoNetworkConnection"); }
    void showMicrophoneNotFound() override { note("showMicrophoneNotFound"); }
    void showPermissionsMissing(qor::array<PermissionType> missing, Completion completion) override
    {
        std::string kinds;
        for (PermissionType kind : missing)
            kinds += std::to_string(int32_t(kind)) + ",";
        // Each kind is followed by a comma: kinds 1 and 3 with a completion give "1,3,
        // completion". With no kinds the text starts with its own space, so two spaces follow the
        // operation's name.
        note("showPermissionsMissing", kinds + (completion.empty() ? " without completion" : " completion"));
        // The completion is optional, hence the test. It runs before this call returns, as if the
        // user had dismissed the prompt at once, and what it journals comes after this line.
        if (!completion.empty())
            completion();
    }
    void showAccountNotRegistered() override { note("showAccountNotRegistered"); }
    void showFetchingLocation() override { note("showFetchingLocation"); }
    void confirmDeleteAllAccounts() override { note("confirmDeleteAllAccounts"); }
    void showRestartPrompt(qor::array_const_ref<char> message) override { note("showRestartPrompt", text(message)); }
    bool showLocationDataMissing() override
    {
        note("showLocationDataMissing");
        return answer;
    }
    void hideFetchingLocation() override { note("hideFetchingLocation"); }
    void showDialActionChooser(CallOptions& options) override
    {
        // The options are left as they came and none is chosen; a test that wants a choice made
        // has to make it itself.
        note("showDialActionChooser", text(options.accountId) + " " + std::to_string(options.options.size()));
    }
    void showCall(const CallEventPointer& event) override { note("showCall", eventText(event)); }
    void composeMessageTo(MessageEventPointer event) override { note("composeMessageTo", eventText(event)); }
    bool composeMessageToIfAddressed(EventHistory::EventPointer<EventHistory::Event> event) override
    {
        // Takes the base event type where composeMessageTo takes a message event; eventText is a
        // template so that it can serve both.
        note("composeMessageToIfAddressed", eventText(event));
        return answer;
    }
    void onMessageSendResult(MessageEventPointer event, bool succeeded, qor::array_const_ref<char> error) override
    {
        // The error comes last and may be empty, which leaves a space at the end: a success for
        // 1001 without error text gives "1001 1 ".
        note("onMessageSendResult", eventText(event) + " " + std::to_string(succeeded) + " " + text(error));
    }
    bool copyToClipboard(qor::array_const_ref<char> value) override
    {
        note("copyToClipboard", text(value));
        return answer;
    }
    bool openUrl(qor::array_const_ref<char> url) override
    {
        note("openUrl", text(url));
        return answer;
    }
    bool reservedAppQuery18() override
    {
        note("reservedAppQuery18");
        return answer;
    }
    void showWebCallbackStarted() override { note("showWebCallbackStarted"); }
    bool hideWebCallbackNotification() override
    {
        note("hideWebCallbackNotification");
        return answer;
    }
    void showWebCallbackResult(qor::array_const_ref<char> accountId, bool succeeded,
                               qor::array_const_ref<char> message) override
    {
        note("showWebCallbackResult", text(accountId) + " " + std::to_string(succeeded) + " " + text(message));
    }
    bool isPermissionGranted(PermissionType permission) override
    {
        note("isPermissionGranted", std::to_string(int32_t(permission)));
        // The same answer for each kind of permission. The hook gets just the operation's name,
        // but can read the kind from the journal's last line and set `answer` accordingly.
        return answer;
    }
    void confirmWipeSettings() override { note("confirmWipeSettings"); }
};

// An engine context of the test kit, not initialised, and the root the test makes over it: the root holds a reference
// to the context, which stays the test's.
struct RootOverTestContext
{
    // Each call makes a new root with its own Context::Instance over the one context. The root
    // refers to that context, so the test must let go of it before this struct is destroyed.
    qor::auto_ptr<Implementation> makeRoot(qor::auto_ptr<Preferences> preferences = {})
    {
        return qor::auto_ptr<Implementation>(new Implementation(
            qor::auto_ptr<Context::Instance>(new Context::Instance(context)), std::move(preferences)));
    }

    // Members are made in the order of declaration and destroyed in reverse, so the loop is there
    // before everything else here and goes last.
    qor::message_loop loop;
    qor::test::temp_folder folder;
    // Built from the folder, so it has to stay below it.
    Registrator::test::EngineUserData userData{folder};
    Registrator::test::EngineGround ground;
    // Last because its initialiser uses the folder and the addresses of two members of `ground`;
    // this way it is also destroyed before them. RootOverCommunicator passes null for the phones,
    // while here both are given.
    Registrator::test::TestContext context{folder.root(), &ground.phones, &ground.communicator};
};
} // namespace Softphone::test
