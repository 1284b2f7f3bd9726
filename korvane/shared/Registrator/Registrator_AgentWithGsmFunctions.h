// The agent's part for calls and messages through the phone's own network and through call-through.
#pragma once

namespace Registrator
{
class AgentBase;

class AgentWithGsmFunctions
{
public:
    explicit AgentWithGsmFunctions(AgentBase& agent);
    AgentWithGsmFunctions(const AgentWithGsmFunctions&) = delete;
    AgentWithGsmFunctions& operator=(const AgentWithGsmFunctions&) = delete;
    virtual ~AgentWithGsmFunctions();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
