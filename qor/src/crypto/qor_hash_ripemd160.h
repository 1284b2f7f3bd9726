// RIPEMD-160 digests of byte streams fed in pieces; the computer restarts after each digest.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hash_digest.h"

#include <cstdint>

namespace qor::hash::ripemd160
{
using digest = hash::digest<20>;

class computer
{
public:
    static constexpr int32_t digest_size = 20;

    computer() noexcept { reset(); }
    computer(const computer&) noexcept = default;
    computer& operator=(const computer&) noexcept = default;
    ~computer();

    computer& update(array_const_ref<unsigned char> bytes) noexcept;
    // The digest of everything fed since the last start; the computer then starts over.
    digest finish() noexcept;
    void reset() noexcept;

private:
    void compress() noexcept;

    uint64_t m_bit_count;
    uint32_t m_words[16];
    uint32_t m_chain[5];
};
} // namespace qor::hash::ripemd160
