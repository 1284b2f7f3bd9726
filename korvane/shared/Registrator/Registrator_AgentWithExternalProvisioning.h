// The agent's part for refreshing the account from its external provisioning source.
#pragma once

#include <cstdint>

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

    // The runs that got an answer; an agent that replaces another of the same account carries them over.
    int32_t successCount() const noexcept { return mSuccessCount; }
    void setSuccessCount(int32_t count) noexcept { mSuccessCount = count; }

protected:
    AgentBase& mAgent;
    int32_t mSuccessCount = 0;
};
} // namespace Registrator
