// Whole-text decimal integers: strict parsers and the signed decimal writer.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
// True when the whole text is one optionally signed decimal number in range; the value is written only then.
bool parse_int32(int32_t& out, array_const_ref<char> text) noexcept;
// The value of such a text in the int64 range, else 0 (which a failure cannot be told from).
int64_t parse_int64_or_zero(array_const_ref<char> text) noexcept;
// The signed decimal text, "-" for negatives.
string to_string(int64_t value);
} // namespace qor
