/*
 * Checks the CRC-32C computer against known values, then checks that splitting the input does not
 * change the sum and that finish resets the object for the next one.
 */
#include "core/qor_hash_crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor::hash::crc32c::computer;

uint32_t crc_of(const std::string& text)
{
    computer c;
    return c.update(text.data(), uint32_t(text.size())).finish();
}

// The check value and the iSCSI test patterns of RFC 3720 appendix B.4.
TEST(Crc32c, KnownValues)
{
    // The loop overwrites both: ascending holds the bytes 0 to 31 and descending 31 to 0, so the
    // two sums differ by byte order alone.
    std::string ascending(32, '\0');
    std::string descending(32, '\0');
    for (int i = 0; i < 32; ++i) {
        ascending[size_t(i)] = char(i);
        descending[size_t(i)] = char(31 - i);
    }
    const struct
    {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xE3069283},
        {std::string(32, '\0'), 0x8A9136AA},
        {std::string(32, '\xFF'), 0x62A8AB43},
        {ascending, 0x46DD794E},
        {descending, 0x113FDB5C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc_of(c.text), c.crc) << c.text;
}

TEST(Crc32c, PiecesEqualOneCallAndFinishStartsOver)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const uint32_t whole = crc_of(text);
    for (size_t split = 0; split <= text.size(); ++split) {
        computer c;
        c.update(text.data(), uint32_t(split)).update(text.data() + split, uint32_t(text.size() - split));
        EXPECT_EQ(c.finish(), whole) << "split " << split;
        // Reuses the object that has just finished; anything left over from the split run would
        // change this sum.
        EXPECT_EQ(c.update(text.data(), uint32_t(text.size())).finish(), whole);
    }
}
} // namespace
