// The agent's part for smart contacts: checking and downloading them for the account.
#pragma once

namespace Registrator
{
class AgentBase;

class AgentWithSmartContacts
{
public:
    explicit AgentWithSmartContacts(AgentBase& agent);
    AgentWithSmartContacts(const AgentWithSmartContacts&) = delete;
    AgentWithSmartContacts& operator=(const AgentWithSmartContacts&) = delete;
    virtual ~AgentWithSmartContacts();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}
    // Fetches the smart contacts again, whatever their age.
    virtual void forceUpdate() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
