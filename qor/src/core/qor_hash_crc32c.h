// Running CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, as in SCTP and ZRTP) for packet checksums.
#pragma once

#include <cstdint>

namespace qor::hash::crc32c
{
class computer
{
public:
    computer& update(const void* data, uint32_t length) noexcept;
    // The CRC of everything fed since the last start; the computer then starts over.
    uint32_t finish() noexcept;

private:
    static constexpr uint32_t initial = 0xFFFFFFFF;
    uint32_t m_register = initial;
};
} // namespace qor::hash::crc32c
