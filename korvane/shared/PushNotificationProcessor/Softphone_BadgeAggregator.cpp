#include "PushNotificationProcessor/Softphone_BadgeAggregator.h"

#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Storage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

namespace Softphone
{
namespace
{
using text = qor::array_const_ref<char>;

constexpr const char* legacyCallsKey = "legacy:calls";
} // namespace

EngineBadgeAggregator::EngineBadgeAggregator(BadgeManager& manager,
                                             const qor::shared_ptr<PushNotificationProcessor::Processor>& processor,
                                             Call::Repository* calls, EventHistory::Storage* history)
    : mManager(manager), mProcessor(processor), mCalls(calls), mHistory(history)
{
    if (mCalls)
        mCalls->addStateObserver(this,
                                 Call::Repository::StateObserver(this, &EngineBadgeAggregator::onCallStateChanged));
    if (auto* pushes = dynamic_cast<PushNotificationProcessor::Base*>(processor.get())) {
        pushes->addMissedCallsObserver(
            this, PushNotificationProcessor::Base::MissedCallsObserver(this, &EngineBadgeAggregator::onMissedCalls),
            true);
        BadgeManager& badges = mManager;
        pushes->addPushObserver(this, [&badges](const qor::xml::tree& push, const qor::stable_string& selector) {
            badges.handleXmlPush(push, selector);
        });
        collect(pushes->addMessageObserver(
            [&badges](const PushNotificationProcessor::PushMessageVariantParseResult& result) {
                const auto* message = std::get_if<PushNotification::CustomTextMessage>(&result.message);
                if (message && message->badge)
                    badges.handleBadgeRequest(*message->badge);
            }));
    }
    if (mHistory)
        mHistory->mUnreadChangedListeners[this] =
            qor::callback<void(text)>(this, &EngineBadgeAggregator::onStreamChanged);
}

EngineBadgeAggregator::~EngineBadgeAggregator()
{
    if (mCalls)
        mCalls->removeStateObserver(this);
    const qor::shared_ptr<PushNotificationProcessor::Processor> processor = mProcessor.lock();
    if (auto* pushes = dynamic_cast<PushNotificationProcessor::Base*>(processor.get())) {
        pushes->removeMissedCallsObserver(this);
        pushes->removePushObserver(this);
    }
    if (mHistory)
        mHistory->mUnreadChangedListeners.erase(this);
}

void EngineBadgeAggregator::onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type state)
{
    if (state != Call::State::IncomingRejected || !event || !event->attributes.contains("rejectedByUser"))
        return;
    // The call model writes the flag as "1" or "0"; anything else is taken for false, and stays so.
    const text flag = event->attributes.text("rejectedByUser");
    if (flag == text("1"))
        return;
    if (!(flag == text("0"))) {
        event->attributes.setText("rejectedByUser", "0");
        event->markModified();
    }
    addMissedCall(event->accountId, event->attributes.text("pushCallId"));
}

void EngineBadgeAggregator::onMissedCalls(const PushNotificationProcessor::Base::CallEvents& events)
{
    for (const Call::CallEventPointer& event : events)
        if (event)
            addMissedCall(event->accountId, event->attributes.text("pushCallId"));
}

void EngineBadgeAggregator::addMissedCall(const qor::string& subchannel, const qor::string& id)
{
    mManager.increment({qor::string(BadgeChannel::calls), subchannel}, id, {});
}

void EngineBadgeAggregator::onStreamChanged(text)
{
    EventHistory::StreamFilter filter;
    filter.excludedStreamKeys.push_back(qor::string(legacyCallsKey));
    const uint32_t unread = mHistory->sumUnread(filter);
    BadgeValue value;
    value.count = int32_t(std::min<uint32_t>(unread, std::numeric_limits<int32_t>::max()));
    mManager.set({qor::string(BadgeChannel::messages), qor::string()}, std::move(value));
}
} // namespace Softphone
