// The structured bodies of the messaging service: their content types, the file-transfer writer, the parameters of
// a localized payload, the parts of a disposition notification, and the random ids of sent messages.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Softphone::Messaging
{
// The subtypes under "application" that name the service's bodies.
inline constexpr char fileTransferJsonSubtype[] = "x-zunt-filetransfer+json";
inline constexpr char fileTransferHeadersSubtype[] = "x-zunt-filetransfer";
inline constexpr char deleteRequestSubtype[] = "x-zunt-delete-message+json";
inline constexpr char dispositionNotificationSubtype[] = "x-zunt-disposition-notification";
inline constexpr char streamUpdateSubtype[] = "x-zunt-streamupdate";
inline constexpr char localizedSubtype[] = "x-zunt-localized";
inline constexpr char checkBalanceSubtype[] = "x-zunt-checkbalance";
inline constexpr char isComposingSubtype[] = "im-iscomposing+xml";

// What a file-transfer body takes from the message's attachments and body.
namespace FileTransferBody
{
// A preview goes into the budget with its Base64 text and this much around it.
inline constexpr int32_t jsonPreviewOverhead = 24;
inline constexpr int32_t headersPreviewOverhead = 61;
} // namespace FileTransferBody

// `count` letters and digits, each drawn uniformly.
qor::string makeRandomId(int32_t count);

// The typing document of RFC 3994: the state, the content type when there is one, and the refresh in seconds.
qor::string isComposingDocument(bool active, const qor::optional<qor::mime::content_type>& contentType,
                                int32_t refreshSeconds);

// Writes the file-transfer body of the message in the form the content type names (the header form gets its
// "boundary" parameter) into `out`, within `limit` bytes (0: none). Previews go in while the budget left by the
// body without them holds them, attachment by attachment. False when the message's text alone is over the limit,
// or when the body without previews is ("transportErrorCode" "too_big"); true with nothing written for a message
// without attachments or another content type.
bool buildFileTransferBody(EventHistory::Event& message, qor::mime::content_type& contentType, qor::string& out,
                           uint32_t limit);

// The "loc-params" elements as "localizedStringParameter<i>" and "localizedNumberParameter<i>" attributes, strings
// and integers counted apart; elements of other kinds are skipped.
void storeLocalizedParameters(EventHistory::Event& message, const qor::json::array& parameters);

// The pieces "name=value" of the expanded "customImdnProperties", split at "&", trimmed and percent-decoded, as
// string members of the notification; pieces without both are skipped, later ones replace earlier members.
void addCustomImdnProperties(qor::json::dict& notification, qor::array_const_ref<char> expanded);

// A time (seconds since 2001) that the calendar can write: from 1601 to far beyond now.
bool isWritableNotificationTime(double time) noexcept;

// The IMDN id of a notification's "message_id": the text before its first ".", trimmed; none without a ".".
qor::optional<qor::string> imdnIdOfMessageId(qor::array_const_ref<char> messageId);
} // namespace Softphone::Messaging
