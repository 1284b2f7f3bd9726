/*
 * Checks the lookup3 hash of byte ranges with a seed. Known values pin the result for an empty
 * range, the full sentence and prefixes around the 12-byte steps. The other tests compare hashes
 * with each other: the address must not matter, while a changed byte or seed must.
 */
#include "core/qor_hash_lookup3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using qor::array_const_ref;
using qor::hash::lookup3;

// Holds 30 characters and a terminator; the tests ask for at most 30, so the terminator is not
// hashed.
constexpr char four_score[] = "Four score and seven years ago";

// The length is taken as given, so n must not exceed the size of text.
array_const_ref<unsigned char> bytes_of(const char* text, int32_t n)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text), n);
}

TEST(Lookup3, ReproducesTheReferenceSelfTest)
{
    EXPECT_EQ(lookup3(array_const_ref<unsigned char>(), 0), 0xDEADBEEFu);
    EXPECT_EQ(lookup3(bytes_of(four_score, 30), 0), 0x17770551u);
    EXPECT_EQ(lookup3(bytes_of(four_score, 30), 1), 0xCD628161u);
}

TEST(Lookup3, PrefixesAcrossTheMixingBoundary)
{
    // 12 bytes go straight to the final mix, 13 take one mixing step first.
    const struct
    {
        int32_t length;
        uint32_t hash;
    } cases[] = {{1, 0x276A0407},  {4, 0xF0DBEEA6},  {11, 0x17F84DAF}, {12, 0xCCDA323B},
                 {13, 0x114345A2}, {24, 0x4EAA9B13}, {25, 0x2B885021}};
    for (const auto& c : cases)
        EXPECT_EQ(lookup3(bytes_of(four_score, c.length), 0), c.hash) << "length " << c.length;
}

TEST(Lookup3, SameValueAtEveryAlignmentWithoutReadingPastTheEnd)
{
    for (int32_t n = 0; n <= 30; ++n) {
        // Hashed in place as the yardstick; the copies below must match it at four different
        // offsets.
        const uint32_t expected = lookup3(bytes_of(four_score, n), 7);
        for (int32_t offset = 0; offset < 4; ++offset) {
            // Exactly sized, so that the sanitizer sees any read beyond the last byte.
            auto buffer = std::make_unique<unsigned char[]>(size_t(offset + n));
            std::memcpy(buffer.get() + offset, four_score, size_t(n));
            EXPECT_EQ(lookup3(array_const_ref<unsigned char>(buffer.get() + offset, n), 7), expected)
                << "length " << n << " offset " << offset;
        }
    }
}

TEST(Lookup3, EveryByteAndTheSeedCount)
{
    // Runs past 12 and 24, so bytes in full steps and in the remainder are both flipped.
    for (int32_t length = 1; length <= 26; ++length) {
        unsigned char data[26];
        std::memcpy(data, four_score, sizeof data);
        const uint32_t original = lookup3(array_const_ref<unsigned char>(data, length), 0);
        EXPECT_NE(lookup3(array_const_ref<unsigned char>(data, length), 1), original);
        for (int32_t i = 0; i < length; ++i) {
            // Flips one bit, turning 'F' into 'G' for instance. The same operation after the check
            // restores the byte, so that two inputs compared differ in a single place.
            data[i] ^= 0x01;
            EXPECT_NE(lookup3(array_const_ref<unsigned char>(data, length), 0), original)
                << "length " << length << " byte " << i;
            data[i] ^= 0x01;
        }
    }
}
} // namespace
