// The agent's part for reporting received push notifications to the account's web service, through a reporter
// made from the registered kinds at the first push and made again when the account's request changes.
#pragma once

#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "core/qor_auto_ptr.h"
#include "text/qor_json.h"

namespace Registrator
{
class AgentBase;
struct Account;

// The agent's part for reporting received pushes to the account's web service. Runs on the engine's loop thread; a part
// of its agent, which owns the reporter.
class AgentWithPushNotificationReporter
{
public:
    explicit AgentWithPushNotificationReporter(AgentBase& agent);
    AgentWithPushNotificationReporter(const AgentWithPushNotificationReporter&) = delete;
    AgentWithPushNotificationReporter& operator=(const AgentWithPushNotificationReporter&) = delete;
    virtual ~AgentWithPushNotificationReporter();

    // Makes the reporter anew after the account's "pushNotificationReporter" request changed; run by the agent's
    // refresh.
    virtual void refreshFeature() { update(); }
    // The data of one push for the account; a reporter is made (and resumed) first when there is none.
    virtual void reportPushNotification(const qor::json::dict& notification);

    const Softphone::PushNotificationReporter::Agent* reporter() const noexcept { return mReporter.get(); }

protected:
    void update();

    AgentBase& mAgent;

private:
    void onAccountChanged(const Account* previous, const Account& next, bool unchanged);
    void makeReporter();

    qor::auto_ptr<Softphone::PushNotificationReporter::Agent> mReporter;
    bool mDescriptionChanged = false;
};
} // namespace Registrator
