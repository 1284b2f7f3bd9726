// Incoming SIP MESSAGE requests as message events of the history, and the refusal a transport asks for.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"

namespace Sip
{
struct TextMessage;
}
namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone

namespace Softphone::Messaging
{
// A new incoming message event of the account; null for a message without sender or without text content.
EventHistory::EventPointer<EventHistory::MessageEvent> incomingSipMessageEvent(const ::Sip::TextMessage& message,
                                                                               qor::array_const_ref<char> accountId);
// With an integer "rejectCode" in the event, refuses the queued message with it, "rejectPhrase" and the warning of
// "rejectWarningCode" and "rejectWarningPhrase"; false, touching nothing, without one.
bool rejectIfRequested(Siphone::UserAgent<Siphone::Sip>& userAgent, const EventHistory::MessageEvent& event);
} // namespace Softphone::Messaging
