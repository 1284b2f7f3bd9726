#include "Call/Call_DtmfProgram.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Siphone.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"

#include <cstddef>

namespace Call
{
namespace Transition
{
namespace
{
using Type = State::Type;

constexpr Row rows[] = {
    {From::outgoing, State::Busy, Cause::any, 8},
    {From::outgoing, State::Established, Cause::any, 16},
    {From::outgoing, State::Error, Cause::any, 128},
    {From::outgoing, State::Unauthorized, Cause::any, 128},
    {From::outgoing, State::Terminated, Cause::locallyEnded, 64},
    {From::outgoing, State::Terminated, Cause::remotelyEnded, 32},
    {From::outgoing, State::Unknown, Cause::any, 0},
    {From::incoming, State::IncomingIgnored, Cause::any, 0},
    {From::incoming, State::IncomingRejected, Cause::any, 4},
    {From::incoming, State::IncomingMissed, Cause::any, 2},
    {From::incoming, State::Established, Cause::any, 1},
    {From::incoming, State::Error, Cause::any, 2},
    {From::incoming, State::Terminated, Cause::locallyEnded, 4},
    {From::incoming, State::Terminated, Cause::remotelyEnded, 2},
    {From::incoming, State::IncomingForwarded, Cause::any, 256},
    {From::incoming, State::IncomingAnsweredElsewhere, Cause::any, 1024},
    {From::incoming, State::Unknown, Cause::any, 2},
};

bool fromOf(Type state, From& out) noexcept
{
    switch (state) {
    case State::Trying:
    case State::Ringing:
        out = From::outgoing;
        return true;
    case State::IncomingAnswered:
    case State::IncomingTrying:
    case State::IncomingRinging:
    case State::IncomingIgnored:
        out = From::incoming;
        return true;
    default:
        return false;
    }
}

bool causeMatches(Cause cause, bool locallyEnded) noexcept
{
    return cause == Cause::any || (cause == Cause::locallyEnded) == locallyEnded;
}
} // namespace

qor::array_const_ref<Row> table() noexcept
{
    return qor::array_const_ref<Row>(rows, int32_t(std::size(rows)));
}

int32_t resultOf(Type from, Type to, bool locallyEnded) noexcept
{
    From group;
    if (from == to || !fromOf(from, group))
        return 0;
    for (const Row& row : rows)
        if (row.from == group && row.to == to && causeMatches(row.cause, locallyEnded))
            return row.result;
    for (const Row& row : rows)
        if (row.from == group && row.to == State::Unknown)
            return row.result;
    return 0;
}
} // namespace Transition

template <typename Protocol>
void Siphone<Protocol>::notifyStateChanged(qor::location where)
{
    const State::Type newState = state();
    updateCallEventForStateTransition(mLastState, newState, where);
    mLastState = newState;
    if (newState == State::Established) {
        mWasEstablished = true;
        startPostDialProgram();
    }
    storeEvent();
    Base::notifyStateChanged(where);
    if (autoAnswerDeadline() != 0 && qor::time::unix_seconds_now() >= autoAnswerDeadline() &&
        newState != State::IncomingAnswered && newState != State::IncomingTrying && newState != State::IncomingRinging)
        cancelAutoAnswer();
    connectProtocolCallbacks();
}

template <typename Protocol>
void Siphone<Protocol>::updateCallEventForStateTransition(State::Type from, State::Type to, qor::location where)
{
    Logging::log(qor::formatted("updateCallEventForStateTransition: %{} -> %{} (%{}:%{})\n", State::name(from),
                                State::name(to), qor::array_const_ref<char>(where.file, where.length),
                                int64_t(where.line)));
    if (!mEvent)
        return;
    const double now = qor::time::absolute_time::now();
    mEvent->setCallDurationUntil(now);
    const int32_t result = Transition::resultOf(from, to, locallyEnded());
    if (result == 0)
        return;
    if (to == State::Established && !mEvent->remoteUsers.empty()) {
        mEvent->remoteUsers[0].timeDelivered = now;
        mEvent->remoteUsers[0].markModified();
        mEvent->markModified();
    }
    if (to == State::IncomingRejected) {
        mEvent->attributes.setText("rejectedByUser", endedByUser() || mRejectByUser ? "1" : "0");
        mEvent->markModified();
    }
    // Last: a call answered elsewhere may leave the history here.
    processCallResult(result, to == State::Error && mCall ? Phone::finalResponseCode(*mCall) : qor::string());
}

template <typename Protocol>
void Siphone<Protocol>::storeEvent()
{
    // An event the processor took out of the history is not written again.
    if (mStorage && mEvent)
        mStorage->saveEvent(*mEvent);
}

template <typename Protocol>
void Siphone<Protocol>::startPostDialProgram()
{
    if (!mCall || !mEvent || !repository() || !repository()->find(*mEvent))
        return;
    const Rtp::Session::HoldStates hold = mCall->holdState();
    if (hold.ours != Rtp::HoldState::Active || hold.remote != Rtp::HoldState::Active)
        return;
    if (Group::Base::DtmfProgram* program = repository()->groupDtmfProgramOf(*mEvent); program && !program->started())
        program->step();
}

#define CALL_SIPHONE_STATE_INSTANCES(Protocol)                                                                         \
    template void Siphone<Protocol>::notifyStateChanged(qor::location);                                                \
    template void Siphone<Protocol>::updateCallEventForStateTransition(State::Type, State::Type, qor::location);       \
    template void Siphone<Protocol>::storeEvent();                                                                     \
    template void Siphone<Protocol>::startPostDialProgram();

CALL_SIPHONE_STATE_INSTANCES(::Siphone::Sip)
CALL_SIPHONE_STATE_INSTANCES(::Siphone::Xmpp)
} // namespace Call
