// The changes of a group conversation, from a group operation's reply or a stream-update message, applied to its
// stream and parties with the system message that tells them; and the move of a group stream to another account.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "core/qor_array_ref.h"
#include "text/qor_json.h"

namespace Softphone::Messaging
{
class TransportHost;
}

namespace Softphone::Messaging::GroupManagementTransport
{
class Interface;

// Applies the stream-information object to the group stream it names ("stream_id", else the default id), made when
// the object creates it; the carrier is the message that brought the update, null for a reply; the host is the
// transport's agents collection. The stream, written, or null when nothing was applied. Main thread only.
EventHistory::StreamPointer applyStreamInfo(Interface& transport, const TransportHost& host,
                                            const qor::json::dict& info, qor::array_const_ref<char> accountId,
                                            qor::array_const_ref<char> defaultStreamId,
                                            EventHistory::EventPointer<EventHistory::MessageEvent> carrier);
// The worker: properties, members, the system message and the version check on the stream, which a one-to-one
// stream's promotion to a group replaces. Always true.
bool applyStreamInfoToStream(Interface& transport, qor::array_const_ref<char> accountId,
                             EventHistory::StreamPointer& stream, const qor::json::dict& info,
                             EventHistory::EventPointer<EventHistory::MessageEvent> carrier);
// A group stream whose owning account is gone moves to the account that just used it, when that account is of the
// same user. True when it moved; the caller writes the stream.
bool rehomeGroupStream(EventHistory::StreamPointer stream, qor::array_const_ref<char> accountId,
                       const TransportHost& host);
} // namespace Softphone::Messaging::GroupManagementTransport
