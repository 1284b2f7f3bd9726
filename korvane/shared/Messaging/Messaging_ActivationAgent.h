// The messaging activation agent as the registration agents see it: its state.
#pragma once

#include <cstdint>

namespace Softphone::Messaging
{
// The messaging activation agent as the agents see it: its state. Runs on the engine's loop thread; the engine context
// owns it.
class ActivationAgent
{
public:
    // The state once the messaging service is activated.
    static constexpr int32_t activated = 2;

    virtual ~ActivationAgent() = default;
    virtual int32_t state() const = 0;
    // The housekeeping timer's turn: an activation left waiting or stale starts over.
    virtual void periodicCheck() {}
};
} // namespace Softphone::Messaging
