// The agent's part for registration with the push relay: the agent's state reported, the relay's view followed.
#pragma once

namespace Registrator
{
class AgentBase;

class AgentWithNuvel
{
public:
    explicit AgentWithNuvel(AgentBase& agent);
    AgentWithNuvel(const AgentWithNuvel&) = delete;
    AgentWithNuvel& operator=(const AgentWithNuvel&) = delete;
    virtual ~AgentWithNuvel();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
