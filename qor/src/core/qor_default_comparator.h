// The orders of the sorted containers: bytewise texts and natural integers, and a case-insensitive text order.
#pragma once

#include "core/qor_array_ref.h"

#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

namespace qor
{
namespace hidden
{
// Keys compared by value. Character pointers are left out so that a text literal is never ordered by address.
template <typename T>
concept comparable_by_value = std::is_integral_v<T> || std::is_enum_v<T> ||
    (std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>);
} // namespace hidden

// Texts: unsigned bytes over the common prefix, then the shorter first; a null text reads as empty.
// Integers, enumerations and pointers: by value (signed keys as signed).
struct default_comparator
{
    static bool less(array_const_ref<char> a, array_const_ref<char> b) noexcept
    {
        return array_const_ref<char>::compare(a, b) < 0;
    }
    // Negative, zero or positive: one pass where a search would otherwise compare twice.
    static int compare(array_const_ref<char> a, array_const_ref<char> b) noexcept
    {
        return array_const_ref<char>::compare(a, b);
    }
    // Lengths first: most unequal keys differ there; interned keys are often the very same bytes.
    static bool equal(array_const_ref<char> a, array_const_ref<char> b) noexcept
    {
        return a.size() == b.size() &&
               (a.data() == b.data() || a.size() == 0 || std::memcmp(a.data(), b.data(), size_t(a.size())) == 0);
    }

    // Mixed integer types compare by value, so a signed lookup key never wraps against unsigned keys.
    template <hidden::comparable_by_value A, hidden::comparable_by_value B>
    static constexpr bool less(A a, B b) noexcept
    {
        if constexpr (std::is_integral_v<A> && std::is_integral_v<B> && !std::is_same_v<A, B>)
            return std::cmp_less(a, b);
        else
            return std::less<>()(a, b);
    }
    template <hidden::comparable_by_value A, hidden::comparable_by_value B>
    static constexpr bool equal(A a, B b) noexcept
    {
        if constexpr (std::is_integral_v<A> && std::is_integral_v<B> && !std::is_same_v<A, B>)
            return std::cmp_equal(a, b);
        else
            return a == b;
    }
};

// ASCII case-insensitive texts: lowered bytes compared as signed 8-bit values, then the shorter first,
// so bytes from 0x80 up order before every ASCII character.
struct nocase_comparator
{
    static bool less(array_const_ref<char> a, array_const_ref<char> b) noexcept
    {
        return array_const_ref<char>::compare_nocase(a, b) < 0;
    }
    static int compare(array_const_ref<char> a, array_const_ref<char> b) noexcept
    {
        return array_const_ref<char>::compare_nocase(a, b);
    }
    static bool equal(array_const_ref<char> a, array_const_ref<char> b) noexcept
    {
        return array_const_ref<char>::equals_nocase(a, b);
    }
};
} // namespace qor
