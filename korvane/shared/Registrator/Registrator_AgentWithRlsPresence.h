// The presence part over local lists, resource lists on an XCAP server, or both.
#pragma once

#include "Registrator/Registrator_AgentWithPresence.h"
#include "core/qor_auto_ptr.h"
#include "presence/ResourceLists_Storage.h"

namespace Registrator
{
// The presence part over local lists, resource lists on an XCAP server, or both. Runs on the engine's loop thread; a
// part of its agent.
class AgentWithRlsPresence : public AgentWithPresence
{
public:
    AgentWithRlsPresence(AgentBase& agent, PresenceHolder* presenceHolder);
    ~AgentWithRlsPresence() override;

    // A new storage for the account's current settings, or none while presence is off.
    void preparePresenceConfiguration() override;

    // Null while presence is off; otherwise the account's lists in the data folder, on the XCAP server, both, or
    // (for any other "contactListStorage") in memory alone.
    qor::auto_ptr<ResourceLists::Storage::Config> buildStorageSettings() const;
    // A new storage over the settings, also when they did not change, handed the shared presence; none without.
    void applyStorageSettings(qor::auto_ptr<ResourceLists::Storage::Config> settings);

    // The account's contact-list storage; null while it has none.
    qor::auto_ptr<ResourceLists::Storage> storage;
};
} // namespace Registrator
