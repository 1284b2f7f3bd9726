/*
 * Holds what the subscription agents share: building a SUBSCRIBE, passing its NOTIFYs to the
 * bridge, following an entity's subscription through its states and working out retry times. A
 * failure is handled in two halves. The state handler resets the subscription and stores a
 * deadline, and a later heartbeat of the derived agent subscribes again once that deadline has
 * passed. A success clears the stored delay, so the growth starts over.
 */
#include "Registrator/Registrator_DialogSubscriptionAgent.h"

#include "Account/Registrator_Account.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_time_platform.h"
#include "siphone/Siphone_UserAgent.h"

#include <algorithm>

namespace Registrator
{
DialogSubscriptionAgent::DialogSubscriptionAgent(qor::auto_ptr<AgentBridge> bridge) : mBridge(std::move(bridge)) {}

// The subscriptions go before the bridge their callbacks reach.
DialogSubscriptionAgent::~DialogSubscriptionAgent()
{
    mSubscriptions.clear();
}

qor::array_const_ref<char> DialogSubscriptionAgent::resetTypeName(ResetType type) noexcept
{
    switch (type) {
    case ResetType::Soft:
        return "Soft";
    case ResetType::Hard:
        return "Hard";
    }
    return "!!!";
}

int64_t DialogSubscriptionAgent::nowMilliseconds() noexcept
{
    return qor::time::counter_to_units(qor::time::performance_counter(), 1000);
}

// Both arguments are read or written in place, and the delay passed in is the previous one, 0
// after a success. From 0 with r2 = 10000 the delay becomes 40000 ms; a second failure with r2 =
// 20000 makes it 90000 ms.
void DialogSubscriptionAgent::applyRetrySchedule(int32_t& retryDelayMs, int64_t& retryDeadlineMs)
{
    const int32_t r1 = int32_t(mRandom.get().uniform(retryStepMilliseconds));
    const int32_t r2 = int32_t(mRandom.get().uniform(retryStepMilliseconds));
    // The ceiling has its own random draw, so capped delays still differ between subscriptions. A
    // delay already at the cap can shrink: 290000 followed by r1 = 5000 gives 275000.
    retryDelayMs = std::min(retryCeilingMilliseconds + r1, retryDelayMs + retryStepMilliseconds + r2);
    retryDeadlineMs = nowMilliseconds() + retryDelayMs;
}

qor::auto_ptr<Sip::UriParts> DialogSubscriptionAgent::parseTarget(qor::array_const_ref<char> target)
{
    Siphone::UserAgent<Siphone::Sip>* siphone = mBridge->findSiphone();
    return siphone ? siphone->parseUri(target) : qor::auto_ptr<Sip::UriParts>();
}

qor::auto_ptr<Sip::Subscription> DialogSubscriptionAgent::createSubscription(qor::auto_ptr<Sip::UriParts> address,
                                                                             qor::array_const_ref<const char*> accept)
{
    Siphone::UserAgent<Siphone::Sip>* siphone = mBridge->findSiphone();
    // A null address is accepted, so the result of parseTarget can be passed straight in.
    if (!siphone || !address)
        return {};
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->Uri = *address;
    request->To = *address;
    request->Package = qor::string("dialog");
    for (const char* type : accept)
        request->Accept.push_back(qor::string(type));
    // The callback keeps this raw pointer, so the bridge must outlive the subscription; the
    // destructors end the subscriptions first for that reason.
    AgentBridge* bridge = mBridge.get();
    return siphone->subscribe(
        std::move(request),
        Sip::Subscription::TreeBodyCallback([bridge](qor::auto_ptr<qor::xml::tree> contentType, qor::string body) {
            bridge->onDialogNotify(std::move(contentType), std::move(body));
        }));
}

// Announces the entity with no dialogs and version 0. The account id stays empty when the bridge
// has no account.
void DialogSubscriptionAgent::sendWaitingUpdate(const qor::stable_string& entity)
{
    DialogInfoUpdate update;
    update.type = DialogInfoUpdateType::WaitingForFirstStatusUpdate;
    if (const Account* account = mBridge->getAccount())
        update.accountId = account->id;
    update.entity = entity;
    mBridge->handleIncomingDialogInfo(update);
}

// Called directly after a SUBSCRIBE is started, and from then on by the state message it sets. The
// entity is looked up afresh on each call, because it may have left the monitored list in the
// meantime.
void DialogSubscriptionAgent::onDialogInfoSubscriptionStateChanged(const qor::stable_string& entity)
{
    checkThread("Registrator::DialogSubscriptionAgent::onDialogInfoSubscriptionStateChanged");
    const int32_t index = mSubscriptions.find_index(entity);
    if (index == mSubscriptions.size())
        return;
    SubscriptionRecord& record = *mSubscriptions.at(index).value;
    if (!record.subscription)
        return;
    Sip::Subscription& subscription = *record.subscription;
    const Sip::Subscription::State state = subscription.state();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Registrator::DialogSubscriptionAgent::onDialogInfoSubscriptionStateChanged")
            .attribute("Entity", entity)
            .attribute("Subscription State", Sip::Subscription::stateName(state));
    // Set before the switch, so that the next change is still reported whichever branch returns.
    // The lambda holds its own copy of the entity and no pointer to the record.
    subscription.setStateMessage(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, entity] { onDialogInfoSubscriptionStateChanged(entity); })));
    switch (state) {
    case Sip::Subscription::State::Subscribed:
        record.retryDelayMs = 0;
        record.retryDeadlineMs = 0;
        return;
    case Sip::Subscription::State::Terminated:
        // No retry delay is applied here, unlike for an error. The deadline keeps its value, which
        // is 0 after a Subscribed, so the next heartbeat need not wait.
        sendWaitingUpdate(entity);
        subscription.reset();
        return;
    case Sip::Subscription::State::Error: {
        // A 404 changes what the bridge is told, not the retry: the entity is scheduled again like
        // after any other error.
        const bool notFound = subscription.lastCode() == qor::array_const_ref<char>("404");
        mBridge->onEntityError(entity, notFound ? EntityError::NotFound : EntityError::GeneralError);
        subscription.reset();
        applyRetrySchedule(record.retryDelayMs, record.retryDeadlineMs);
        return;
    }
    default:
        return;
    }
}

qor::string DialogSubscriptionAgent::activeLines() const
{
    qor::string out;
    for (int32_t i = 0; i < mSubscriptions.size(); ++i) {
        const SubscriptionRecord& record = *mSubscriptions.at(i).value;
        if (i > 0)
            out.append("\n");
        qor::format_append(out, "[%{ 3d}] %{}, %{}", i,
                           record.subscription ? Sip::Subscription::stateName(record.subscription->state())
                                               : qor::array_const_ref<char>("nullptr"),
                           mSubscriptions.at(i).key);
    }
    return out;
}

// Listed in storage order, so the last line is the entity that is started next.
qor::string DialogSubscriptionAgent::pendingLines() const
{
    qor::string out;
    for (int32_t i = 0; i < mPending.size(); ++i) {
        if (i > 0)
            out.append("\n");
        qor::format_append(out, "[%{ 3d}] %{}", i, mPending[i]);
    }
    return out;
}
} // namespace Registrator
