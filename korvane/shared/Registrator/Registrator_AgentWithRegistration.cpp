#include "Registrator/Registrator_AgentWithRegistration.h"

namespace Registrator
{
AgentWithRegistration::AgentWithRegistration(AgentBase& agent) : mAgent(agent) {}

AgentWithRegistration::~AgentWithRegistration() = default;
} // namespace Registrator
