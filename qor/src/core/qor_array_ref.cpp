/*
 * Supplies the out-of-line text and byte operations of the views: caseless comparing and
 * searching, trimming, byte-order access and in-place edits of byte and integer ranges. The text
 * members mostly hand over to file-local templates shared by narrow and wide text, and overloads
 * of fold_case, is_space and same_prefix carry the differences between the two. Searches report
 * absence as the size of the text, and trims return views into the same memory, so nothing is
 * copied. The one piece of shared state is a locale object, created on first use and read by wide
 * folding and the wide white-space test.
 */
#include "core/qor_array_ref.h"

#include "core/qor_byte_order.h"
#include "core/qor_same_prefix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <wctype.h>

namespace qor
{
namespace
{
// The application switches the process locale, so wide folding and white space use a locale
// object of their own; without it they fall back to ASCII.
locale_t unicode_locale() noexcept
{
    // Initialised once, even when several threads arrive together, and kept for the life of the
    // process. newlocale returns null on failure, so each caller tests the result before using it.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

constexpr bool is_space(char c) noexcept
{
    // Bytes from 0x80 up are never white space here, so trimming cannot cut into a multi-byte
    // UTF-8 sequence.
    return hidden::is_ascii_space(static_cast<unsigned char>(c));
}

bool is_space(char16_t c) noexcept
{
    // ASCII units are settled without the locale, so they give the same answer when it could not
    // be created.
    if (c < 0x80)
        return hidden::is_ascii_space(c);
    const locale_t locale = unicode_locale();
    return locale && iswspace_l(wint_t(c), locale) != 0;
}

// A 256-bit membership table of bytes, optionally case-folded.
class byte_set
{
public:
    // With Fold the table holds folded bytes only, and contains() does not fold, so the caller
    // must fold each byte it tests.
    template <bool Fold>
    static byte_set of(array_const_ref<char> set) noexcept
    {
        byte_set s;
        for (char c : set)
            s.add(Fold ? hidden::fold_case(c) : c);
        return s;
    }
    bool contains(char c) const noexcept
    {
        const auto u = static_cast<unsigned char>(c);
        // The top two bits of the byte pick the word and the low six the bit: 'a' (97) is bit 33
        // of word 1.
        return (m_bits[u >> 6] >> (u & 63)) & 1;
    }

private:
    void add(char c) noexcept
    {
        // Without the cast a byte such as 0xE9 could be negative where char is signed and index
        // before the table; as 233 it lands in word 3, bit 41.
        const auto u = static_cast<unsigned char>(c);
        m_bits[u >> 6] |= uint64_t(1) << (u & 63);
    }

    uint64_t m_bits[4] = {};
};

// Compares the needle from its last unit backward; the caller has matched the last unit.
template <typename Ch>
bool matches_at(const Ch* text, const Ch* needle, int32_t n) noexcept
{
    // A needle of one unit starts at -1 and matches at once, since its only unit is already
    // checked.
    for (int32_t i = n - 2; i >= 0; --i)
        if (hidden::fold_case(text[i]) != hidden::fold_case(needle[i]))
            return false;
    return true;
}

template <typename Ch>
int32_t first_index_nocase(array_const_ref<Ch> text, array_const_ref<Ch> needle) noexcept
{
    const int32_t length = text.size();
    const int32_t n = needle.size();
    // Besides defining the empty needle as found at 0, this keeps needle[n - 1] below in range.
    if (n == 0)
        return 0;
    if (n > length)
        return length;
    const Ch last = hidden::fold_case(needle[n - 1]);
    // Testing the last unit first rejects most positions cheaply. For "bc" in "xABc", 'A' and 'B'
    // fail at 0 and 1, then 'c' fits at 2 and matches_at confirms 'B' against 'b'.
    for (int32_t i = 0; i <= length - n; ++i)
        if (hidden::fold_case(text[i + n - 1]) == last && matches_at(text.data() + i, needle.data(), n))
            return i;
    return length;
}

// Case folding is needed only from the first difference on; wide texts fold from the start.
using hidden::same_prefix;
int32_t same_prefix(const char16_t*, const char16_t*, int32_t) noexcept
{
    // Zero is a valid answer for any pair of texts, because the caller compares everything from
    // the returned index on.
    return 0;
}

template <typename Ch>
bool equal_nocase(const Ch* a, const Ch* b, int32_t n) noexcept
{
    // Units before the returned index are taken as identical and are not looked at again, so
    // same_prefix must never reach past the first difference.
    for (int32_t i = same_prefix(a, b, n); i < n; ++i)
        if (hidden::fold_case(a[i]) != hidden::fold_case(b[i]))
            return false;
    return true;
}

template <typename Ch>
bool suffix_nocase(array_const_ref<Ch> text, array_const_ref<Ch> suffix) noexcept
{
    const int32_t n = suffix.size();
    // The size test has to come first: a longer suffix would put the start pointer before the
    // text.
    return n <= text.size() && equal_nocase(text.data() + (text.size() - n), suffix.data(), n);
}

template <typename Ch>
int32_t leading_spaces(array_const_ref<Ch> text) noexcept
{
    int32_t start = 0;
    while (start < text.size() && is_space(text[start]))
        ++start;
    return start;
}

// The end of the text without its trailing white space, never before `start`.
template <typename Ch>
int32_t end_before_spaces(array_const_ref<Ch> text, int32_t start) noexcept
{
    int32_t end = text.size();
    // Stopping at `start` keeps the length from going negative: for three blanks trimmed on both
    // sides, start and end are both 3 and the result is empty.
    while (end > start && is_space(text[end - 1]))
        --end;
    return end;
}

template <typename Ch>
array_const_ref<Ch> trimmed(array_const_ref<Ch> text, bool left, bool right) noexcept
{
    const int32_t start = left ? leading_spaces(text) : 0;
    const int32_t end = right ? end_before_spaces(text, start) : text.size();
    return array_const_ref<Ch>(text.data() + start, end - start);
}
} // namespace

namespace hidden
{
char16_t fold_case(char16_t c) noexcept
{
    // ASCII letters fold without the locale, and they are the only ones that fold when it is
    // unavailable.
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    const locale_t locale = unicode_locale();
    if (!locale)
        return c;
    const wint_t lower = towlower_l(wint_t(c), locale);
    // A mapping that does not fit one UTF-16 unit is dropped and the unit kept. Units are folded
    // singly, so surrogate pairs are never combined.
    return lower <= 0xFFFF ? char16_t(lower) : c;
}

void index_check_failed(int32_t index, int32_t size) noexcept
{
    std::fprintf(stderr, "Index check failed: %d outside a view of %d\n", int(index), int(size));
    // Flushed explicitly because abort does not promise to write out buffered streams.
    std::fflush(stderr);
    std::abort();
}
} // namespace hidden

template <>
uint32_t array_const_ref<unsigned char>::get_int_be(int32_t position, int32_t width) const noexcept
{
    return width >= 1 && width <= 4 ? uint32_t(byte_order::load_be(m_data + position, width)) : 0;
}

template <>
uint64_t array_const_ref<unsigned char>::get_long_le(int32_t position, int32_t width) const noexcept
{
    return width >= 1 && width <= 8 ? byte_order::load_le(m_data + position, width) : 0;
}

template <>
int array_const_ref<char>::compare_nocase(array_const_ref a, array_const_ref b) noexcept
{
    const int32_t common = a.m_size < b.m_size ? a.m_size : b.m_size;
    for (int32_t i = same_prefix(a.m_data, b.m_data, common); i < common; ++i) {
        // Folded bytes are ordered as signed values: 0xE9 counts as -23 and sorts before 'a' (97).
        // compare() orders bytes as unsigned, so a sequence sorted by one is not necessarily
        // sorted for the other.
        const auto x = static_cast<signed char>(hidden::fold_case(a.m_data[i]));
        const auto y = static_cast<signed char>(hidden::fold_case(b.m_data[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When the common part is equal the shorter text comes first, so "ab" sorts before "ABC".
    return a.m_size == b.m_size ? 0 : (a.m_size < b.m_size ? -1 : 1);
}

template <>
int array_const_ref<char16_t>::compare_nocase(array_const_ref a, array_const_ref b) noexcept
{
    const int32_t common = a.m_size < b.m_size ? a.m_size : b.m_size;
    for (int32_t i = 0; i < common; ++i) {
        const char16_t x = hidden::fold_case(a.m_data[i]);
        const char16_t y = hidden::fold_case(b.m_data[i]);
        // Units are compared as unsigned 16-bit values, not as code points, so surrogates sort
        // before units from 0xE000 up.
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.m_size == b.m_size ? 0 : (a.m_size < b.m_size ? -1 : 1);
}

template <>
bool array_const_ref<char>::equals_nocase(array_const_ref a, array_const_ref b) noexcept
{
    // Equal sizes are established first, since equal_nocase reads the same count from both sides.
    return a.m_size == b.m_size && equal_nocase(a.m_data, b.m_data, a.m_size);
}

template <>
bool array_const_ref<char16_t>::equals_nocase(array_const_ref a, array_const_ref b) noexcept
{
    return a.m_size == b.m_size && equal_nocase(a.m_data, b.m_data, a.m_size);
}

template <>
bool array_const_ref<char>::begins_with_nocase(array_const_ref text, array_const_ref prefix) noexcept
{
    return prefix.m_size <= text.m_size && equal_nocase(text.m_data, prefix.m_data, prefix.m_size);
}

template <>
bool array_const_ref<char>::ends_with_nocase(array_const_ref text, array_const_ref suffix) noexcept
{
    return suffix_nocase(text, suffix);
}

template <>
bool array_const_ref<char16_t>::ends_with_nocase(array_const_ref text, array_const_ref suffix) noexcept
{
    return suffix_nocase(text, suffix);
}

template <>
int32_t array_const_ref<char>::index_of_nocase(array_const_ref text, array_const_ref needle) noexcept
{
    return first_index_nocase(text, needle);
}

template <>
int32_t array_const_ref<char16_t>::index_of_nocase(array_const_ref text, array_const_ref needle) noexcept
{
    return first_index_nocase(text, needle);
}

template <>
int32_t array_const_ref<char>::last_index_of_nocase(array_const_ref text, array_const_ref needle) noexcept
{
    const int32_t length = text.m_size;
    const int32_t n = needle.m_size;
    if (n == 0)
        return length < 2 ? 0 : length - 1;
    if (n > length)
        return length;
    const char last = hidden::fold_case(needle.m_data[n - 1]);
    // Starts at the last position where the needle still fits, so the first hit is the rightmost:
    // "ab" in "abAB" gives 2.
    for (int32_t i = length - n; i >= 0; --i)
        if (hidden::fold_case(text.m_data[i + n - 1]) == last && matches_at(text.m_data + i, needle.m_data, n))
            return i;
    return length;
}

template <>
bool array_const_ref<char>::contains_nocase(array_const_ref text, array_const_ref needle) noexcept
{
    return last_index_of_nocase(text, needle) != text.m_size;
}

template <>
int32_t array_const_ref<char>::index_of_char_nocase(array_const_ref text, char c) noexcept
{
    const char folded = hidden::fold_case(c);
    for (int32_t i = 0; i < text.m_size; ++i)
        if (hidden::fold_case(text.m_data[i]) == folded)
            return i;
    return text.m_size;
}

template <>
int32_t array_const_ref<char>::find_first_not_of_nocase(array_const_ref text, array_const_ref set) noexcept
{
    // No unit belongs to an empty set, so the first one qualifies; for an empty text 0 is also its
    // size, the usual answer for absence.
    if (set.m_size == 0)
        return 0;
    const byte_set members = byte_set::of<true>(set);
    // Text and set are both folded: with the set "AB", the text "abC" gives 2.
    for (int32_t i = 0; i < text.m_size; ++i)
        if (!members.contains(hidden::fold_case(text.m_data[i])))
            return i;
    return text.m_size;
}

template <>
array_const_ref<char> array_const_ref<char>::trim() const noexcept
{
    return trimmed(*this, true, true);
}

template <>
array_const_ref<char16_t> array_const_ref<char16_t>::trim() const noexcept
{
    return trimmed(*this, true, true);
}

template <>
array_const_ref<char> array_const_ref<char>::trim_left() const noexcept
{
    return trimmed(*this, true, false);
}

template <>
array_const_ref<char16_t> array_const_ref<char16_t>::trim_left() const noexcept
{
    return trimmed(*this, true, false);
}

template <>
array_const_ref<char> array_const_ref<char>::trim_right() const noexcept
{
    return trimmed(*this, false, true);
}

template <>
array_const_ref<char16_t> array_const_ref<char16_t>::trim_right() const noexcept
{
    return trimmed(*this, false, true);
}

template <>
array_const_ref<char> array_const_ref<char>::trim_left_of(array_const_ref set) const noexcept
{
    // Membership is exact here, so case matters, and each byte of the set counts by itself: "007"
    // with the set "0" leaves "7".
    const byte_set members = byte_set::of<false>(set);
    int32_t start = 0;
    while (start < m_size && members.contains(m_data[start]))
        ++start;
    return array_const_ref(m_data + start, m_size - start);
}

template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_int_be(int32_t position, uint32_t value, int32_t width) noexcept
{
    // Only the width is checked; the caller must ensure that position + width stays inside the
    // range. An unsupported width leaves the bytes alone and still returns the range for chaining.
    if (width >= 1 && width <= 4)
        byte_order::store_be(m_data + position, value, width);
    return *this;
}

template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_int_le(int32_t position, uint32_t value, int32_t width) noexcept
{
    if (width >= 1 && width <= 4)
        byte_order::store_le(m_data + position, value, width);
    return *this;
}

template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_long_be(int32_t position, uint64_t value,
                                                                int32_t width) noexcept
{
    if (width >= 1 && width <= 8)
        byte_order::store_be(m_data + position, value, width);
    return *this;
}

template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_long_le(int32_t position, uint64_t value,
                                                                int32_t width) noexcept
{
    if (width >= 1 && width <= 8)
        byte_order::store_le(m_data + position, value, width);
    return *this;
}

template <>
int array_ref<unsigned char>::increment_le() noexcept
{
    // The carry moves on only while a byte wraps to 0: FF 00 becomes 00 01 and returns 0, FF FF
    // becomes 00 00 and returns 1. An empty range returns 1.
    for (int32_t i = 0; i < m_size; ++i)
        if (++m_data[i] != 0)
            return 0;
    return 1;
}

template <>
array_ref<unsigned char>& array_ref<unsigned char>::shift_left(int32_t bits) noexcept
{
    if (bits <= 0 || m_size <= 0)
        return *this;
    // Whole bytes move first, then the remaining bits. Shifting 12 34 56 by 12 gives 34 56 00
    // after the byte move and 45 60 00 after the last 4 bits.
    const int32_t bytes = bits / 8;
    // Everything is shifted out; returning here also keeps `kept` at 1 or more for the code below.
    if (bytes >= m_size) {
        std::memset(m_data, 0, size_t(m_size));
        return *this;
    }
    const int32_t kept = m_size - bytes;
    if (bytes > 0) {
        // Source and destination can overlap, which memmove allows and memcpy does not.
        std::memmove(m_data, m_data + bytes, size_t(kept));
        std::memset(m_data + kept, 0, size_t(bytes));
    }
    const int up = bits % 8;
    if (up != 0) {
        const int down = 8 - up;
        // Runs upward so that m_data[i + 1] is still unshifted when its top bits are taken.
        for (int32_t i = 0; i + 1 < kept; ++i)
            m_data[i] = static_cast<unsigned char>(m_data[i] << up | m_data[i + 1] >> down);
        // The last kept byte has only zeros after it, so nothing is merged in.
        m_data[kept - 1] = static_cast<unsigned char>(m_data[kept - 1] << up);
    }
    return *this;
}

template <>
array_ref<unsigned int>& array_ref<unsigned int>::fill(uint32_t value) noexcept
{
    if (m_size <= 0)
        return *this;
    if (value == 0) {
        std::memset(m_data, 0, size_t(m_size) * sizeof(unsigned int));
        return *this;
    }
    // Seeds one element, then doubles the filled part: 10 elements grow as 1, 2, 4, 8, 10.
    m_data[0] = value;
    int32_t filled = 1;
    while (filled < m_size) {
        // Never more than is already filled, so the two memcpy ranges cannot overlap, nor more
        // than is left.
        const int32_t n = filled < m_size - filled ? filled : m_size - filled;
        std::memcpy(m_data + filled, m_data, size_t(n) * sizeof(unsigned int));
        filled += n;
    }
    return *this;
}
} // namespace qor
