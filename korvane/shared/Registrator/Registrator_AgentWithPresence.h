// The agent's part for presence: publication and watching of the account's contacts.
#pragma once

namespace Registrator
{
class AgentBase;

class AgentWithPresence
{
public:
    explicit AgentWithPresence(AgentBase& agent);
    AgentWithPresence(const AgentWithPresence&) = delete;
    AgentWithPresence& operator=(const AgentWithPresence&) = delete;
    virtual ~AgentWithPresence();

    // What the agent class answers: whether the account uses presence, and letting go of the shared presence.
    virtual bool isPresenceEnabled() const { return false; }
    virtual void detachPresenceHolder() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
