#include "Player/Player_UlawToLinear.h"

#include "codecs/G711Ulaw.h"
#include "core/qor_byte_order.h"

namespace Player
{
int32_t ULawToLinear::read(unsigned char* buffer, int32_t count)
{
    const int32_t half = count / 2;
    if (half <= 0)
        return 0;
    unsigned char* codes = buffer + count - half;
    const int32_t got = mSource.read(codes, half);
    if (got <= 0)
        return got;
    // In place, front to back: sample i takes bytes 2i and 2i + 1, never a code still to be read.
    for (int32_t i = 0; i < got; ++i) {
        const unsigned char code = codes[i];
        int16_t sample = 0;
        g711UlawDecode(&code, &sample, 1);
        qor::byte_order::store_le<uint16_t>(buffer + 2 * i, uint16_t(sample));
    }
    return got * 2;
}
} // namespace Player
