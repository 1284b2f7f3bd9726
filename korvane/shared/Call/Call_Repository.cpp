#include "Call/Call_Repository.h"

namespace Call
{
bool State::isTerminal(Type state) noexcept
{
    switch (state) {
    case Busy:
    case IncomingRejected:
    case IncomingMissed:
    case Error:
    case Unauthorized:
    case Terminated:
    case IncomingForwarded:
    case IncomingAnsweredElsewhere:
    case RedirectedToAlternativeService:
        return true;
    default:
        return false;
    }
}

Base::~Base() = default;

const Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>& Base::event() const noexcept
{
    static const Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> none;
    return none;
}

void Base::hangup(qor::array_const_ref<char>) {}

CallWithRateCheck::~CallWithRateCheck() = default;

Repository::~Repository() = default;

bool Repository::hasUnfinishedCall(qor::array_const_ref<char> accountId) const
{
    for (int32_t group = 0; group < groupCount(); ++group)
        for (int32_t i = 0; i < callCount(group); ++i) {
            const Base* call = callAt(group, i);
            if (call && hasLiveCall(*call) && call->accountId() == accountId)
                return true;
        }
    return false;
}

int32_t Repository::groupIndexOf(const Base& call) const
{
    for (int32_t group = 0; group < groupCount(); ++group)
        for (int32_t i = 0; i < callCount(group); ++i)
            if (callAt(group, i) == &call)
                return group;
    return -1;
}
} // namespace Call
