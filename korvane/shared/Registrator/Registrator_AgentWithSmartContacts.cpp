#include "Registrator/Registrator_AgentWithSmartContacts.h"

namespace Registrator
{
AgentWithSmartContacts::AgentWithSmartContacts(AgentBase& agent) : mAgent(agent) {}

AgentWithSmartContacts::~AgentWithSmartContacts() = default;
} // namespace Registrator
