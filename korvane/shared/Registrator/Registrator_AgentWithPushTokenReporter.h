// The agent's part for reporting the device's push tokens to the account's web service.
#pragma once

#include "PushToken/PushToken_TokenSet.h"

namespace Registrator
{
class AgentBase;

class AgentWithPushTokenReporter
{
public:
    explicit AgentWithPushTokenReporter(AgentBase& agent);
    AgentWithPushTokenReporter(const AgentWithPushTokenReporter&) = delete;
    AgentWithPushTokenReporter& operator=(const AgentWithPushTokenReporter&) = delete;
    virtual ~AgentWithPushTokenReporter();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}
    // Reports the token set to the account's web service; false when no report can start.
    virtual bool reportPushTokenSet(const Softphone::PushToken::TokenSet&, bool /*force*/) { return false; }

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
