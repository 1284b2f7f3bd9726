/*
 * Stands between the SIP engine and the screens: an event arriving here is usually logged and then
 * handed to the registered delegates of one interface by a registry walk. `initialize` makes the
 * SDK, gives it the ownership of the bridge and subscribes to the redirection flow. Until that has
 * worked `mSdk` is null; events still reach the delegates then, but nothing is logged. Shutdown
 * has two parts: `quitAfterEngineTermination` polls until the engine can quit and then sends the
 * caller's message, and `finalize` closes the ended calls and deletes the SDK, the bridge with it.
 */
#include "EngineBridge/SoftphoneDelegate.h"

#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "Call/Call_State.h"
#include "EngineBridge/Delegates.h"
#include "MainWindow/SoftphoneInit.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Ringtone/DesktopRingtone.h"
#include "Softphone/Softphone_Folders.h"
#include "Theme/Resources.h"
#include "Utils/DesktopFolders.h"
#include "core/qor_array_set.h"
#include "core/qor_format.h"
#include "text/qor_xml_tree.h"

#include <QCoreApplication>
#include <QOperatingSystemVersion>
#include <QStringList>

#include <utility>

namespace
{
// The bridge while it lives, and the process's hold on it until the SDK root takes it.
SoftphoneDelegate* gBridge = nullptr;
qor::auto_ptr<SoftphoneDelegate> gUnowned;

// The wait between two looks at the engine. It also bounds how late the quit is noticed: an engine
// ready 50 ms after one look is seen about 150 ms later, at the next.
constexpr int32_t terminationPollMs = 200;

// What the application asks of the engine's keys while the SDK makes the engine.
void presetPreferences(Softphone::Preferences& preferences)
{
    // These go through the default setters, while `applyCommandLine` uses the value setters once
    // the engine exists. `icm` gets the same mode by both ways.
    PreferenceKeys::setKeyDefaultOn(*preferences.nuvelDisabled, true);
    PreferenceKeys::setKeyDefaultOn(*preferences.useLegacyStream, false);
    PreferenceKeys::setKeyDefaultValue(*preferences.icm, Softphone::IncomingCallsMode::keepAwake);
    // On other systems the engine's own default for echo suppression stays.
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        PreferenceKeys::setKeyDefaultOn(*preferences.echoSuppressionEnabled, false);
}

// The program's switches after its name: "/trafficlogenable", exactly, turns SIP traffic logging on.
void applyCommandLine(Softphone::Preferences& preferences)
{
    // The first argument is the program's name, so the search starts at 1. The comparison is
    // case-sensitive: "/TrafficLogEnable" does not match.
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i] == QStringLiteral("/trafficlogenable")) {
            // The switch can only turn logging on: without it the key is not touched and keeps
            // whatever it held.
            PreferenceKeys::setKeyOn(*preferences.sipTrafficLogging, true);
            break;
        }
    // Outside the loop, so it is set at each successful start, with or without the switch.
    PreferenceKeys::setKeyValue(*preferences.icm, Softphone::IncomingCallsMode::keepAwake);
}

int32_t callsIn(const Call::Repository& calls)
{
    // Sums over the groups: groups of 2 and 1 calls give 3, and a repository without groups gives
    // 0.
    int32_t count = 0;
    for (int32_t group = 0; group < calls.groupCount(); ++group)
        count += calls.callCount(group);
    return count;
}

// The events ordered by their addresses.
struct ByAddress
{
    // `std::less` gives a total order even for unrelated objects, which the built-in `<` on
    // pointers does not promise. Two pointers to one event compare equal, so a set with this order
    // keeps the event once.
    static bool less(const Call::CallEventPointer& a, const Call::CallEventPointer& b) noexcept
    {
        return std::less<const void*>()(a.get(), b.get());
    }
};
} // namespace

SoftphoneDelegate& SoftphoneDelegate::instance()
{
    // Made on first use. `gUnowned` owns the new bridge, while `gBridge` only points to it and so
    // still finds it after the ownership has moved to the SDK root. `gBridge` is set after the
    // constructor has returned, so `existing` gives null while the constructor runs.
    if (!gBridge) {
        gUnowned = qor::auto_ptr<SoftphoneDelegate>(new SoftphoneDelegate);
        gBridge = gUnowned.get();
    }
    return *gBridge;
}

// Never makes a bridge: null before the first `instance` and again after the destructor, so a
// caller during shutdown can ask without bringing up a new one.
SoftphoneDelegate* SoftphoneDelegate::existing() noexcept
{
    return gBridge;
}

void SoftphoneDelegate::setApplicationState(int32_t state)
{
    // Asks the SDK for its instance instead of using `mSdk`, so no bridge is needed. Without an
    // SDK, or before it has its state object, the new state is dropped.
    Softphone::Implementation* sdk = Softphone::Implementation::instance();
    if (sdk && sdk->state)
        sdk->state->set(state);
}

// The observers added in `initialize` capture `this`, so they must go before the bridge does, or
// the next redirection would call into a destroyed object. A null `mSdk` means `initialize` never
// got as far as adding them.
SoftphoneDelegate::~SoftphoneDelegate()
{
    // The redirection flow outlives the bridge.
    if (mSdk)
        Softphone::Context::redirectionManager().removeObservers(this);
    if (gBridge == this)
        gBridge = nullptr;
}

// Returns false when provisioning.xml cannot be loaded or the SDK refuses to start. In both cases
// `mSdk` stays null and `gUnowned` keeps the bridge, which is the state the second branch of
// `finalize` expects.
bool SoftphoneDelegate::initialize()
{
    qor::xml::tree document;
    if (!document.load_file(Softphone::Folders::data(DesktopFolders::applicationId()) / u"provisioning.xml"))
        return false;
    // The presets go in as a callback because the preferences exist only once the SDK is being
    // made; the command line follows after `init` has returned.
    if (!Softphone::init(document, [](Softphone::Preferences& preferences) { presetPreferences(preferences); }))
        return false;
    mSdk = Softphone::Implementation::instance();
    // Without preferences the command line is skipped and the start goes on.
    if (Softphone::Preferences* preferences = mSdk->settings->preferences())
        applyCommandLine(*preferences);
    // The root owns the bridge from here.
    static_cast<void>(gUnowned.release());
    // The release comes first, as a bridge held by both `gUnowned` and the root would be deleted
    // twice. The observer is set before the state turns active and the registrations are updated,
    // so the events these steps raise find the bridge listening.
    mSdk->setObserver(this);
    mSdk->state->set(Softphone::Instance::State::active);
    mSdk->registration->updateAll();
    // All three observers are added under the key `this`, which lets the destructor take them off
    // with one call.
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.addSourceObserver(this, [this](Call::Redirection::RedirectType type, const CallEventPointer& source) {
        onRedirectTargetNeeded(type, source);
    });
    redirection.addStateObserver(this,
                                 [this](Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) {
                                     onRedirectStateChanged(type, state);
                                 });
    redirection.addTargetObserver(this, [this](Call::Redirection::RedirectType type, const CallEventPointer& target) {
        onRedirectTargetChanged(type, target);
    });
    return true;
}

// Does nothing before `mSdk` is set, so callers need not test for the SDK. Lines sent while
// `Softphone::init` still runs are dropped too.
void SoftphoneDelegate::log(qor::array_const_ref<char> line) const
{
    if (mSdk)
        mSdk->log->write(qor::string(line));
}

void SoftphoneDelegate::onNetworkChangeDetected(Softphone::Network::Type type)
{
    log("SoftphoneDelegate::onNetworkChangeDetected");
    // The pattern of the callbacks below: delegates are called in the order of their addresses,
    // not of their registration, so none may count on hearing before another. With none registered
    // the event ends at the log line.
    DelegateRegistry::forEach<NetworkDelegate>([&](NetworkDelegate& d) { d.onNetworkChangeDetected(type); });
}

void SoftphoneDelegate::onNetworkCertificateVerificationFailed(const qor::string& host, const qor::string& fingerprint)
{
    log("SoftphoneDelegate::onNetworkCertificateVerificationFailed");
    DelegateRegistry::forEach<NetworkDelegate>(
        [&](NetworkDelegate& d) { d.onNetworkCertificateVerificationFailed(host, fingerprint); });
}

void SoftphoneDelegate::onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event)
{
    log("SoftphoneDelegate::onNewEvent");
    // `event` is passed on as it is, not moved: each delegate's parameter is a reference of its
    // own, and a move would leave the second delegate with an empty pointer.
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onNewEvent(event); });
}

void SoftphoneDelegate::onRegistrationStateChanged(const qor::string& accountId, int32_t state)
{
    log("SoftphoneDelegate::onRegistrationStateChanged");
    DelegateRegistry::forEach<SiphoneDelegate>(
        [&](SiphoneDelegate& d) { d.onRegistrationStateChanged(accountId, state); });
}

void SoftphoneDelegate::onRegistrationErrorMessage(const qor::string& accountId, const qor::string& error)
{
    log("SoftphoneDelegate::onRegistrationErrorMessage");
    DelegateRegistry::forEach<SiphoneDelegate>(
        [&](SiphoneDelegate& d) { d.onRegistrationErrorMessage(accountId, error); });
}

bool SoftphoneDelegate::onCallThroughResult(CallEventPointer event, const qor::dialable_address* target)
{
    log("SoftphoneDelegate::onCallThroughResult");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onCallThroughResult(event, target); });
    // Always false, whatever the delegates did: their operation returns nothing that could change
    // it.
    return false;
}

void SoftphoneDelegate::onCallStateChanged(CallEventPointer event, Call::State::Type state)
{
    static const qor::string noId;
    // A null event is logged with an empty id instead of being dereferenced, and is still handed
    // to the delegates.
    log(qor::formatted("%{} for call with id %{}, new state %{}", "SoftphoneDelegate::onCallStateChanged",
                       event ? event->attributes.text("callId") : noId, Call::State::name(state)));
    // The order of the arguments turns round here: the engine names the call first, the delegates
    // take the state first. The hold and mute events are turned the same way.
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.stateChangedForCall(state, event); });
}

void SoftphoneDelegate::onCallHoldStateChanged(CallEventPointer event, Call::HoldStates holdStates)
{
    log("SoftphoneDelegate::onCallHoldStateChanged");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onCallHoldStateChanged(holdStates, event); });
}

void SoftphoneDelegate::onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& devices)
{
    log("SoftphoneDelegate::onAudioDevicesChanged");
    DelegateRegistry::forEach<AudioRouteDelegate>([&](AudioRouteDelegate& d) { d.onAudioDevicesChanged(devices); });
}

void SoftphoneDelegate::onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device,
                                                    Softphone::AudioDeviceType type)
{
    log("SoftphoneDelegate::onCurrentAudioDeviceChanged");
    DelegateRegistry::forEach<AudioRouteDelegate>(
        [&](AudioRouteDelegate& d) { d.onCurrentAudioDeviceChanged(device, type); });
}

void SoftphoneDelegate::permissionRequired(const qor::string& permission)
{
    log("SoftphoneDelegate::permissionRequired");
    // Only the exact name "location" has a delegate operation; a request for any other permission
    // ends at the log line, which does not tell the name.
    if (permission == qor::array_const_ref<char>("location"))
        DelegateRegistry::forEach<PermissionDelegate>([](PermissionDelegate& d) { d.onLocationPermissionRequired(); });
}

void SoftphoneDelegate::onMuteChanged(Softphone::Microphone::Type microphone, bool muted)
{
    log("SoftphoneDelegate::onMuteChanged");
    DelegateRegistry::forEach<MuteDelegate>([&](MuteDelegate& d) { d.onMuteChanged(muted, microphone); });
}

qor::auto_ptr<Ringtone::Base> SoftphoneDelegate::createRingtone(CallEventPointer event)
{
    // A new ringtone for each request, owned by the caller; the event moves into it, as nothing
    // here needs it afterwards.
    return qor::auto_ptr<Ringtone::Base>(new DesktopRingtone(std::move(event)));
}

Softphone::Observer::RingtoneDescription SoftphoneDelegate::ringtoneDescription(CallEventPointer)
{
    // The same file for every call: the event is ignored, and the second member stays empty.
    return {Resources::instance().ringtonePath().to_native(), {}};
}

void SoftphoneDelegate::onDnsSrvQueryDone(int32_t requestId, const qor::array<qor::network::dns::srv::record>& records)
{
    log("SoftphoneDelegate::onDnsSrvQueryDone");
    DelegateRegistry::forEach<NetworkDelegate>([&](NetworkDelegate& d) { d.onDnsSrvQueryDone(requestId, records); });
}

void SoftphoneDelegate::onCallRate(CallEventPointer event, const Rate::Record& rate)
{
    log("SoftphoneDelegate::onCallRate");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onCallRate(event, rate); });
}

void SoftphoneDelegate::onBalance(const qor::string& accountId, const Balance::Record& balance)
{
    log("SoftphoneDelegate::onBalance");
    DelegateRegistry::forEach<AccountDelegate>([&](AccountDelegate& d) { d.onBalance(accountId, balance); });
}

void SoftphoneDelegate::onMediaStatusChanged(CallEventPointer event, const Call::CodecInfo& status)
{
    log("SoftphoneDelegate::onMediaStatusChanged");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onMediaStatusChanged(event, status); });
}

void SoftphoneDelegate::onVoicemail(const qor::string& accountId, const Voicemail::Record& voicemail)
{
    log("SoftphoneDelegate::onVoicemail");
    // The delegates' operation is spelled `onVoiceMail`, with a capital M, unlike the engine's. An
    // override under the engine's spelling would never be called; `override` makes the compiler
    // catch that.
    DelegateRegistry::forEach<AccountDelegate>([&](AccountDelegate& d) { d.onVoiceMail(accountId, voicemail); });
}

void SoftphoneDelegate::onTransferOffered(CallEventPointer event)
{
    log("SoftphoneDelegate::onTransferOffered");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onTransferOffered(event); });
}

void SoftphoneDelegate::onTransferResult(CallEventPointer event, bool succeeded)
{
    log("SoftphoneDelegate::onTransferResult");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onTransferResult(event, succeeded); });
}

void SoftphoneDelegate::onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                                        const qor::array_set<qor::string>& streamKeys)
{
    log("SoftphoneDelegate::onEventsChanged");
    DelegateRegistry::forEach<EventHistoryDelegate>(
        [&](EventHistoryDelegate& d) { d.onEventsChanged(eventIds, streamKeys); });
}

void SoftphoneDelegate::onSecurityStatusChanged(CallEventPointer event)
{
    log("SoftphoneDelegate::onSecurityStatusChanged");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onSecurityStatusChanged(event); });
}

void SoftphoneDelegate::onCallRepositoryChanged()
{
    // The count serves the log line alone, so it is taken only when there is an SDK to log to; a
    // missing repository counts as 0. The delegates are told in either case.
    if (mSdk) {
        const Call::Repository* calls = mSdk->contextHolder->context().getCallRepository();
        log(qor::formatted("%{}, calls count %{}", "SoftphoneDelegate::onCallRepositoryChanged",
                           calls ? callsIn(*calls) : 0));
    }
    DelegateRegistry::forEach<CallsDelegate>([](CallsDelegate& d) { d.onCallRepositoryChanged(); });
}

void SoftphoneDelegate::overrideNetworkPriorities(qor::network::interface_snapshot& interfaces)
{
    log("SoftphoneDelegate::overrideNetworkPriorities");
    // All delegates work on the same list: each sees the order its predecessor left, and the one
    // with the highest address has the last word.
    DelegateRegistry::forEach<NetworkDelegate>([&](NetworkDelegate& d) { d.overrideNetworkPriorities(interfaces); });
}

void SoftphoneDelegate::onPushTestScheduled(const qor::string& accountId,
                                            Softphone::PushTestScheduleResult::Type result)
{
    log("SoftphoneDelegate::onPushTestScheduled");
    DelegateRegistry::forEach<PushTestDelegate>([&](PushTestDelegate& d) { d.onPushTestScheduled(accountId, result); });
}

void SoftphoneDelegate::onPushTestArrived(const qor::string& accountId)
{
    log("SoftphoneDelegate::onPushTestArrived");
    DelegateRegistry::forEach<PushTestDelegate>([&](PushTestDelegate& d) { d.onPushTestArrived(accountId); });
}

void SoftphoneDelegate::onMissedCalls(const qor::array<CallEventPointer>& calls)
{
    log("SoftphoneDelegate::onMissedCalls");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onMissedCalls(calls); });
}

void SoftphoneDelegate::onContactsChanged(const qor::string& sourceId)
{
    log("SoftphoneDelegate::onContactsChanged");
    DelegateRegistry::forEach<ContactsDelegate>([&](ContactsDelegate& d) { d.onContactsChanged(sourceId); });
}

void SoftphoneDelegate::onContactSourceStateChanged(const qor::string& sourceId)
{
    log("SoftphoneDelegate::onContactSourceStateChanged");
    DelegateRegistry::forEach<ContactsDelegate>([&](ContactsDelegate& d) { d.onContactSourceStateChanged(sourceId); });
}

void SoftphoneDelegate::onSmartContactsChanged()
{
    log("SoftphoneDelegate::onSmartContactsChanged");
    DelegateRegistry::forEach<ContactsDelegate>([](ContactsDelegate& d) { d.onSmartContactsChanged(); });
}

void SoftphoneDelegate::onSimulatedMicrophoneStopped()
{
    // Logged only: no delegate interface has an operation for this event.
    log("SoftphoneDelegate::onSimulatedMicrophoneStopped");
}

void SoftphoneDelegate::onDialogEvent(const qor::string&)
{
    log("SoftphoneDelegate::onDialogEvent");
    // The engine's text is dropped, so a delegate learns that some dialog changed but not which
    // one, and has to look up the state itself.
    const qor::string none;
    DelegateRegistry::forEach<ContactsDelegate>([&](ContactsDelegate& d) { d.onDialogEvent(none); });
}

void SoftphoneDelegate::onSettingsChanged()
{
    log("SoftphoneDelegate::onSettingsChanged");
    DelegateRegistry::forEach<SettingsDelegate>([](SettingsDelegate& d) { d.onSettingsChanged(); });
}

void SoftphoneDelegate::onRedirectTargetNeeded(Call::Redirection::RedirectType type, CallEventPointer source)
{
    // Reached through the observers added in `initialize`. The three redirection events are handed
    // on without a log line.
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onRedirectTargetNeeded(type, source); });
}

void SoftphoneDelegate::onRedirectTargetChanged(Call::Redirection::RedirectType type, CallEventPointer target)
{
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onRedirectTargetChanged(type, target); });
}

void SoftphoneDelegate::onRedirectStateChanged(Call::Redirection::RedirectType type,
                                               Call::Redirection::RedirectState state)
{
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onRedirectStateChanged(type, state); });
}

void SoftphoneDelegate::onCallMarkedToAddNewCall(CallEventPointer event)
{
    log("SoftphoneDelegate::onCallMarkedToAddNewCall");
    DelegateRegistry::forEach<CallsDelegate>([&](CallsDelegate& d) { d.onCallMarkedToAddNewCall(event); });
}

void SoftphoneDelegate::onApplicationThemeUpdated()
{
    log("SoftphoneDelegate::onApplicationThemeUpdated");
    DelegateRegistry::forEach<ThemeDelegate>([](ThemeDelegate& d) { d.onApplicationThemeUpdated(); });
}

void SoftphoneDelegate::onApplicationWindowMoved()
{
    log("SoftphoneDelegate::onApplicationWindowMoved");
    // The window events are the application's own and need no engine: they reach the delegates
    // before `initialize` too, just without a log line.
    DelegateRegistry::forEach<ApplicationDelegate>([](ApplicationDelegate& d) { d.onApplicationWindowMoved(); });
}

void SoftphoneDelegate::onApplicationWindowActivated()
{
    log("SoftphoneDelegate::onApplicationWindowActivated");
    DelegateRegistry::forEach<ApplicationDelegate>([](ApplicationDelegate& d) { d.onApplicationWindowActivated(); });
}

void SoftphoneDelegate::onApplicationWindowInactivated()
{
    log("SoftphoneDelegate::onApplicationWindowInactivated");
    DelegateRegistry::forEach<ApplicationDelegate>([](ApplicationDelegate& d) { d.onApplicationWindowInactivated(); });
}

// Keeps the message in `mQuit` and sends it once the engine can quit: at once when there is no SDK
// or it has finished, otherwise from a later poll. `graceSeconds` must not be negative, as the
// cast to unsigned would turn -1 into 4294967295.
void SoftphoneDelegate::quitAfterEngineTermination(qor::auto_ptr<qor::message> quit, int32_t graceSeconds)
{
    mQuit.set(std::move(quit));
    if (engineCanQuit()) {
        mQuit.notify();
        return;
    }
    // `mSdk` cannot be null here, since `engineCanQuit` is true without an SDK. An engine already
    // terminating is not asked again, so a second request leaves the first one's grace period in
    // force.
    if (!engineIsTerminating())
        mSdk->state->terminate(uint32_t(graceSeconds));
    // One poll at a time, also when an earlier request polls already.
    mPolls.cancel_all();
    // Looks once directly; the first delayed look follows 200 ms later.
    waitForEngineTermination();
}

void SoftphoneDelegate::waitForEngineTermination()
{
    if (engineCanQuit()) {
        mQuit.notify();
        return;
    }
    // Each look posts at most one successor and returns, so the message loop keeps running between
    // looks and the engine's events are still delivered while it winds down.
    mPolls.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { waitForEngineTermination(); })),
        terminationPollMs);
}

bool SoftphoneDelegate::engineCanQuit() const
{
    // No SDK counts as ready to quit, so a start that failed can still end the program.
    return !mSdk || mSdk->state->canQuit();
}

bool SoftphoneDelegate::engineIsTerminating() const
{
    // No SDK counts as not terminating, the opposite of the answer in `engineCanQuit`.
    return mSdk && mSdk->state->isTerminating();
}

bool SoftphoneDelegate::finalize()
{
    // Must come before the deletion, as closing the calls needs the SDK.
    closeTerminatedCalls();
    // The root deletes the bridge, or the process lets go of a bridge it never handed over.
    if (Softphone::Implementation* sdk = mSdk)
        delete sdk;
    else
        gUnowned = {};
    // Both branches destroy the bridge, and this object with it, so nothing after them may touch a
    // member; a constant is all that can be returned. Pointers and references got earlier from
    // `instance` or `existing` are dead from here.
    return true;
}

void SoftphoneDelegate::closeTerminatedCalls()
{
    log("SoftphoneDelegate::closeTerminatedCalls");
    if (!mSdk)
        return;
    Softphone::Instance::Calls& calls = *mSdk->calls;
    // The ended calls are gathered first and closed afterwards, so the conference lists are not
    // being walked while `close` works on the calls. A call found in two groups is in the set once
    // and is closed once.
    qor::array_set<CallEventPointer, ByAddress> terminated;
    for (const qor::string& group : calls.conferences->groups())
        for (const CallEventPointer& call : calls.conferences->calls(group))
            if (Call::State::isTerminal(calls.state(call)))
                terminated.insert(call);
    for (const CallEventPointer& call : terminated)
        calls.close(call);
}

qor::string SoftphoneDelegate::logText() const
{
    // Empty when there is no SDK, as there is no log to read then.
    return mSdk ? mSdk->log->logText() : qor::string();
}

qor::filesystem2::path SoftphoneDelegate::trafficLogFilePath(int32_t n)
{
    // The name comes as UTF-8 and is widened for the path; only the path is built, and no file is
    // opened.
    return Softphone::Folders::logs(DesktopFolders::applicationId()) /
           qor::wstring::from_utf8(Logging::trafficLogFileName(n));
}

qor::filesystem2::path SoftphoneDelegate::problemReportsFolder()
{
    const qor::filesystem2::path troubleshoot = Softphone::Folders::troubleshoot(DesktopFolders::applicationId());
    // An empty base is returned as it is: appending to it would give the relative path
    // "ProblemReports", which would land in whatever the current directory is. Callers can
    // therefore test the result for being empty.
    return troubleshoot.empty() ? troubleshoot : troubleshoot / u"ProblemReports";
}
