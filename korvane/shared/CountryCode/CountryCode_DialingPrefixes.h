// The dialing-prefix table: each international prefix with its country, name and grouping pattern.
#pragma once

namespace Softphone::CountryCode
{
// One row of the table or of a national-format list: constant NUL-terminated UTF-8 texts. A value over constant
// data, read on any thread.
struct DialingPrefix
{
    // Digits without "+".
    const char* prefix;
    const char* iso2;
    const char* iso3;
    const char* name;
    // 3-byte groups of count, before and after, ended by a 0 count byte.
    const char* pattern;
};

// The 1,180 rows in table order, then a row of nulls. Where prefixes repeat, the later row is the one found.
// Constant data, readable on any thread.
extern const DialingPrefix dialingPrefixes[1181];
} // namespace Softphone::CountryCode
