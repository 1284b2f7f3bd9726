// The text helpers that the SDP reader, writer and value codecs share.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_same_prefix.h"
#include "core/qor_str_utils.h"
#include "core/qor_string.h"

#include <cstdint>
#include <cstring>

namespace qor::sdp::hidden
{
// Appends a field of SDP text without its CR and LF bytes, which would start a new line.
string& append_field(string& out, array_const_ref<char> text);

// SDP keywords compare case-sensitively.
inline bool begins_with(array_const_ref<char> text, array_const_ref<char> prefix) noexcept
{
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), size_t(prefix.size())) == 0;
}

// Equality of short texts (numbers, names, rates) by words: cheaper than the call of a general compare.
inline bool equal_short(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    return a.size() == b.size() && qor::hidden::same_short_bytes(a.data(), b.data(), a.size());
}

// The index of the first `c` at or after `from`, or npos.
inline int32_t index_of(array_const_ref<char> text, char c, int32_t from = 0) noexcept
{
    if (from >= text.size())
        return npos;
    const void* found = std::memchr(text.data() + from, c, size_t(text.size() - from));
    return found ? int32_t(static_cast<const char*>(found) - text.data()) : npos;
}

// The pieces of str::split_to_refs, held on the stack when there are fewer than 32 of them.
class split_pieces
{
public:
    split_pieces(array_const_ref<char> text, array_const_ref<char> separators, bool trim)
    {
        m_count = str::split_to_fixed_refs(text, m_inline, capacity, separators, trim);
        if (m_count == capacity) {
            str::split_to_refs(text, m_more, separators, -1, trim);
            m_pieces = m_more.data();
            m_count = m_more.size();
        }
    }
    split_pieces(const split_pieces&) = delete;
    split_pieces& operator=(const split_pieces&) = delete;

    int32_t size() const noexcept { return m_count; }
    array_const_ref<char>& operator[](int32_t index) noexcept { return m_pieces[index]; }
    const array_const_ref<char>* begin() const noexcept { return m_pieces; }
    const array_const_ref<char>* end() const noexcept { return m_pieces + m_count; }
    operator array_const_ref<array_const_ref<char>>() const noexcept { return {m_pieces, m_count}; }
    // Keeps the non-empty pieces, in order.
    void drop_empty() noexcept
    {
        int32_t kept = 0;
        for (int32_t i = 0; i < m_count; ++i)
            if (!m_pieces[i].empty())
                m_pieces[kept++] = m_pieces[i];
        m_count = kept;
    }

private:
    static constexpr int32_t capacity = 32;
    array_const_ref<char> m_inline[capacity];
    array<array_const_ref<char>> m_more;
    array_const_ref<char>* m_pieces = m_inline;
    int32_t m_count = 0;
};
} // namespace qor::sdp::hidden
