// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "core/qor_incident.h"

#include "Headsets/HeadsetHandler.h"

#include "Headsets/HeadsetManager.h"
#include "Utils/CallUtils.h"

#include <utility>

namespace Softphone::Headset
{
namespace
{
// Without the SDK, its call interface or a call, the default hold states stand in, so callers need
// no check of their own.
Call::HoldStates holdStatesOf(const CallPointer& call)
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && call ? root->calls->holdState(call) : Call::HoldStates();
}
} // namespace

const char* callStateName(CallState state) noexcept
{
    switch (state) {
    case CallState::NoCall:
        return "NoCall";
    case CallState::RingingCall:
        return "RingingCall";
    case CallState::ActiveCall:
        return "ActiveCall";
    case CallState::InactiveCall:
        return "InactiveCall";
    case CallState::IncomingRinging:
        return "IncomingRinging";
    }
    // Reached by a number cast to `CallState` that matches no enumerator.
    return "Unknown";
}

CallState headsetState(Call::State::Type state, const Call::HoldStates& holdStates) noexcept
{
    switch (state) {
    case Call::State::Trying:
    case Call::State::Ringing:
        return CallState::RingingCall;
    case Call::State::IncomingAnswered:
    case Call::State::IncomingTrying:
    case Call::State::IncomingRinging:
    case Call::State::IncomingIgnored:
        return CallState::IncomingRinging;
    case Call::State::Established:
        // Hold by either side shows as inactive here, while `resolveTalkEvent` looks at the local
        // side alone: a talk press on a call that just the far end holds hangs it up.
        return holdStates.local == Call::HoldStates::held || holdStates.remote == Call::HoldStates::held
                   ? CallState::InactiveCall
                   : CallState::ActiveCall;
    default:
        return CallState::NoCall;
    }
}

CallState headsetStateOf(const CallPointer& call)
{
    // The test comes before both lookups, so an empty reference never reaches `callState`.
    return call ? headsetState(CallUtils::callState(call), holdStatesOf(call)) : CallState::NoCall;
}

Handler::~Handler() = default;

// The manager passes a call it has found to be present; `handleHeadsetEvent` then acts on the
// returned event in place of `Talk`.
Event Handler::resolveTalkEvent(CallPointer call) const
{
    const Call::State::Type state = CallUtils::callState(call);
    Event event = Event::None;
    if (state == Call::State::Ringing)
        event = Event::HangUp;
    else if (state == Call::State::IncomingRinging)
        event = Event::Answer;
    else if (state == Call::State::Established)
        event = holdStatesOf(call).local == Call::HoldStates::held ? Event::Resume : Event::HangUp;
    else if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("Handler::resolveTalkEvent call is in unhandled state to resolve Talk headset event")
            .attribute("Call state", Call::State::name(state));
    call = {};
    return event;
}

// The signal is the manager's own, connected to itself as queued, so the work happens later on the
// manager's thread. The handler travels as a bare pointer, which `onHeadsetEvent` looks up again
// before use.
void Handler::triggerEvent(Event event)
{
    Manager* manager = Manager::instance();
    if (manager && isActive())
        emit manager->eventTriggered(event, this);
}

void Handler::triggerEventForCall(Event event, int32_t headsetCallId)
{
    Manager* manager = Manager::instance();
    if (manager && isActive())
        emit manager->headsetEventForCall(event, headsetCallId, this);
}

// The manager files its calls under the event ID, so two references to one event give the same
// headset call ID.
int32_t Handler::headsetCallId(const CallPointer& call) const
{
    Manager* manager = Manager::instance();
    return manager && call ? manager->headsetCallIdOf(int32_t(call->eventId())) : 0;
}

// A handler that never sets its kind stays `Unrecognised`, and is active while the input or the
// output device is `Unrecognised` too.
bool Handler::isActive() const noexcept
{
    const Manager* manager = Manager::instance();
    return manager && manager->isCurrentVendorKind(vendorKind());
}

// Qt must copy the arguments of a queued signal and can do so only for registered types, so this
// has to run before such signals are emitted.
void registerMetaTypes()
{
    qRegisterMetaType<Event>("Softphone::Headset::Event");
    qRegisterMetaType<Handler*>("Softphone::Headset::Handler*");
    qRegisterMetaType<qor::string>("qor::string");
}
} // namespace Softphone::Headset
