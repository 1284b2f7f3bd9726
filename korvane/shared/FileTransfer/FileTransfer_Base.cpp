/*
 * Turns a transfer's changes of state into result codes on its history event, and holds the
 * notifications that report state and progress. A derived transfer passes the old and new state to
 * updateFileTransferEventForStateTransition, which logs them, looks up the code and sets it on the
 * event. The lookup depends on the side the transfer was on before the change: an outgoing offer,
 * an incoming offer or an established session. Saving the event and posting a notification are
 * separate calls.
 */
#include "FileTransfer/FileTransfer_Base.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"

#include <cstddef>
#include <utility>

namespace FileTransfer
{
namespace
{
// Indexed by the numeric value of State, so the order must follow the enum and a new state needs
// its name at the same position.
constexpr const char* names[] = {
    "Unknown", "Trying",         "Ringing",           "Established",       "Aborting",         "Terminated",
    "Busy",    "IncomingTrying", "IncomingRinging",   "IncomingIgnored",   "IncomingRejected", "IncomingMissed",
    "Error",   "Unauthorized",   "IncomingForwarded", "AnsweredElsewhere",
};

bool isOutgoingOffer(State state) noexcept
{
    return state == State::Trying || state == State::Ringing;
}

// IncomingTrying counts as an offer although it was accepted, so a transfer that ends during
// set-up still gets an incoming result.
bool isIncomingOffer(State state) noexcept
{
    return state == State::IncomingTrying || state == State::IncomingRinging || state == State::IncomingIgnored;
}

// What an offer still waiting on the sender's side becomes.
int32_t outgoingResult(State to, bool rejected) noexcept
{
    switch (to) {
    case State::Established:
        return 1;
    case State::Terminated:
        return rejected ? 64 : 32;
    case State::Busy:
        return 8;
    case State::Error:
    case State::Unauthorized:
        return 128;
    // Progress without an outcome, such as Trying to Ringing, writes nothing.
    default:
        return 0;
    }
}

// What an offer still waiting on our side becomes.
int32_t incomingResult(State to, bool rejected) noexcept
{
    switch (to) {
    case State::Established:
        return 1;
    case State::Terminated:
        return rejected ? 4 : 2;
    case State::IncomingTrying:
    case State::IncomingIgnored:
        return 0;
    case State::IncomingRejected:
        return 4;
    case State::IncomingMissed:
        return 2;
    case State::IncomingForwarded:
        return 256;
    case State::AnsweredElsewhere:
        return 2048;
    // Unlike on the outgoing side, the remaining states do give a result: Error yields 2 here, the
    // same as IncomingMissed, where an outgoing offer gets 128.
    default:
        return 2;
    }
}
} // namespace

qor::string toString(State state)
{
    const auto value = static_cast<int32_t>(state);
    // Both ends are checked because a State can carry a value without a name: 15 gives
    // "AnsweredElsewhere", 16 gives "!!BOGUS!! (16)".
    if (value >= 0 && size_t(value) < std::size(names))
        return qor::string(qor::array_const_ref<char>(names[value]));
    return qor::formatted("!!BOGUS!! (%{})", value);
}

int32_t resultOfTransition(State from, State to, bool rejected) noexcept
{
    // Has to come first: IncomingRinging to itself would otherwise fall into the default of
    // incomingResult and give 2.
    if (from == to)
        return 0;
    if (isOutgoingOffer(from))
        return outgoingResult(to, rejected);
    // Aborting belongs to no group below, so leaving it gives 0 and the earlier code stands:
    // Established to Aborting writes 1024, and Aborting to Terminated then changes nothing.
    if (from == State::Established) {
        if (to == State::Aborting)
            return rejected ? 512 : 1024;
        return to == State::Terminated ? 16 : 0;
    }
    return isIncomingOffer(from) ? incomingResult(to, rejected) : 0;
}

Base::Base(qor::string identifier, EventPointer event, Softphone::EventHistory::Storage* storage)
    : mIdentifier(std::move(identifier)), mEvent(std::move(event)), mStorage(storage)
{
}

Base::~Base()
{
    // A message left in the loop would call into a destroyed object. The two notifiers are
    // cancelled separately, as their messages come from whoever armed them.
    qor::message_loop::cancel_all_for(this);
    mStateNotification.cancel();
    mProgressNotification.cancel();
}

void Base::saveEvent()
{
    // Does nothing without a storage or an event, and a failed save is not reported to the caller.
    if (mStorage && mEvent)
        mStorage->saveEvent(*mEvent);
}

void Base::armStateNotification(qor::auto_ptr<qor::message> notification) noexcept
{
    mStateNotification.set(std::move(notification));
}

void Base::armProgressNotification(qor::auto_ptr<qor::message> notification) noexcept
{
    mProgressNotification.set(std::move(notification));
}

void Base::postStateNotification()
{
    mStateNotification.notify();
}

void Base::postProgressNotification()
{
    mProgressNotification.notify();
}

void Base::updateFileTransferEventForStateTransition(State from, State to, bool rejected)
{
    Logging::log(
        qor::formatted("updateFileTransferEventForStateTransition: %{} -> %{}\n", toString(from), toString(to)));
    const int32_t result = resultOfTransition(from, to, rejected);
    if (result == 0 || !mEvent)
        return;
    // Only an incoming offer gets this far with AnsweredElsewhere; from Established or an outgoing
    // offer the result is 0 and the function has already returned.
    if (to == State::AnsweredElsewhere) {
        // Taken on another device: the offer leaves this history, and an event never written never is.
        if (mEvent->eventId() == 0)
            mEvent->markRemoved(false);
        else if (mStorage)
            mStorage->deleteEvents({mEvent->eventId()});
    }
    // Also reached after the removal above, so the event object is then given 2048.
    mEvent->setFileTransferResult(result);
}
} // namespace FileTransfer
