#include "Registrator/Registrator_AgentWithDialogInfo.h"

namespace Registrator
{
AgentWithDialogInfo::AgentWithDialogInfo(AgentBase& agent) : mAgent(agent) {}

AgentWithDialogInfo::~AgentWithDialogInfo() = default;
} // namespace Registrator
