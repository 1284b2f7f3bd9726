// Byte streams over texts for tests and benchmarks: a seekable source reading a text the caller keeps, and
// a sink appending to one.
#pragma once

#include "files/qor_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace qor::test
{
// Lets code written against the stream interfaces run on a std::string in memory. The source
// copies bytes out from one position, which reads advance and seeks replace; the sink appends and
// offers no seeking. Both keep references, so the string must outlive them.
class text_source final : public qor::deserializer, public qor::seekable
{
public:
    explicit text_source(const std::string& text) : m_text(text) {}
    int32_t read(qor::array_ref<unsigned char> buffer) override
    {
        // The count is clipped to what is left: with 10 bytes, position 8 and a buffer of 4, this
        // copies 2, and at the end it gives 0. The subtraction is unsigned, so it relies on the
        // position not lying past the end.
        const size_t n = std::min(size_t(buffer.size()), m_text.size() - m_at);
        std::memcpy(buffer.data(), m_text.data() + m_at, n);
        m_at += n;
        return int32_t(n);
    }
    int64_t remaining() override { return int64_t(m_text.size() - m_at); }
    qor::seekable* seekable() override { return this; }
    int64_t seek(int64_t position) override { return int64_t(m_at = size_t(position)); }
    int64_t seek_relative(int64_t offset) override { return int64_t(m_at = size_t(int64_t(m_at) + offset)); }
    int64_t seek_from_end(int64_t offset) override { return int64_t(m_at = size_t(int64_t(m_text.size()) + offset)); }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

class text_sink final : public qor::serializer
{
public:
    // Counts its writes into `writes` when given.
    explicit text_sink(std::string& out, int* writes = nullptr) : m_out(out), m_writes(writes) {}
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        if (m_writes)
            ++*m_writes;
        m_out.append(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }
    qor::seekable* seekable() override { return nullptr; }

private:
    std::string& m_out;
    int* m_writes;
};
} // namespace qor::test
