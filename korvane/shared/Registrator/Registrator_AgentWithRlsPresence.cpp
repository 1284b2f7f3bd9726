#include "Registrator/Registrator_AgentWithRlsPresence.h"

#include "Account/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_PresenceHolder.h"
#include "Registrator/Registrator_ResourceLists.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "net/qor_net_communicator2.h"

#include <utility>

namespace Registrator
{
AgentWithRlsPresence::AgentWithRlsPresence(AgentBase& agent, PresenceHolder* presenceHolder)
    : AgentWithPresence(agent, presenceHolder)
{
}

AgentWithRlsPresence::~AgentWithRlsPresence() = default;

void AgentWithRlsPresence::preparePresenceConfiguration()
{
    applyStorageSettings(buildStorageSettings());
}

qor::auto_ptr<ResourceLists::Storage::Config> AgentWithRlsPresence::buildStorageSettings() const
{
    if (!isPresenceEnabled())
        return {};
    Softphone::Engine& context = mAgent.getContext();
    const Account& account = mAgent.getAccount();
    return resourceListsConfig(account, context.makeUserAgent(account.element),
                               Softphone::Folders::data(context.getApplicationId().view()),
                               [this](const qor::dialable_address& address) { return toUri(address); });
}

void AgentWithRlsPresence::applyStorageSettings(qor::auto_ptr<ResourceLists::Storage::Config> settings)
{
    storage.reset();
    if (!settings)
        return;
    storage = qor::auto_ptr<ResourceLists::Storage>(new ResourceLists::Storage(
        &mAgent.getContext().getAgentContext(), settings, "Registrator::AgentWithRlsPresence"));
    if (mPresenceHolder)
        storage->setPresence(&mPresenceHolder->presence());
}
} // namespace Registrator
