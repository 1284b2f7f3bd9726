/*
 * Tests finite-field Diffie-Hellman key generation and the big-number code under it. Generated
 * keys are checked for group choice and byte form, then recomputed with the unbounded integer
 * type, which serves as the reference for the fixed-width one. The last test drives the
 * fixed-width exponentiation and division directly at their edges.
 */
#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_dh.h"
#include "crypto/qor_prime.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
namespace dh = qor::public_key_cryptography::dh;
using big = qor::math::unbounded_unsigned_integer;
using qor::math::fixed_unsigned_integer;

// The byte count is rounded up to whole 32-bit words and one spare word is added: 192 bytes give
// 48 + 1 = 49 words, and empty input still gives one.
big from_bytes(qor::array_const_ref<unsigned char> b)
{
    big out(int32_t(b.size() + 3) / 4 + 1);
    big::from_big_endian_bytes(out.words(), b);
    return out;
}

TEST(dh, group_selection_by_minimum_size)
{
    // A minimum in bits is rounded up to the next group: 1536 still fits the 192-byte prime, while
    // 1537 moves on to 256 bytes.
    struct
    {
        int32_t minimum;
        int32_t p_bytes;
    } cases[] = {{1024, 192}, {1536, 192}, {1537, 256}, {2048, 256}, {2049, 384}, {3073, 512}, {4096, 512}};
    for (const auto& c : cases) {
        dh::ephemeral_key key;
        ASSERT_EQ(dh::generate_key_pair(key, c.minimum), 0u) << c.minimum;
        EXPECT_EQ(key.p.size(), c.p_bytes) << c.minimum;
        EXPECT_EQ(big::compare(from_bytes(key.p), qor::math::prime::modp_prime(c.p_bytes * 8)), 0);
    }
    dh::ephemeral_key untouched;
    // No group reaches 4097 bits, so the call returns 4 and the key stays empty.
    EXPECT_EQ(dh::generate_key_pair(untouched, 4097), 4u);
    EXPECT_TRUE(untouched.p.empty());
    EXPECT_TRUE(untouched.ys.empty());
    EXPECT_TRUE(untouched.x.empty());
    // A group named outright is not replaced by a larger one: 2048 bits cannot meet a minimum of
    // 2049, so the call fails.
    EXPECT_FALSE(dh::generate_key_pair_in_group(dh::group::modp2048, untouched, 2049));
}

// The members' forms, the public value against the plain reference, and agreement between two sides.
TEST(dh, key_pairs_agree_on_a_secret)
{
    dh::ephemeral_key a, b;
    ASSERT_TRUE(dh::generate_key_pair_in_group(dh::group::modp1536, a, 1024));
    ASSERT_TRUE(dh::generate_key_pair_in_group(dh::group::modp1536, b, 1024));
    for (dh::ephemeral_key* key : {&a, &b}) {
        ASSERT_EQ(key->p.size(), 192);
        // The MODP primes begin and end with 64 one bits, so the first and last eight bytes are
        // FF.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(key->p[i], 0xFF);
            EXPECT_EQ(key->p[191 - i], 0xFF);
        }
        ASSERT_EQ(key->g.size(), 1);
        EXPECT_EQ(key->g[0], 0x02);
        ASSERT_FALSE(key->ys.empty());
        // The public value has no leading zero bytes, so its size may fall below the 192 bytes of
        // p; the private value follows the same rule with a limit of 64.
        EXPECT_NE(key->ys[0], 0x00);
        EXPECT_LE(key->ys.size(), 192);
        const qor::public_key_cryptography::protected_buffer::scope x(key->x);
        EXPECT_LE(x.view().size(), 64);
        ASSERT_FALSE(x.view().empty());
        EXPECT_NE(x.view()[0], 0x00);
        // Recomputes 2^x mod p with the unbounded type; y goes in as the base and comes out as the
        // result.
        big y;
        y.set(2);
        const big p = from_bytes(key->p);
        big::power_mod(p, y, from_bytes(x.view()));
        EXPECT_EQ(big::compare(y, from_bytes(key->ys)), 0);
    }
    const auto shared = [](dh::ephemeral_key& own, const dh::ephemeral_key& peer) {
        // 49 words are the 48 of a 1536-bit value plus a spare one at the top, and 16 words hold
        // the 64-byte limit on x.
        fixed_unsigned_integer<49> p, y;
        big::from_big_endian_bytes(p.words(), own.p);
        big::from_big_endian_bytes(y.words(), peer.ys);
        const qor::public_key_cryptography::protected_buffer::scope x(own.x);
        fixed_unsigned_integer<16> exponent;
        big::from_big_endian_bytes(exponent.words(), x.view());
        fixed_unsigned_integer<49>::power_mod(p, y, exponent.words());
        return std::vector<uint32_t>(y.words().begin(), y.words().end());
    };
    EXPECT_EQ(shared(a, b), shared(b, a));
}

TEST(dh, fixed_width_arithmetic_edges)
{
    std::mt19937 random(121);
    fixed_unsigned_integer<65> p, base, result;
    big::assign(p.words(), qor::math::prime::modp_prime(2048));
    // Word 0 is the most significant and is left as the spare. Clearing the top bit of word 1
    // keeps the base below 2^2047 and so below p, which lets exponent 1 return it unchanged.
    for (int32_t i = 1; i < 65; ++i)
        base.words()[i] = uint32_t(random());
    base.words()[1] &= 0x7FFFFFFF;

    // Exponent zero, or empty, gives 1; exponent 1 gives the base; leading zero words change nothing.
    const uint32_t zero_exponent[] = {0, 0};
    big::assign(result.words(), base.words());
    fixed_unsigned_integer<65>::power_mod(p, result, zero_exponent);
    EXPECT_EQ(big::bit_length(result.words()), 1);
    big::assign(result.words(), base.words());
    fixed_unsigned_integer<65>::power_mod(p, result, {});
    EXPECT_EQ(big::bit_length(result.words()), 1);
    const uint32_t one[] = {0, 0, 1};
    big::assign(result.words(), base.words());
    fixed_unsigned_integer<65>::power_mod(p, result, one);
    EXPECT_EQ(big::compare(result.words(), base.words()), 0);

    // Against the plain big-number reference for a random exponent.
    std::vector<uint32_t> exponent(16);
    for (uint32_t& w : exponent)
        w = uint32_t(random());
    const qor::array_const_ref<uint32_t> e(exponent.data(), 16);
    big reference(base.words());
    big::power_mod(big(p.words()), reference, e);
    big::assign(result.words(), base.words());
    fixed_unsigned_integer<65>::power_mod(p, result, e);
    EXPECT_EQ(big::compare(result.words(), reference), 0);

    // A product whose top word is used divides as the same value with room above it would.
    fixed_unsigned_integer<129> top_used;
    for (uint32_t& w : top_used.words())
        w = uint32_t(random());
    fixed_unsigned_integer<65> remainder;
    // Both arguments are compared after the division, the divisor included, so each side divides
    // by its own copy of p.
    big::assign(remainder.words(), p.words());
    big wide, wide_divisor(p.words());
    wide.assign_view(top_used.words(), 129 * 32 + 32);
    fixed_unsigned_integer<129>::divide_in_place(top_used, remainder.words());
    wide.divide(wide_divisor.words());
    EXPECT_EQ(big::compare(top_used.words(), wide), 0);
    EXPECT_EQ(big::compare(remainder.words(), wide_divisor), 0);
}
} // namespace
