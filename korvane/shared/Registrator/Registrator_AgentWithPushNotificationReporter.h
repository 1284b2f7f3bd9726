// The agent's part for reporting received push notifications to the account's web service.
#pragma once

namespace Registrator
{
class AgentBase;

class AgentWithPushNotificationReporter
{
public:
    explicit AgentWithPushNotificationReporter(AgentBase& agent);
    AgentWithPushNotificationReporter(const AgentWithPushNotificationReporter&) = delete;
    AgentWithPushNotificationReporter& operator=(const AgentWithPushNotificationReporter&) = delete;
    virtual ~AgentWithPushNotificationReporter();

    // Follows the agent's current account; run by the agent's refresh.
    virtual void refreshFeature() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
