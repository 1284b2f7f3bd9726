// The narrow (byte) string and its UTF-16 sibling: inline for short texts, wiped when freed.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_block_cache.h"
#include "core/qor_short_copy.h"

namespace qor
{
class stable_string;

namespace hidden
{
// One string for both unit widths. Layout: data pointer, int32 length, then either the inline
// buffer (data points at it) or the heap capacity. Heap text sits 8 bytes into its block; the
// header is room for the interned-string pool to reuse the block without copying. A carved text
// has no header: its capacity field, negative, holds the block's offset in its slab and the capacity.
template <typename Ch>
class basic_string
{
public:
    using view = array_const_ref<Ch>;

    static constexpr int32_t inline_capacity = sizeof(Ch) == 1 ? 3 : 1;
    static constexpr int32_t max_length = sizeof(Ch) == 1 ? 0x7FFFFFF6 : 0x3FFFFFFA;
    static constexpr int32_t header_size = 8;

    basic_string() noexcept { set_inline_empty(); }
    basic_string(view text);
    basic_string(const Ch* text) : basic_string(view(text)) {}
    basic_string(view text, int32_t start, int32_t count);
    basic_string(const basic_string& other) : basic_string(view(other)) {}
    basic_string(basic_string&& other) noexcept;
    ~basic_string();

    basic_string& operator=(const basic_string& other) { return assign(view(other)); }
    basic_string& operator=(basic_string&& other) noexcept;
    basic_string& operator=(view text) { return assign(text); }
    basic_string& operator=(const Ch* text) { return assign(view(text)); }

    basic_string& assign(view text);
    basic_string& assign(view text, int32_t start, int32_t count);
    // Takes over the other string's buffer, then keeps only the clamped part [start, start + count).
    basic_string& assign(basic_string&& other, int32_t start, int32_t count) noexcept;
    basic_string& fill_assign(Ch c, int32_t count);
    // Assigns text that does not fit the storage into a block carved from the carver, of the text's
    // size, for the many strings of a tree read at once; once it grows, the text moves to the heap.
    // Inline for a string held inside, as each new text of such a tree is.
    basic_string& assign_carved(view text, block_carver& carver)
    {
        static_assert(block_carver::largest_carved_block <= size_t(carved_capacity_mask) + 1);
        static_assert(carved_capacity_bits + block_carver::slab_offset_bits < 31);
        const int32_t n = text.size();
        const size_t size = (size_t(n) + 1) * sizeof(Ch);
        if (!is_inline() || size > block_carver::largest_carved_block)
            return carve_or_assign(text, carver);
        if (n <= inline_capacity) {
            // Through a zeroed copy, as the text may lie in this string: what it held is overwritten whole.
            Ch units[sizeof m_units / sizeof(Ch)] = {};
            if (n > 0)
                std::memcpy(units, text.data(), size_t(n) * sizeof(Ch));
            std::memcpy(m_units, units, sizeof units);
            m_length = n;
            return *this;
        }
        uint32_t offset = 0;
        Ch* units = static_cast<Ch*>(carver.carve_unlinked(size, alignof(Ch), offset));
        hidden::copy_short_bytes(units, text.data(), size_t(n) * sizeof(Ch));
        // The capacity field spans the inline units: its store overwrites what they held.
        m_data = units;
        m_capacity = int32_t(0x80000000u | offset << carved_capacity_bits | uint32_t(n));
        set_length(n);
        return *this;
    }
    void swap(basic_string& other) noexcept;

    basic_string& append(view text);
    basic_string& append(const Ch* text) { return append(view(text)); }
    basic_string& append(const basic_string& text) { return append(view(text)); }
    basic_string& append(view text, int32_t start, int32_t count);
    basic_string& append(Ch c, int32_t count);
    basic_string& push_back(Ch c)
    {
        if (m_length < capacity()) {
            m_data[m_length] = c;
            set_length(m_length + 1);
            return *this;
        }
        return append(c, 1);
    }
    basic_string& insert(int32_t index, view text);
    basic_string& insert(int32_t index, Ch c, int32_t count);
    basic_string& erase(int32_t index, int32_t count = npos) noexcept;
    // Erases the leading white space (that of view::trim_left) in place.
    basic_string& trim_left() noexcept;
    basic_string& replace(int32_t index, int32_t count, view text);
    basic_string& replace(int32_t index, int32_t count, Ch c, int32_t n);
    // Replaces every occurrence left to right; the inserted text is never searched again.
    basic_string& replace_all(view from, view to);
    basic_string& replace_all_nocase(view from, view to);
    void resize(int32_t n, Ch fill = Ch(0));
    void reserve(int32_t n);
    // Empties the text but keeps the storage.
    void clear() noexcept { set_length(0); }

    // Searches return npos when nothing is found; `from` is clamped to the text.
    int32_t find(Ch c, int32_t from = 0) const noexcept;
    int32_t find(view pattern, int32_t from = 0) const noexcept;
    int32_t find_first_of(view set, int32_t from = 0) const noexcept;
    int32_t find_first_not_of(view set, int32_t from = 0) const noexcept;
    int32_t rfind(Ch c, int32_t from = npos) const noexcept;
    int32_t rfind(view pattern, int32_t from = npos) const noexcept;
    int32_t find_nocase(view pattern, int32_t from = 0) const noexcept requires std::same_as<Ch, char>;
    int32_t rfind_nocase(view pattern, int32_t from = npos) const noexcept requires std::same_as<Ch, char>;
    // Case-insensitive three-way comparison of the clamped part [start, start + count) with a text.
    int compare_nocase(int32_t start, int32_t count, view text) const noexcept requires std::same_as<Ch, char>;

    // Two hexadecimal digits per byte, high nibble first, lower-case when the flag is set.
    basic_string& append_hex(array_const_ref<unsigned char> bytes, bool lower);
    // The same with the separator after every `line_length` digits (at least 1) but not after the last line.
    basic_string& append_hex_wrapped(array_const_ref<unsigned char> bytes, int32_t line_length, view separator,
                                     bool lower) requires std::same_as<Ch, char>;

    // UTF-16 text from UTF-8; malformed bytes become U+FFFD.
    static basic_string from_utf8(array_const_ref<char> text) requires std::same_as<Ch, char16_t>;

    const Ch* data() const noexcept { return m_data; }
    Ch* data() noexcept { return m_data; }
    const Ch* c_str() const noexcept { return m_data; }
    int32_t size() const noexcept { return m_length; }
    int32_t length() const noexcept { return m_length; }
    bool empty() const noexcept { return m_length == 0; }
    int32_t capacity() const noexcept
    {
        return is_inline() ? inline_capacity : m_capacity >= 0 ? m_capacity : m_capacity & carved_capacity_mask;
    }
    bool is_inline() const noexcept { return m_data == inline_buffer(); }
    Ch& operator[](int32_t index) noexcept { return m_data[index]; }
    const Ch& operator[](int32_t index) const noexcept { return m_data[index]; }
    const Ch* begin() const noexcept { return m_data; }
    const Ch* end() const noexcept { return m_data + m_length; }
    operator view() const noexcept { return view(m_data, m_length); }

    friend bool operator==(const basic_string& a, const basic_string& b) noexcept { return view(a) == view(b); }
    friend bool operator==(const basic_string& a, view b) noexcept { return view(a) == b; }
    friend bool operator==(const basic_string& a, const Ch* b) noexcept { return view(a) == view(b); }

private:
    friend class qor::stable_string;

    static constexpr int32_t carved_capacity_bits = 10;
    static constexpr int32_t carved_capacity_mask = (1 << carved_capacity_bits) - 1;

    Ch* inline_buffer() const noexcept { return const_cast<Ch*>(m_units); }
    void set_inline_empty() noexcept
    {
        m_capacity = 0;
        m_data = inline_buffer();
        m_length = 0;
    }
    void set_length(int32_t n) noexcept
    {
        m_length = n;
        m_data[n] = Ch(0);
    }
    bool points_into(const Ch* p) const noexcept { return p >= m_data && p <= m_data + m_length; }
    // The heap text sits in a block carved from a slab.
    bool is_carved() const noexcept { return m_capacity < 0; }
    // assign_carved for a string that holds a block, or a text that fits inside or not in a carved block.
    basic_string& carve_or_assign(view text, block_carver& carver);
    // Makes room for n units, preserving the first `keep`; the one place strings grow.
    void grow(int32_t n, int32_t keep);
    void wipe_and_free() noexcept;
    // Takes the other's text as it is, the length aside, and leaves the other empty.
    void take_text(basic_string& other) noexcept;
    // Shifts the tail at `index + removed` so that `inserted` units fit at `index`.
    Ch* open_gap(int32_t index, int32_t removed, int32_t inserted);

    Ch* m_data;
    int32_t m_length;
    union {
        Ch m_units[4 / sizeof(Ch)];
        int32_t m_capacity;
    };
};

extern template class basic_string<char>;
extern template class basic_string<char16_t>;

// Appends to the moved string and returns it; found by argument-dependent lookup.
basic_string<char> operator+(basic_string<char>&& left, array_const_ref<char> right);
basic_string<char16_t> operator+(basic_string<char16_t>&& left, array_const_ref<char16_t> right);
} // namespace hidden

using hidden::operator+;

static_assert(sizeof(string) == 16);
static_assert(sizeof(wstring) == 16);
} // namespace qor
