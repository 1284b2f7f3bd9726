// The vocabulary between the headset back ends and the headset manager: handlers, call states, events, vendor kinds.
#pragma once

#include <QMetaType>

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "Call/Call_Base.h"
#include "Call/Call_State.h"
#include "core/qor_string.h"

#include <atomic>
#include <cstdint>
#endif

namespace Softphone::Headset
{
// The state of one call as a headset shows it; any other value is logged as "Unknown".
enum class CallState : int32_t
{
    NoCall = 0,
    RingingCall = 1,
    ActiveCall = 2,
    InactiveCall = 3,
    IncomingRinging = 4,
};

// What a headset button asks for; `Talk` is resolved from the call's state by `Handler::resolveTalkEvent`.
enum class Event : int32_t
{
    None = 0,
    Answer = 1,
    Reject = 2,
    ToggleMute = 3,
    Mute = 4,
    Unmute = 5,
    HangUp = 6,
    ToggleHold = 7,
    Hold = 8,
    Resume = 9,
    Redial = 10,
    Swap = 11,
    Talk = 12,
};

// The headset makers that audio device records and handlers share (`Softphone::AudioDevice::manufacturer`).
namespace VendorKind
{
constexpr int32_t Unrecognised = 0;
constexpr int32_t Yealink = 1;
constexpr int32_t Jabra = 2;
constexpr int32_t Plantronics = 3;
constexpr int32_t Epos = 4;
} // namespace VendorKind

// The reference by which handlers are told of a call: its history event.
using CallPointer = Call::CallEventPointer;

// The name a handler logs for the state: "NoCall" to "IncomingRinging", "Unknown" for any other value.
const char* callStateName(CallState state) noexcept;
// The headset state of an engine call in the state with the hold states: Trying and Ringing ring out, the incoming
// states up to IncomingIgnored ring in, Established is active or, held locally or remotely, inactive; all else none.
CallState headsetState(Call::State::Type state, const Call::HoldStates& holdStates) noexcept;
// The headset state of the call as the running SDK reports it; `NoCall` for an empty reference or without the SDK.
CallState headsetStateOf(const CallPointer& call);

// One back end of one kind of headset. The manager calls the virtual operations on the main thread only; a handler
// reports from any thread through `triggerEvent`, `triggerEventForCall` and the manager's request signals. The
// destructor runs on whichever thread drops the last reference. Owned by the manager's tables (shared).
class Handler
{
public:
    Handler() noexcept = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    // Releases the device connection.
    virtual ~Handler();

    // The constant display name ("Snom", "Jabra", ...) for logs and the reasons of calls the manager ends.
    virtual qor::string name() const = 0;
    // The application's microphone mute changed or was asked for.
    virtual void updateMuteState(bool muted) = 0;
    // The application became the active application.
    virtual void onApplicationActivated() {}

    // The event a talk press means for the call: hang up a call ringing out, answer one ringing in, resume a locally
    // held established call and hang up any other established one; `None` with a Warning for every other state.
    Event resolveTalkEvent(CallPointer call) const;
    // Passes the event to the manager, queued, while the handler is active; callable from any thread.
    void triggerEvent(Event event);
    // Passes the event for the call of the headset call ID, queued, while the handler is active; any thread.
    void triggerEventForCall(Event event, int32_t headsetCallId);
    // The headset call ID the manager holds for the call; 0 for an empty reference, an unseen call or no manager.
    // Any thread.
    int32_t headsetCallId(const CallPointer& call) const;
    // The handler's vendor kind is that of the current input or output device; any thread.
    bool isActive() const noexcept;

    int32_t vendorKind() const noexcept { return mVendorKind.load(std::memory_order_relaxed); }

protected:
    // Called by the concrete handler's constructor.
    void setVendorKind(int32_t kind) noexcept { mVendorKind.store(kind, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> mVendorKind{VendorKind::Unrecognised};
};

// A device that shows one call at a time: the representative call of the visible call group.
class SingleCallHandler : public Handler
{
public:
    // The visible call's state.
    virtual void updateState(CallState state) = 0;
    // An established call's local hold changed.
    virtual void updateStateOnHold(CallState state) = 0;
};

// A device that tracks every call by its headset call ID (`headsetCallId`).
class MultiCallHandler : public Handler
{
public:
    // The call went from the old state to the new one.
    virtual void updateState(CallState oldState, CallState newState, const CallPointer& call) = 0;
    // The established call's local hold changed.
    virtual void updateStateOnHold(CallState state, const CallPointer& call) = 0;
};

// Registers `Softphone::Headset::Event`, `Softphone::Headset::Handler*` and `qor::string` for queued signals.
void registerMetaTypes();
} // namespace Softphone::Headset

Q_DECLARE_METATYPE(Softphone::Headset::Event)
Q_DECLARE_METATYPE(Softphone::Headset::Handler*)
