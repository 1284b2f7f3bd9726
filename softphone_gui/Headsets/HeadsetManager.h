// The one hub between the headset back ends and the application: call states out, button presses in.
#pragma once

#include <QObject>
#include <QPointer>

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "Headsets/HeadsetHandler.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#endif

class CallManager;

namespace Softphone::Headset
{
class HIDController;

// A vendor's start-up or shutdown hook; the manager keeps what a start-up hook returns until it ends.
using Routine = qor::callback<qor::auto_ptr<qor::handle>()>;

// The vendors' start-up and shutdown hooks, run in list order; the vendor back ends append to them while the
// program starts. Process-wide, main thread.
qor::array<Routine>& headsetStartupRoutines();
qor::array<Routine>& headsetShutdownRoutines();

// Keeps every headset handler by its back end's key, mirrors the engine's calls, holds and mute to them and turns
// their reports into call actions, all switched by "headsetIntegrationEnabled". The delegate operations, slots and
// timers run on the main thread; `addHandler`, `removeHandler`, `getHandler`, `headsetCallIdOf`,
// `isCurrentVendorKind` and the signals are for any thread. One per process; the application object owns it, from
// the engine's start (or the welcome wizard's end) to the application's quit.
class Manager : public QObject,
                public CallsDelegate,
                public MuteDelegate,
                public AudioRouteDelegate,
                public SettingsDelegate
{
    Q_OBJECT

public:
    // Follows the visible call group of the call manager, by default the application object's.
    explicit Manager(CallManager* callManager = nullptr);
    ~Manager() override;

    // The process's manager; null when none exists. Any thread.
    static Manager* instance() noexcept;
    // "headsetIntegrationEnabled" holds "on" (in any letter case) or "1", read afresh.
    static bool isHeadsetIntegrationEnabled();

    // Keeps the handler under the key, releasing one kept there before.
    void addHandler(const qor::string& key, qor::auto_ptr<SingleCallHandler> handler);
    void addHandler(const qor::string& key, qor::auto_ptr<MultiCallHandler> handler);
    void removeHandler(const qor::string& key);
    // The handler under the key as a T; empty when absent or of another class.
    template <typename T>
    qor::shared_ptr<T> getHandler(const qor::string& key);
    // Tells every handler, multi-call ones first, that the application became the active application.
    void onApplicationActivated();

    // The headset call ID of the engine call ID; 0 when the call is not tracked.
    int32_t headsetCallIdOf(int32_t engineCallId) const;
    // The kind is that of the current input or output device.
    bool isCurrentVendorKind(int32_t kind) const noexcept;
    // The call group that the call manager last reported visible.
    const qor::string& visibleCallGroupId() const noexcept { return mVisibleCallGroupId; }

    // Delegate operations.
    void onCallRepositoryChanged() override;
    void stateChangedForCall(Call::State::Type state, const CallPointer& call) override;
    void onCallHoldStateChanged(Call::HoldStates holdStates, const CallPointer& call) override;
    void onMuteChanged(bool muted, Softphone::Microphone::Type microphone) override;
    void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& devices) override;
    void onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) override;
    void onSettingsChanged() override;

signals:
    void eventTriggered(Softphone::Headset::Event event, Softphone::Headset::Handler* handler);
    void headsetEventForCall(Softphone::Headset::Event event, int callId, Softphone::Headset::Handler* handler);
    void requestCallStateUpdate(qor::string key);
    void requestMuteStateUpdate(qor::string key);
    void requestInitiateCall(qor::string numberToDial);
    void requestDtmf(char key);

private slots:
    void onHeadsetEvent(Softphone::Headset::Event event, Softphone::Headset::Handler* handler);
    void onHeadsetEventForCall(Softphone::Headset::Event event, int callId, Softphone::Headset::Handler* handler);
    void onRequestCallStateUpdate(qor::string key);
    void onRequestMuteStateUpdate(qor::string key);
    void onRequestInitiateCall(qor::string numberToDial);
    void onRequestDtmf(char key);

private:
    struct TrackedCall
    {
        CallState state = CallState::NoCall;
        int32_t headsetCallId = 0;
    };
    // A reference to a stored handler, which keeps it alive while it is used.
    struct HandlerReference
    {
        qor::shared_ptr<SingleCallHandler> single;
        qor::shared_ptr<MultiCallHandler> multi;
        Handler* get() const noexcept;
    };

    void onVisibleCallGroupChanged(const qor::string& groupId);
    // The stored handler at the address, referenced; empty when no table holds it.
    HandlerReference storedHandler(const Handler* handler) const;
    void handleHeadsetEvent(Event event, Handler* handler, const qor::string& groupId);
    void redial();
    void toggleHold(const qor::string& groupId);
    void swap(const qor::string& groupId);
    int32_t nextHeadsetCallId() noexcept { return mHeadsetCallIdCounter++; }
    void storeCall(int32_t engineCallId, TrackedCall tracked);
    void forgetCall(int32_t engineCallId);
    void refreshCurrentVendorKinds();
    // Snapshots of the tables, taken under the lock, so that the handlers are called with their references held.
    qor::array<qor::shared_ptr<MultiCallHandler>> multiHandlers() const;
    qor::array<qor::shared_ptr<SingleCallHandler>> singleHandlers() const;

    mutable std::recursive_mutex mLock;
    qor::array<qor::auto_ptr<qor::handle>> mVendorTokens;
    qor::array_map<qor::string, qor::shared_ptr<MultiCallHandler>> mMultiCallHandlers;
    qor::array_map<qor::string, qor::shared_ptr<SingleCallHandler>> mSingleCallHandlers;
    std::unique_ptr<HIDController> mHidController;
    int32_t mHeadsetCallIdCounter = 0;
    std::map<int32_t, TrackedCall> mCalls;
    std::map<int32_t, qor::string> mGroups;
    std::atomic<int32_t> mInputVendorKind{VendorKind::Unrecognised};
    std::atomic<int32_t> mOutputVendorKind{VendorKind::Unrecognised};
    QPointer<CallManager> mCallManager;
    qor::string mVisibleCallGroupId;
};

template <typename T>
qor::shared_ptr<T> Manager::getHandler(const qor::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if constexpr (std::is_base_of_v<MultiCallHandler, T>) {
        const auto* entry = mMultiCallHandlers.find_entry(key);
        if (entry && dynamic_cast<T*>(entry->value.get()))
            return qor::static_pointer_cast<T>(entry->value);
    }
    if constexpr (std::is_base_of_v<SingleCallHandler, T>) {
        const auto* entry = mSingleCallHandlers.find_entry(key);
        if (entry && dynamic_cast<T*>(entry->value.get()))
            return qor::static_pointer_cast<T>(entry->value);
    }
    return {};
}
} // namespace Softphone::Headset
