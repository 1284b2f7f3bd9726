// The screens' delegate interfaces, one per area of engine events: deriving from one subscribes to its events.
#pragma once

// Qt's "slots" keyword is a name in the engine's headers, which may come after Qt's.
#pragma push_macro("slots")
#undef slots
#include "Call/Call_Redirection.h"
#include "EngineBridge/DelegateBase.h"
#include "Interface/Softphone_Observer.h"
#include "Softphone/Softphone_Localizable.h"
#pragma pop_macro("slots")

#include <cstdint>

// Each interface's operations do nothing unless overridden; an event passed by value is the callee's reference and
// goes when the operation returns. The engine bridge calls them on the main thread; the implementing object owns its
// interface part.

// The calls: their repository, states, holds, media, transfers, redirections and the application's new events.
class CallsDelegate : public DelegateBase<CallsDelegate>
{
public:
    using CallEventPointer = Call::CallEventPointer;

    ~CallsDelegate() override = default;

    virtual void onCallRepositoryChanged() {}
    // An incoming call or message.
    virtual void onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> /*event*/) {}
    virtual void stateChangedForCall(Call::State::Type /*state*/, const CallEventPointer& /*call*/) {}
    virtual void onCallHoldStateChanged(Call::HoldStates /*holdStates*/, const CallEventPointer& /*call*/) {}
    virtual void onMediaStatusChanged(CallEventPointer /*call*/, const Call::CodecInfo& /*status*/) {}
    // The number to dial, parsed; null when the call-through failed.
    virtual void onCallThroughResult(CallEventPointer /*call*/, const qor::dialable_address* /*target*/) {}
    virtual void onTransferOffered(CallEventPointer /*call*/) {}
    virtual void onTransferResult(CallEventPointer /*call*/, bool /*succeeded*/) {}
    virtual void onMissedCalls(const qor::array<CallEventPointer>& /*calls*/) {}
    virtual void onSecurityStatusChanged(CallEventPointer /*call*/) {}
    virtual void onCallRate(CallEventPointer /*call*/, const Rate::Record& /*rate*/) {}
    // The redirect flow's source, target (either may be null) and state.
    virtual void onRedirectTargetNeeded(Call::Redirection::RedirectType /*type*/, CallEventPointer /*source*/) {}
    virtual void onRedirectTargetChanged(Call::Redirection::RedirectType /*type*/, CallEventPointer /*target*/) {}
    virtual void onRedirectStateChanged(Call::Redirection::RedirectType /*type*/,
                                        Call::Redirection::RedirectState /*state*/)
    {
    }
    // The user asked the call screen to add a call to this one.
    virtual void onCallMarkedToAddNewCall(CallEventPointer /*call*/) {}
};

// The accounts' voicemail and balance.
class AccountDelegate : public DelegateBase<AccountDelegate>
{
public:
    ~AccountDelegate() override = default;

    virtual void onVoiceMail(const qor::string& /*accountId*/, const Voicemail::Record& /*voicemail*/) {}
    virtual void onBalance(const qor::string& /*accountId*/, const Balance::Record& /*balance*/) {}
};

// The network, its interfaces' priorities, SRV answers and refused certificates.
class NetworkDelegate : public DelegateBase<NetworkDelegate>
{
public:
    ~NetworkDelegate() override = default;

    virtual void onNetworkChangeDetected(Softphone::Network::Type /*type*/) {}
    // The delegate may reorder the interfaces before the engine uses them.
    virtual void overrideNetworkPriorities(qor::network::interface_snapshot& /*interfaces*/) {}
    virtual void onDnsSrvQueryDone(int32_t /*requestId*/, const qor::array<qor::network::dns::srv::record>& /*records*/)
    {
    }
    virtual void onNetworkCertificateVerificationFailed(const qor::string& /*domain*/,
                                                        const qor::string& /*fingerprint*/)
    {
    }
};

// The history's changed events and streams.
class EventHistoryDelegate : public DelegateBase<EventHistoryDelegate>
{
public:
    ~EventHistoryDelegate() override = default;

    virtual void onEventsChanged(const qor::array_set<uint32_t>& /*eventIds*/,
                                 const qor::array_set<qor::string>& /*streamKeys*/)
    {
    }
};

// The contacts, their sources, the smart contacts and the busy-lamp dialogs.
class ContactsDelegate : public DelegateBase<ContactsDelegate>
{
public:
    ~ContactsDelegate() override = default;

    virtual void onContactsChanged(const qor::string& /*sourceId*/) {}
    virtual void onContactSourceStateChanged(const qor::string& /*sourceId*/) {}
    virtual void onSmartContactsChanged() {}
    // The bridge passes an empty text.
    virtual void onDialogEvent(const qor::string& /*text*/) {}
};

// The microphone's mute: the flag first, then the microphone's kind.
class MuteDelegate : public DelegateBase<MuteDelegate>
{
public:
    ~MuteDelegate() override = default;

    virtual void onMuteChanged(bool /*muted*/, Softphone::Microphone::Type /*microphone*/) {}
};

// The audio devices and the current one.
class AudioRouteDelegate : public DelegateBase<AudioRouteDelegate>
{
public:
    ~AudioRouteDelegate() override = default;

    virtual void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& /*devices*/) {}
    virtual void onCurrentAudioDeviceChanged(const Softphone::AudioDevice& /*device*/,
                                             Softphone::AudioDeviceType /*type*/)
    {
    }
};

// The application's own window events.
class ApplicationDelegate : public DelegateBase<ApplicationDelegate>
{
public:
    ~ApplicationDelegate() override = default;

    virtual void onApplicationWindowMoved() {}
    virtual void onApplicationWindowActivated() {}
    virtual void onApplicationWindowInactivated() {}
};

// The engine finished applying settings changes.
class SettingsDelegate : public DelegateBase<SettingsDelegate>
{
public:
    ~SettingsDelegate() override = default;

    virtual void onSettingsChanged() {}
};

// The application's theme was updated.
class ThemeDelegate : public DelegateBase<ThemeDelegate>
{
public:
    ~ThemeDelegate() override = default;

    virtual void onApplicationThemeUpdated() {}
};

// The accounts' registrations.
class SiphoneDelegate : public DelegateBase<SiphoneDelegate>
{
public:
    ~SiphoneDelegate() override = default;

    virtual void onRegistrationStateChanged(const qor::string& /*accountId*/, int32_t /*state*/) {}
    // The error in its text form.
    virtual void onRegistrationErrorMessage(const qor::string& /*accountId*/, const qor::string& /*error*/) {}
};

// The engine's request for the location permission.
class PermissionDelegate : public DelegateBase<PermissionDelegate>
{
public:
    ~PermissionDelegate() override = default;

    virtual void onLocationPermissionRequired() {}
};

// The push tests of the accounts; no screen derives from it.
class PushTestDelegate : public DelegateBase<PushTestDelegate>
{
public:
    ~PushTestDelegate() override = default;

    virtual void onPushTestScheduled(const qor::string& /*accountId*/,
                                     Softphone::PushTestScheduleResult::Type /*result*/)
    {
    }
    virtual void onPushTestArrived(const qor::string& /*accountId*/) {}
};
