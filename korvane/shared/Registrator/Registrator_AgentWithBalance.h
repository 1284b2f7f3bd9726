// The agent's part for the account's balance: checking and reporting.
#pragma once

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

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
