// The missed-call side of the processor core: missed-call pushes and missed incoming calls become history events,
// and each is presented to the observers once.
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Logging/Logging_Facility.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "core/qor_format.h"
#include "core/qor_time.h"

#include <charconv>

namespace Softphone::PushNotificationProcessor
{
namespace
{
using Event::value;

constexpr int32_t missedResult = 2;
constexpr int32_t answeredResult = 4;
constexpr int32_t rejectedResult = 16;
constexpr int32_t answeredElsewhereResult = 1024;

// "t" as a whole signed number of Unix seconds (a time after 2038 still counts); 0 for any other text.
int64_t readUnixTime(qor::array_const_ref<char> text) noexcept
{
    int64_t seconds = 0;
    const auto [end, failure] = std::from_chars(text.begin(), text.end(), seconds);
    return failure == std::errc() && end == text.end() ? seconds : 0;
}

EventHistory::EventQueryResult queryPushCall(EventHistory::Storage& history, const qor::string* accountId,
                                             const qor::string& callId, uint32_t results, bool& ok)
{
    EventHistory::EventFilter filter;
    if (accountId)
        filter.accountId = *accountId;
    filter.withAttributes.push_back({qor::string("pushCallId"), {callId}});
    if (results)
        filter.addCallResults(results);
    EventHistory::EventQueryResult found;
    ok = history.queryEvents(found, filter, {});
    return found;
}
} // namespace

bool Base::handlePushNotificationForMissedCall(const qor::xml::tree& payload)
{
    const qor::string id(value(payload, "id").view());
    if (!id.empty())
        mHost.cancelPushedCallAsMissed(id);
    qor::string selector(value(payload, "s").view());
    if (selector.empty())
        selector = qor::string(value(payload, "s_missed").view());
    const qor::stable_string& t = value(payload, "t");
    const int64_t time = t.empty() ? 0 : readUnixTime(t.view()) - int64_t(qor::time::unix_seconds_at_absolute_epoch);
    const qor::string accountId = mHost.findAccountIdBySelector(selector);
    bool tracked = false;
    Call::CallEventPointer event =
        makeMissedCallEvent(id, qor::string(value(payload, "displayName").view()),
                            qor::string(value(payload, "c").view()), t.empty() ? 0 : time, accountId, tracked);
    if (accountId.empty()) {
        Logging::log(
            qor::formatted("No matching account with selector %{} found, ignoring missed call push", selector));
        return false;
    }
    CallEvents calls;
    calls.push_back(std::move(event));
    handleMissedCalls(accountId, calls);
    return true;
}

Call::CallEventPointer Base::findPushedCall(const qor::string& callId)
{
    const auto known = mKnownPushCalls.find(std::string(callId.data(), size_t(callId.size())));
    if (known != mKnownPushCalls.end())
        if (Call::CallEventPointer event{EventHistory::Event::fetch(known->second)})
            return event;
    EventHistory::Storage* history = EventHistory::Storage::engine();
    if (!history)
        return {};
    bool ok = false;
    EventHistory::EventQueryResult found = queryPushCall(*history, nullptr, callId, 0, ok);
    for (EventHistory::EventQueryEntry& entry : found.entries)
        if (Call::CallEventPointer event{entry.event})
            return event;
    return {};
}

Call::CallEventPointer Base::makeMissedCallEvent(const qor::string& callId, const qor::string& displayName,
                                                 const qor::string& remote, int64_t time, const qor::string& accountId,
                                                 bool& alreadyTracked)
{
    alreadyTracked = false;
    Call::CallEventPointer event;
    if (!callId.empty()) {
        if (EventHistory::Storage* history = EventHistory::Storage::engine()) {
            bool ok = false;
            alreadyTracked = !queryPushCall(*history, nullptr, callId, 0, ok).entries.empty();
        }
        event = findPushedCall(callId);
    }
    if (!event) {
        EventHistory::StreamParty party;
        party.currentTransportUri = remote;
        party.displayName = displayName;
        EventHistory::StreamParty::matchContact(party, accountId);
        event = Call::CallEventPointer(
            EventHistory::Event::create(EventHistory::EventType::call, EventHistory::RemoteUser(party)));
        event->setAccount(accountId);
        event->direction = EventHistory::Direction::incoming;
        if (time != 0 && double(time) < qor::time::absolute_time::now())
            event->timestamp = double(time);
        if (!callId.empty())
            event->attributes.setText("pushCallId", callId);
        event = Call::CallEventPointer(EventHistory::Event::ensureStream(event));
    }
    if (event->getCallResult() == answeredElsewhereResult) {
        Logging::log(qor::formatted("Call is already tracked as answered elsewhere: %{}.", callId));
        alreadyTracked = true;
        return event;
    }
    // A call answered or rejected on this device stays so; made missed, it would be presented after all.
    if (event->getCallResult() == answeredResult || event->getCallResult() == rejectedResult) {
        alreadyTracked = true;
        return event;
    }
    if (event->getCallResult() != missedResult) {
        event->setCallResult(missedResult);
        event->setCallDuration(0);
    }
    event->store();
    return event;
}

Call::CallEventPointer Base::trackCall(const qor::string& callId, const qor::string& displayName,
                                       const qor::string& remote, int64_t time, const qor::string& accountId,
                                       bool& alreadyTracked)
{
    Call::CallEventPointer event = makeMissedCallEvent(callId, displayName, remote, time, accountId, alreadyTracked);
    if (!alreadyTracked) {
        CallEvents calls;
        calls.push_back(event);
        handleMissedCalls(accountId, calls);
    }
    return event;
}

void Base::handleMissedCalls(const qor::string& accountId, const CallEvents& calls)
{
    EventHistory::Storage* history = EventHistory::Storage::engine();
    CallEvents present;
    for (const Call::CallEventPointer& event : calls) {
        if (!event)
            continue;
        const qor::string id = event->attributes.text("pushCallId");
        if (id.empty()) {
            Logging::log(
                "Cannot handle missed call with empty (push)CallId, please check NUVEL version and PNM template.");
            continue;
        }
        Logging::log(qor::formatted("Handling missed call %{}", id));
        if (history) {
            bool ok = false;
            if (!queryPushCall(*history, &accountId, id, uint32_t(answeredResult | rejectedResult), ok)
                     .entries.empty()) {
                Logging::log(
                    qor::formatted("Call %{} was answered or rejected locally, will not be presented as missed.", id));
                continue;
            }
            EventHistory::EventQueryResult missed = queryPushCall(*history, &accountId, id, uint32_t(missedResult), ok);
            if (!ok)
                continue;
            if (!missed.entries.empty()) {
                if (missed.entries[0].event->attributes.text("missedCallReported") != qor::array_const_ref<char>("0") &&
                    !missed.entries[0].event->attributes.text("missedCallReported").empty()) {
                    Logging::log(qor::formatted("Missed call %{} was already presented.", id));
                    continue;
                }
                Logging::log(qor::formatted("Missed call %{} is already in history but not presented yet.", id));
            } else if (event->getCallResult() != answeredElsewhereResult) {
                Logging::log(qor::formatted("A new missed call %{}.", id));
                history->saveEvent(*event);
            }
        }
        present.push_back(event);
        if (event->getCallResult() == answeredElsewhereResult)
            mHost.cancelPushedCallAsAnsweredElsewhere(id);
        else
            mHost.cancelPushedCallAsMissed(id);
    }
    if (present.empty())
        return;
    Logging::log(qor::formatted("Have %{} missed calls, invoking callbacks.", present.size()));
    const qor::array<MissedCallsEntry> observers = mMissedCallsObservers;
    for (const MissedCallsEntry& entry : observers) {
        MissedCallsObserver observer = entry.observer;
        if (observer)
            observer(present);
    }
    for (const Call::CallEventPointer& event : present) {
        event->attributes.setText("missedCallReported", "1");
        event->markModified();
    }
}

void Base::onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type state)
{
    if (state != Call::State::IncomingMissed || !event)
        return;
    CallEvents calls;
    calls.push_back(event);
    handleMissedCalls(event->accountId, calls);
}
} // namespace Softphone::PushNotificationProcessor
