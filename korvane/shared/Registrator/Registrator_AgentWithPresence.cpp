#include "Registrator/Registrator_AgentWithPresence.h"

namespace Registrator
{
AgentWithPresence::AgentWithPresence(AgentBase& agent) : mAgent(agent) {}

AgentWithPresence::~AgentWithPresence() = default;
} // namespace Registrator
