/*
 * Keeps an account's balance current through a checker picked for that account. An account change
 * only marks the checker stale; the next refreshFeature() replaces it, starts the timer and checks
 * at once. The timer is a chain of one-shot messages, each arming the next, and results arrive in
 * onBalance(), which tells the listener only of changes.
 */
#include "Registrator/Registrator_AgentWithBalance.h"

#include "Account/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <algorithm>
#include <limits>

namespace Registrator
{
AgentWithBalance::AgentWithBalance(AgentBase& agent) : mAgent(agent)
{
    mAgent.setAccountChangedListener(this, AgentBase::AccountChangedListener(this, &AgentWithBalance::accountChanged));
}

AgentWithBalance::~AgentWithBalance()
{
    // Whatever could call back into this object goes first: the timer, queued messages, the
    // account listener, then the checker with its completion.
    cancelRefreshTimer();
    qor::message_loop::cancel_all_for(this);
    mAgent.removeAccountChangedListener(this);
    mChecker.reset();
}

void AgentWithBalance::accountChanged(const Account* previous, const Account& next, bool)
{
    if (previous && previous->genericBalanceCheck == next.genericBalanceCheck)
        return;
    mCheckerStale = true;
}

void AgentWithBalance::updateChecker()
{
    if (!mCheckerStale)
        return;
    mChecker.reset();
    mChecker = Balance::checkerFactories().create(mAgent.getContext(), mAgent.getAccount());
    scheduleRefresh();
    refreshBalance(true);
    mCheckerStale = false;
}

void AgentWithBalance::scheduleRefresh()
{
    cancelRefreshTimer();
    // Without a positive interval there is no periodic check: a zero delay would check on every turn of the loop.
    const int64_t seconds = mAgent.getAccount().balanceCheckIntervalInSeconds;
    if (seconds <= 0)
        return;
    // Multiplied in 64 bits, then capped: 3,000,000 s would be 3,000,000,000 ms, more than int32_t
    // holds, so the delay becomes 2,147,483,647 ms.
    const int32_t delay = int32_t(std::min<int64_t>(seconds * 1000, std::numeric_limits<int32_t>::max()));
    mRefreshTimer = qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                      // The message is spent once it runs, so its id is
                                                                      // cleared first; otherwise scheduleRefresh() would
                                                                      // cancel an id no longer pending.
                                                                      mRefreshTimer = 0;
                                                                      refreshBalance(true);
                                                                  })),
                                            delay, qor::message::dispatcher::once, this, nullptr);
}

void AgentWithBalance::cancelRefreshTimer() noexcept
{
    if (mRefreshTimer != 0)
        qor::message_loop::cancel(mRefreshTimer);
    mRefreshTimer = 0;
}

void AgentWithBalance::refreshBalance(bool reschedule)
{
    if (mChecker)
        mChecker->check(Balance::Checker::Completion(this, &AgentWithBalance::onBalance));
    if (reschedule)
        scheduleRefresh();
}

void AgentWithBalance::onBalance(const qor::string& accountId, const Balance::Record& record)
{
    if (record.sameValue(mBalance))
        return;
    mBalance = record;
    AgentBase::raise(mListener, accountId);
}
} // namespace Registrator
