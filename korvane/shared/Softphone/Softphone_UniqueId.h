// Short identifiers for new accounts and records: Base64 text of a digest, without "+" and "/".
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace Softphone
{
// At most `maxLength` characters. The digest covers the microsecond time, a per-process counter and random
// bytes, so that identifiers made within one microsecond still differ.
qor::string makeUniqueId(int32_t maxLength);
// A fresh 10-character file name from makeUniqueId: letters and digits only.
qor::wstring makeRandomFileName();
} // namespace Softphone
