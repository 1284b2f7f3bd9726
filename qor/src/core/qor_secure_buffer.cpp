/*
 * Manages the storage of a buffer for sensitive bytes. A change of size fills a fresh block first,
 * then wipes and frees the old one, so a failed allocation throws with the contents intact. Size 0
 * goes with a null pointer.
 */
#include "core/qor_secure_buffer.h"

#include "core/qor_wipe.h"

#include <cstring>
#include <new>

namespace qor
{
namespace
{
unsigned char* allocate(int32_t size)
{
    return size > 0 ? static_cast<unsigned char*>(::operator new(size_t(size))) : nullptr;
}
} // namespace

// Leaves both fields stale, so every caller but the destructor must set them afterwards. m_size
// must still be the old size here, since it decides how many bytes are wiped.
void secure_buffer::release() noexcept
{
    if (m_data) {
        hidden::wipe(m_data, size_t(m_size));
        ::operator delete(m_data);
    }
}

secure_buffer& secure_buffer::operator=(secure_buffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_size = other.m_size;
        m_data = other.m_data;
        other.m_size = 0;
        other.m_data = nullptr;
    }
    return *this;
}

secure_buffer& secure_buffer::assign(array_const_ref<unsigned char> bytes)
{
    const int32_t size = bytes.size() < 0 ? 0 : bytes.size();
    if (size == m_size) {
        if (size > 0 && bytes.data() != m_data)
            std::memmove(m_data, bytes.data(), size_t(size));
        return *this;
    }
    // The new block is filled before the old one goes, so the bytes may come from it.
    unsigned char* block = allocate(size);
    if (size > 0)
        std::memcpy(block, bytes.data(), size_t(size));
    release();
    m_data = block;
    m_size = size;
    return *this;
}

void secure_buffer::resize(int32_t size)
{
    if (size < 0)
        size = 0;
    if (size == m_size)
        return;
    unsigned char* block = allocate(size);
    // Going from 32 bytes to 16 copies 16 and zeroes none; from 16 to 32 copies 16 and zeroes the
    // last 16.
    const int32_t kept = size < m_size ? size : m_size;
    if (kept > 0)
        std::memcpy(block, m_data, size_t(kept));
    if (size > kept)
        std::memset(block + kept, 0, size_t(size - kept));
    release();
    m_data = block;
    m_size = size;
}

void secure_buffer::clear() noexcept
{
    release();
    m_data = nullptr;
    m_size = 0;
}

void secure_buffer::swap(secure_buffer& other) noexcept
{
    const int32_t size = m_size;
    m_size = other.m_size;
    other.m_size = size;
    hidden::swap_pointers(m_data, other.m_data);
}
} // namespace qor
