#include "Registrator/Registrator_AgentWithNuvel.h"

namespace Registrator
{
AgentWithNuvel::AgentWithNuvel(AgentBase& agent) : mAgent(agent) {}

AgentWithNuvel::~AgentWithNuvel() = default;
} // namespace Registrator
