// The agent's part for the account's balance: checking and reporting.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_string.h"

#include <utility>

namespace Registrator
{
class AgentBase;

class AgentWithBalance
{
public:
    explicit AgentWithBalance(AgentBase& agent);
    AgentWithBalance(const AgentWithBalance&) = delete;
    AgentWithBalance& operator=(const AgentWithBalance&) = delete;
    virtual ~AgentWithBalance();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}
    // Asks for a new balance now.
    virtual void refreshBalance() {}

    // Called with the account id whenever the balance changes; the agents collection sets it.
    using Listener = qor::callback<void(const qor::string& accountId)>;
    void setListener(Listener next) { mListener = std::move(next); }
    const Listener& listener() const noexcept { return mListener; }

protected:
    AgentBase& mAgent;
    Listener mListener;
};
} // namespace Registrator
