#include "Registrator/Registrator_AgentWithPush.h"

namespace Registrator
{
AgentWithPush::AgentWithPush(AgentBase& agent, Softphone::Context& context) : mAgent(agent), mPushContext(context) {}

AgentWithPush::~AgentWithPush() = default;
} // namespace Registrator
