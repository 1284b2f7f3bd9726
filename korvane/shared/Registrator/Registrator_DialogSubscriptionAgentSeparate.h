// One dialog subscription per monitored entity, started in batches so that about 25 transactions run at once.
#pragma once

#include "Registrator/Registrator_DialogSubscriptionAgent.h"

namespace Registrator
{
// One dialog subscription per monitored entity, started in batches so that about 25 transactions run at once. Runs on
// the engine's loop thread; owned like every subscription agent.
class DialogSubscriptionAgentSeparate : public DialogSubscriptionAgent
{
public:
    static constexpr const char* acceptedTypes[] = {"application/dialog-info+xml"};

    explicit DialogSubscriptionAgentSeparate(qor::auto_ptr<AgentBridge> bridge);
    ~DialogSubscriptionAgentSeparate() override;

    void subscribeForDialogEvents() override;
    void resetDialogEvents(ResetType type) override;
    void heartBeatDialogEvents() override;
    void updateMonitoredList(const Entities& entities) override;

    // For inspection: the entity's subscription or null, its retry pair, and the entities still to subscribe.
    const Sip::Subscription* subscription(const qor::stable_string& entity) const noexcept;
    const SubscriptionRecord* record(const qor::stable_string& entity) const noexcept;
    int32_t subscriptionCount() const noexcept { return mSubscriptions.size(); }
    const qor::array<qor::stable_string>& pending() const noexcept { return mPending; }

private:
    int32_t transactionsInProgress() const noexcept;
    void startPending(int32_t& inProgress);
    void recover(int32_t& inProgress);
};
} // namespace Registrator
