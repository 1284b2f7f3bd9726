// The agent's part for the register and unregister decision, the pre-registration actions and the reconnect delays.
#pragma once

#include <cstdint>

namespace Registrator
{
class AgentBase;

class AgentWithRegistration
{
public:
    explicit AgentWithRegistration(AgentBase& agent);
    AgentWithRegistration(const AgentWithRegistration&) = delete;
    AgentWithRegistration& operator=(const AgentWithRegistration&) = delete;
    virtual ~AgentWithRegistration();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}
    // Unregisters the account now; true while an unregistration is under way and will report later.
    bool unregister() { return doUnregister(); }
    // The last registration decision; false until the first one.
    bool shouldRegister() const noexcept { return mShouldRegister; }
    // The application's state at that decision: 0 none yet, 1 foreground, 2 background.
    int32_t lastAppState() const noexcept { return mLastAppState; }

    // What the agent class answers: the expiry the registrar granted, and the protocol's own steps.
    virtual int32_t getActualExpires() const { return 0; }
    virtual bool doUnregister() { return false; }
    virtual void doRegister() {}

protected:
    AgentBase& mAgent;
    bool mShouldRegister = false;
    int32_t mLastAppState = 0;
};
} // namespace Registrator
