// The agent's part for the busy-lamp (dialog-info) subscriptions of the account.
#pragma once

#include "Context/Softphone_SubscriptionManager.h"

namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone
namespace Broadsoft::Xsi
{
class Features;
}

namespace Registrator
{
class AgentBase;

class AgentWithDialogInfo
{
public:
    explicit AgentWithDialogInfo(AgentBase& agent);
    AgentWithDialogInfo(const AgentWithDialogInfo&) = delete;
    AgentWithDialogInfo& operator=(const AgentWithDialogInfo&) = delete;
    virtual ~AgentWithDialogInfo();

    // What the agent class has to subscribe with; null while it has none.
    virtual Siphone::UserAgent<Siphone::Sip>* findSiphone() { return nullptr; }
    virtual Broadsoft::Xsi::Features* findXsiUserClient() { return nullptr; }

    // The dialog subscriptions start over (hard) or wait for the next registration (soft).
    virtual void resetDialogEvents(Softphone::Subscription::ResetType) {}
    // Run by the agent's periodic check.
    virtual void heartBeatDialogEvents() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
