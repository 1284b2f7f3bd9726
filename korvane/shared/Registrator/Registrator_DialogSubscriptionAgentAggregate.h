// One dialog subscription to the account's resource-list URI; the server fans the list out and owns it.
#pragma once

#include "Registrator/Registrator_DialogSubscriptionAgent.h"

namespace Registrator
{
// One dialog subscription to the account's resource-list URI; the server fans the list out and owns it. Runs on the
// engine's loop thread; owned like every subscription agent.
class DialogSubscriptionAgentAggregate : public DialogSubscriptionAgent
{
public:
    // What the list SUBSCRIBE accepts: the members' documents, the list's meta-information and the multipart
    // body that carries them, without which a list server sends no member.
    static constexpr const char* acceptedTypes[] = {"application/dialog-info+xml", "application/rlmi+xml",
                                                    "multipart/related"};

    DialogSubscriptionAgentAggregate(qor::string listUri, qor::auto_ptr<AgentBridge> bridge);
    ~DialogSubscriptionAgentAggregate() override;

    void subscribeForDialogEvents() override;
    void resetDialogEvents(ResetType type) override;
    void heartBeatDialogEvents() override;
    // The server owns the list: nothing changes.
    void updateMonitoredList(const Entities& entities) override;

    void onAggregateBlfSubscriptionStateChanged();

    const qor::string& listUri() const noexcept { return mListUri; }
    const Sip::Subscription* subscription() const noexcept { return mSubscription.get(); }
    int32_t retryDelayMs() const noexcept { return mRetryDelayMs; }
    int64_t retryDeadlineMs() const noexcept { return mRetryDeadlineMs; }

private:
    qor::string mListUri;
    qor::auto_ptr<Sip::Subscription> mSubscription;
    int32_t mRetryDelayMs = 0;
    int64_t mRetryDeadlineMs = 0;
};
} // namespace Registrator
