#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include "core/qor_convert_platform.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_check.h"
#include "core/qor_time.h"

#include <algorithm>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// The status with its time stamp, the user marked modified.
void moveUser(RemoteUser& user, DeliveryStatus status, double time)
{
    user.status = status;
    if (status == DeliveryStatus::sent)
        user.timeSent = time;
    else if (status == DeliveryStatus::delivered)
        user.timeDelivered = time;
    else if (status == DeliveryStatus::read)
        user.timeRead = time;
    user.markModified();
}

// Every user the next index gives from `start` on is moved unless `keep` says to stay; the event is marked modified
// when one moved.
template <typename Next, typename Keep>
bool moveUsers(Event& event, Next next, DeliveryStatus status, double time, Keep keep)
{
    bool changed = false;
    for (int32_t i = next(0); i >= 0; i = next(i + 1)) {
        RemoteUser& user = event.remoteUsers[i];
        if (keep(user.status))
            continue;
        moveUser(user, status, time);
        changed = true;
    }
    if (changed)
        event.markModified();
    return changed;
}

template <typename Keep>
bool movesByAddress(Event& event, view address, DeliveryStatus status, double time, Keep keep)
{
    const qor::dialable_address wanted = qor::dialable_address::parse(address);
    return moveUsers(
        event, [&](int32_t start) { return event.findRemoteUser(wanted, start); }, status, time, keep);
}

// The user of the external id and address, else every user of a non-empty external id (of the address for an
// empty one), up to the status.
bool acknowledge(Event& event, view externalId, view address, DeliveryStatus status, double time)
{
    // Delivered never replaces read; read only itself.
    const auto keep = [status](DeliveryStatus current) {
        return current == DeliveryStatus::read || (status == DeliveryStatus::delivered && current == status);
    };
    const int32_t index = event.findRemoteUserByExternalIdAndAddress(externalId, qor::dialable_address::parse(address));
    if (index >= 0) {
        RemoteUser& user = event.remoteUsers[index];
        if (keep(user.status))
            return false;
        moveUser(user, status, time);
        event.markModified();
        return true;
    }
    // An empty id names no recipient's copy, only the party: every user that has none would be marked.
    if (externalId.empty())
        return movesByAddress(event, address, status, time, keep);
    return moveUsers(
        event, [&](int32_t start) { return event.findRemoteUserByExternalId(externalId, start); }, status, time, keep);
}
} // namespace

MessageResult Event::getMessageResult() const
{
    int32_t result = 0;
    return MessageResult(qor::parse_int32(result, attributes.text("messageResult")) ? result : 0);
}

void Event::setMessageResult(MessageResult result)
{
    if (result == MessageResult::failed && !streamKey.empty())
        EventStream::setAttention(streamKey);
    attributes.setText("messageResult", qor::to_string(int32_t(result)));
    markModified();
}

void Event::updateMessageResult()
{
    if (direction != Direction::outgoing)
        return;
    const bool all = std::all_of(remoteUsers.begin(), remoteUsers.end(),
                                 [](const RemoteUser& user) { return isReached(user.status); });
    setMessageResult(all ? MessageResult::sent : MessageResult::failed);
}

void Event::setMessageFailed(int32_t errorCode)
{
    setMessageResult(MessageResult::failed);
    attributes.setText("genericErrorCode", qor::to_string(errorCode));
    for (RemoteUser& user : remoteUsers) {
        user.status = DeliveryStatus::failed;
        user.markModified();
    }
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
    if (!type) {
        removeAttribute("contentType");
        return;
    }
    qor::string text;
    type->format(text);
    attributes.setText("contentType", text);
    markModified();
}

void Event::removeAttribute(view key)
{
    const int32_t index = attributes.find_index(key);
    if (index >= attributes.size())
        return;
    attributes.erase(index);
    markModified();
}

void Event::setFileTransferResult(int32_t result)
{
    attributes.setText("fileTransferResult", qor::to_string(result));
    markModified();
}

void Event::setIncomingCallAction(int32_t action, view parameter)
{
    if (action == 0) {
        removeAttribute("incomingCallAction");
        removeAttribute("incomingCallActionParam");
        return;
    }
    attributes.setText("incomingCallAction", NumberRewriting::Rewriter::incomingCallActionName(action));
    if (!parameter.empty())
        attributes.setText("incomingCallActionParam", parameter);
    markModified();
}

bool Event::isRemoteUserReached(int32_t index) const noexcept
{
    QOR_ASSERT(index >= 0 && index < remoteUsers.size());
    return isReached(remoteUsers[index].status);
}

bool Event::markRemoteUserSending(int32_t index)
{
    QOR_ASSERT(index >= 0 && index < remoteUsers.size());
    RemoteUser& user = remoteUsers[index];
    if (user.status == DeliveryStatus::sending)
        return false;
    user.status = DeliveryStatus::sending;
    user.markModified();
    markModified();
    return true;
}

bool Event::markSent(view address)
{
    return movesByAddress(*this, address, DeliveryStatus::sent, qor::time::absolute_time::now(),
                          [](DeliveryStatus status) {
                              return status == DeliveryStatus::sent || status == DeliveryStatus::delivered ||
                                     status == DeliveryStatus::read;
                          });
}

bool Event::markSendingRemoteUsersFailed(view address)
{
    return movesByAddress(*this, address, DeliveryStatus::failed, 0,
                          [](DeliveryStatus status) { return status != DeliveryStatus::sending; });
}

bool Event::markFailedByExternalId(view externalId)
{
    return moveUsers(
        *this, [&](int32_t start) { return findRemoteUserByExternalId(externalId, start); }, DeliveryStatus::failed, 0,
        [](DeliveryStatus status) { return status == DeliveryStatus::failed; });
}

bool Event::markDelivered(view externalId, double time, view address)
{
    return acknowledge(*this, externalId, address, DeliveryStatus::delivered, time);
}

bool Event::markRead(view externalId, double time, view address)
{
    scheduleDeleteAfterDisplayed(time);
    return acknowledge(*this, externalId, address, DeliveryStatus::read, time);
}

void Event::deleteContent()
{
    hidden = true;
    const qor::string transportId = attributes.text("transportId");
    attributes.clear();
    if (!transportId.empty())
        attributes.setText("transportId", transportId);
    attachments.clear();
    markModified();
}

qor::string Event::formatDeletionTime(double time)
{
    // Rounded half away from zero with the carry; a fraction that rounds to zero leaves the point out.
    qor::string text;
    qor::format_fixed(text, time, 8, false);
    return text;
}

void Event::scheduleDeletion(double start, view delayKey)
{
    int32_t delay = 0;
    if (!qor::parse_int32(delay, attributes.text(delayKey)))
        return;
    removeAttribute(delayKey);
    if (delay < 1)
        return;
    qor::convert::parsed_number current;
    qor::convert::text_to_double(current, attributes.text("timeToDelete"));
    const double earlier = current.position > 0 ? current.value : 0;
    const double now = qor::time::absolute_time::now();
    const double deadline = (start == 0 ? now : start) + delay;
    if (deadline <= now) {
        deleteContent();
        return;
    }
    if (earlier != 0 && earlier <= deadline)
        return;
    attributes.setText("timeToDelete", formatDeletionTime(deadline));
    markModified();
}
} // namespace Softphone::EventHistory
