// One file that a web-service request uploads, and the map of them that a body template refers to.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_mime_content_type.h"

namespace Softphone::WebService
{
// One uploadable file: its content type, where it lies and the name to announce (may be empty). A value.
struct FileInfo
{
    qor::mime::content_type contentType;
    qor::filesystem2::path path;
    qor::string fileName;
};

// Keyed by the name that the body template writes between percent signs.
using Files = qor::array_map<qor::string, FileInfo>;
} // namespace Softphone::WebService
