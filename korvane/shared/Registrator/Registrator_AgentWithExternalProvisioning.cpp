#include "Registrator/Registrator_AgentWithExternalProvisioning.h"

namespace Registrator
{
AgentWithExternalProvisioning::AgentWithExternalProvisioning(AgentBase& agent) : mAgent(agent) {}

AgentWithExternalProvisioning::~AgentWithExternalProvisioning() = default;
} // namespace Registrator
