// The agent's part for presence: publication and watching of the account's contacts.
#pragma once

class Presence;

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

    // The set-up of the agent's user agent: the presence configuration made for it, the account's URI rewriting
    // applied to it, and the presence the user agent is given; null while there is none.
    virtual void preparePresenceConfiguration() {}
    virtual void rewritePresenceUris() {}
    virtual Presence* presenceInformation() { return nullptr; }

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
