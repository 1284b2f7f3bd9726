// The country calling code of a region, from the built-in country table.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone::CountryCode
{
// The digits without "+" ("AF" gives "93", "US" "1"); empty for a text that names no region of the table.
qor::array_const_ref<char> callingCodeOfRegion(qor::array_const_ref<char> region) noexcept;
} // namespace Softphone::CountryCode
