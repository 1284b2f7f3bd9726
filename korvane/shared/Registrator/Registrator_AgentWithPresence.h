// The agent's part for presence: publication and watching of the account's contacts.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"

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

    // Called with the account id when the presence of the account's contacts changes; set by the agents
    // collection.
    qor::callback<void(qor::array_const_ref<char> accountId)> listener;

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
