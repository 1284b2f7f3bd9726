// The root's group-management sub-interface.
#include "Interface/Softphone_Implementation.h"

#include "Registrator/Registrator_Agents.h"

namespace Softphone
{
Implementation::GroupManagement::GroupManagement(Implementation& root) : SubInterface(root, "groupManagement") {}

Messaging::GroupManagementTransport::Interface*
Implementation::GroupManagement::transport(qor::array_const_ref<char> accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    return agents ? agents->getGroupManagementTransport(accountId) : nullptr;
}
} // namespace Softphone
