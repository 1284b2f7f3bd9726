// The bounds-checked cursor over received bytes and the writer whose length fields are filled in afterwards.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"

#include <concepts>
#include <cstdint>

namespace qor
{
// Reads big-endian fields from the front of a byte range. A read never passes the end; one that fails
// leaves its outputs as they were and the cursor where it was. An output type must hold every value of
// the field: u16 into uint16_t or anything wider, u32 into uint32_t or int64_t.
class byte_reader
{
public:
    using bytes_view = array_const_ref<unsigned char>;

    constexpr byte_reader() noexcept = default;
    explicit constexpr byte_reader(bytes_view in) noexcept
        : m_begin(in.data()), m_at(in.data()), m_end(in.data() + in.size())
    {
    }

    constexpr bool empty() const noexcept { return m_at == m_end; }
    // The bytes left, and those read (or skipped) so far.
    constexpr int32_t size() const noexcept { return int32_t(m_end - m_at); }
    constexpr int32_t offset() const noexcept { return int32_t(m_at - m_begin); }
    constexpr bytes_view rest() const noexcept { return bytes_view(m_at, size()); }

    constexpr bool u8(auto& v) noexcept { return field<1>(v); }
    constexpr bool u16(auto& v) noexcept { return field<2>(v); }
    constexpr bool u24(auto& v) noexcept { return field<3>(v); }
    constexpr bool u32(auto& v) noexcept { return field<4>(v); }
    constexpr bool u64(auto& v) noexcept { return field<8>(v); }

    // The next n bytes, viewed where they stand.
    constexpr bool take(int64_t n, bytes_view& out) noexcept
    {
        if (n < 0 || n > m_end - m_at)
            return false;
        out = bytes_view(m_at, int32_t(n));
        m_at += n;
        return true;
    }
    constexpr bool skip(int64_t n) noexcept
    {
        if (n < 0 || n > m_end - m_at)
            return false;
        m_at += n;
        return true;
    }

    // A vector behind its one-, two- or three-byte length, which lies in [least, most]: as a view, as a cursor
    // of its own (for a vector of vectors), or as a copy made only when the read succeeds.
    template <typename Out>
    constexpr bool vector8(Out& out, uint32_t least, uint32_t most)
    {
        return vector<1>(out, least, most);
    }
    template <typename Out>
    constexpr bool vector16(Out& out, uint32_t least, uint32_t most)
    {
        return vector<2>(out, least, most);
    }
    template <typename Out>
    constexpr bool vector24(Out& out, uint32_t least, uint32_t most)
    {
        return vector<3>(out, least, most);
    }

private:
    template <int W, typename T>
    static constexpr bool holds() noexcept
    {
        return std::integral<T> && (sizeof(T) > W || (sizeof(T) == W && std::unsigned_integral<T>));
    }

    template <int W>
    constexpr uint32_t load(const unsigned char* p) const noexcept
    {
        if constexpr (W == 1)
            return *p;
        else if constexpr (W == 2)
            return byte_order::load_be<uint16_t>(p);
        else if constexpr (W == 3)
            return uint32_t(p[0]) << 16 | uint32_t(byte_order::load_be<uint16_t>(p + 1));
        else
            return byte_order::load_be<uint32_t>(p);
    }

    template <int W, typename T>
    constexpr bool field(T& v) noexcept
    {
        static_assert(holds<W, T>(), "the output type cannot hold every value of the field");
        if (m_end - m_at < W)
            return false;
        if constexpr (W == 8)
            v = T(byte_order::load_be<uint64_t>(m_at));
        else
            v = T(load<W>(m_at));
        m_at += W;
        return true;
    }

    // The vector at the cursor, which stays where it is.
    template <int W>
    constexpr bool locate(bytes_view& out, uint32_t least, uint32_t most) const noexcept
    {
        if (m_end - m_at < W)
            return false;
        const uint32_t n = load<W>(m_at);
        if (n < least || n > most || n > uint64_t(m_end - m_at - W))
            return false;
        out = bytes_view(m_at + W, int32_t(n));
        return true;
    }

    template <int W>
    constexpr bool vector(bytes_view& out, uint32_t least, uint32_t most) noexcept
    {
        if (!locate<W>(out, least, most))
            return false;
        m_at = out.end();
        return true;
    }

    template <int W>
    constexpr bool vector(byte_reader& out, uint32_t least, uint32_t most) noexcept
    {
        bytes_view v;
        if (!vector<W>(v, least, most))
            return false;
        out = byte_reader(v);
        return true;
    }

    template <int W>
    bool vector(array<unsigned char>& out, uint32_t least, uint32_t most)
    {
        bytes_view v;
        if (!locate<W>(v, least, most))
            return false;
        out.assign(v);
        m_at = v.end();
        return true;
    }

    const unsigned char* m_begin = nullptr;
    const unsigned char* m_at = nullptr;
    const unsigned char* m_end = nullptr;
};

// Appends big-endian fields to a byte array. A length field is written as a placeholder and filled in
// once what it counts has been appended behind it.
class byte_writer
{
public:
    using bytes_view = array_const_ref<unsigned char>;

    // Where a length field of 1 to 4 bytes stands, and its width.
    struct length_mark
    {
        int32_t at = 0;
        int32_t width = 0;
    };

    explicit byte_writer(array<unsigned char>& out) noexcept : m_out(out) {}

    int32_t size() const noexcept { return m_out.size(); }

    byte_writer& u8(uint32_t v) { return field(v, 1); }
    byte_writer& u16(uint32_t v) { return field(v, 2); }
    byte_writer& u24(uint32_t v) { return field(v, 3); }
    byte_writer& u32(uint32_t v) { return field(v, 4); }
    byte_writer& u64(uint64_t v) { return field(v, 8); }
    byte_writer& bytes(bytes_view b)
    {
        m_out.append(b);
        return *this;
    }

    // A zero field of the width, to be filled in by `fill_length`.
    length_mark placeholder(int32_t width)
    {
        const length_mark mark{m_out.size(), width};
        field(0, width);
        return mark;
    }
    // The count of the bytes appended after the field into it; false, with the field left as it is, when
    // the count does not fit its width.
    bool fill_length(length_mark mark) noexcept { return fill(mark, uint64_t(behind(mark))); }
    // The bytes appended after the field so far.
    int32_t behind(length_mark mark) const noexcept { return m_out.size() - mark.at - mark.width; }
    // A value into the field, for lengths counted in other units or over more than what follows it; false,
    // with the field left as it is, when the value does not fit its width.
    bool fill(length_mark mark, uint64_t value) noexcept
    {
        if (mark.width < 1 || mark.width > 4 || value >> (8 * mark.width) != 0)
            return false;
        byte_order::store_be(m_out.data() + mark.at, value, mark.width);
        return true;
    }

private:
    byte_writer& field(uint64_t v, int32_t width)
    {
        unsigned char b[8];
        byte_order::store_be(b, v, width);
        m_out.append(bytes_view(b, width));
        return *this;
    }

    array<unsigned char>& m_out;
};
} // namespace qor
