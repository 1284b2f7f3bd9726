/*
 * Checks the constant-time helpers by their results: byte equality, masks that are all ones or all
 * zeros, and the select and table lookup that combine limbs. The lookup runs first on two-limb
 * entries, then over a range of entry widths with a guard limb behind the output. Timing is not
 * measured.
 */
#include "crypto/qor_constant_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace ct = qor::constant_time;

// The view borrows the string's storage; a temporary argument lasts until the end of the full
// expression, long enough for a direct call.
qor::array_const_ref<unsigned char> bytes(const std::string& s)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

TEST(ConstantTime, ByteComparison)
{
    const std::string tag = "0123456789abcdef";
    // The last two non-empty cases differ in length alone: a prefix, and the tag plus a zero byte,
    // which padding the shorter side with zeros would wrongly match.
    const struct
    {
        std::string other;
        bool equal;
    } cases[] = {
        {tag, true},
        {"1123456789abcdef", false},
        {"0123456789abcdeg", false},
        {"0123456789abcde", false},
        {tag + '\0', false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ct::equal(bytes(tag), bytes(c.other)), c.equal) << c.other;
    EXPECT_TRUE(ct::equal(bytes(""), bytes("")));
}

TEST(ConstantTime, MasksSelectAndLookup)
{
    EXPECT_EQ(ct::zero_mask(0), ~uint64_t(0));
    // Lowest bit, highest bit and all bits: a mask built from one end of the word would miss one
    // of them.
    for (uint64_t v : {uint64_t(1), uint64_t(0x8000000000000000), ~uint64_t(0)})
        EXPECT_EQ(ct::zero_mask(v), 0u) << v;
    EXPECT_EQ(ct::equal_mask(7, 7), ~uint64_t(0));
    EXPECT_EQ(ct::equal_mask(7, 6), 0u);
    EXPECT_EQ(ct::bit_mask(1), ~uint64_t(0));
    EXPECT_EQ(ct::bit_mask(0), 0u);

    const uint64_t a[2] = {1, 2};
    const uint64_t b[2] = {3, 4};
    uint64_t out[2];
    ct::select(out, ~uint64_t(0), a, b, 2);
    EXPECT_EQ(out[1], 2u);
    ct::select(out, 0, a, b, 2);
    EXPECT_EQ(out[0], 3u);

    const uint64_t table[3 * 2] = {10, 11, 20, 21, 30, 31};
    for (size_t index = 0; index < 3; ++index) {
        ct::lookup(out, table, 3, 2, index);
        EXPECT_EQ(out[0], 10 * (index + 1)) << index;
        EXPECT_EQ(out[1], 10 * (index + 1) + 1) << index;
    }
    // The index wraps to the largest size_t, matches no entry and so gives zeros.
    ct::lookup(out, table, 3, 2, size_t(0) - 1);
    EXPECT_EQ(out[0] | out[1], 0u);
}

// The lookup gathers eight, then four, then single limbs: every mix of them gives each limb of the chosen
// entry and nothing of the others, and zeros past the end.
TEST(ConstantTime, LookupOfEveryEntryWidth)
{
    const size_t widths[] = {1, 3, 4, 5, 8, 11, 12, 13, 16, 20, 32};
    for (const size_t limbs : widths) {
        const size_t entries = 5;
        std::vector<uint64_t> table(entries * limbs);
        // Each limb holds its own position, so a misplaced one shows: i = 1 gives
        // 0x000000010000FFFE.
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = (uint64_t(i) << 32) | (~uint64_t(i) & 0xFFFF);
        std::vector<uint64_t> out(limbs + 1, 0x5A5A5A5A5A5A5A5A);
        for (size_t index = 0; index <= entries; ++index) {
            ct::lookup(out.data(), table.data(), entries, limbs, index);
            for (size_t j = 0; j < limbs; ++j)
                EXPECT_EQ(out[j], index < entries ? table[index * limbs + j] : 0u)
                    << limbs << " limbs, entry " << index << ", limb " << j;
            EXPECT_EQ(out[limbs], 0x5A5A5A5A5A5A5A5Au) << limbs << " limbs: written past the entry";
        }
    }
}
} // namespace
