/*
 * Drives a single redirect flow held in mFlow, from choosing a source to success, failure or
 * cancellation. The set, complete and cancel calls check their step and then replace the whole
 * flow through apply, which tells the observers what differs. Three callbacks from the attached
 * repository move the same flow on when calls disappear, change state or report a transfer result.
 * Calls are looked up afresh by their event at each step, so no call pointer is kept between
 * steps.
 */
#include "Call/Call_RedirectionManager.h"

#include "Call/Call_Handler.h"
#include "Call/Call_Observers.h"
#include "Call/Call_Repository.h"
#include "Softphone/Softphone_Tracking.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <utility>

namespace Call::Redirection
{
namespace
{
using Call::hidden::callAll;

// Logs at info level and returns nothing, which lets callers leave with "return refuse(...)". It
// also carries the plain notice that a flow is being cancelled.
void refuse(qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(text);
}

// An ignored call still counts as ringing in, so it can be forwarded after the user has dismissed
// it.
bool isRingingIn(State::Type state) noexcept
{
    return state == State::IncomingTrying || state == State::IncomingRinging || state == State::IncomingIgnored;
}

bool isTransfer(RedirectType type) noexcept
{
    return type == RedirectType::BlindTransfer || type == RedirectType::AttendedTransfer;
}

// The custom-data flag of a call that the manager has seen established.
constexpr qor::array_const_ref<char> establishedTag = "RedirectionEstablishedTag";
} // namespace

Manager::~Manager()
{
    // Detaching takes this object's callbacks out of the repository, which would otherwise go on
    // calling a destroyed manager.
    attach(nullptr);
}

// The earlier repository is dereferenced here to remove the observers, so it must still exist;
// detach with null before destroying it.
void Manager::attach(Repository* repository)
{
    if (mRepository) {
        mRepository->removeChangeObserver(this);
        mRepository->removeStateObserver(this);
        mRepository->removeTransferResultObserver(this);
    }
    mRepository = repository;
    // Assigned directly instead of through apply, so no observer is called for the dropped flow.
    mFlow = {};
    if (!mRepository)
        return;
    mRepository->addChangeObserver(this, qor::callback<void()>(this, &Manager::callsChanged));
    mRepository->addStateObserver(this, Repository::StateObserver(this, &Manager::callStateChanged));
    mRepository->addTransferResultObserver(this, Repository::TransferResultObserver(this, &Manager::transferResult));
}

void Manager::addSourceObserver(const void* owner, ParticipantObserver observer)
{
    // Erased first because emplace leaves an existing entry as it is, and the new observer would
    // be lost. The other two add methods do the same.
    mSourceObservers.erase(owner);
    mSourceObservers.emplace(owner, std::move(observer));
}

void Manager::addTargetObserver(const void* owner, ParticipantObserver observer)
{
    mTargetObservers.erase(owner);
    mTargetObservers.emplace(owner, std::move(observer));
}

void Manager::addStateObserver(const void* owner, StateObserver observer)
{
    mStateObservers.erase(owner);
    mStateObservers.emplace(owner, std::move(observer));
}

void Manager::removeObservers(const void* owner)
{
    mSourceObservers.erase(owner);
    mTargetObservers.erase(owner);
    mStateObservers.erase(owner);
}

// Gives null for a null event, without a repository, and for a call the repository no longer holds
// as live. A non-null result therefore also proves that mRepository is set, which perform and
// getCapabilities rely on.
Base* Manager::find(const CallEventPointer& event) const
{
    return event && mRepository ? mRepository->find(*event) : nullptr;
}

int32_t Manager::totalCalls() const
{
    int32_t count = 0;
    // The repository test sits in the loop condition, so a detached manager counts 0 calls.
    for (int32_t group = 0; mRepository && group < mRepository->groupCount(); ++group)
        count += mRepository->callCount(group);
    return count;
}

// Matches only while the flow has exactly this type. Null events are turned away first, because an
// unassigned source or target is null too and would compare equal.
bool Manager::isRole(RedirectType type, RedirectionParticipantType role, const CallEventPointer& event) const
{
    if (!event || mFlow.type == RedirectType::None || !(mFlow.type == type))
        return false;
    return (role == RedirectionParticipantType::Source ? mFlow.source : mFlow.target) == event;
}

bool Manager::isBlindTransferSource(const CallEventPointer& event) const
{
    return isRole(RedirectType::BlindTransfer, RedirectionParticipantType::Source, event);
}

bool Manager::isBlindTransferTarget(const CallEventPointer& event) const
{
    return isRole(RedirectType::BlindTransfer, RedirectionParticipantType::Target, event);
}

bool Manager::isForwardSource(const CallEventPointer& event) const
{
    return isRole(RedirectType::Forward, RedirectionParticipantType::Source, event);
}

bool Manager::isParticipant(const CallEventPointer& event) const
{
    // Without the null test a null event would match the empty target of a flow that has only its
    // source.
    return event && (mFlow.source == event || mFlow.target == event);
}

bool Manager::isAttendedTransferSource(const CallEventPointer& event) const
{
    return isRole(RedirectType::AttendedTransfer, RedirectionParticipantType::Source, event);
}

bool Manager::isAttendedTransferTarget(const CallEventPointer& event) const
{
    return isRole(RedirectType::AttendedTransfer, RedirectionParticipantType::Target, event);
}

// Every announced change of the flow goes through here. The differences are worked out before
// mFlow is overwritten, and a change of type is announced to all three observer groups even when
// the source or target stayed the same. Going from SourceAssigned to InProgress with a new target,
// for example, calls the state and target observers but not the source observers.
void Manager::apply(RedirectStateHolder next)
{
    const bool typeChanged = !(next.type == mFlow.type);
    const bool stateChanged = !(next.state == mFlow.state);
    const bool sourceChanged = next.source != mFlow.source;
    const bool targetChanged = next.target != mFlow.target;
    mFlow = std::move(next);
    // Copies: an observer may start the next step.
    const RedirectType type = mFlow.type;
    const CallEventPointer source = mFlow.source;
    const CallEventPointer target = mFlow.target;
    if (typeChanged || stateChanged)
        callAll(mStateObservers, type, mFlow.state);
    if (typeChanged || sourceChanged)
        callAll(mSourceObservers, type, source);
    if (typeChanged || targetChanged)
        callAll(mTargetObservers, type, target);
}

void Manager::setHeld(const CallEventPointer& event, bool held)
{
    if (!mRepository)
        return;
    // The application's handler takes precedence, and the repository is asked directly only where
    // there is none. That path dereferences the event, so callers pass one they have already
    // found.
    if (CallHandler* handler = mRepository->environment().callHandler())
        handler->setCallHeld(event, held);
    else if (held)
        mRepository->holdCall(*event);
    else
        mRepository->unholdCall(*event);
}

// Starts a flow, replacing one that is not in progress. A transfer needs an established source,
// while a forward needs one that is ringing in; a refused call leaves the current flow untouched.
void Manager::assignSource(RedirectType type, const CallEventPointer& event)
{
    if (!event || type == RedirectType::None)
        return;
    if (mFlow.state == RedirectState::InProgress)
        return refuse(qor::formatted("Redirect flow \"%{}\" is already in progress, ignoring new redirect source.",
                                     mFlow.type.name()));
    Base* call = find(event);
    if (!call)
        return refuse("Redirect source is not in repository, ignoring redirect source.");
    const State::Type state = call->state();
    if (isTransfer(type) ? state != State::Established : !isRingingIn(state))
        return refuse("Redirect source is not in valid state, ignoring redirect source.");
    // A call that is already held locally is not held a second time.
    if (isTransfer(type) && call->holdStates().local != HoldStates::held)
        setHeld(event, true);
    // This constructor leaves the target null, so a target from a replaced flow does not carry
    // over.
    apply(RedirectStateHolder(event, type));
}

void Manager::setBlindTransferSource(const CallEventPointer& event)
{
    assignSource(RedirectType::BlindTransfer, event);
}

void Manager::setForwardSource(const CallEventPointer& event)
{
    assignSource(RedirectType::Forward, event);
}

void Manager::setAttendedTransferSource(const CallEventPointer& event)
{
    assignSource(RedirectType::AttendedTransfer, event);
}

// Reached from the application and also from callStateChanged, which passes the consultation call
// once it is established.
void Manager::setAttendedTransferTarget(const CallEventPointer& event)
{
    if (!(mFlow.state == RedirectState::SourceAssigned) && !(mFlow.type == RedirectType::AttendedTransfer))
        return refuse(
            qor::formatted("Redirect flow \"%{}\" is in state \"%{}\", ignoring new attended transfer target.",
                           mFlow.type.name(), mFlow.state.name()));
    const Base* call = find(event);
    if (!call)
        return refuse("Redirect target is not in repository, ignoring redirect source.");
    if (call->state() != State::Established)
        return refuse("Redirect target is not in valid state, ignoring redirect target.");
    // Source and type are carried over from the flow; only the target and the state are new.
    apply(RedirectStateHolder(mFlow.source, event, mFlow.type, RedirectState::TargetAssigned));
}

// Serves the two flows that go straight from source to completion. The type must match the running
// flow: completeForward during a blind transfer is refused and the transfer stays as it was.
void Manager::complete(RedirectType type, const CallEventPointer& target)
{
    if (!(mFlow.type == type))
        return refuse(qor::formatted(
            "Redirect flow \"%{}\" is not currently active, ignoring redirect completion attempt.", type.name()));
    if (!(mFlow.state == RedirectState::SourceAssigned))
        return refuse(qor::formatted("Redirect flow \"%{}\" is in state \"%{}\", ignoring redirect completion attempt.",
                                     type.name(), mFlow.state.name()));
    perform(type, mFlow.source, target);
}

void Manager::completeBlindTransfer(const CallEventPointer& target)
{
    complete(RedirectType::BlindTransfer, target);
}

void Manager::completeForward(const CallEventPointer& target)
{
    complete(RedirectType::Forward, target);
}

void Manager::completeAttendedTransfer()
{
    if (!(mFlow.state == RedirectState::TargetAssigned))
        return refuse(
            qor::formatted("Redirect flow \"%{}\" is in state \"%{}\", ignoring attended transfer completion attempt.",
                           mFlow.type.name(), mFlow.state.name()));
    // An attended transfer completes from TargetAssigned, one step later than the other two kinds,
    // and uses the target already stored in the flow.
    perform(RedirectType::AttendedTransfer, mFlow.source, mFlow.target);
}

void Manager::attendedTransfer(const CallEventPointer& source, const CallEventPointer& target)
{
    perform(RedirectType::AttendedTransfer, source, target);
}

// Issues the actual request and moves the flow to InProgress. Missing or identical parties are
// refused before anything reaches a call.
void Manager::perform(RedirectType type, const CallEventPointer& source, const CallEventPointer& target)
{
    if (!source)
        return refuse(
            qor::formatted("Redirect flow \"%{}\" has no source, ignoring redirect completion attempt.", type.name()));
    if (!target)
        return refuse(
            qor::formatted("Redirect flow \"%{}\" has no target, ignoring redirect completion attempt.", type.name()));
    if (source == target)
        return refuse("Redirect cannot have identical source and target, ignoring redirect completion attempt.");
    // The type has to be that of the flow, except that an attended transfer may also start with no
    // flow, or over one of another type that is not in progress. That exception is what lets
    // attendedTransfer work without assigning first.
    if (!(mFlow.type == type) &&
        !(type == RedirectType::AttendedTransfer && !(mFlow.state == RedirectState::InProgress)))
        return refuse("Immediate redirect not applicable, nothing to do here.");
    Base* call = find(source);
    if (!call) {
        refuse(qor::formatted("%{} source is null, cancelling redirect.", mFlow.type.name()));
        // Nothing is resumed, as the source call no longer exists. With no flow running the type
        // is None and cancel returns without a change.
        return cancel(mFlow.type, false);
    }
    switch (type.value()) {
    case RedirectType::Forward:
        call->forwardIncoming(target);
        break;
    case RedirectType::BlindTransfer:
        call->transferTo(target);
        break;
    case RedirectType::AttendedTransfer:
        // Only this request reports at once whether it was accepted. If it was not, the flow is
        // cancelled and never becomes InProgress.
        if (!mRepository->transferAttended(source, target))
            return cancel(mFlow.type, false);
        break;
    default:
        return refuse("Desired redirect flow is \"None\", nothing to do here.");
    }
    // Source and target are written again because attendedTransfer may have passed calls that the
    // flow did not hold yet.
    apply(RedirectStateHolder(source, target, type, RedirectState::InProgress));
}

void Manager::cancel()
{
    cancel(mFlow.type, true);
}

// With resume set, a held transfer source is taken off hold; the repository callbacks pass false
// because a party has gone or another call has taken over. A flow in progress cannot be cancelled
// and has to wait for its result.
void Manager::cancel(RedirectType type, bool resume)
{
    if (mFlow.state == RedirectState::InProgress)
        return refuse(qor::formatted("Can't cancel redirect flow \"%{}\", it is currently in progress.", type.name()));
    if (!(mFlow.type == type))
        return refuse(qor::formatted("Redirect flow \"%{}\" is not currently active, ignoring redirect cancellation.",
                                     type.name()));
    if (type == RedirectType::None)
        return;
    refuse(qor::formatted("Cancelling redirect flow \"%{}\".", type.name()));
    // Applies only before a target is assigned, and only if the source is still there and still
    // held locally.
    if (resume && isTransfer(type) && mFlow.state == RedirectState::SourceAssigned)
        if (const Base* call = find(mFlow.source); call && call->holdStates().local == HoldStates::held)
            setHeld(mFlow.source, false);
    // The parties stay in the flow after cancellation, so observers can still read them until
    // callsChanged clears the flow.
    apply(RedirectStateHolder(mFlow.source, mFlow.target, mFlow.type, RedirectState::Cancelled));
}

// Ends the flow but keeps its type and parties. Transfers additionally leave a tracking entry at
// debug level; forwards return before it.
void Manager::finish(bool succeeded)
{
    apply(RedirectStateHolder(mFlow.source, mFlow.target, mFlow.type,
                              succeeded ? RedirectState::Succeeded : RedirectState::Failed));
    if (!isTransfer(mFlow.type))
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(
            QOR_LOCATION, {}, Softphone::Tracking::Incident::code(Softphone::Tracking::Incident::Event));
        log.entry)
        log.attribute("event", "redirect")
            .attribute("redirect", mFlow.type.name())
            .attribute("redirectState", mFlow.state.name());
}

// An unknown call, or one neither ringing in nor established, gets the default answer that allows
// nothing.
RedirectCapabilities Manager::getCapabilities(const CallEventPointer& event) const
{
    RedirectCapabilities out;
    const Base* call = find(event);
    if (!call)
        return out;
    if (isRingingIn(call->state())) {
        out.canForward = true;
        return out;
    }
    if (call->state() != State::Established)
        return out;
    // A blind transfer needs the call to be alone in its group, so a member of a two-party
    // conference answers false. An index of -1 counts 0 calls and also gives false.
    out.canBlindTransfer = mRepository->groupCallCountAt(mRepository->groupIndexOf(*event)) == 1;
    int32_t established = 0;
    for (int32_t group = 0; group < mRepository->groupCount(); ++group)
        for (int32_t index = 0; index < mRepository->callCount(group); ++index) {
            const Base* other = mRepository->callAt(group, index);
            if (!other)
                continue;
            if (other != call)
                out.candidates.push_back(other->event());
            if (other->state() == State::Established)
                ++established;
        }
    // The count includes the asked call itself: 1 means there is no other established call and one
    // must be placed first, 2 means exactly one possible partner, and 3 or more leaves the choice
    // to the user.
    if (established == 1) {
        out.attendedTransfer = AttendedTransferCapability::NewCall;
        out.candidates.clear();
    } else {
        out.attendedTransfer =
            established == 2 ? AttendedTransferCapability::Direct : AttendedTransferCapability::PickAnotherCall;
    }
    return out;
}

// Reacts to calls leaving the repository, according to how far the flow has come: a flow in
// preparation is cancelled, one in progress fails, and a finished one is cleared.
void Manager::callsChanged()
{
    if (mFlow.type == RedirectType::None)
        return;
    const bool sourceGone = isGone(mFlow.source);
    // A null target also counts as gone. That is why the target is looked at only for attended
    // transfers, whose target is a live call; a forward or blind transfer may name a party that
    // has no call here.
    const bool targetGone = isGone(mFlow.target);
    const bool attended = mFlow.type == RedirectType::AttendedTransfer;
    switch (mFlow.state.value()) {
    case RedirectState::SourceAssigned:
        if (sourceGone)
            cancel(mFlow.type, false);
        break;
    case RedirectState::TargetAssigned:
        if (sourceGone || (attended && targetGone))
            cancel(mFlow.type, false);
        break;
    case RedirectState::InProgress:
        if (sourceGone || (attended && targetGone))
            finish(false);
        break;
    case RedirectState::Succeeded:
    case RedirectState::Failed:
    case RedirectState::Cancelled:
        // The finished flow remains readable until both parties have left, then returns to None
        // and Inactive with the observers told. A cancelled flow that never had a target is
        // cleared as soon as its source goes.
        if (sourceGone && targetGone)
            apply({});
        break;
    default:
        break;
    }
}

// Handles a call that ended and a call that has just become established; other states only update
// the tag at the end.
void Manager::callStateChanged(const CallEventPointer& event, State::Type state)
{
    if (!event)
        return;
    const bool finalState = State::isTerminal(state);
    const bool participant = isParticipant(event);
    if (finalState) {
        // The forwarded state is the one success. A source that ends in another way, such as
        // missed or rejected, makes the forward fail.
        if (mFlow.type == RedirectType::Forward && mFlow.source == event)
            finish(state == State::IncomingForwarded);
        else if (isTransfer(mFlow.type) && participant &&
                 (mFlow.state == RedirectState::SourceAssigned || mFlow.state == RedirectState::TargetAssigned))
            cancel(mFlow.type, false);
    } else if (state == State::Established && !event->properties.get(establishedTag).get_bool() &&
               !(mFlow.type == RedirectType::None)) {
        const bool attended = mFlow.type == RedirectType::AttendedTransfer;
        const bool incoming = event->direction == Softphone::EventHistory::Direction::incoming;
        // A newly established call disturbs a prepared flow and cancels it. The exception is an
        // attended transfer waiting for its target: an outgoing call that brings the total to 2 is
        // taken as the consultation call and becomes the target. With 3 calls nothing is assigned
        // and the target has to be set explicitly.
        if (mFlow.state == RedirectState::TargetAssigned ||
            (mFlow.state == RedirectState::SourceAssigned && (!attended || incoming)))
            cancel(mFlow.type, false);
        else if (attended && mFlow.state == RedirectState::SourceAssigned &&
                 event->direction == Softphone::EventHistory::Direction::outgoing && totalCalls() == 2)
            setAttendedTransferTarget(event);
    }
    // Written last, since the test above needs the previous value to tell a new establishment from
    // a repeated report. Leaving the established state clears the tag, so a later return counts as
    // new.
    event->properties[establishedTag].as_bool() = state == State::Established;
}

void Manager::transferResult(const CallEventPointer& event, bool succeeded)
{
    // The result may name either party of the transfer; results for unrelated calls are logged and
    // leave the flow alone.
    if (isTransfer(mFlow.type) && event && (mFlow.source == event || mFlow.target == event))
        finish(succeeded);
    else
        refuse("Ignoring transfer result for call that is not a tracked source nor a target of transfer");
}
} // namespace Call::Redirection
