// An owned byte buffer of exactly its size, wiped before its block is freed (key material, secrets).
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor
{
class secure_buffer
{
public:
    secure_buffer() noexcept = default;
    explicit secure_buffer(array_const_ref<unsigned char> bytes) { assign(bytes); }
    secure_buffer(const secure_buffer& other) : secure_buffer(other.view()) {}
    secure_buffer(secure_buffer&& other) noexcept : m_size(other.m_size), m_data(other.m_data)
    {
        other.m_size = 0;
        other.m_data = nullptr;
    }
    secure_buffer& operator=(const secure_buffer& other) { return assign(other.view()); }
    secure_buffer& operator=(secure_buffer&& other) noexcept;
    ~secure_buffer() { release(); }

    // Copies in place when the size is unchanged, else into a new block; the bytes may lie in this buffer.
    secure_buffer& assign(array_const_ref<unsigned char> bytes);
    // Keeps the common prefix and zero-fills the rest; a negative size counts as 0.
    void resize(int32_t size);
    // Wipes and frees the block.
    void clear() noexcept;
    void swap(secure_buffer& other) noexcept;

    int32_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    unsigned char* data() noexcept { return m_data; }
    const unsigned char* data() const noexcept { return m_data; }
    unsigned char* begin() noexcept { return m_data; }
    unsigned char* end() noexcept { return m_data + m_size; }
    const unsigned char* begin() const noexcept { return m_data; }
    const unsigned char* end() const noexcept { return m_data + m_size; }
    unsigned char& operator[](int32_t index) noexcept { return m_data[index]; }
    const unsigned char& operator[](int32_t index) const noexcept { return m_data[index]; }
    array_const_ref<unsigned char> view() const noexcept { return array_const_ref<unsigned char>(m_data, m_size); }
    operator array_const_ref<unsigned char>() const noexcept { return view(); }
    operator array_ref<unsigned char>() noexcept { return array_ref<unsigned char>(m_data, m_size); }

    friend bool operator==(const secure_buffer& a, const secure_buffer& b) noexcept { return a.view() == b.view(); }

private:
    void release() noexcept;

    int32_t m_size = 0;
    unsigned char* m_data = nullptr;
};
} // namespace qor
