/*
 * Keeps a single subscription to the list URI alive. The heartbeat creates it when there is none
 * and subscribes again after a failure, while the state handler resets a failed one and sets the
 * time before which the heartbeat leaves it alone. Both a direct subscribe request and a reset
 * rely on that same heartbeat to do the actual work.
 */
#include "Registrator/Registrator_DialogSubscriptionAgentAggregate.h"

#include "core/qor_incident.h"
#include "core/qor_message.h"

namespace Registrator
{
DialogSubscriptionAgentAggregate::DialogSubscriptionAgentAggregate(qor::string listUri,
                                                                   qor::auto_ptr<AgentBridge> bridge)
    : DialogSubscriptionAgent(std::move(bridge)), mListUri(std::move(listUri))
{
}

DialogSubscriptionAgentAggregate::~DialogSubscriptionAgentAggregate()
{
    // Ended here, while the bridge that its NOTIFY callback points to still exists in the base
    // class.
    mSubscription.reset();
}

// Goes through the heartbeat's checks, so a call made before the account is registered starts
// nothing and a later heartbeat makes up for it.
void DialogSubscriptionAgentAggregate::subscribeForDialogEvents()
{
    checkThread("Registrator::DialogSubscriptionAgentAggregate::subscribeForDialogEvents");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("DialogSubscriptionAgentAggregate::subscribeForDialogEvents");
    heartBeatDialogEvents();
}

void DialogSubscriptionAgentAggregate::resetDialogEvents(ResetType type)
{
    checkThread("Registrator::DialogSubscriptionAgentAggregate::resetDialogEvents");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("DialogSubscriptionAgentAggregate::resetDialogEvents_Broadsoft")
            .attribute("Reset Type", resetTypeName(type))
            .attribute("Subscription State", mSubscription ? Sip::Subscription::stateName(mSubscription->state())
                                                           : qor::array_const_ref<char>("nullptr"));
    // This resets the subscription itself and keeps the object; the call on the pointer below, for
    // a hard reset, destroys it.
    if (mSubscription)
        mSubscription->reset();
    // A zero deadline has already passed, so the next heartbeat may subscribe without waiting.
    mRetryDelayMs = 0;
    mRetryDeadlineMs = 0;
    if (type == ResetType::Hard)
        mSubscription.reset();
}

namespace
{
void logHeartBeat(qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("DialogSubscriptionAgentAggregate::heartBeatDialogEvents").message(text);
}
} // namespace

void DialogSubscriptionAgentAggregate::heartBeatDialogEvents()
{
    checkThread("Registrator::DialogSubscriptionAgentAggregate::heartBeatDialogEvents");
    if (!mBridge->hasSiphone()) {
        logHeartBeat("\nSkipping because !mBridge->hasSiphone().");
        return;
    }
    if (mBridge->getCurrentState() != AgentState::Registered) {
        logHeartBeat("\nSkipping because getCurrentState() != State::Registered.");
        return;
    }
    if (!mSubscription) {
        logHeartBeat("\nSubscribing for dialog-info.");
        // If the URI does not parse or the user agent makes no subscription, the pointer stays
        // null and the next heartbeat tries again, with no retry delay.
        mSubscription = createSubscription(parseTarget(mListUri), acceptedTypes);
        if (mSubscription)
            onAggregateBlfSubscriptionStateChanged();
        return;
    }
    // The state test leaves alone a subscription that is active or in progress. After a failure at
    // 100000 ms with a delay of 45000, a heartbeat at 144000 does nothing and one at 145000
    // subscribes.
    if (mSubscription->state() == Sip::Subscription::State::NotSubscribed && nowMilliseconds() >= mRetryDeadlineMs) {
        logHeartBeat("\nAttempting error recovery.");
        mSubscription->subscribe();
        onAggregateBlfSubscriptionStateChanged();
    }
}

void DialogSubscriptionAgentAggregate::updateMonitoredList(const Entities&) {}

void DialogSubscriptionAgentAggregate::onAggregateBlfSubscriptionStateChanged()
{
    if (!mSubscription)
        return;
    const Sip::Subscription::State state = mSubscription->state();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("DialogSubscriptionAgentAggregate::onAggregateBlfSubscriptionStateChanged")
            .attribute("Subscription State", Sip::Subscription::stateName(state));
    // The message serves for one change, so it is set again on each call, before any branch can
    // return.
    mSubscription->setStateMessage(qor::make_fun_message(
        QOR_LOCATION,
        qor::callback<void()>(this, &DialogSubscriptionAgentAggregate::onAggregateBlfSubscriptionStateChanged)));
    switch (state) {
    case Sip::Subscription::State::Subscribed:
        mRetryDelayMs = 0;
        mRetryDeadlineMs = 0;
        return;
    // Termination is delayed like an error here, whereas the per-entity handler in the base class
    // delays errors alone. The bridge is told of neither.
    case Sip::Subscription::State::Terminated:
    case Sip::Subscription::State::Error:
        mSubscription->reset();
        applyRetrySchedule(mRetryDelayMs, mRetryDeadlineMs);
        return;
    default:
        return;
    }
}
} // namespace Registrator
