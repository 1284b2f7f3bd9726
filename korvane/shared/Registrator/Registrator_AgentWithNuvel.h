// The agent's part for registration with the push relay: the agent's state reported, the relay's view followed.
#pragma once

#include <cstdint>

namespace Registrator
{
class AgentBase;

// The relay's view of the account's registration, as its last answer gave it.
enum class NuvelRegState : int32_t
{
    None = 0,
    NuvelPossiblyRegistered = 1,
    NuvelNotRegistered = 2,
};

class AgentWithNuvel
{
public:
    explicit AgentWithNuvel(AgentBase& agent);
    AgentWithNuvel(const AgentWithNuvel&) = delete;
    AgentWithNuvel& operator=(const AgentWithNuvel&) = delete;
    virtual ~AgentWithNuvel();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}
    // Announces a coming registration to the relay; the answer reaches the registration part.
    virtual void aboutToRegister() {}
    // Tells the relay that the account stops registering.
    virtual void accountWillUnregister() {}

    NuvelRegState relayState() const noexcept { return mRelayState; }

protected:
    AgentBase& mAgent;
    NuvelRegState mRelayState = NuvelRegState::None;
};
} // namespace Registrator
