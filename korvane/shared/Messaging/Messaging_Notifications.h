// What happens to a message after it went or came: the account's self-deletion delays, the records that wait for
// a delete request, and the preview pictures of received attachments.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "text/qor_mime_content_type.h"

namespace Softphone::Messaging
{
// The account's messages (of the directions of the mask, 0 for any) whose attribute holds the value, paged and
// ordered as the bounds say; none when the history answers nothing.
qor::array<EventHistory::EventQueryEntry>
queryMessagesByAttribute(EventHistory::Storage& storage, qor::array_const_ref<char> accountId,
                         qor::array_const_ref<char> key, qor::array_const_ref<char> value, uint32_t directionMask,
                         const EventHistory::EventQueryBounds& bounds);
// Whether such a message exists, counted without loading it.
bool hasMessageWithAttribute(EventHistory::Storage& storage, qor::array_const_ref<char> accountId,
                             qor::array_const_ref<char> key, qor::array_const_ref<char> value, uint32_t directionMask);

// The preference "messageAutoDeleteEnabled" of the living engine; off without one.
bool isAutoDeleteEnabled();

// Copies the account's "deleteAfterSent" (when `sent`) and "deleteAfterDisplayed" (when `displayed`) onto the
// message as its delays, while "messageAutoDeleteEnabled" is on; a delay the message carries already stays, and a
// setting that is not a whole non-zero number is ignored. True when the message changed.
bool applyAutoDeleteDefaults(EventHistory::Event& message, qor::array_const_ref<char> accountId, bool sent,
                             bool displayed);

// Settles what waited for the delete request that the message carried: on success the stream's events up to the
// request, the messages and the attachments named go; on failure each gets its mark back off and shows again.
void finishDeleteRequest(EventHistory::Storage& storage, const EventHistory::EventPointer<EventHistory::Event>& request,
                         bool succeeded);

// Writes the Base64 preview into a new "att_<id>.<extension>" file of the previews folder and records it as the
// attachment's "networkThumb", written or not, so that the screen falls back to the network's picture.
void storeAttachmentPreview(EventHistory::Event::Attachment& attachment,
                            const qor::optional<qor::mime::content_type>& contentType,
                            qor::array_const_ref<char> base64);
} // namespace Softphone::Messaging
