#include "Registrator/Softphone_SubscriptionManager.h"

#include "Account/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time_platform.h"
#include "siphone/Siphone_UserAgent.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace Softphone::Subscription
{
namespace
{
constexpr const char* managerName = "Softphone::Subscription::Manager::subscriptionsChanged";

int64_t nowMilliseconds() noexcept
{
    return qor::time::counter_to_milliseconds(qor::time::performance_counter());
}

qor::array_const_ref<char> stateText(const ::Sip::Subscription* subscription) noexcept
{
    return subscription ? ::Sip::Subscription::stateName(subscription->state()) : qor::array_const_ref<char>("nullptr");
}

qor::string joinedLines(const qor::array<qor::string>& parts)
{
    qor::string out;
    for (int32_t index = 0; index < parts.size(); ++index) {
        if (index > 0)
            out.push_back('\n');
        out.append(parts[index]);
    }
    return out;
}

// The states the owner sees: the SIP subscription's own up to Terminated, Error for anything else.
State reported(State state) noexcept
{
    return int32_t(state) >= 0 && int32_t(state) <= int32_t(State::Terminated) ? state : State::Error;
}

// The scheduler run that the notifier posts, made anew as it runs so that a later request posts it again.
void prepareRun(Manager& manager, qor::message::notifier& run)
{
    run.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&manager, &run] {
                                      prepareRun(manager, run);
                                      manager.subscriptionsChanged(false);
                                  })));
}

bool isReady(const Manager::AgentBridge& bridge)
{
    return bridge.userAgent() && bridge.currentState() == Registrator::AgentState::Registered;
}
} // namespace

Manager::AgentBridge::~AgentBridge() = default;

Manager::Entry::Entry(Manager& manager, qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
                      StateCallback state)
    : mManager(&manager),
      mBridge(std::move(bridge)),
      mRequest(std::move(request)),
      mData(std::move(data)),
      mState(std::move(state))
{
}

Manager::Entry::~Entry()
{
    // The SIP subscription goes at once, with its pending request and timers.
    mSubscription.reset();
    if (mManager)
        mManager->remove(*this);
}

Manager::Manager()
{
    prepareRun(*this, mRun);
}

Manager::~Manager()
{
    for (Entry* entry : mEntries)
        entry->mManager = nullptr;
}

int32_t Manager::indexOf(const Entry& entry) const noexcept
{
    for (int32_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i] == &entry)
            return i;
    return -1;
}

qor::shared_ptr<Manager::AgentBridge> Manager::findBridge(qor::array_const_ref<char> accountId) const
{
    for (const Entry* entry : mEntries) {
        const Registrator::Account* account = entry->mBridge->account();
        if (account && qor::array_const_ref<char>(account->id) == accountId)
            return entry->mBridge;
    }
    return {};
}

Manager::Handle Manager::addSubscription(qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
                                         StateCallback state)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Softphone::Subscription::Manager::addSubscription")
            .attribute("Request Uri", request.uri)
            .attribute("To ", request.to)
            .attribute("Package ", request.event)
            .attribute("Accept", joinedLines(request.accept))
            .attribute("Supported", joinedLines(request.supported));
    const char* failed = !bridge ? "bridge.is_null()" : !data ? "notify.is_null()" : nullptr;
    if (failed) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("Softphone::Subscription::Manager::addSubscription\nPrecondition failure.")
                .attribute("Reason", failed);
        return {};
    }
    if (request.event.empty())
        return {};
    Handle entry =
        qor::make_shared<Entry>(*this, std::move(bridge), std::move(request), std::move(data), std::move(state));
    const auto at = std::lower_bound(mEntries.begin(), mEntries.end(), entry.get(), std::less<const Entry*>());
    mEntries.insert(int32_t(at - mEntries.begin()), entry.get());
    requestRun();
    return entry;
}

void Manager::subscribe(Entry& entry)
{
    ++entry.mSubscribes;
    if (indexOf(entry) < 0 || entry.mSubscribed)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Softphone::Subscription::Manager::subscribe")
            .attribute("Uri", entry.mRequest.uri)
            .attribute("Subscription State", stateText(entry.mSubscription.get()));
    entry.mSubscribed = true;
    requestRun();
}

void Manager::reset(Entry& entry, ResetType type)
{
    entry.mResets.push_back(type);
    if (indexOf(entry) < 0)
        return;
    if (!entry.mSubscribed) {
        // A subscription already out of scheduling still hangs on its user agent, which a hard reset may outlive.
        if (type == ResetType::Hard)
            entry.mSubscription.reset();
        return;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Softphone::Subscription::Manager::reset")
            .attribute("Uri", entry.mRequest.uri)
            .attribute("Reset Type", type == ResetType::Soft   ? "Soft"
                                     : type == ResetType::Hard ? "Hard"
                                                               : "!!!")
            .attribute("Subscription State", stateText(entry.mSubscription.get()));
    if (entry.mSubscription) {
        if (entry.mSubscription->state() != State::NotSubscribed)
            postState(entry, State::NotSubscribed);
        entry.mSubscription->reset();
        if (type == ResetType::Hard)
            entry.mSubscription.reset();
        entry.mBackoff = 0;
        entry.mNextRetry = 0;
    }
    entry.mSubscribed = false;
    requestRun();
}

void Manager::remove(Entry& entry) noexcept
{
    if (const int32_t at = indexOf(entry); at >= 0)
        mEntries.erase(at);
}

void Manager::requestRun()
{
    // Posts the prepared run; until it runs, the slot is empty and further requests post nothing.
    mRun.notify();
}

void Manager::postState(Entry& entry, State state)
{
    if (!entry.mState)
        return;
    entry.mSender.post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&entry, state] { entry.mState(state); })));
}

void Manager::subscriptionStateChanged(Entry& entry)
{
    ::Sip::Subscription& subscription = *entry.mSubscription;
    const State state = subscription.state();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Softphone::Subscription::Manager::subscriptionStateChanged")
            .attribute("Uri", entry.mRequest.uri)
            .attribute("Subscription State", ::Sip::Subscription::stateName(state));
    subscription.setStateMessage(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, &entry] { subscriptionStateChanged(entry); })));
    postState(entry, reported(state));
    switch (state) {
    case State::Subscribed:
        entry.mBackoff = 0;
        entry.mNextRetry = 0;
        break;
    case State::Terminated:
        subscription.reset();
        break;
    case State::Error: {
        subscription.reset();
        const uint32_t fromCeiling = backoffCeilingMilliseconds + mRandom.uniform(backoffJitterMilliseconds);
        const uint32_t grown = entry.mBackoff + backoffStepMilliseconds + mRandom.uniform(backoffJitterMilliseconds);
        entry.mBackoff = std::min(fromCeiling, grown);
        entry.mNextRetry = nowMilliseconds() + entry.mBackoff;
        break;
    }
    default:
        break;
    }
    requestRun();
}

bool Manager::startNew(Entry& entry, Siphone::UserAgent<Siphone::Sip>& userAgent)
{
    const char* failure = nullptr;
    qor::auto_ptr<::Sip::SubscriptionRequest> request(new ::Sip::SubscriptionRequest);
    qor::auto_ptr<::Sip::UriParts> uri = userAgent.parseUri(entry.mRequest.uri);
    qor::auto_ptr<::Sip::UriParts> to =
        userAgent.parseUri(entry.mRequest.to.empty() ? entry.mRequest.uri : entry.mRequest.to);
    if (!uri) {
        failure = "Failed to parse request URI.";
    } else if (!to) {
        failure = "Failed to parse requested To header.";
    } else {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message(managerName).message("\nInitiating new transaction.").attribute("Uri", entry.mRequest.uri);
        request->Uri = std::move(*uri);
        request->To = std::move(*to);
        request->Package = entry.mRequest.event;
        request->Accept = entry.mRequest.accept;
        request->Supported = entry.mRequest.supported;
        Entry* owner = &entry;
        entry.mSubscription = userAgent.subscribe(
            std::move(request),
            ::Sip::Subscription::TreeBodyCallback([owner](qor::auto_ptr<qor::xml::tree> contentType, qor::string body) {
                owner->mData(std::move(contentType), body);
            }));
        if (!entry.mSubscription)
            failure = "Failed to initiate new transaction.";
    }
    if (!failure) {
        subscriptionStateChanged(entry);
        return true;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(managerName).message(qor::formatted("\n%{}", failure)).attribute("Uri", entry.mRequest.uri);
    entry.mSubscribed = false;
    postState(entry, State::Error);
    return false;
}

void Manager::subscriptionsChanged(bool heartbeat)
{
    int32_t active = 0;
    int32_t activeTransactions = 0;
    int32_t newTransactions = 0;
    int32_t pendingTransactions = 0;
    for (const Entry* entry : mEntries) {
        if (!entry->mSubscribed)
            continue;
        ++active;
        const bool ready = isReady(*entry->mBridge);
        const ::Sip::Subscription* subscription = entry->mSubscription.get();
        if (!subscription) {
            newTransactions += ready ? 1 : 0;
            continue;
        }
        const State state = subscription->state();
        if (state == State::NotSubscribed && ready)
            ++pendingTransactions;
        else if (state == State::Subscribing || state == State::Refreshing)
            ++activeTransactions;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(managerName)
            .attribute("Subscriptions", "----")
            .attribute("Total Subscription Count", mEntries.size())
            .attribute("Active Subscription Count", active)
            .attribute("Inactive Subscription Count", mEntries.size() - active)
            .attribute("Transactions", "----")
            .attribute("Active Transaction Count", activeTransactions)
            .attribute("New Transaction Count", newTransactions)
            .attribute("Pending Transaction Count", pendingTransactions)
            .attribute("----", "----")
            .attribute("Is Heart Beat", heartbeat ? "Yes" : "No");

    int32_t running = std::min(activeTransactions, heartbeat ? maxTransactions - 1 : maxTransactions);
    if (running >= maxTransactions) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message(managerName).message("\nMax active transaction count limit reached.");
        return;
    }
    if (newTransactions > 0) {
        // Starting one may report states that change the list's entries, never the list itself.
        const qor::array<Entry*> walk = mEntries;
        for (Entry* entry : walk) {
            if (running >= maxTransactions)
                break;
            if (indexOf(*entry) < 0 || !entry->mSubscribed || entry->mSubscription || !isReady(*entry->mBridge))
                continue;
            if (startNew(*entry, *entry->mBridge->userAgent()))
                ++running;
        }
    }
    if (pendingTransactions == 0 || running >= maxTransactions)
        return;
    const int64_t now = nowMilliseconds();
    qor::array<Entry*> due;
    for (Entry* entry : mEntries)
        if (entry->mSubscribed && entry->mSubscription && entry->mSubscription->state() == State::NotSubscribed &&
            entry->mNextRetry <= now && isReady(*entry->mBridge))
            due.push_back(entry);
    std::stable_sort(due.begin(), due.end(),
                     [](const Entry* a, const Entry* b) { return a->mNextRetry < b->mNextRetry; });
    for (Entry* entry : due) {
        if (running >= maxTransactions)
            break;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message(managerName).message("\nInitiating pending transaction.").attribute("Uri", entry->mRequest.uri);
        entry->mSubscription->subscribe();
        subscriptionStateChanged(*entry);
        ++running;
    }
}
} // namespace Softphone::Subscription
