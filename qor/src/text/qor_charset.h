// The character sets the system reads and writes, by name, and the conversion between any two of them.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::charset
{
enum class kind : int32_t
{
    none = 0,
    utf_8 = 1,
    utf_16be = 2,
    utf_16le = 3,
    utf_32be = 4,
    utf_32le = 5,
    windows_1250 = 6,
    windows_1252 = 7,
    iso_8859_1 = 8,
    iso_8859_2 = 9,
    ibm850 = 10,
    ibm852 = 11,
    gsm0338 = 12,
};

// The kind whose canonical name equals the text up to ASCII letter case; the empty text is `none`.
// An unknown name gives false and leaves the kind as it was.
bool from_name(kind& out, array_const_ref<char> name) noexcept;
// As from_name, and "utf-16" and "utf-32" take their byte order from a leading byte-order mark of the data
// (little-endian only for FF FE or FF FE 00 00; big-endian otherwise). The mark stays in the data.
bool from_name_and_data(kind& out, array_const_ref<char> name, array_const_ref<unsigned char> data) noexcept;
// The canonical name; "!!!" for a value that names no kind.
array_const_ref<char> name(kind k) noexcept;

// Appends the input converted into the target set to `out`, a byte buffer whatever the set, and returns
// the number of replacements: failed decodes (which read as the replacement code point) plus code points
// the target cannot hold (U+FFFD in UTF-8 and UTF-16, "?" in single-byte and GSM targets). INT_MAX, with
// nothing appended, when either kind is `none` or names no kind.
int32_t append_converted(string& out, kind target, array_const_ref<unsigned char> input, kind source,
                         uint32_t replacement);
int32_t append_converted(string& out, kind target, array_const_ref<char> input, kind source, uint32_t replacement);
} // namespace qor::charset
