/*
 * Compares two ways of computing a multiply-accumulate chain with 32-bit saturation: one that is
 * given magnitude bounds for its inputs, and one that is not. Each product is doubled before it is
 * added or subtracted. Both helpers take the same arguments, so fixed edge cases and random
 * vectors can go through either and must agree.
 */
#include "codecs/CodecSaturating.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using namespace CodecSaturating;

// Both magnitudes must come from the same arrays and count that are passed to the chain, since
// they decide whether the plain sum fits. The count is taken from x, so h must be at least as
// long.
int32_t bounded(int32_t start, const std::vector<int16_t>& x, const std::vector<int16_t>& h, bool subtract)
{
    const int count = int(x.size());
    const int32_t largest = largestMagnitude(x.data(), count);
    const int64_t taps = tapMagnitudes(h.data(), 1, count);
    return subtract ? macChainWithin<true>(start, x.data(), h.data(), count, largest, taps)
                    : macChainWithin(start, x.data(), h.data(), count, largest, taps);
}

int32_t chained(int32_t start, const std::vector<int16_t>& x, const std::vector<int16_t>& h, bool subtract)
{
    const int count = int(x.size());
    return subtract ? macChain<true>(start, x.data(), 1, h.data(), 1, count)
                    : macChain(start, x.data(), 1, h.data(), 1, count);
}

// The plain sum is taken up to the last start it fits, and the saturating chain from the next one on.
TEST(CodecSaturating, BoundedChainIsTheChainOnBothSidesOfItsBound)
{
    // In the first two rows 2 * 16384 is 32768, which just reaches INT32_MAX and then exceeds it
    // by one. The row of four products shows why order matters: the second one saturates at
    // 2147483647, and two subtractions of 2147418112 then leave -2147352577, where an unlimited
    // sum would end at -131068.
    const struct
    {
        int32_t start;
        std::vector<int16_t> x;
        std::vector<int16_t> h;
        bool subtract;
        int32_t expected;
    } cases[] = {
        {INT32_MAX - 32768, {16384}, {1}, false, INT32_MAX},
        {INT32_MAX - 32767, {16384}, {1}, false, INT32_MAX},
        {INT32_MIN + 32769, {16384}, {1}, true, INT32_MIN + 1},
        {INT32_MIN + 32768, {16384}, {1}, true, INT32_MIN},
        {INT32_MIN + 32767, {16384}, {1}, true, INT32_MIN},
        {0, {-32768}, {-32768}, false, INT32_MAX},
        {0, {32767, 32767, -32768, -32768}, {32767, 32767, 32767, 32767}, false, -2147352577},
        {100, {-3, 7, 11}, {5, -2, 9}, true, 100 - 2 * (-15 - 14 + 99)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bounded(c.start, c.x, c.h, c.subtract), c.expected) << c.start;
        EXPECT_EQ(chained(c.start, c.x, c.h, c.subtract), c.expected) << c.start;
    }
    // The magnitude of -32768 does not fit in 16 bits, so the result has to be wider.
    EXPECT_EQ(largestMagnitude(std::vector<int16_t>{3, -32768, 5}.data(), 3), 32768);

    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        const int count = 1 + int(random() % 24);
        const int bits = 1 + int(random() % 16);
        std::vector<int16_t> x(static_cast<size_t>(count));
        std::vector<int16_t> h(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Shifting right by 32 - bits keeps a signed value of that many bits: full range at
            // 16, just 0 or -1 at 1. The start is scaled in a similar way, which mixes small sums
            // with saturating ones.
            x[size_t(i)] = int16_t(int32_t(random()) >> (32 - bits));
            h[size_t(i)] = int16_t(random());
        }
        const auto start = int32_t(random()) >> int(random() % 32);
        const bool subtract = round % 2 == 1;
        ASSERT_EQ(bounded(start, x, h, subtract), chained(start, x, h, subtract)) << round;
    }
}
} // namespace
