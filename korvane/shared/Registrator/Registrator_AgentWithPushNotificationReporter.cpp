#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"

namespace Registrator
{
AgentWithPushNotificationReporter::AgentWithPushNotificationReporter(AgentBase& agent) : mAgent(agent) {}

AgentWithPushNotificationReporter::~AgentWithPushNotificationReporter() = default;
} // namespace Registrator
