#include "PreferenceKeys/PreferenceKeys_StringMap.h"

#include "core/qor_str_utils.h"
#include "text/qor_uri.h"

namespace PreferenceKeys
{
qor::small_string_map<qor::default_comparator> parseStringMap(qor::array_const_ref<char> text)
{
    qor::small_string_map<qor::default_comparator> map;
    if (text.empty())
        return map;
    qor::array<qor::array_const_ref<char>> pieces;
    qor::str::split_to_refs(text, pieces, ";", -1, true);
    qor::string key;
    qor::string value;
    for (const qor::array_const_ref<char>& piece : pieces) {
        qor::array_const_ref<char> parts[2];
        if (piece.empty() || qor::str::split_to_fixed_refs(piece, parts, 2, "=", true) != 2)
            continue;
        key.clear();
        value.clear();
        qor::uri::append_decoded(key, parts[0]);
        qor::uri::append_decoded(value, parts[1]);
        map[key] = value;
    }
    return map;
}

qor::string& appendStringMap(qor::string& out, const qor::small_string_map<qor::default_comparator>& map)
{
    for (const auto& entry : map) {
        qor::uri::append_encoded(out, entry.key);
        out.push_back('=');
        qor::uri::append_encoded(out, entry.value);
        out.push_back(';');
    }
    return out;
}
} // namespace PreferenceKeys
