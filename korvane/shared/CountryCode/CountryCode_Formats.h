// Grouping of a number's characters for display, and the national formats of the countries that have them.
#pragma once

#include "CountryCode/CountryCode_DialingPrefixes.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone::CountryCode
{
// The pattern that groups a number's digits as 3, 4 and 4, a blank after each group.
inline constexpr char groups344Pattern[] = {'3', 0, ' ', '4', 0, ' ', '4', 0, ' ', 0};

// The number grouped by the leading pattern, then the row's (a null pattern adds nothing). Each part is read in
// whole groups within its own bytes; a count byte outside "0"-"9" ends the part. Without any group the number comes
// back trimmed.
qor::string formatNumber(qor::array_const_ref<char> number, const DialingPrefix& row,
                         qor::array_const_ref<char> leading);

// The country's national-format rows, the more specific prefixes first and the empty prefix last; null for a
// country that has none. Built on first use and kept until the process ends.
const qor::array<DialingPrefix>* getNationalFormats(qor::array_const_ref<char> iso2);
} // namespace Softphone::CountryCode
