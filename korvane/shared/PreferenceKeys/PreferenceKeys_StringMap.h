// The text form of string maps: "key=value;" per entry, both percent-encoded.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_default_comparator.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"

namespace PreferenceKeys
{
// Pieces between ";" are trimmed, cut at their first "=" into a trimmed key and value and percent-decoded;
// empty pieces and pieces without "=" are skipped; a repeated key takes the later value in the first place.
qor::small_string_map<qor::default_comparator> parseStringMap(qor::array_const_ref<char> text);
// Every entry in map order as the percent-encoded key, "=", the percent-encoded value and ";".
qor::string& appendStringMap(qor::string& out, const qor::small_string_map<qor::default_comparator>& map);
} // namespace PreferenceKeys
