// MD4 digests (RFC 1320) of byte streams fed in pieces; the computer restarts after each digest.
#pragma once

#include "crypto/qor_hash_digest.h"

#include <cstdint>

namespace qor::hash::md4
{
using digest = hash::digest<16>;

class computer
{
public:
    static constexpr int32_t digest_size = 16;

    computer() noexcept { reset(); }
    computer(const computer&) noexcept = default;
    computer& operator=(const computer&) noexcept = default;
    ~computer();

    computer& update(const unsigned char* data, uint32_t length) noexcept;
    // The digest of everything fed since the last start; the computer then starts over.
    digest finish() noexcept;
    void reset() noexcept;

private:
    void compress() noexcept;

    uint32_t m_chain[4];
    uint32_t m_count_low;
    uint32_t m_count_high;
    unsigned char m_block[64];
};
} // namespace qor::hash::md4
