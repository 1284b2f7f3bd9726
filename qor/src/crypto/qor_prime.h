// Probable-prime tests, the prime-candidate sieve and the list of well-known primes.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_unbounded_unsigned_integer.h"

#include <cstdint>

namespace qor::math::prime
{
// (true, false) prime or candidate found; (false, false) composite or none; (false, true) cancelled.
struct outcome
{
    bool result = false;
    bool cancelled = false;
};

// Asked before each round, before each squaring and after each rejected offset; true stops the work.
using cancel_check = callback<bool()>;

// Miller-Rabin with bases drawn from the strong random source; n is left unchanged.
void is_probable_prime(outcome& out, const unbounded_unsigned_integer& n, int32_t rounds,
                       const cancel_check& cancel = {});
// The rounds for a random candidate of that many bits. They rest on random composites rarely passing
// a round; a number from a peer (an explicit curve's prime, a server's Diffie-Hellman prime) may be
// a composite chosen to pass one round in four, and needs untrusted_rounds instead.
int32_t miller_rabin_rounds(int32_t bits) noexcept;
// Rounds for a number from a peer: a composite passes all of them with probability below 2^-128.
inline constexpr int32_t untrusted_rounds = 64;
// Moves the candidate, made odd first, to the next value where neither it nor it minus one has an
// odd factor up to 17863.
void sieve_to_next_candidate(outcome& out, array_ref<uint32_t> candidate, const cancel_check& cancel = {});
// True for 2^255 - 19, the primes and orders of the named curves and the MODP group primes.
bool is_well_known(array_const_ref<uint32_t> value) noexcept;
// The MODP group prime of that many bits (1536, 2048, 3072, 4096, 6144, 8192); empty for others.
array_const_ref<uint32_t> modp_prime(int32_t bits) noexcept;

namespace random
{
using candidate_check = callback<bool(const unbounded_unsigned_integer&)>;

// A probable prime in [lower, upper] that the check (when set) accepts, drawn uniformly before the
// sieve moves it; false when cancelled.
bool draw_in_place(const unbounded_unsigned_integer::byte_source& fill, unbounded_unsigned_integer& result,
                   const unbounded_unsigned_integer& lower, const unbounded_unsigned_integer& upper,
                   const candidate_check& check, const cancel_check& cancel = {});
// draw_in_place with gcd(p - 1, e) = 1, so that e is invertible modulo p - 1.
bool draw_in_place_with_relative_prime_constraint(const unbounded_unsigned_integer::byte_source& fill,
                                                  unbounded_unsigned_integer& result,
                                                  const unbounded_unsigned_integer& lower,
                                                  const unbounded_unsigned_integer& upper, uint32_t e,
                                                  const cancel_check& cancel = {});
} // namespace random
} // namespace qor::math::prime
