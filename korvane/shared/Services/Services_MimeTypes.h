// MIME content types of files by their extension and file extensions of content types, for attachments sent and
// received media stored.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_mime_content_type.h"

namespace Softphone
{
// Replaces the type and the subtype; the parameters stay.
void setContentType(qor::mime::content_type& contentType, qor::array_const_ref<char> type,
                    qor::array_const_ref<char> subtype);
// The content type of a file by its extension, without the dot and in its letter case ("jpg" image/jpeg, "weba"
// video/webm, the office and package types and the like); any other extension application/octet-stream. Only the
// type and subtype of `out` are written. False, and `out` unchanged, for an empty extension.
bool contentTypeForExtension(qor::array_const_ref<char> extension, qor::mime::content_type& out);
// The usual extension of the type and subtype in any letter case (image/jpeg "jpg", text/plain "txt", audio/mpeg
// "mp3", the office types and the like), without the dot; any other subtype of letters, digits, "+", "-" and "."
// is its own extension. False, and `out` unchanged, for an empty subtype or one with any other character.
bool extensionForContentType(const qor::mime::content_type& contentType, qor::string& out);
} // namespace Softphone
