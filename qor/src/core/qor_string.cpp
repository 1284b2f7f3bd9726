/*
 * Stores and edits zero-terminated text of bytes or UTF-16 units, held inline, in a heap block or
 * in a block carved from a slab. The data pointer and the capacity field together tell which of
 * the three applies, and wipe_and_free returns each kind its own way. Edits clamp their range
 * first, then make room through grow or open_gap, write the units and finish with set_length,
 * which restores the terminator. Sources that may lie inside the edited string are handled before
 * its storage changes. Searches work on views and share templates that take the comparison rule as
 * a type.
 */
#include "core/qor_string.h"
#include "core/qor_short_copy.h"

#include "core/qor_block_cache.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_hex.h"
#include "core/qor_text_block_cache.h"
#include "core/qor_wipe.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace qor
{
namespace hidden
{
namespace
{
struct clamped
{
    int32_t start;
    int32_t count;
};

// Clamps start to 0..length, then count to 0..(length - start).
clamped clamp(int32_t length, int32_t start, int32_t count) noexcept
{
    // The start must be settled first, as the room for the count depends on it: length 5, start 3,
    // count 9 gives 3 and 2. Comparing with the room avoids the sum start + count, which could
    // overflow.
    start = start < 0 ? 0 : (start > length ? length : start);
    const int32_t room = length - start;
    count = count < 0 ? 0 : (count > room ? room : count);
    return {start, count};
}

struct exact
{
    template <typename Ch>
    static bool equal(Ch a, Ch b) noexcept
    {
        return a == b;
    }
};

// Stands in for `exact` as the Rule of the search templates; both sides are folded, so neither
// pattern nor text needs preparing.
struct nocase
{
    template <typename Ch>
    static bool equal(Ch a, Ch b) noexcept
    {
        return fold_case(a) == fold_case(b);
    }
};

// Compares the pattern from its last unit backward, stopping at the first mismatch.
template <typename Rule, typename Ch>
bool matches_at(const Ch* text, const Ch* pattern, int32_t n) noexcept
{
    for (int32_t i = n - 1; i >= 0; --i)
        if (!Rule::equal(text[i], pattern[i]))
            return false;
    return true;
}

template <typename Rule, typename Ch>
int32_t find_in(array_const_ref<Ch> text, array_const_ref<Ch> pattern, int32_t from) noexcept
{
    const int32_t length = text.size();
    from = from < 0 ? 0 : (from > length ? length : from);
    const int32_t n = pattern.size();
    // An empty pattern matches at `from` itself, but only where a unit stands: at the end of the
    // text the answer is npos.
    if (n == 0)
        return from < length ? from : npos;
    for (int32_t i = from; i <= length - n; ++i)
        if (matches_at<Rule>(text.data() + i, pattern.data(), n))
            return i;
    return npos;
}

template <typename Rule, typename Ch>
int32_t rfind_in(array_const_ref<Ch> text, array_const_ref<Ch> pattern, int32_t from) noexcept
{
    const int32_t length = text.size();
    from = from < 0 ? 0 : (from > length ? length : from);
    const int32_t n = pattern.size();
    if (n > length)
        return npos;
    // An empty pattern is found one before `from`: 5 gives 4, and 0 gives npos.
    if (n == 0)
        return from - 1 >= 0 ? from - 1 : npos;
    // `from` is the highest index a match may start at, lowered so that the pattern still fits:
    // length 5 and pattern 2 start at 3 at most.
    for (int32_t i = from < length - n ? from : length - n; i >= 0; --i)
        if (matches_at<Rule>(text.data() + i, pattern.data(), n))
            return i;
    return npos;
}

// The first index at or after the clamped `from` whose unit passes the test.
template <typename Ch, typename Test>
int32_t first_where(array_const_ref<Ch> text, int32_t from, Test test) noexcept
{
    for (int32_t i = clamp(text.size(), from, 0).start; i < text.size(); ++i)
        if (test(text[i]))
            return i;
    return npos;
}

// Set membership, testing the members from the last backward.
// Through a pointer of its own: stores of units that alias the string's members would otherwise reload
// them for every unit, and the loop could not become one fill.
template <typename Ch>
void fill_units(Ch* units, int32_t n, Ch c) noexcept
{
    // The count must not be negative: the loop ends only on meeting `end` exactly. Callers reject
    // or raise such counts beforehand.
    for (Ch* const end = units + n; units != end; ++units)
        *units = c;
}

template <typename Ch>
bool in_set(Ch c, array_const_ref<Ch> set) noexcept
{
    for (int32_t i = set.size() - 1; i >= 0; --i)
        if (set[i] == c)
            return true;
    return false;
}

template <typename Rule, typename Ch>
basic_string<Ch>& replace_every(basic_string<Ch>& target, array_const_ref<Ch> from, array_const_ref<Ch> to)
{
    // An empty `from` must not reach the loop below: find_in would report the same index again and
    // `done` would never advance.
    if (from.empty() || target.empty())
        return target;
    int32_t found = find_in<Rule>(array_const_ref<Ch>(target), from, 0);
    if (found == npos)
        return target;
    // Built aside, so that `from` and `to` may point into the target.
    basic_string<Ch> result;
    int32_t done = 0;
    while (found != npos) {
        result.append(array_const_ref<Ch>(target.data() + done, found - done));
        result.append(to);
        // The search goes on in the untouched target behind the match, so matches do not overlap:
        // replacing "aa" by "b" in "aaa" gives "ba".
        done = found + from.size();
        found = find_in<Rule>(array_const_ref<Ch>(target), from, done);
    }
    result.append(array_const_ref<Ch>(target.data() + done, target.size() - done));
    // Copied back when it fits, so that a heap string keeps its block as other shrinking edits do.
    if (result.size() <= target.capacity())
        target.assign(array_const_ref<Ch>(result));
    else
        target.assign(std::move(result), 0, npos);
    return target;
}

// The text of a new heap block of that capacity. Small blocks come from the thread's cache of strings' blocks,
// which takes them back by their size, found again from the capacity; any of them may still be freed with
// operator delete, as an interned text's block is.
template <typename Ch>
Ch* new_heap_text(int32_t capacity)
{
    // The extra unit holds the terminator. A narrow text of capacity 20 takes 8 + 21 = 29 bytes,
    // and wipe_and_free must arrive at the same size when it gives the block back.
    constexpr size_t header_size = size_t(basic_string<Ch>::header_size);
    char* block = static_cast<char*>(allocate_text_block(header_size + (size_t(capacity) + 1) * sizeof(Ch)));
    return reinterpret_cast<Ch*>(block + header_size);
}
} // namespace

// A text that does not fit inline takes a block of its own size straight away.
template <typename Ch>
basic_string<Ch>::basic_string(view text)
{
    const int32_t n = text.size();
    if (n <= inline_capacity) {
        // Zeroes the whole inline field first, so units behind a shorter text are not left
        // uninitialized.
        set_inline_empty();
        if (n > 0)
            std::memcpy(m_units, text.data(), size_t(n) * sizeof(Ch));
        set_length(n);
        return;
    }
    if (n > max_length)
        throw_general_exception("Requested capacity too large", QOR_LOCATION);
    // The pointer and capacity must be in place before set_length, which writes the terminator
    // through m_data.
    m_data = new_heap_text<Ch>(n);
    m_capacity = n;
    hidden::copy_short_bytes(m_data, text.data(), size_t(n) * sizeof(Ch));
    set_length(n);
}

template <typename Ch>
basic_string<Ch>::basic_string(view text, int32_t start, int32_t count)
{
    // assign reads the capacity and the data pointer, so the string must already be a valid empty
    // one.
    set_inline_empty();
    assign(text.slice(start, count));
}

// Takes the text as it is; the other's inline units are zeroed by its new empty state.
template <typename Ch>
basic_string<Ch>::basic_string(basic_string&& other) noexcept : m_length(other.m_length)
{
    take_text(other);
}

template <typename Ch>
void basic_string<Ch>::take_text(basic_string& other) noexcept
{
    // Inline text lies within the other object, so its units are copied and the pointer is set to
    // this string's own buffer. Otherwise the raw capacity field moves along with the pointer,
    // which keeps the mark and offset of a carved block. Nothing held here before is released;
    // callers do that first.
    if (other.is_inline()) {
        std::memcpy(m_units, other.m_units, sizeof m_units);
        m_data = inline_buffer();
    } else {
        m_data = other.m_data;
        m_capacity = other.m_capacity;
    }
    other.set_inline_empty();
}

// Inline in each caller here, the destructor first: a freed text then costs one call.
template <typename Ch>
[[gnu::always_inline]] inline void basic_string<Ch>::wipe_and_free() noexcept
{
    // The inline test comes first because inline units share the capacity field, whose sign means
    // "carved" only when the text lies elsewhere. Afterwards m_data still has its old value, so
    // each caller must give the string new storage or end its life.
    if (is_inline()) {
        // The capacity field spans the inline units: one store that stays wipes them.
        static_assert(sizeof m_units == sizeof m_capacity);
        poison(m_capacity, int32_t(0));
    } else {
        // Counts bytes, terminator included. The whole capacity is wiped, not just the length,
        // since a shortened text leaves earlier units behind its terminator.
        const size_t units = (size_t(capacity()) + 1) * sizeof(Ch);
        wipe(m_data, units);
        if (is_carved())
            release_unlinked_block(m_data, uint32_t(m_capacity & 0x7FFFFFFF) >> carved_capacity_bits, units);
        else
            release_text_block(reinterpret_cast<char*>(m_data) - header_size, size_t(header_size) + units);
    }
}

template <typename Ch>
basic_string<Ch>::~basic_string()
{
    wipe_and_free();
    // These stores must follow the release, which still reads the pointer and the capacity. They
    // leave the dead object without a pointer to its former block.
    poison(m_data, reinterpret_cast<Ch*>(~uintptr_t(0)));
    poison(m_length, int32_t(0x7FFFFFFE));
    poison(m_capacity, int32_t(0x3FFFFFFF));
}

template <typename Ch>
void basic_string<Ch>::grow(int32_t n, int32_t keep)
{
    const int32_t current = capacity();
    // Storage that suffices stays as it is, and so does the length; callers set the length
    // themselves.
    if (current >= n)
        return;
    if (n > max_length)
        throw_general_exception("Requested capacity too large", QOR_LOCATION);
    // Grows by half to keep repeated appends cheap: from 100, a request for 101 gives 150 and one
    // for 400 gives 400. The comparison is arranged so that the sum cannot overflow.
    const int32_t candidate = current > max_length - current / 2 ? max_length : current + current / 2;
    const int32_t grown = n > candidate ? n : candidate;
    // Allocated before the old storage is released, so a failure leaves the string unchanged and
    // the kept units can still be copied. The positive capacity set below also turns a carved
    // string into a heap one.
    Ch* text = new_heap_text<Ch>(grown);
    if (keep > 0)
        std::memcpy(text, m_data, size_t(keep) * sizeof(Ch));
    wipe_and_free();
    m_data = text;
    m_capacity = grown;
    set_length(keep);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::operator=(basic_string&& other) noexcept
{
    return assign(std::move(other), 0, npos);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::assign(view text)
{
    const int32_t n = text.size();
    // A text from inside this string already fits, so it is only shifted; memmove allows the
    // overlap.
    if (n > 0 && points_into(text.data())) {
        std::memmove(m_data, text.data(), size_t(n) * sizeof(Ch));
    } else {
        grow(n, 0);
        if (n > 0)
            hidden::copy_short_bytes(m_data, text.data(), size_t(n) * sizeof(Ch));
    }
    set_length(n);
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::carve_or_assign(view text, block_carver& carver)
{
    const int32_t n = text.size();
    const size_t size = (size_t(n) + 1) * sizeof(Ch);
    // Storage that is large enough is reused, and a text too large for carving takes the ordinary
    // path to the heap.
    if (n <= capacity() || size > block_carver::largest_carved_block)
        return assign(text);
    uint32_t offset = 0;
    Ch* units = static_cast<Ch*>(carver.carve_unlinked(size, alignof(Ch), offset));
    // Copied before the old storage is wiped, as the text may lie in it.
    hidden::copy_short_bytes(units, text.data(), size_t(n) * sizeof(Ch));
    wipe_and_free();
    m_data = units;
    // Sign bit, slab offset and capacity share one field. The size check above, with the
    // static_assert in assign_carved, keeps n within its ten bits.
    m_capacity = int32_t(0x80000000u | offset << carved_capacity_bits | uint32_t(n));
    set_length(n);
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::assign(view text, int32_t start, int32_t count)
{
    return assign(text.slice(start, count));
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::assign(basic_string&& other, int32_t start, int32_t count) noexcept
{
    // Clamped before take_text, which sets the other's length to 0.
    const clamped part = clamp(other.m_length, start, count);
    // On self-assignment the buffer stays and only the cut below applies: "abcdef" with start 2
    // and count 3 becomes "cde". Nothing here allocates, which lets the function be noexcept.
    if (&other != this) {
        wipe_and_free();
        take_text(other);
    }
    if (part.start != 0)
        std::memmove(m_data, m_data + part.start, size_t(part.count) * sizeof(Ch));
    set_length(part.count);
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::fill_assign(Ch c, int32_t count)
{
    if (count <= 0) {
        set_length(0);
        return *this;
    }
    grow(count, 0);
    fill_units(m_data, count, c);
    set_length(count);
    return *this;
}

template <typename Ch>
void basic_string<Ch>::swap(basic_string& other) noexcept
{
    if (&other == this)
        return;
    // Goes through moves, since exchanging the raw fields would leave an inline string pointing
    // into the other object.
    basic_string held(std::move(other));
    other.assign(std::move(*this), 0, npos);
    assign(std::move(held), 0, npos);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::append(view text)
{
    const int32_t n = text.size();
    if (n <= 0)
        return *this;
    // Written as a subtraction because the sum of the lengths could overflow.
    if (n > max_length - m_length)
        throw_general_exception("Requested capacity too large", QOR_LOCATION);
    const Ch* source = text.data();
    const int32_t need = m_length + n;
    if (need > capacity()) {
        // A view into this string keeps its offset across the reallocation.
        const bool inside = points_into(source);
        const ptrdiff_t offset = source - m_data;
        // Keeps the whole current text, so the saved offset stays valid: appending "ab" to itself
        // gives "abab" even though the storage changes.
        grow(need, m_length);
        if (inside)
            source = m_data + offset;
    }
    hidden::copy_short_bytes(m_data + m_length, source, size_t(n) * sizeof(Ch));
    set_length(need);
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::append(view text, int32_t start, int32_t count)
{
    return append(text.slice(start, count));
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::append(Ch c, int32_t count)
{
    if (count < 1)
        return *this;
    fill_units(open_gap(m_length, 0, count), count, c);
    return *this;
}

template <typename Ch>
Ch* basic_string<Ch>::open_gap(int32_t index, int32_t removed, int32_t inserted)
{
    // Expects `index` and `removed` already clamped to the text and `inserted` not negative. The
    // gap keeps stale units, which the caller must overwrite at once.
    const int32_t rest = m_length - removed;
    if (inserted > max_length - rest)
        throw_general_exception("Requested capacity too large", QOR_LOCATION);
    const int32_t length = rest + inserted;
    if (length > capacity())
        grow(length, m_length);
    // Needs the old length, so it runs before set_length. In "abcdef" with index 1, removed 2 and
    // inserted 3, the tail "def" moves from 3 to 4 and the length becomes 7.
    std::memmove(m_data + index + inserted, m_data + index + removed, size_t(m_length - index - removed) * sizeof(Ch));
    set_length(length);
    return m_data + index;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::insert(int32_t index, view text)
{
    return replace(index, 0, text);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::insert(int32_t index, Ch c, int32_t count)
{
    return replace(index, 0, c, count);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::erase(int32_t index, int32_t count) noexcept
{
    const clamped part = clamp(m_length, index, count);
    // Only the tail moves, so nothing is allocated: erasing 2 units at 1 in "abcdef" moves "def"
    // to index 1 and leaves "adef".
    std::memmove(m_data + part.start, m_data + part.start + part.count,
                 size_t(m_length - part.start - part.count) * sizeof(Ch));
    set_length(m_length - part.count);
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::trim_left() noexcept
{
    return erase(0, int32_t(view(*this).trim_left().data() - m_data));
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::replace(int32_t index, int32_t count, view text)
{
    if (text.size() > 0 && points_into(text.data())) {
        // The source lies inside: read it from a copy of the whole current text.
        const basic_string copy(*this);
        // The new view points into the copy, so the nested call takes the direct path below.
        return replace(index, count, view(copy.m_data + (text.data() - m_data), text.size()));
    }
    const clamped part = clamp(m_length, index, count);
    Ch* gap = open_gap(part.start, part.count, text.size());
    if (text.size() > 0)
        std::memcpy(gap, text.data(), size_t(text.size()) * sizeof(Ch));
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::replace(int32_t index, int32_t count, Ch c, int32_t n)
{
    // A negative count becomes 0, so the call then only removes the clamped range.
    if (n < 1)
        n = 0;
    const clamped part = clamp(m_length, index, count);
    fill_units(open_gap(part.start, part.count, n), n, c);
    return *this;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::replace_all(view from, view to)
{
    return replace_every<exact>(*this, from, to);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::replace_all_nocase(view from, view to)
{
    return replace_every<nocase>(*this, from, to);
}

template <typename Ch>
void basic_string<Ch>::resize(int32_t n, Ch fill)
{
    if (n < 0)
        n = 0;
    if (n <= m_length) {
        set_length(n);
        return;
    }
    grow(n, m_length);
    // grow has kept the current length, so the fill starts right behind the old text.
    fill_units(m_data + m_length, n - m_length, fill);
    set_length(n);
}

template <typename Ch>
void basic_string<Ch>::reserve(int32_t n)
{
    grow(n < 0 ? 0 : n, m_length);
}

template <typename Ch>
int32_t basic_string<Ch>::find(Ch c, int32_t from) const noexcept
{
    return first_where(view(*this), from, [c](Ch unit) { return unit == c; });
}

template <typename Ch>
int32_t basic_string<Ch>::find(view pattern, int32_t from) const noexcept
{
    return find_in<exact>(view(*this), pattern, from);
}

template <typename Ch>
int32_t basic_string<Ch>::find_first_of(view set, int32_t from) const noexcept
{
    return first_where(view(*this), from, [set](Ch unit) { return in_set(unit, set); });
}

template <typename Ch>
int32_t basic_string<Ch>::find_first_not_of(view set, int32_t from) const noexcept
{
    // With an empty set every unit passes, so the result is the clamped start, or npos at the end
    // of the text.
    return first_where(view(*this), from, [set](Ch unit) { return !in_set(unit, set); });
}

template <typename Ch>
int32_t basic_string<Ch>::rfind(Ch c, int32_t from) const noexcept
{
    const int32_t start = clamp(m_length, from, 0).start;
    // For an empty text the start becomes -1 and the loop does not run.
    for (int32_t i = start < m_length - 1 ? start : m_length - 1; i >= 0; --i)
        if (m_data[i] == c)
            return i;
    return npos;
}

template <typename Ch>
int32_t basic_string<Ch>::rfind(view pattern, int32_t from) const noexcept
{
    return rfind_in<exact>(view(*this), pattern, from);
}

template <typename Ch>
int32_t basic_string<Ch>::find_nocase(view pattern, int32_t from) const noexcept requires std::same_as<Ch, char>
{
    return find_in<nocase>(view(*this), pattern, from);
}

template <typename Ch>
int32_t basic_string<Ch>::rfind_nocase(view pattern, int32_t from) const noexcept requires std::same_as<Ch, char>
{
    return rfind_in<nocase>(view(*this), pattern, from);
}

template <typename Ch>
int basic_string<Ch>::compare_nocase(int32_t start, int32_t count,
                                     view text) const noexcept requires std::same_as<Ch, char>
{
    return view::compare_nocase(view(*this).slice(start, count), text);
}

template <typename Ch>
basic_string<Ch> basic_string<Ch>::from_utf8(array_const_ref<char> text) requires std::same_as<Ch, char16_t>
{
    basic_string result;
    // Some compilers instantiate this for the narrow string too, despite the constraint.
    if constexpr (std::same_as<Ch, char16_t>)
        convert::append_utf8_as_utf16(result, text);
    return result;
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::append_hex(array_const_ref<unsigned char> bytes, bool lower)
{
    // Qualified because the plain name would find this member instead of the free function.
    return qor::append_hex(*this, bytes, lower);
}

template <typename Ch>
basic_string<Ch>& basic_string<Ch>::append_hex_wrapped(array_const_ref<unsigned char> bytes, int32_t line_length,
                                                       view separator, bool lower) requires std::same_as<Ch, char>
{
    // Some compilers instantiate this for the wide string too, despite the constraint.
    if constexpr (std::same_as<Ch, char>)
        qor::append_hex_wrapped(*this, bytes, line_length, separator, lower);
    return *this;
}

// The header declares both instantiations extern, so the member definitions above are emitted
// here, for these two unit types only.
template class basic_string<char>;
template class basic_string<char16_t>;

basic_string<char> operator+(basic_string<char>&& left, array_const_ref<char> right)
{
    // Appends into the left operand's own storage, so a chain of + keeps extending one buffer. The
    // result is moved out by value, which leaves the operand empty.
    left.append(right);
    return std::move(left);
}

basic_string<char16_t> operator+(basic_string<char16_t>&& left, array_const_ref<char16_t> right)
{
    left.append(right);
    return std::move(left);
}
} // namespace hidden
} // namespace qor
