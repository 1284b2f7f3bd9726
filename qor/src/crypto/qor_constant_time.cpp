/*
 * ORs the differences of all byte pairs of equally long inputs into one word and tests it after
 * the loop.
 */
#include "crypto/qor_constant_time.h"

namespace qor::constant_time
{
bool equal(array_const_ref<unsigned char> a, array_const_ref<unsigned char> b) noexcept
{
    if (a.size() != b.size())
        return false;
    uint64_t difference = 0;
    for (int32_t i = 0; i < a.size(); ++i)
        difference |= barrier(uint64_t(a[i] ^ b[i]));
    return zero_mask(difference) != 0;
}
} // namespace qor::constant_time
