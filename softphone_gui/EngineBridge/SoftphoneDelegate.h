// The engine bridge: the application's observer of the engine, its start, its event fan-out and its end.
#pragma once

// Qt's "slots" keyword is a name in the engine's headers, which may come after Qt's.
#pragma push_macro("slots")
#undef slots
#include "Call/Call_Redirection.h"
#include "Interface/Softphone_Implementation.h"
#include "Interface/Softphone_Observer.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#pragma pop_macro("slots")

#include <cstdint>

// The application's one observer of the engine: it starts the engine for the main window, writes one log line per
// engine event and passes the event on to the registered delegates of its kind, in ascending address order; it
// carries the engine's termination with its 200 ms poll and the release of the SDK root. Main thread; made on first
// use and owned by the process until `initialize` hands it to the SDK root, whose release deletes it.
class SoftphoneDelegate final : public Softphone::Observer
{
public:
    // The bridge, made on first call with no SDK root, no quit message and nothing posted.
    static SoftphoneDelegate& instance();
    // The bridge while it lives; null before its first use and once released.
    static SoftphoneDelegate* existing() noexcept;
    // The engine's application state (2 inactive, 3 active) of the running SDK root; nothing without one.
    static void setApplicationState(int32_t state);

    // Cancels what it posted and deletes the quit message it holds; leaves the redirection flow's observers.
    ~SoftphoneDelegate() override;

    // Starts the engine over "provisioning.xml" of the data folder, becomes its observer, makes the application
    // active and registers with the redirection flow; false, with nothing started, when the document cannot be read.
    bool initialize();

    void onNetworkChangeDetected(Softphone::Network::Type type) override;
    void onNetworkCertificateVerificationFailed(const qor::string& host, const qor::string& fingerprint) override;
    void onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) override;
    void onRegistrationStateChanged(const qor::string& accountId, int32_t state) override;
    void onRegistrationErrorMessage(const qor::string& accountId, const qor::string& error) override;
    // False to the engine.
    bool onCallThroughResult(CallEventPointer event, const qor::dialable_address* target) override;
    void onCallStateChanged(CallEventPointer event, Call::State::Type state) override;
    void onCallHoldStateChanged(CallEventPointer event, Call::HoldStates holdStates) override;
    void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& devices) override;
    void onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) override;
    // Only "location" reaches the permission delegates.
    void permissionRequired(const qor::string& permission) override;
    void onMuteChanged(Softphone::Microphone::Type microphone, bool muted) override;
    // A `DesktopRingtone`.
    qor::auto_ptr<Ringtone::Base> createRingtone(CallEventPointer event) override;
    // The call ringtone file that the theme chooses.
    RingtoneDescription ringtoneDescription(CallEventPointer event) override;
    void onDnsSrvQueryDone(int32_t requestId, const qor::array<qor::network::dns::srv::record>& records) override;
    void onCallRate(CallEventPointer event, const Rate::Record& rate) override;
    void onBalance(const qor::string& accountId, const Balance::Record& balance) override;
    void onMediaStatusChanged(CallEventPointer event, const Call::CodecInfo& status) override;
    void onVoicemail(const qor::string& accountId, const Voicemail::Record& voicemail) override;
    void onTransferOffered(CallEventPointer event) override;
    void onTransferResult(CallEventPointer event, bool succeeded) override;
    void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                         const qor::array_set<qor::string>& streamKeys) override;
    void onSecurityStatusChanged(CallEventPointer event) override;
    void onCallRepositoryChanged() override;
    void overrideNetworkPriorities(qor::network::interface_snapshot& interfaces) override;
    void onPushTestScheduled(const qor::string& accountId, Softphone::PushTestScheduleResult::Type result) override;
    void onPushTestArrived(const qor::string& accountId) override;
    void onMissedCalls(const qor::array<CallEventPointer>& calls) override;
    void onContactsChanged(const qor::string& sourceId) override;
    void onContactSourceStateChanged(const qor::string& sourceId) override;
    void onSmartContactsChanged() override;
    void onSimulatedMicrophoneStopped() override;
    // The calls delegates hear an empty text.
    void onDialogEvent(const qor::string& accountId) override;
    void onSettingsChanged() override;

    // The redirection flow's notifications.
    void onRedirectTargetNeeded(Call::Redirection::RedirectType type, CallEventPointer source);
    void onRedirectTargetChanged(Call::Redirection::RedirectType type, CallEventPointer target);
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state);
    // The call screen's request to add a call to this one.
    void onCallMarkedToAddNewCall(CallEventPointer event);

    // The application's own events, fanned out like the engine's; logged only while an engine runs.
    void onApplicationThemeUpdated();
    void onApplicationWindowMoved();
    void onApplicationWindowActivated();
    void onApplicationWindowInactivated();

    // Posts the quit message once the engine may quit: at once without an engine or when it may quit already, else
    // after beginning its termination with the grace period (unless it is terminating) and polling every 200 ms.
    // A message held from an earlier call is deleted unrun.
    void quitAfterEngineTermination(qor::auto_ptr<qor::message> quit, int32_t graceSeconds);
    // True without an engine.
    bool engineCanQuit() const;
    bool engineIsTerminating() const;
    // Closes the terminated calls, then releases the SDK root, which deletes the bridge; true.
    bool finalize();
    // Closes every terminal call of the engine's groups, each once, in the order of their events' addresses.
    void closeTerminatedCalls();
    // The engine's in-memory log text; empty without an engine.
    qor::string logText() const;
    // "Logs/TrafficLog_<process id>_<n>.txt" under the troubleshooting folder.
    static qor::filesystem2::path trafficLogFilePath(int32_t n);
    // "ProblemReports" under the troubleshooting folder.
    static qor::filesystem2::path problemReportsFolder();

private:
    SoftphoneDelegate() = default;

    // The line into the engine's log; nothing without an engine.
    void log(qor::array_const_ref<char> line) const;
    void waitForEngineTermination();

    Softphone::Implementation* mSdk = nullptr;
    qor::message::notifier mQuit;
    qor::message::sender mPolls;
};
