// The fast curve arithmetic behind the group interface and the key operations: Montgomery arithmetic on fixed words.
#pragma once

#include "crypto/qor_ecc.h"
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

// Whether the key operations below serve the curve: its group is the fp implementation on a prime that
// multiply serves, and its order is odd and fits the prime's 64-bit words.
bool serves_key_operations(const curve& on) noexcept;

// The key operations on fixed words without heap memory (but for the peer-order check of a curve
// whose group is not of prime order), for a curve that serves_key_operations; each gives the result
// codes of its namesake in qor_ecc.h once that has checked for empty inputs and a missing curve. The
// private scalar and the nonce go through the constant-time multiplication: the nonce blinded by a
// random multiple of the order, the shared secret's walk on randomly rescaled projective coordinates;
// the scalar arithmetic modulo the order is constant-time too. Verification
// computes u1 G + u2 Q in one pass over both scalars.
uint32_t sign(const curve& on, array_const_ref<unsigned char> digest, array_const_ref<unsigned char> private_key,
              signature& out);
uint32_t verify(const curve& on, const signature& signed_value, array_const_ref<unsigned char> digest,
                array_const_ref<unsigned char> public_key);
// `prime_order` says that every finite point of the curve has the order n, so that the peer needs no
// order check.
uint32_t shared_secret(const curve& on, bool prime_order, array_const_ref<unsigned char> private_key,
                       array_const_ref<unsigned char> peer_public_key, secure_buffer& secret);

// For tests: x^-1 modulo the order (x below it) by the constant-time inversion of the key operations,
// Fermat's for a catalogue order unless `binary` asks for the binary method that other orders take;
// 0 when x has no inverse. False when the curve is not one serves_key_operations serves.
bool invert_modulo_order(const curve& on, const math::unbounded_unsigned_integer& x,
                         math::unbounded_unsigned_integer& out, bool binary);
} // namespace qor::public_key_cryptography::ecc::hidden::fast
