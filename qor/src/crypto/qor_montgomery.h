// Modular exponentiation for odd moduli by Montgomery multiplication with a fixed window.
#pragma once

#include "crypto/qor_unbounded_unsigned_integer.h"

namespace qor::math::montgomery
{
// base = base ^ exponent mod modulus, the value unbounded_unsigned_integer::power_mod gives; the
// base may be at or above the modulus. The squarings and multiplications follow the exponent's
// length only, not its bits. False, with the base unchanged, for an even modulus or one below 3.
bool power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
               array_const_ref<uint32_t> exponent);

namespace hidden
{
// For tests only: false forces the portable kernels where the processor has the BMI2 and ADX ones.
void set_montgomery_acceleration(bool enabled) noexcept;
} // namespace hidden
} // namespace qor::math::montgomery
