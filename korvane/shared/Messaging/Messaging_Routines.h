// What every messaging transport shares besides its base: notification times and message events for a party.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array_ref.h"
#include "text/qor_json.h"

namespace Softphone::Messaging
{
// The time of a delivery or display notification: its "datetime" (RFC 3339, "T" and "Z" in either case) in seconds
// since 2001 UTC, less the clock difference; 0 when the text is missing, not a text or unreadable.
double notificationTime(const qor::json::dict& notification, double clockDifference);
// A new message event of the account (the active one when empty) that holds the party, matched to the user's
// contacts first.
EventHistory::EventPointer<EventHistory::Event> messageEventForParty(qor::array_const_ref<char> accountId,
                                                                     const EventHistory::StreamParty& party);
} // namespace Softphone::Messaging
