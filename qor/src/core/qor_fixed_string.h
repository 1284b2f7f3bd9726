// Fixed-capacity texts (an int32 count that includes the terminator, then N characters) and byte buffers; no heap.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_wipe.h"

namespace qor
{
template <int32_t N, typename Ch>
class basic_fixed_string
{
    static_assert(N >= 1);

public:
    basic_fixed_string() noexcept = default;
    explicit basic_fixed_string(array_const_ref<Ch> text) { append(text); }
    basic_fixed_string(const basic_fixed_string&) noexcept = default;
    basic_fixed_string& operator=(const basic_fixed_string&) noexcept = default;
    ~basic_fixed_string()
    {
        hidden::wipe(m_chars, sizeof m_chars);
        hidden::poison(m_count, int32_t(0x7FFFFFFF));
    }

    // Stores over the terminator; raises "Requested capacity too large" when no room is left for a new one.
    basic_fixed_string& append(Ch c)
    {
        m_chars[m_count - 1] = c;
        if (m_count == N)
            hidden::raise_fixed_capacity_exceeded();
        m_chars[m_count] = Ch(0);
        ++m_count;
        return *this;
    }
    basic_fixed_string& append(array_const_ref<Ch> text)
    {
        for (Ch c : text)
            append(c);
        return *this;
    }

    basic_fixed_string& append_decimal(int32_t value) { return append_decimal(int64_t(value)); }
    basic_fixed_string& append_decimal(int64_t value)
    {
        if (value < 0)
            append(Ch('-'));
        return append_decimal(value < 0 ? 0 - uint64_t(value) : uint64_t(value));
    }
    basic_fixed_string& append_decimal(uint32_t value) { return append_decimal(uint64_t(value)); }
    basic_fixed_string& append_decimal(uint64_t value) { return append_digits(value, 10); }
    basic_fixed_string& append_hex(uint32_t value) { return append_hex(uint64_t(value)); }
    basic_fixed_string& append_hex(uint64_t value) { return append_digits(value, 16); }

    // The count includes the terminator: an empty text has count 1.
    int32_t count() const noexcept { return m_count; }
    int32_t size() const noexcept { return m_count - 1; }
    bool empty() const noexcept { return m_count == 1; }
    const Ch* data() const noexcept { return m_chars; }
    const Ch* c_str() const noexcept { return m_chars; }
    array_const_ref<Ch> view() const noexcept { return array_const_ref<Ch>(m_chars, m_count - 1); }
    operator array_const_ref<Ch>() const noexcept { return view(); }

private:
    // Digits least significant first into the free room, then reversed in place.
    basic_fixed_string& append_digits(uint64_t value, unsigned base)
    {
        const int32_t first = m_count - 1;
        do {
            append(Ch("0123456789ABCDEF"[value % base]));
            value /= base;
        } while (value != 0);
        for (int32_t i = first, j = m_count - 2; i < j; ++i, --j) {
            const Ch t = m_chars[i];
            m_chars[i] = m_chars[j];
            m_chars[j] = t;
        }
        return *this;
    }

    int32_t m_count = 1;
    Ch m_chars[size_t(N)] = {};
};

template <int32_t N>
using fixed_string = basic_fixed_string<N, char>;
template <int32_t N>
using fixed_wstring = basic_fixed_string<N, char16_t>;

// A fixed-capacity byte buffer: an int32 count, then N bytes.
template <int32_t N>
class fixed_bytes
{
    static_assert(N >= 1);

public:
    fixed_bytes() noexcept = default;
    explicit fixed_bytes(array_const_ref<unsigned char> bytes) { append(bytes); }
    fixed_bytes(const fixed_bytes&) noexcept = default;
    fixed_bytes& operator=(const fixed_bytes&) noexcept = default;
    ~fixed_bytes()
    {
        hidden::wipe(m_bytes, sizeof m_bytes);
        hidden::poison(m_count, int32_t(0x7FFFFFFF));
    }

    // Appends raise "Requested capacity too large" and leave the buffer unchanged when the bytes do not fit.
    fixed_bytes& append(unsigned char byte)
    {
        if (m_count == N)
            hidden::raise_fixed_capacity_exceeded();
        m_bytes[m_count++] = byte;
        return *this;
    }
    fixed_bytes& append(array_const_ref<unsigned char> bytes)
    {
        if (bytes.size() > N - m_count)
            hidden::raise_fixed_capacity_exceeded();
        if (!bytes.empty())
            std::memcpy(m_bytes + m_count, bytes.data(), size_t(bytes.size()));
        m_count += bytes.size();
        return *this;
    }
    // Growing adds zero bytes; shrinking wipes the bytes given up.
    void resize(int32_t n)
    {
        if (n > N)
            hidden::raise_fixed_capacity_exceeded();
        if (n < 0)
            n = 0;
        if (n < m_count) {
            resize_down(n);
        } else {
            std::memset(m_bytes + m_count, 0, size_t(n - m_count));
            m_count = n;
        }
    }
    void clear() noexcept { resize_down(0); }

    // The shorter content is padded with zero bytes to the longer length, then bytes and counts are exchanged.
    void swap(fixed_bytes& other) noexcept
    {
        const int32_t longer = m_count > other.m_count ? m_count : other.m_count;
        fixed_bytes& shorter = m_count < other.m_count ? *this : other;
        std::memset(shorter.m_bytes + shorter.m_count, 0, size_t(longer - shorter.m_count));
        for (int32_t i = 0; i < longer; ++i) {
            const unsigned char t = m_bytes[i];
            m_bytes[i] = other.m_bytes[i];
            other.m_bytes[i] = t;
        }
        const int32_t count = m_count;
        m_count = other.m_count;
        other.m_count = count;
    }

    int32_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    static constexpr int32_t capacity() noexcept { return N; }
    unsigned char* data() noexcept { return m_bytes; }
    const unsigned char* data() const noexcept { return m_bytes; }
    unsigned char& operator[](int32_t index) noexcept { return m_bytes[index]; }
    const unsigned char& operator[](int32_t index) const noexcept { return m_bytes[index]; }
    array_const_ref<unsigned char> view() const noexcept { return array_const_ref<unsigned char>(m_bytes, m_count); }
    operator array_const_ref<unsigned char>() const noexcept { return view(); }

private:
    void resize_down(int32_t n) noexcept
    {
        hidden::wipe(m_bytes + n, size_t(m_count - n));
        m_count = n;
    }

    int32_t m_count = 0;
    unsigned char m_bytes[size_t(N)] = {};
};
} // namespace qor
