#include "Registrator/Registrator_AgentWithRemovalReporter.h"

namespace Registrator
{
AgentWithRemovalReporter::AgentWithRemovalReporter(AgentBase& agent) : mAgent(agent) {}

AgentWithRemovalReporter::~AgentWithRemovalReporter() = default;
} // namespace Registrator
