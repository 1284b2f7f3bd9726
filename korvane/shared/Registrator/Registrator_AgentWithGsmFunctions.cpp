#include "Registrator/Registrator_AgentWithGsmFunctions.h"

namespace Registrator
{
AgentWithGsmFunctions::AgentWithGsmFunctions(AgentBase& agent) : mAgent(agent) {}

AgentWithGsmFunctions::~AgentWithGsmFunctions() = default;
} // namespace Registrator
