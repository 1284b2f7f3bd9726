/*
 * The fast point multiplication declines each request: it returns false and writes no point.
 */
#include "qor_ecc_fast.h"

namespace qor::public_key_cryptography::ecc::hidden::fast
{
bool multiply(const group::fp_implementation&, const point&, const math::unbounded_unsigned_integer&, point&)
{
    return false;
}
} // namespace qor::public_key_cryptography::ecc::hidden::fast
