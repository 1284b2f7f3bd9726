// The fast scalar multiplication behind the group interface: Montgomery arithmetic on fixed words and windows.
#pragma once

#include "crypto/qor_ecc_group.h"

namespace qor::public_key_cryptography::ecc::hidden::fast
{
// k P by the fast path, the same point as the reference; false when the group is not one it serves.
bool multiply(const group::fp_implementation& group, const point& p, const math::unbounded_unsigned_integer& k,
              point& out);
} // namespace qor::public_key_cryptography::ecc::hidden::fast
