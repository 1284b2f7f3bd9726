// What the engine reports to the application and the few questions only the application answers: the observer.
#pragma once

#include "Balance/Balance_Checker.h"
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Base.h"
#include "Call/Call_State.h"
#include "Context/Softphone_SipMessageCapture.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "Messaging/Messaging_Transports.h"
#include "PushNotification/PushNotification_CustomTextMessage.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Softphone/Softphone_Network.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "Tones/Ringtone_Base.h"
#include "VoiceUnit/Softphone_AudioDevice.h"
#include "WebService/WebService_RateChecker.h"
#include "core/qor_array.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_dialable_address.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Softphone
{
namespace PushTestScheduleResult
{
// What scheduling a push test on an account gave, as the account's push feature reports it.
enum Type : int32_t
{
    Scheduled = 0,
    NoPushAccount = 1,
    NoPushToken = 2,
    RelayTimedOut = 3,
    RelayFailed = 4,
};
} // namespace PushTestScheduleResult

// The application's receiver of the engine's events and its answers to the engine's questions. The SDK root's
// adapters call it as the events happen, never the engine parts themselves; it may call back into any sub-interface
// from inside an operation. Main thread; implemented by the application, owned by the SDK root once registered.
//
// Its operations stand in a fixed order. An operation that takes an event pointer by value holds one reference to the
// event and lets it go when it returns.
class Observer
{
public:
    using CallEventPointer = Call::CallEventPointer;
    // What the default ringtone is made from: the ringtone's text and further texts.
    struct RingtoneDescription
    {
        qor::string text;
        qor::array<qor::string> texts;
    };

    virtual ~Observer() = default;

    virtual void onNetworkChangeDetected(Network::Type type) = 0;
    // The application may add an exception for the host and fingerprint and have the agents update.
    virtual void onNetworkCertificateVerificationFailed(const qor::string& /*host*/, const qor::string& /*fingerprint*/)
    {
    }
    virtual void onNetworkEvent(const CapturedSipMessage& /*message*/) {}
    // An incoming call (its "notifyUser" attribute holds the call handler's decision) or message.
    virtual void onNewEvent(EventHistory::EventPointer<EventHistory::Event> event) = 0;
    virtual void onBadgeCountChanged() {}
    virtual void reservedObserverSlot6() {}
    virtual void onRegistrationStateChanged(const qor::string& accountId, int32_t state) = 0;
    // The error in its text form: domain, ":" and the code, then its message texts on further lines.
    virtual void onRegistrationErrorMessage(const qor::string& /*accountId*/, const qor::string& /*error*/) {}
    virtual void onSubscriptionStateChanged(const qor::string& /*accountId*/, const qor::string& /*subscriptionId*/,
                                            Subscription::State /*state*/)
    {
    }
    virtual void onSubscriptionNotify(const qor::string& /*accountId*/, const qor::string& /*subscriptionId*/,
                                      const qor::mime::content_type& /*type*/, const qor::string& /*body*/)
    {
    }
    // The number to dial, parsed; null when the call-through failed. The answers of all listeners are combined with
    // AND: false here.
    virtual bool onCallThroughResult(CallEventPointer /*event*/, const qor::dialable_address* /*target*/)
    {
        return false;
    }
    virtual void onCallStateChanged(CallEventPointer event, Call::State::Type state) = 0;
    virtual void onCallHoldStateChanged(CallEventPointer event, Call::HoldStates holdStates) = 0;
    virtual void onAudioDevicesChanged(const AudioDeviceSnapshot& /*devices*/) {}
    virtual void onCurrentAudioDeviceChanged(const AudioDevice& /*device*/, AudioDeviceType /*type*/) {}
    // "location" when location reports are not running.
    virtual void permissionRequired(const qor::string& /*permission*/) {}
    virtual void onVideoStateChanged(bool /*first*/, bool /*second*/) {}
    virtual void onMuteChanged(Microphone::Type /*microphone*/, bool /*muted*/) {}
    // The incoming call's ringtone, the caller's to play; null for none. Here the description's, when it is not
    // empty, as a generated ringtone over the description's text as its file.
    virtual qor::auto_ptr<Ringtone::Base> createRingtone(CallEventPointer event);
    // Read only by the default ringtone: empty here.
    virtual RingtoneDescription ringtoneDescription(CallEventPointer /*event*/) { return {}; }
    // False skips the provisioned modifications for now.
    virtual bool canApplyProvisionedChanges() { return true; }
    virtual bool reservedObserverQuery22() { return true; }
    virtual bool reservedObserverQuery23() { return true; }
    // The records sorted and without duplicates; empty when the query gave none.
    virtual void onDnsSrvQueryDone(int32_t /*requestId*/, const qor::array<qor::network::dns::srv::record>& /*records*/)
    {
    }
    // `done` is called once, with true when the permission is granted: at once here.
    virtual void requestPermission(PermissionType type, qor::callback<void(bool)> done);
    // The event's "callRate" attribute holds it already.
    virtual void onCallRate(CallEventPointer /*event*/, const Rate::Record& /*rate*/) {}
    virtual void onBalance(const qor::string& /*accountId*/, const Balance::Record& /*balance*/) {}
    virtual void onDndActiveChanged(const qor::string& /*accountId*/, bool /*active*/) {}
    // The event's "codecs" and "netInterfaceName" attributes hold it already.
    virtual void onMediaStatusChanged(CallEventPointer /*event*/, const Call::CodecInfo& /*status*/) {}
    virtual void onVoicemail(const qor::string& /*accountId*/, const Voicemail::Record& /*voicemail*/) {}
    virtual void onTransferOffered(CallEventPointer /*event*/) {}
    virtual void onTransferResult(CallEventPointer /*event*/, bool /*succeeded*/) {}
    // The history storage's changed events and streams.
    virtual void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                                 const qor::array_set<qor::string>& streamKeys) = 0;
    // The event's "security" attribute holds the new state already.
    virtual void onSecurityStatusChanged(CallEventPointer /*event*/) {}
    virtual void onCallRepositoryChanged() {}
    // Before the engine uses the interfaces; the application may reorder them.
    virtual void overrideNetworkPriorities(qor::network::interface_snapshot& /*interfaces*/) {}
    virtual void onPushTestScheduled(const qor::string& /*accountId*/, PushTestScheduleResult::Type /*result*/) {}
    virtual void onPushTestArrived(const qor::string& /*accountId*/) {}
    virtual void onPushMessage(const PushNotificationProcessor::PushMessageVariantParseResult& /*message*/) {}
    virtual void onMissedCalls(const qor::array<CallEventPointer>& /*calls*/) {}
    virtual void onContactsChanged(const qor::string& /*sourceId*/) {}
    virtual void onContactStoreEvent(const qor::string& /*sourceId*/) {}
    virtual void onContactSourceStateChanged(const qor::string& /*sourceId*/) {}
    virtual void onContactSyncEvent(const qor::string& /*text*/) {}
    virtual void onSmartContactsChanged() {}
    virtual void onSimulatedMicrophoneStopped() {}
    virtual void onComposingInfo(const Messaging::InboundComposingInfo& /*info*/) {}
    // The account's dialog information (busy-lamp state) changed.
    virtual void onDialogEvent(const qor::string& /*accountId*/) {}
    // The engine finished applying settings changes.
    virtual void onSettingsChanged() {}
};
} // namespace Softphone
