/*
 * Computes CRC-32C one byte per step through a table built at compile time; the register stays
 * uninverted between update calls, so a stream may be fed in pieces of any size before finish
 * closes it.
 */
#include "core/qor_hash_crc32c.h"

namespace qor::hash::crc32c
{
namespace
{
struct remainder_table
{
    uint32_t entries[256];
};

// Entry i is the reflected remainder of the byte i.
constexpr remainder_table make_table() noexcept
{
    remainder_table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) != 0 ? (r >> 1) ^ 0x82F63B78u : r >> 1;
        t.entries[i] = r;
    }
    return t;
}

constexpr remainder_table table = make_table();
} // namespace

computer& computer::update(const void* data, uint32_t length) noexcept
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t r = m_register;
    for (uint32_t i = 0; i < length; ++i)
        r = table.entries[(r ^ p[i]) & 0xFF] ^ (r >> 8);
    m_register = r;
    return *this;
}

uint32_t computer::finish() noexcept
{
    // Inverts only the returned copy: with nothing fed, 0xFFFFFFFF becomes 0.
    const uint32_t crc = ~m_register;
    m_register = initial;
    return crc;
}
} // namespace qor::hash::crc32c
