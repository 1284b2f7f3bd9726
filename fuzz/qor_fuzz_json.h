// Comparing JSON values as the JSON and BSON targets need it.
#pragma once

#include "text/qor_json.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace qor_fuzz
{
// How a value came back from a writer: BSON keeps every double's bits; the JSON writer writes infinities
// (and NaN) as null.
enum class reals
{
    bits,
    infinite_as_null,
};

inline bool same_json(const qor::json::value& before, const qor::json::value& after, reals rule);

inline bool same_json(const qor::json::dict& a, const qor::json::dict& b, reals rule)
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a.at(i).key == b.at(i).key) || !same_json(a.at(i).value, b.at(i).value, rule))
            return false;
    return true;
}

inline bool same_json(const qor::json::value& before, const qor::json::value& after, reals rule)
{
    using qor::json::value_kind;
    if (before.kind() == value_kind::real && !std::isfinite(before.get_real()) && rule == reals::infinite_as_null)
        return after.kind() == value_kind::null;
    if (before.kind() != after.kind())
        return false;
    switch (before.kind()) {
    case value_kind::real:
        return std::bit_cast<uint64_t>(before.get_real()) == std::bit_cast<uint64_t>(after.get_real());
    case value_kind::array: {
        const qor::json::array& a = before.get_array();
        const qor::json::array& b = after.get_array();
        if (a.size() != b.size())
            return false;
        for (int32_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i], rule))
                return false;
        return true;
    }
    case value_kind::dict:
        return same_json(before.get_dict(), after.get_dict(), rule);
    default:
        return before == after;
    }
}
} // namespace qor_fuzz
