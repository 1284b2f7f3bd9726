#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "core/qor_convert_platform.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// The users of the address, each moved to the status unless it is there already or `keep` says to stay.
template <typename Keep>
bool moveUsers(Event& event, view address, DeliveryStatus status, Keep keep, double* timeOf = nullptr)
{
    const qor::dialable_address wanted = qor::dialable_address::parse(address);
    bool changed = false;
    for (int32_t i = event.findRemoteUser(wanted, 0); i >= 0; i = event.findRemoteUser(wanted, i + 1)) {
        RemoteUser& user = event.remoteUsers[i];
        if (keep(user.status))
            continue;
        user.status = status;
        if (timeOf)
            user.timeSent = *timeOf;
        user.markModified();
        changed = true;
    }
    if (changed)
        event.markModified();
    return changed;
}

// The user acknowledging by external id and address, else by address alone, moved up to the status.
bool acknowledge(Event& event, view externalId, view address, DeliveryStatus status, double time, bool read)
{
    const qor::dialable_address wanted = qor::dialable_address::parse(address);
    int32_t index = event.findRemoteUserByExternalIdAndAddress(externalId, wanted);
    if (index < 0)
        index = event.findRemoteUser(wanted, 0);
    if (index < 0)
        return false;
    RemoteUser& user = event.remoteUsers[index];
    if (user.status != DeliveryStatus::failed && int32_t(user.status) >= int32_t(status))
        return false;
    user.status = status;
    (read ? user.timeRead : user.timeDelivered) = time;
    user.markModified();
    event.markModified();
    return true;
}
} // namespace

MessageResult Event::getMessageResult() const
{
    int32_t result = 0;
    return MessageResult(qor::parse_int32(result, attributes.text("messageResult")) ? result : 0);
}

void Event::setMessageResult(MessageResult result)
{
    attributes.setText("messageResult", qor::to_string(int32_t(result)));
    markModified();
    if (result == MessageResult::failed && !streamKey.empty())
        EventStream::setAttention(streamKey);
}

void Event::updateMessageResult()
{
    if (direction != Direction::outgoing)
        return;
    bool open = false;
    for (const RemoteUser& user : remoteUsers)
        open = open || user.status == DeliveryStatus::notHandled || user.status == DeliveryStatus::sending ||
               user.status == DeliveryStatus::failed;
    setMessageResult(open ? MessageResult::failed : MessageResult::sent);
}

void Event::setMessageFailed(view code)
{
    attributes.setText("genericErrorCode", code);
    for (RemoteUser& user : remoteUsers) {
        user.status = DeliveryStatus::failed;
        user.markModified();
    }
    setMessageResult(MessageResult::failed);
}

qor::optional<qor::mime::content_type> Event::getContentType() const
{
    const AttributeMap::entry* found = attributes.find_entry(view("contentType"));
    qor::mime::content_type type;
    if (!found || !type.parse(found->value.value))
        return {};
    return type;
}

void Event::setContentType(const qor::optional<qor::mime::content_type>& type)
{
    if (type) {
        qor::string text;
        type->format(text);
        attributes.setText("contentType", text);
    } else {
        attributes.remove(view("contentType"));
    }
    markModified();
}

void Event::removeAttribute(view key)
{
    attributes.remove(key);
    markModified();
}

void Event::markRemoteUserSending(int32_t index)
{
    if (index >= 0 && index < remoteUsers.size() && remoteUsers[index].status != DeliveryStatus::sending) {
        remoteUsers[index].status = DeliveryStatus::sending;
        remoteUsers[index].markModified();
    }
    markModified();
}

void Event::markRecipientSent(view address)
{
    double now = qor::time::absolute_time::now();
    moveUsers(
        *this, address, DeliveryStatus::sent,
        [](DeliveryStatus status) {
            return status == DeliveryStatus::sent || status == DeliveryStatus::delivered ||
                   status == DeliveryStatus::read;
        },
        &now);
}

void Event::markRecipientFailed(view address)
{
    moveUsers(*this, address, DeliveryStatus::failed,
              [](DeliveryStatus status) { return status != DeliveryStatus::sending; });
}

bool Event::markRecipientDelivered(view externalId, double time, view address)
{
    return acknowledge(*this, externalId, address, DeliveryStatus::delivered, time, false);
}

bool Event::markRecipientRead(view externalId, double time, view address)
{
    return acknowledge(*this, externalId, address, DeliveryStatus::read, time, true);
}

void Event::softDelete()
{
    hidden = true;
    const qor::string transportId = attributes.text("transportId");
    attributes.clear();
    if (!transportId.empty())
        attributes.setText("transportId", transportId);
    attachments.clear();
    markModified();
}

void Event::scheduleDeletion(double start, view delayKey)
{
    int32_t delay = 0;
    if (!qor::parse_int32(delay, attributes.text(delayKey)))
        return;
    removeAttribute(delayKey);
    if (delay < 1)
        return;
    const double now = qor::time::absolute_time::now();
    const double deadline = (start == 0 ? now : start) + delay;
    if (deadline <= now) {
        softDelete();
        return;
    }
    qor::convert::parsed_number current;
    qor::convert::text_to_double(current, attributes.text("timeToDelete"));
    if (current.position > 0 && current.value != 0 && current.value <= deadline)
        return;
    qor::string text;
    qor::format_fixed(text, deadline, 8, false);
    int32_t length = text.size();
    if (text.find('.') >= 0) {
        while (text[length - 1] == '0')
            --length;
        if (text[length - 1] == '.')
            --length;
    }
    text.resize(length);
    attributes.setText("timeToDelete", text);
    markModified();
}
} // namespace Softphone::EventHistory
