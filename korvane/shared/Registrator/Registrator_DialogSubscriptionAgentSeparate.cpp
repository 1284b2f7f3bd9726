/*
 * Keeps one subscription for each monitored entity and limits how many transactions run at once.
 * Entities wait in the pending list until a heartbeat takes them from its end, subscribes and
 * stores a record; from then on the base class's state handler follows them. When nothing is
 * pending, the heartbeat instead retries subscriptions that failed and whose deadline has passed.
 * Changing the list or resetting does not subscribe by itself: it rearranges the records and the
 * pending list for the next heartbeat.
 */
#include "Registrator/Registrator_DialogSubscriptionAgentSeparate.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <algorithm>

namespace Registrator
{
namespace
{
using State = Sip::Subscription::State;

void logHeartBeat(qor::array_const_ref<char> text, const qor::stable_string* entity = nullptr)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("DialogSubscriptionAgentSeparate::heartBeatDialogEvents").message(text);
        if (entity)
            log.attribute("Entity", *entity);
    }
}
} // namespace

DialogSubscriptionAgentSeparate::DialogSubscriptionAgentSeparate(qor::auto_ptr<AgentBridge> bridge)
    : DialogSubscriptionAgent(std::move(bridge))
{
}

DialogSubscriptionAgentSeparate::~DialogSubscriptionAgentSeparate() = default;

const DialogSubscriptionAgent::SubscriptionRecord*
DialogSubscriptionAgentSeparate::record(const qor::stable_string& entity) const noexcept
{
    const auto* entry = mSubscriptions.find_entry(entity);
    return entry ? entry->value.get() : nullptr;
}

// Null both for an entity without a record and for a record without a subscription.
const Sip::Subscription* DialogSubscriptionAgentSeparate::subscription(const qor::stable_string& entity) const noexcept
{
    const SubscriptionRecord* found = record(entity);
    return found ? found->subscription.get() : nullptr;
}

void DialogSubscriptionAgentSeparate::subscribeForDialogEvents()
{
    checkThread("Registrator::DialogSubscriptionAgentSeparate::subscribeForDialogEvents");
    heartBeatDialogEvents();
}

// Refreshes count as well as new SUBSCRIBEs, so established subscriptions being renewed leave less
// room for a heartbeat's work.
int32_t DialogSubscriptionAgentSeparate::transactionsInProgress() const noexcept
{
    int32_t count = 0;
    for (const auto& entry : mSubscriptions)
        if (entry.value->subscription && (entry.value->subscription->state() == State::Subscribing ||
                                          entry.value->subscription->state() == State::Refreshing))
            ++count;
    return count;
}

void DialogSubscriptionAgentSeparate::heartBeatDialogEvents()
{
    checkThread("Registrator::DialogSubscriptionAgentSeparate::heartBeatDialogEvents");
    if (!mBridge->hasSiphone()) {
        logHeartBeat("\nSkipping because findSiphone().is_null().");
        return;
    }
    if (mBridge->getCurrentState() != AgentState::Registered) {
        logHeartBeat("\nSkipping because getCurrentState() != State::Registered.");
        return;
    }
    int32_t inProgress = transactionsInProgress();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("DialogSubscriptionAgentSeparate::heartBeatDialogEvents")
            .attribute("Active Subscription Count", mSubscriptions.size())
            .attribute("Active Subscription Transaction Count", inProgress)
            .attribute("Pending Subscription Count", mPending.size())
            .attribute("Active", activeLines())
            .attribute("Pending", pendingLines());
    // Every heartbeat with work starts at least one subscription.
    inProgress = std::min(inProgress, maxTransactionsInProgress - 1);
    // With 30 transactions running, the line above lowers the count to 24 and leaves room for one;
    // with 10 running, 15 more may go. Pending entities come first, and recovery waits for a
    // heartbeat that finds the list empty.
    if (!mPending.empty())
        startPending(inProgress);
    else
        recover(inProgress);
}

void DialogSubscriptionAgentSeparate::startPending(int32_t& inProgress)
{
    while (!mPending.empty() && inProgress < maxTransactionsInProgress) {
        // Copied, because pop_back destroys the element that a reference would point to.
        const qor::stable_string entity = mPending.back();
        mPending.pop_back();
        qor::auto_ptr<Sip::UriParts> address = parseTarget(entity);
        // The entity has already left the list, so it is not tried again until updateMonitoredList
        // queues it anew. It uses up no transaction.
        if (!address) {
            logHeartBeat("\nFailed to parse entity; skipping.", &entity);
            continue;
        }
        logHeartBeat("\nSubscribing for dialog-info.", &entity);
        qor::auto_ptr<Sip::Subscription> subscription = createSubscription(std::move(address), acceptedTypes);
        if (!subscription)
            continue;
        ++inProgress;
        qor::auto_ptr<SubscriptionRecord> record(new SubscriptionRecord);
        record->subscription = std::move(subscription);
        // The record must be in the map before the handler runs: the handler finds it by entity,
        // and would otherwise return without setting the state message, leaving later changes
        // unnoticed.
        mSubscriptions.set(entity, std::move(record));
        onDialogInfoSubscriptionStateChanged(entity);
    }
}

// Collects the due entities first and subscribes afterwards, so the map is not being iterated
// while the state handler runs. Those that do not fit under the limit keep their deadline and are
// found again by a later heartbeat.
void DialogSubscriptionAgentSeparate::recover(int32_t& inProgress)
{
    const int64_t now = nowMilliseconds();
    qor::array<std::pair<int64_t, qor::stable_string>> due;
    for (const auto& entry : mSubscriptions)
        if (entry.value->subscription && entry.value->subscription->state() == State::NotSubscribed &&
            entry.value->retryDeadlineMs <= now)
            due.push_back({entry.value->retryDeadlineMs, entry.key});
    // The longest overdue go first, so a full heartbeat does not keep passing over the same
    // entities. At now = 300, deadlines of 500, 0 and 200 give the order 0, 200, and 500 waits.
    // Equal deadlines keep the map's order.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [deadline, entity] : due) {
        if (inProgress >= maxTransactionsInProgress)
            return;
        logHeartBeat("\nAttempting error recovery.", &entity);
        // The due list holds copies of the keys, not pointers to records, so the record is looked
        // up again.
        if (const auto* entry = mSubscriptions.find_entry(entity))
            entry->value->subscription->subscribe();
        onDialogInfoSubscriptionStateChanged(entity);
        ++inProgress;
    }
}

// A soft reset keeps the records and clears their delays, so the next heartbeat with nothing
// pending can recover them at once. A hard reset drops the records and queues their entities to be
// subscribed from scratch.
void DialogSubscriptionAgentSeparate::resetDialogEvents(ResetType type)
{
    checkThread("Registrator::DialogSubscriptionAgentSeparate::resetDialogEvents");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("DialogSubscriptionAgentSeparate::resetDialogEvents_Basic")
            .attribute("Reset Type", resetTypeName(type))
            .attribute("Active Subscription Count", mSubscriptions.size())
            .attribute("Pending Subscription Count", mPending.size())
            .attribute("Active", activeLines())
            .attribute("Pending", pendingLines());
    for (auto& entry : mSubscriptions) {
        if (entry.value->subscription)
            entry.value->subscription->reset();
        entry.value->retryDelayMs = 0;
        entry.value->retryDeadlineMs = 0;
        // Appended at the end, from which startPending takes, so these entities go ahead of those
        // already waiting.
        if (type == ResetType::Hard)
            mPending.push_back(entry.key);
        sendWaitingUpdate(entry.key);
    }
    // Cleared after the loop, which still reads the keys for the queue and the waiting updates.
    if (type == ResetType::Hard)
        mSubscriptions.clear();
}

// Entities that stay monitored keep their subscription and retry delay untouched. Removed ones
// lose their record, and with it the subscription, while new ones are queued and announced as
// waiting.
void DialogSubscriptionAgentSeparate::updateMonitoredList(const Entities& entities)
{
    checkThread("Registrator::DialogSubscriptionAgentSeparate::updateMonitoredList");
    // Built before anything changes, so "keep" and "drop" tell what the steps below are about to
    // do. The text is put together only when the debug log takes an entry.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        qor::string active;
        for (int32_t i = 0; i < mSubscriptions.size(); ++i) {
            const auto& entry = mSubscriptions.at(i);
            if (i > 0)
                active.append("\n");
            qor::format_append(active, "[%{ 3d}] %{}, %{}, %{}", i, entities.contains(entry.key) ? "keep" : "drop",
                               entry.value->subscription
                                   ? Sip::Subscription::stateName(entry.value->subscription->state())
                                   : qor::array_const_ref<char>("nullptr"),
                               entry.key);
        }
        qor::string pending;
        for (int32_t i = 0; i < mPending.size(); ++i) {
            if (i > 0)
                pending.append("\n");
            qor::format_append(pending, "[%{ 3d}] %{}, %{}", i, entities.contains(mPending[i]) ? "keep" : "drop",
                               mPending[i]);
        }
        log.message("DialogSubscriptionAgentSeparate::updateMonitoredList")
            .attribute("Active Subscription Count", mSubscriptions.size())
            .attribute("Pending Subscription Count", mPending.size())
            .attribute("Active", active)
            .attribute("Pending", pending);
    }
    // Runs backwards because erasing shifts the later entries down: after index 1 is erased, the
    // former index 2 moves to 1, and it has already been checked.
    for (int32_t i = mSubscriptions.size() - 1; i >= 0; --i)
        if (!entities.contains(mSubscriptions.at(i).key))
            mSubscriptions.erase(i);
    // The pending list is rebuilt from the new set, which drops removed entities and avoids
    // duplicates. An entity that was already waiting is announced again.
    mPending.clear();
    for (const qor::stable_string& entity : entities) {
        if (mSubscriptions.find_entry(entity))
            continue;
        mPending.push_back(entity);
        sendWaitingUpdate(entity);
    }
    // startPending takes from the end, so the reversal makes entities start in the set's order: a,
    // b, c is stored as c, b, a, and a goes first.
    std::reverse(mPending.begin(), mPending.end());
}
} // namespace Registrator
