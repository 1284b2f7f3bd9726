// The system's region: the two-letter territory of the locale that telephone numbers follow.
#pragma once

#include "core/qor_string.h"

namespace Softphone
{
// "CH" for "de_CH.UTF-8" in LC_ALL, else LC_TELEPHONE, else LANG; empty for "C", "POSIX" or a locale without a
// two-letter territory.
qor::string systemRegionCode();
// The calling code of that region ("43" for "AT"); empty when the region is unknown.
qor::string defaultCountryCallingCode();
} // namespace Softphone
