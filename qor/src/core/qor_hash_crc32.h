// Running CRC-32s for checksums of byte streams: zlib's and PNG's (reflected polynomial 0xEDB88320), and the
// checksum of Ogg pages (polynomial 0x04C11DB7 most significant bit first, no inversion).
#pragma once

#include "core/qor_wipe.h"

#include <cstdint>

namespace qor::hash::crc32
{
class computer
{
public:
    computer() noexcept = default;
    ~computer() { qor::hidden::poison(m_register, initial); }
    computer(const computer&) noexcept = default;
    computer& operator=(const computer&) noexcept = default;

    computer& update(const void* data, uint32_t length) noexcept;
    // The CRC of everything fed since the last start; the computer then starts over.
    uint32_t finish() noexcept;

private:
    static constexpr uint32_t initial = 0xFFFFFFFF;
    uint32_t m_register = initial;
};

namespace hidden
{
// For tests only: false keeps the table code on processors with carry-less multiplication.
void set_crc32_folding(bool enabled) noexcept;
} // namespace hidden
} // namespace qor::hash::crc32

namespace qor::hash::crc32_ogg
{
// Starts at 0 and is not inverted at the end.
class computer
{
public:
    computer& update(const void* data, uint32_t length) noexcept;
    // The CRC of everything fed since the last start; the computer then starts over.
    uint32_t finish() noexcept;

private:
    uint32_t m_register = 0;
};
} // namespace qor::hash::crc32_ogg
