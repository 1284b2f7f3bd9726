#include "Registrator/Registrator_AgentWithPushTokenReporter.h"

namespace Registrator
{
AgentWithPushTokenReporter::AgentWithPushTokenReporter(AgentBase& agent) : mAgent(agent) {}

AgentWithPushTokenReporter::~AgentWithPushTokenReporter() = default;
} // namespace Registrator
