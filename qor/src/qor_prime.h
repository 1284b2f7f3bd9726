// Probable-prime tests, the prime-candidate sieve and the list of well-known primes.
#pragma once

#include "qor_array_ref.h"
#include "qor_callback.h"
#include "qor_unbounded_unsigned_integer.h"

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
// The rounds for a candidate of that many bits.
int32_t miller_rabin_rounds(int32_t bits) noexcept;
// Moves the candidate, made odd first, to the next value where neither it nor it minus one has an
// odd factor up to 17863.
void sieve_to_next_candidate(outcome& out, array_ref<uint32_t> candidate, const cancel_check& cancel = {});
// True for 2^255 - 19, the primes and orders of the named curves and the MODP group primes.
bool is_well_known(array_const_ref<uint32_t> value) noexcept;
} // namespace qor::math::prime
