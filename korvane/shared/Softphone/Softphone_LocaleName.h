// The user's language as a BCP 47 tag, for the Accept-Language of SIP requests.
#pragma once

#include "core/qor_string.h"

namespace Softphone
{
// LC_MESSAGES, else LC_ALL, else LANG, without codeset and modifier: "de_CH.UTF-8" gives "de-CH"; "C", "POSIX"
// and no locale give "en-US".
qor::string LocaleName();
} // namespace Softphone
