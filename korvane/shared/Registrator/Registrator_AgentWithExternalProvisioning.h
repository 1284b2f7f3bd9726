// The agent's part for refreshing the account from its external provisioning source.
#pragma once

namespace Registrator
{
class AgentBase;

class AgentWithExternalProvisioning
{
public:
    explicit AgentWithExternalProvisioning(AgentBase& agent);
    AgentWithExternalProvisioning(const AgentWithExternalProvisioning&) = delete;
    AgentWithExternalProvisioning& operator=(const AgentWithExternalProvisioning&) = delete;
    virtual ~AgentWithExternalProvisioning();

    // Run by the agent's periodic check.
    virtual void periodicProvisioningCheck() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
