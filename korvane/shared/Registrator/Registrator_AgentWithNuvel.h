// The agent's part for registration with the push relay: the agent's state reported, the relay's view followed.
#pragma once

#include "PushToken/PushToken_TokenSet.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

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

    // The tokens and application ids that the relay client hands the relay.
    virtual void setPushTokens(const Softphone::PushToken::TokenSet&) {}
    // Whether the relay client has its registrar request, or its REGISTERED report, still outstanding.
    virtual bool isRegistrarRequestOutstanding() const { return false; }
    virtual bool isRegisteredReportOutstanding() const { return false; }

    NuvelRegState relayState() const noexcept { return mRelayState; }
    // Whether the relay was last told that the account is registered.
    bool reportedRegistered() const noexcept { return mReportedRegistered; }

    // What the relay client announces, each with the account's selector; the agents collection sets them.
    using SelectorHandler = qor::callback<void(const qor::string& selector)>;
    SelectorHandler pushedCallsHandler;
    SelectorHandler pushedMessagesHandler;
    SelectorHandler clockOffsetHandler;
    SelectorHandler missedCallsHandler;

protected:
    AgentBase& mAgent;
    NuvelRegState mRelayState = NuvelRegState::None;
    bool mReportedRegistered = false;
};
} // namespace Registrator
