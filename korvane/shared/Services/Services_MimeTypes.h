// File extensions for MIME content types, as received media are stored.
#pragma once

#include "core/qor_string.h"
#include "text/qor_mime_content_type.h"

namespace Softphone
{
// The usual extension of the type and subtype (image/jpeg "jpg", text/plain "txt", the office types and the
// like), without the dot; any other subtype of letters, digits, "+", "-" and "." is its own extension. False, and
// `out` unchanged, for an empty subtype or one with any other character.
bool extensionForContentType(const qor::mime::content_type& contentType, qor::string& out);
} // namespace Softphone
