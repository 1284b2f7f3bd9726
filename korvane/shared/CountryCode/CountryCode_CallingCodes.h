// The country calling code of a region, the country picker's codes and the default IDD formatting map.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"

namespace Softphone::CountryCode
{
// The digits without "+" ("AF" gives "93", "US" "1"); empty for a text that names no region of the table.
qor::array_const_ref<char> callingCodeOfRegion(qor::array_const_ref<char> region) noexcept;

// The country picker's calling code of a two-letter code: zone-1 members other than CA, DO, PR and US carry their
// area code ("AS" gives "1684"). Empty for a code the picker does not list, or lists without one ("JE").
qor::string getCallingCode(qor::array_const_ref<char> iso2);
// The three-letter code that also names the country's flag ("CH" gives "SUI"); empty as for getCallingCode.
qor::string getIso3Code(qor::array_const_ref<char> iso2);

// "+" mapped to one group that copies it; made on first use, kept until the process ends.
const qor::small_string_map<>& defaultIddFormattingMap();
} // namespace Softphone::CountryCode
