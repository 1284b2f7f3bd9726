// Internal: the decoding position over UTF-8, UTF-16 and UTF-32 bytes shared by the converters.
#pragma once

#include "core/qor_utf16.h"
#include "core/qor_utf8.h"
#include "core/qor_wipe.h"

#include <climits>
#include <cstdint>

namespace qor::charset::hidden
{
struct unit_cursor
{
    uint32_t replacement;
    uint32_t current;
    // 0 after a failed decode.
    int32_t length;
    const unsigned char* data;
    int32_t remaining;
};

// The source families: how one sequence decodes and how far a failed decode moves.
struct utf8_source
{
    static constexpr int32_t unit = 1;
    static int32_t decode(uint32_t& code_point, const unsigned char* p, int32_t n) noexcept
    {
        uint32_t value = 0;
        const int32_t length = utf8::hidden::decode_sequence(value, p, n);
        if (length != 0)
            code_point = value;
        return length;
    }
};

template <bool big_endian>
struct utf16_source
{
    static constexpr int32_t unit = 2;
    static int32_t decode(uint32_t& code_point, const unsigned char* p, int32_t n) noexcept
    {
        return utf16::hidden::decode_bytes<big_endian>(code_point, p, n);
    }
};

template <bool big_endian>
struct utf32_source
{
    static constexpr int32_t unit = 4;
    static int32_t decode(uint32_t& code_point, const unsigned char* p, int32_t n) noexcept
    {
        const array_const_ref<unsigned char> bytes(p, n);
        return big_endian ? utf32::decode_be_bytes(code_point, bytes) : utf32::decode_le_bytes(code_point, bytes);
    }
};

// Decodes the sequence at the position into `current` (the replacement after a failure) and moves past it:
// by the decoded length, or after a failure by one unit or what is left. Returns whether it decoded.
template <typename Source>
inline bool next(unit_cursor& c) noexcept
{
    c.current = c.replacement;
    c.length = Source::decode(c.current, c.data, c.remaining);
    int32_t step = c.length;
    if (step == 0)
        step = c.remaining < Source::unit ? c.remaining : Source::unit;
    c.data += step;
    c.remaining -= step;
    return c.length != 0;
}

inline unit_cursor make_cursor(array_const_ref<unsigned char> bytes, uint32_t replacement) noexcept
{
    return unit_cursor{replacement, replacement, 0, bytes.data(), bytes.size()};
}

// Replacements counted in 64 bits; a result never reaches INT_MAX, which means "unsupported".
class replacement_count
{
public:
    void add(bool replaced) noexcept { m_count += replaced ? 1 : 0; }
    int32_t result() const noexcept { return m_count < INT_MAX ? int32_t(m_count) : INT_MAX - 1; }

private:
    int64_t m_count = 0;
};

// Reserves `more` units beyond the current length once; a need past the limit is left to the appends,
// which raise when the text really outgrows it.
template <typename S>
inline void reserve_more(S& out, int64_t more)
{
    const int64_t want = int64_t(out.size()) + more;
    if (want <= S::max_length)
        out.reserve(int32_t(want));
}

// A scratch value that is wiped when it goes out of scope, also when an exception passes.
template <typename T>
struct wiped
{
    T value{};
    wiped() noexcept = default;
    wiped(const wiped&) = delete;
    wiped& operator=(const wiped&) = delete;
    ~wiped() { qor::hidden::wipe(&value, sizeof value); }
};

inline void put_utf8(string& out, const utf8::encoded_char& e)
{
    for (int32_t i = 0; i < e.count; ++i)
        out.push_back(char(e.bytes[i]));
}

// Writes the code point as UTF-8 into the scratch and the string, U+FFFD when it cannot; returns whether it could.
inline bool append_utf8(string& out, uint32_t code_point, utf8::encoded_char& scratch)
{
    scratch = utf8::encode(code_point);
    const bool encodable = scratch.count != 0;
    if (!encodable)
        scratch = utf8::encode(0xFFFD);
    put_utf8(out, scratch);
    return encodable;
}
} // namespace qor::charset::hidden
