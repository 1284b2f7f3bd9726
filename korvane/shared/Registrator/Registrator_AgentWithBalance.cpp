#include "Registrator/Registrator_AgentWithBalance.h"

namespace Registrator
{
AgentWithBalance::AgentWithBalance(AgentBase& agent) : mAgent(agent) {}

AgentWithBalance::~AgentWithBalance() = default;
} // namespace Registrator
