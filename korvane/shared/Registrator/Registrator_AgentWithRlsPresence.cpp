#include "Registrator/Registrator_AgentWithRlsPresence.h"

#include "presence/ResourceLists_Storage.h"

namespace Registrator
{
AgentWithRlsPresence::AgentWithRlsPresence(AgentBase& agent, PresenceHolder* presenceHolder)
    : AgentWithPresence(agent), mPresenceHolder(presenceHolder)
{
}

AgentWithRlsPresence::~AgentWithRlsPresence() = default;
} // namespace Registrator
