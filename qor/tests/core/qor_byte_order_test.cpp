/*
 * Checks that integers are loaded, stored and byte-swapped correctly in both byte orders, in
 * constant evaluation through static_asserts and at run time through the tests. The source is
 * mostly the byte run 1 to 8, so each byte's value tells its position and a misplaced one is easy
 * to spot. Stores go into buffers filled with 0xAA that are compared whole, which also catches a
 * write outside the field.
 */
#include "core/qor_byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace
{
namespace byte_order = qor::byte_order;
using bytes = std::vector<unsigned char>;

constexpr unsigned char counting[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// The same functions in constant evaluation, where they take the byte loop.
constexpr std::array<unsigned char, 14> stored_at_compile_time()
{
    // The three stores cover bytes 0-1, 2-5 and 6-13 without a gap. Their values are chosen so
    // that the result counts from 1 to 14: the little-endian store of 0x06050403, for example,
    // writes 3, 4, 5, 6.
    std::array<unsigned char, 14> out{};
    byte_order::store_be<uint16_t>(out.data(), 0x0102);
    byte_order::store_le<uint32_t>(out.data() + 2, 0x06050403);
    byte_order::store_be<uint64_t>(out.data() + 6, 0x0708090A0B0C0D0E);
    return out;
}
// A wrong result here stops the build instead of failing a test.
static_assert(byte_order::load_be<uint16_t>(counting) == 0x0102);
static_assert(byte_order::load_le<uint32_t>(counting) == 0x04030201);
static_assert(byte_order::load_be<uint64_t>(counting) == 0x0102030405060708);
static_assert(byte_order::load_le(counting, 3) == 0x030201);
static_assert(byte_order::swap_bytes(uint32_t(0x01020304)) == 0x04030201);
static_assert(stored_at_compile_time() == std::array<unsigned char, 14>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});

// One width in both orders at every misalignment of an 8-byte word: the value read, and the bytes a store
// writes back, with the bytes around them untouched.
template <typename U>
void expect_at_every_alignment(U be, U le)
{
    constexpr size_t width = sizeof(U);
    for (size_t offset = 0; offset < 8; ++offset) {
        // The alignment makes `offset` the true misalignment. Even at offset 7 the eight copied
        // bytes end at 15, well inside the array.
        alignas(8) unsigned char source[24] = {};
        // All eight bytes are copied whatever the width, so a load that reads too far picks up
        // non-zero bytes and gives a wrong value.
        std::memcpy(source + offset, counting, sizeof counting);
        EXPECT_EQ(byte_order::load_be<U>(source + offset), be) << width << " at " << offset;
        EXPECT_EQ(byte_order::load_le<U>(source + offset), le) << width << " at " << offset;

        bytes expected(24, 0xAA);
        std::memcpy(expected.data() + offset, counting, width);
        bytes out(24, 0xAA);
        byte_order::store_be<U>(out.data() + offset, be);
        EXPECT_EQ(out, expected) << width << " at " << offset;
        // Refilled because both stores must produce the same bytes; without it a second store that
        // wrote nothing would pass on the first one's result.
        out.assign(24, 0xAA);
        byte_order::store_le<U>(out.data() + offset, le);
        EXPECT_EQ(out, expected) << width << " at " << offset;
    }
}

TEST(ByteOrderAccess, FixedWidthsAtEveryAlignment)
{
    expect_at_every_alignment<uint16_t>(0x0102, 0x0201);
    expect_at_every_alignment<uint32_t>(0x01020304, 0x04030201);
    expect_at_every_alignment<uint64_t>(0x0102030405060708, 0x0807060504030201);
}

// Every width from 1 to 8, the common ones and the odd ones, reads the first `width` bytes and writes the
// low `width` bytes of the value and nothing after them.
TEST(ByteOrderAccess, AnyWidthFromOneToEight)
{
    const struct
    {
        int32_t width;
        uint64_t be;
        uint64_t le;
    } cases[] = {
        {1, 0x01, 0x01},
        {2, 0x0102, 0x0201},
        {3, 0x010203, 0x030201},
        {4, 0x01020304, 0x04030201},
        {5, 0x0102030405, 0x0504030201},
        {6, 0x010203040506, 0x060504030201},
        {7, 0x01020304050607, 0x07060504030201},
        {8, 0x0102030405060708, 0x0807060504030201},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byte_order::load_be(counting, c.width), c.be) << c.width;
        EXPECT_EQ(byte_order::load_le(counting, c.width), c.le) << c.width;

        bytes expected(counting, counting + c.width);
        // Nine bytes leave one guard byte even behind the widest store.
        expected.resize(9, 0xAA);
        // High bytes beyond the width are dropped.
        const uint64_t above = c.width < 8 ? ~uint64_t(0) << (8 * c.width) : 0;
        bytes be(9, 0xAA);
        // For width 3 the value passed is 0xFFFFFFFFFF010203 and must still write just 01 02 03.
        // Width 8 has no higher bits, and shifting a 64-bit value by 64 would be undefined, so
        // `above` is 0 there.
        byte_order::store_be(be.data(), c.be | above, c.width);
        EXPECT_EQ(be, expected) << c.width;
        bytes le(9, 0xAA);
        byte_order::store_le(le.data(), c.le | above, c.width);
        EXPECT_EQ(le, expected) << c.width;
    }
}

TEST(ByteOrderAccess, WordArraysLowByteFirst)
{
    uint32_t words[2] = {};
    // The count is in words, not bytes: two 32-bit words use up all eight source bytes.
    byte_order::load_le_words(words, counting, 2);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0x08070605u);

    const uint64_t longs[2] = {0x0807060504030201, 0x100F0E0D0C0B0A09};
    bytes out(17, 0xAA);
    // Starting one byte in makes the destination odd-aligned and leaves a guard byte in front of
    // the 16 written.
    byte_order::store_le_words(out.data() + 1, longs, 2);
    bytes expected(17, 0xAA);
    for (int i = 0; i < 16; ++i)
        expected[size_t(i) + 1] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(out, expected);
}

TEST(ByteOrderAccess, SwapReversesTheBytes)
{
    // Whole bytes change places while the two hex digits inside each stay in order: A1 B2 becomes
    // B2 A1.
    EXPECT_EQ(byte_order::swap_bytes(uint16_t(0xA1B2)), 0xB2A1);
    EXPECT_EQ(byte_order::swap_bytes(uint32_t(0xA1B2C3D4)), 0xD4C3B2A1u);
    EXPECT_EQ(byte_order::swap_bytes(uint64_t(0xA1B2C3D4E5F60718)), 0x1807F6E5D4C3B2A1u);
}
} // namespace
