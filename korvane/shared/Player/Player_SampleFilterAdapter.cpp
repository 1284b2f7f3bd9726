/*
 * Reads bytes straight into the caller's sample buffer and, where the byte orders differ, converts
 * them to the native order in place.
 */
#include "Player/Player_SampleFilterAdapter.h"

#include "core/qor_byte_order.h"

#include <bit>

namespace Player
{
int32_t SampleFilterAdapter::read(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer);
    // The mask keeps the request at whole samples if the doubled count is limited to an odd number
    // such as 2147483647.
    const int32_t got = mBytes.read(bytes, saturated(int64_t(count) * 2) & ~1);
    if (got < 0)
        return got;
    const int32_t samples = got / 2;
    if (mBigEndian) {
        for (int32_t i = 0; i < samples; ++i)
            buffer[i] = int16_t(qor::byte_order::load_be<uint16_t>(bytes + 2 * i));
    } else if constexpr (std::endian::native != std::endian::little) {
        for (int32_t i = 0; i < samples; ++i)
            buffer[i] = int16_t(qor::byte_order::load_le<uint16_t>(bytes + 2 * i));
    }
    return samples;
}
} // namespace Player
