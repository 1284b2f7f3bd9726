// Finite-field Diffie-Hellman in the fixed MODP groups of 1536 to 4096 bits, on fixed-width integers.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_wipe.h"
#include "crypto/qor_rsa.h"

#include <cstdint>

namespace qor::math
{
// N 32-bit words, most significant first; zeroed when destroyed, on every path out of scope.
template <int32_t N>
class fixed_unsigned_integer
{
public:
    static constexpr int32_t word_count = N;

    fixed_unsigned_integer() noexcept : m_words{} {}
    fixed_unsigned_integer(const fixed_unsigned_integer&) = delete;
    fixed_unsigned_integer& operator=(const fixed_unsigned_integer&) = delete;
    ~fixed_unsigned_integer() { qor::hidden::wipe(m_words, sizeof m_words); }

    array_ref<uint32_t> words() noexcept { return array_ref<uint32_t>(m_words, N); }
    array_const_ref<uint32_t> words() const noexcept { return array_const_ref<uint32_t>(m_words, N); }

    // N is a product size (97, 129, 193, 257): the dividend becomes the quotient and the divisor's
    // words the remainder.
    static void divide_in_place(fixed_unsigned_integer& dividend, array_ref<uint32_t> divisor) noexcept;
    // N is an element size (49, 65, 97, 129): base = base ^ exponent mod modulus, for a base below the
    // modulus. Runs in stack buffers only.
    static void power_mod(const fixed_unsigned_integer& modulus, fixed_unsigned_integer& base,
                          array_const_ref<uint32_t> exponent) noexcept;

private:
    uint32_t m_words[size_t(N)];
};
} // namespace qor::math

namespace qor::public_key_cryptography::dh
{
enum class group
{
    modp1536,
    modp2048,
    modp3072,
    modp4096,
};

// The Diffie-Hellman members of a TLS server's ephemeral key.
struct ephemeral_key
{
    // The prime in big-endian bytes of the full group length.
    secure_buffer p;
    // The one byte 0x02.
    secure_buffer g;
    // The public value, without leading zero bytes.
    secure_buffer ys;
    // The private exponent, without leading zero bytes.
    protected_buffer x;
};

// False, with the key untouched, when the minimum exceeds the group's size.
bool generate_key_pair_in_group(group g, ephemeral_key& key, int32_t minimum_bits);
// The first group of 1536, 2048, 3072, 4096 bits that meets the minimum: 0, or 4 when none does.
uint32_t generate_key_pair(ephemeral_key& key, int32_t minimum_bits);
} // namespace qor::public_key_cryptography::dh
