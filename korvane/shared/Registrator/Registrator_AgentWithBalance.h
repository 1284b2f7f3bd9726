// The agent's part for the account's balance: the checker picked for the account, its periodic refresh, the
// balance the registrar reports in its answers, and the listener told of every change.
#pragma once

#include "Balance/Balance_Checker.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

#include <cstdint>
#include <utility>

namespace Registrator
{
struct Account;
class AgentBase;

// The agent's part for the account's balance: the checker picked for the account and its refresh. Runs on the engine's
// loop thread; a part of its agent.
class AgentWithBalance
{
public:
    // Registers for the agent's account changes.
    explicit AgentWithBalance(AgentBase& agent);
    AgentWithBalance(const AgentWithBalance&) = delete;
    AgentWithBalance& operator=(const AgentWithBalance&) = delete;
    virtual ~AgentWithBalance();

    // Run by the agent's refresh: after an account change of the balance request, a new checker, the timer
    // armed again and a check at once.
    virtual void refreshFeature() { updateChecker(); }
    // A check now, when the account has a checker; with `reschedule` the periodic timer starts over.
    virtual void refreshBalance(bool reschedule);
    virtual const Balance::Record& getBalance() const { return mBalance; }

    // The value of a "PortaBilling" header of a registrar's answer: "available-funds" and "currency" become
    // the balance, reported when its text changed. Ignored while the account has a checker of its own.
    void takeBalanceHeader(qor::array_const_ref<char> value);
    // Once a header gave a balance, a refresh asks the registrar again instead of a checker.
    bool balanceFromHeader() const noexcept { return mBalanceFromHeader; }

    // Called with the account id whenever the balance changes; the agents collection sets it.
    using Listener = qor::callback<void(const qor::string& accountId)>;
    void setListener(Listener next) { mListener = std::move(next); }
    const Listener& listener() const noexcept { return mListener; }

    const Balance::Checker* checker() const noexcept { return mChecker.get(); }
    // The pending refresh message, 0 when none.
    uint32_t refreshTimer() const noexcept { return mRefreshTimer; }

    // What a header value says; false, with nothing read, without both an amount and a currency. The text is
    // the currency, a space and the amount cut after two decimals.
    static bool readBalanceHeader(qor::array_const_ref<char> value, Balance::Record& out);

protected:
    void updateChecker();
    void scheduleRefresh();
    void onBalance(const qor::string& accountId, const Balance::Record& record);

    AgentBase& mAgent;
    Balance::Record mBalance;
    uint32_t mRefreshTimer = 0;
    Listener mListener;
    qor::auto_ptr<Balance::Checker> mChecker;
    bool mCheckerStale = true;
    bool mBalanceFromHeader = false;

private:
    void accountChanged(const Account* previous, const Account& next, bool unchanged);
    void cancelRefreshTimer() noexcept;
};
} // namespace Registrator
