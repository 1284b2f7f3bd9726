// The presence part over local lists, resource lists on an XCAP server, or both.
#pragma once

#include "Registrator/Registrator_AgentWithPresence.h"
#include "core/qor_auto_ptr.h"

namespace ResourceLists
{
class Storage;
}

namespace Registrator
{
class PresenceHolder;

class AgentWithRlsPresence : public AgentWithPresence
{
public:
    AgentWithRlsPresence(AgentBase& agent, PresenceHolder* presenceHolder);
    ~AgentWithRlsPresence() override;

    // The account's contact-list storage; null while it has none.
    qor::auto_ptr<ResourceLists::Storage> storage;

protected:
    PresenceHolder* mPresenceHolder;
};
} // namespace Registrator
