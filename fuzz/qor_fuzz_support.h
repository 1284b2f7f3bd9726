// What the fuzz targets share: the check that ends a run as a finding, views of the input, and byte streams
// over memory.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "core/qor_utf8.h"
#include "files/qor_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qor_fuzz
{
// Prints the property that failed and aborts, which libFuzzer and the corpus replay report with the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

inline qor::array_const_ref<char> as_text(const uint8_t* data, size_t size) noexcept
{
    return qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size));
}

inline qor::array_const_ref<unsigned char> as_bytes(qor::array_const_ref<char> text) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Every byte belongs to a well-formed sequence of a code point up to `largest`; encoded surrogates count
// as well-formed, since the converters pass them through.
inline bool is_utf8(qor::array_const_ref<char> text, uint32_t largest = 0x10FFFF) noexcept
{
    while (!text.empty()) {
        uint32_t c = 0;
        const int32_t n = qor::utf8::decode(c, text);
        if (n == 0 || c > largest)
            return false;
        text = text.slice(n);
    }
    return true;
}

// The wide text holds the same ASCII characters as the text, one unit each.
inline bool same_ascii(const qor::wstring& wide, qor::array_const_ref<char> text) noexcept
{
    if (wide.size() != text.size())
        return false;
    for (int32_t i = 0; i < text.size(); ++i)
        if (wide[i] != char16_t(text[i]))
            return false;
    return true;
}

// A well-formed sequence of a surrogate value somewhere in the text.
inline bool holds_surrogate(qor::array_const_ref<char> text) noexcept
{
    for (int32_t n = 0; !text.empty(); text = text.slice(n == 0 ? 1 : n)) {
        uint32_t c = 0;
        n = qor::utf8::decode(c, text);
        if (n != 0 && c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

// Takes bytes from the front of the input to choose among a target's variants; zero once it is used up.
class input_cursor
{
public:
    input_cursor(const uint8_t* data, size_t size) noexcept : m_data(data), m_size(size) {}

    uint8_t take_byte() noexcept
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    // Up to `limit` bytes, ending before the first that equals `end`, which is consumed too.
    qor::array_const_ref<char> take_until(char end, size_t limit) noexcept
    {
        size_t n = 0;
        while (n < m_size && n < limit && m_data[n] != uint8_t(end))
            ++n;
        const qor::array_const_ref<char> taken = as_text(m_data, n);
        const size_t used = n < m_size && m_data[n] == uint8_t(end) ? n + 1 : n;
        m_data += used;
        m_size -= used;
        return taken;
    }
    qor::array_const_ref<char> rest_text() const noexcept { return as_text(m_data, m_size); }
    bool empty() const noexcept { return m_size == 0; }
    qor::array_const_ref<unsigned char> rest_bytes() const noexcept
    {
        return qor::array_const_ref<unsigned char>(m_data, int32_t(m_size));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A stream over bytes that it does not own, read in pieces of at most `step` bytes; seekable or not.
class memory_source final : public qor::seekable, public qor::deserializer
{
public:
    explicit memory_source(qor::array_const_ref<unsigned char> bytes, int32_t step = INT32_MAX,
                           bool seekable = true) noexcept
        : m_bytes(bytes), m_step(step), m_seekable(seekable)
    {
    }

    qor::seekable* seekable() override { return m_seekable ? this : nullptr; }
    int32_t read(qor::array_ref<unsigned char> buffer) override
    {
        const int32_t count = int32_t(std::min<int64_t>({remaining(), buffer.size(), m_step}));
        if (count > 0)
            std::memcpy(buffer.data(), m_bytes.data() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    int64_t remaining() override { return m_position < m_bytes.size() ? m_bytes.size() - m_position : 0; }
    int64_t seek(int64_t position) override { return m_position = std::max<int64_t>(position, 0); }
    int64_t seek_relative(int64_t offset) override { return seek(m_position + offset); }
    int64_t seek_from_end(int64_t offset) override { return seek(m_bytes.size() + offset); }

private:
    qor::array_const_ref<unsigned char> m_bytes;
    int32_t m_step;
    bool m_seekable;
    int64_t m_position = 0;
};

// Keeps what is written, up to a limit beyond which it takes nothing more.
class memory_sink final : public qor::serializer
{
public:
    explicit memory_sink(int64_t limit = INT64_MAX) noexcept : m_limit(limit) {}

    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        const int32_t count = int32_t(std::min<int64_t>(bytes.size(), room()));
        data.append(reinterpret_cast<const char*>(bytes.data()), size_t(count));
        return count;
    }
    int64_t room() override { return m_limit - int64_t(data.size()); }

    std::string data;

private:
    int64_t m_limit;
};
} // namespace qor_fuzz

// A property of the reader under test; a failure is a finding.
#define QOR_FUZZ_CHECK(condition) ((condition) ? void(0) : ::qor_fuzz::fail(#condition, __FILE__, __LINE__))
