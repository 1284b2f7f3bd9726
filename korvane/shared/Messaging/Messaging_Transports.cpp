#include "Messaging/Messaging_Transports.h"
#include "EventHistory/EventHistory_Storage.h"

#include "core/qor_time.h"
#include "text/qor_json.h"

#include <algorithm>

namespace Softphone::Messaging
{
CancelableHandle::~CancelableHandle() = default;

Transport::~Transport() = default;

namespace OutgoingTransport
{
Base::~Base()
{
    unsubscribeRemovals();
}

bool Base::queueMessage(const MessagePointer& event)
{
    if (!event || std::find(mQueue.begin(), mQueue.end(), event) != mQueue.end())
        return false;
    event->setMessageResult(EventHistory::MessageResult::sending);
    if (mStorage)
        mStorage->saveEvent(*event);
    mQueue.push_back(event);
    if (mStorage && !mRemovalsSubscribed) {
        mStorage->mEventRemovedListeners.set(
            this,
            qor::callback<void(const EventHistory::EventPointer<EventHistory::Event>&)>(this, &Base::eventRemoved));
        mRemovalsSubscribed = true;
    }
    return true;
}

bool Base::sendNextQueuedMessage()
{
    if (mQueue.empty()) {
        unsubscribeRemovals();
        return false;
    }
    const MessagePointer next = mQueue[0];
    mQueue.erase(0);
    return send(next);
}

void Base::eventRemoved(const EventHistory::EventPointer<EventHistory::Event>& event)
{
    auto* at = std::find_if(mQueue.begin(), mQueue.end(),
                            [&](const MessagePointer& queued) { return queued.get() == event.get(); });
    if (at == mQueue.end())
        return;
    const MessagePointer removed = *at;
    mQueue.erase(int32_t(at - mQueue.begin()));
    removed->setMessageResult(EventHistory::MessageResult::failed);
    if (!onMessageEvent.empty()) {
        const MessageEventCallback report(onMessageEvent);
        report(*this, removed, EventHistory::MessageEvent::DeliveryNotificationType::none);
    }
}

namespace
{
using Type = EventHistory::MessageEvent::DeliveryNotificationType;
using view = qor::array_const_ref<char>;

view sendingFlag(Type type) noexcept
{
    return type == Type::displayed ? view("displayedDnSending") : view("deliveredDnSending");
}

view pendingBody(Type type) noexcept
{
    return type == Type::displayed ? view("pendingDisplayedDnInfo") : view("pendingDeliveredDnInfo");
}

// Before 1601 or far beyond, the calendar has no text for a time.
bool isWritableTime(double time) noexcept
{
    return time > -12'000'000'000.0 && time < 300'000'000'000.0;
}
} // namespace

bool Base::sendDeliveredNotification(const MessagePointer& event)
{
    return sendDispositionNotification(event, Type::delivered);
}

bool Base::sendDisplayedNotification(const MessagePointer& event)
{
    return sendDispositionNotification(event, Type::displayed);
}

bool Base::sendDispositionNotification(const MessagePointer& event, Type type)
{
    if (!event)
        return false;
    EventHistory::AttributeMap& attributes = event->attributes;
    if (type == Type::displayed)
        if (const auto* kept = attributes.find_entry(view("displayedDnInfo"))) {
            const qor::string body = completeDisplayNotificationInfo(kept->value.value, {});
            attributes.set(pendingBody(type), EventHistory::Attribute{0, body});
            attributes.remove(view("displayedDnInfo"));
            event->markModified();
        }
    qor::json::value& sending = event->properties[sendingFlag(type)];
    // A notification under way is not sent twice.
    if (sending.kind() == qor::json::value_kind::boolean && sending.get_bool())
        return false;
    sending.as_bool() = true;
    const auto* body = attributes.find_entry(pendingBody(type));
    if (!body || body->value.value.empty())
        return false;
    const qor::string text = body->value.value;
    return sendNotificationBody(event, type, text);
}

void Base::onNotificationSent(const MessagePointer& event, Type type, bool succeeded)
{
    if (!event)
        return;
    event->properties[sendingFlag(type)].as_bool() = false;
    if (succeeded) {
        if (event->attributes.remove(pendingBody(type)))
            event->markModified();
    } else if (!onNotificationFailed.empty()) {
        const MessageEventCallback report(onNotificationFailed);
        report(*this, event, type);
    }
}

qor::string Base::completeDisplayNotificationInfo(view body, qor::optional<double> time) const
{
    qor::json::value parsed;
    qor::json::dict document;
    if (parsed.parse(body) && parsed.kind() == qor::json::value_kind::dict)
        document = std::move(parsed.as_dict());
    qor::json::value& notification = document[view("display-notification")];
    if (notification.kind() != qor::json::value_kind::dict)
        notification.as_dict() = qor::json::dict();
    qor::json::dict& fields = notification.as_dict();
    double at = time.has_value() ? *time : qor::time::absolute_time::now();
    if (const qor::json::value* difference = fields.find(view("clock_diff"));
        difference && difference->kind() == qor::json::value_kind::real && isWritableTime(at + difference->get_real()))
        at += difference->get_real();
    if (!isWritableTime(at))
        at = qor::time::absolute_time::now();
    fields.set(view("datetime"), qor::json::value(qor::time::absolute_time::to_parts(at).to_iso8601w3c_string()));
    if (fields.find(view("clock_diff"))) {
        qor::json::dict rest;
        for (const qor::json::dict::entry& entry : fields)
            if (!(view(entry.key) == view("clock_diff")))
                rest[entry.key] = entry.value;
        fields = std::move(rest);
    }
    return qor::json::writer(document, view()).text();
}

bool Base::sendNotificationBody(const MessagePointer&, Type, const qor::string&)
{
    return false;
}

void Base::unsubscribeRemovals()
{
    if (mRemovalsSubscribed && mStorage)
        mStorage->mEventRemovedListeners.erase(this);
    mRemovalsSubscribed = false;
}
} // namespace OutgoingTransport

TransportFactory::~TransportFactory() = default;
} // namespace Softphone::Messaging
