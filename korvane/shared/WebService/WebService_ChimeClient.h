// The client of the provider's chime conferencing service, which follows the active account.
#pragma once

namespace Registrator
{
class AgentBase;
}

namespace Softphone
{
// Made by the engine context's createChime and owned by it; used on the main thread.
class ChimeClient
{
public:
    virtual ~ChimeClient() = default;
    // The agent of the account that is active now, or null.
    virtual void followAgent(Registrator::AgentBase* agent) = 0;
};
} // namespace Softphone
