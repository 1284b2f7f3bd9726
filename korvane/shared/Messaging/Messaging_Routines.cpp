#include "Messaging/Messaging_Routines.h"

#include "Messaging/Messaging_FileTransferMsrp.h"
#include "core/qor_time.h"

namespace Softphone::Messaging
{
double notificationTime(const qor::json::dict& notification, double clockDifference)
{
    const qor::string& text = notification.get("datetime").get_string();
    qor::time::parts parts;
    int32_t offset = 0;
    if (text.empty() || !qor::time::parts::try_parse_rfc3339(text, parts, offset))
        return 0;
    return parts.to_absolute_time() - double(offset) * 60.0 - clockDifference;
}

EventHistory::EventPointer<EventHistory::Event> messageEventForParty(qor::array_const_ref<char> accountId,
                                                                     const EventHistory::StreamParty& party)
{
    EventHistory::StreamParty matched = party;
    EventHistory::StreamParty::matchContact(matched, accountId);
    EventHistory::EventPointer<EventHistory::Event> event =
        EventHistory::Event::create(EventHistory::EventType::message, EventHistory::RemoteUser(matched));
    event->setAccount(accountId);
    return event;
}
} // namespace Softphone::Messaging

const qor::array_const_ref<char> FileTransfer::Msrp::kindName("msrp");
