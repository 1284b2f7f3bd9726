// The agent's part for presence: the agents collection's shared presence, the account's rewriting of numbers
// into presence URIs, and the listener told when the contacts' presence changes.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_dialable_address.h"

class Presence;

namespace NumberRewriting
{
class Rewriter;
}

namespace Registrator
{
struct Account;
class AgentBase;
class PresenceHolder;

// The agent's part for presence over the collection's shared presence. Runs on the engine's loop thread; a part of its
// agent, and the collection's presence outlives it.
class AgentWithPresence
{
public:
    // The holder is the collection's; null leaves the agent without presence to hand out.
    explicit AgentWithPresence(AgentBase& agent, PresenceHolder* presenceHolder = nullptr);
    AgentWithPresence(const AgentWithPresence&) = delete;
    AgentWithPresence& operator=(const AgentWithPresence&) = delete;
    virtual ~AgentWithPresence();

    // What the agent class answers: whether the account uses presence, and letting go of the shared presence.
    virtual bool isPresenceEnabled() const { return true; }
    virtual void detachPresenceHolder() {}

    // The set-up of the agent's user agent: the presence configuration made for it, the account's URI rewriting
    // applied to it, and the presence the user agent is given; null while there is none.
    virtual void preparePresenceConfiguration() {}
    virtual void rewritePresenceUris();
    virtual Presence* presenceInformation();

    // The address through the account's presence rewriting, as a URI of the agent's scheme and domain unless it
    // names its own.
    qor::string toUri(const qor::dialable_address& address) const;
    // The rules of the account's "toUriRewriting", else of its "rewriting"; none without either.
    void updateUriRewriter(const Account& account);
    const NumberRewriting::Rewriter* uriRewriter() const noexcept { return mToUriRewriter.get(); }
    PresenceHolder* presenceHolder() const noexcept { return mPresenceHolder; }

    // Called with the account id when the presence of the account's contacts changes; set by the agents
    // collection.
    qor::callback<void(qor::array_const_ref<char> accountId)> listener;

protected:
    qor::auto_ptr<NumberRewriting::Rewriter> mToUriRewriter;
    AgentBase& mAgent;
    PresenceHolder* mPresenceHolder;
};
} // namespace Registrator
