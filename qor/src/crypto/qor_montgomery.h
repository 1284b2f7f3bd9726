// Modular exponentiation for odd moduli by Montgomery multiplication with a fixed window.
#pragma once

#include "crypto/qor_unbounded_unsigned_integer.h"

namespace qor::math::montgomery
{
// What the caller knows of the exponent. A secret one (a private key's) is walked in fixed windows
// over the whole width of its view, whatever its value, with every table entry read for each window;
// a public one may take shortcuts that show its bits.
enum class exponent_kind
{
    secret,
    public_value,
};

// base = base ^ exponent mod modulus, the value unbounded_unsigned_integer::power_mod gives; the
// base may be at or above the modulus. For a secret exponent the squarings, multiplications and
// memory accesses follow the width of the exponent's view only. False, with the base unchanged, for
// an even modulus or one below 3.
bool power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
               array_const_ref<uint32_t> exponent, exponent_kind kind);

namespace hidden
{
// Whether the BMI2 and ADX kernels are taken, here and in the curve arithmetic: the processor has
// them and the tests have not turned them off.
bool montgomery_acceleration() noexcept;
// For tests only: false forces the portable kernels where the processor has the BMI2 and ADX ones.
void set_montgomery_acceleration(bool enabled) noexcept;
} // namespace hidden
} // namespace qor::math::montgomery
