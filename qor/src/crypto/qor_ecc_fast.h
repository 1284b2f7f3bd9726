// The fast scalar multiplication behind the group interface: Montgomery arithmetic on fixed words and windows.
#pragma once

#include "crypto/qor_ecc_group.h"

#include <cstdint>

namespace qor::public_key_cryptography::ecc::hidden::fast
{
// The widest scalar storage served, in 32-bit words: a blinded scalar of the widest order served.
inline constexpr int32_t max_scalar_words = 23;

// True for the primes whose curves it serves: odd, of 3 to 576 bits.
bool serves(const math::unbounded_unsigned_integer& p) noexcept;

// What the caller knows of the scalar: a private key or nonce is secret; verification's and the
// peer-order check's scalars are public.
enum class scalar_kind
{
    secret,
    public_value,
};

// k P by the fast path, the same point as the reference; false when the group's prime is not served,
// the point's coordinates are not reduced or k's storage is wider than max_scalar_words.
// For a secret k it is constant-time in k: the operations, their operands' memory addresses and every
// branch follow the word count of k's storage, the point and the curve, never the value of k. Table
// entries are read whole by masked lookups, every digit adds (a zero digit adds the point at infinity,
// or is dropped by mask), the special cases of the addition are chosen by masks, and the field's
// subtraction and reductions choose by masks. A public k takes the same arithmetic with shortcuts
// (zero digits skipped, tables indexed, special cases by branches).
bool multiply(const group::fp_implementation& group, const point& p, const math::unbounded_unsigned_integer& k,
              point& out, scalar_kind kind);
} // namespace qor::public_key_cryptography::ecc::hidden::fast
