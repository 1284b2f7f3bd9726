/*
 * Checks two checksum computers, CRC-32 and the Ogg variant, first against known values and then
 * against themselves. Text fed in two pieces must give the sum of one call, and finish must leave
 * the object ready for a new sum. For CRC-32 the table code and the folding code, chosen by a
 * switch, must agree over many lengths and offsets.
 */
#include "core/qor_hash_crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
using qor::hash::crc32::computer;

uint32_t crc_of(const std::string& text)
{
    computer c;
    return c.update(text.data(), uint32_t(text.size())).finish();
}

TEST(Crc32, KnownValues)
{
    // The text is a std::string built with a length where needed, so that 32 zero bytes can stand
    // as input; a plain literal would end at the first of them.
    const struct
    {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
        {std::string(32, '\xFF'), 0xFF6CAB0B},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc_of(c.text), c.crc) << c.text;
}

TEST(Crc32, PiecesEqualOneCall)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const uint32_t whole = crc_of(text);
    // Both ends are included, so an empty piece before or after the text must leave the running
    // value alone.
    for (size_t split = 0; split <= text.size(); ++split) {
        computer c;
        c.update(text.data(), uint32_t(split)).update(text.data() + split, uint32_t(text.size() - split));
        EXPECT_EQ(c.finish(), whole) << "split " << split;
    }
}

TEST(Crc32, FinishStartsOverAndCopiesAreIndependent)
{
    computer c;
    c.update("1234", 4);
    // Carries the state after "1234"; adding "56789" later must complete "123456789" whatever c
    // has done in between.
    computer copy = c;
    c.update("56789", 5);
    EXPECT_EQ(c.finish(), 0xCBF43926u);
    // Nothing was added since the last finish, so this is the sum of no bytes.
    EXPECT_EQ(c.finish(), 0u);
    c.update("abc", 3);
    EXPECT_EQ(c.finish(), 0x352441C2u);
    copy.update("56789", 5);
    EXPECT_EQ(copy.finish(), 0xCBF43926u);
}
// The folding path takes whole 16-byte pieces from 64 bytes on; every length around those edges, at every
// offset, equals the table code, also when the running value is carried between calls.
TEST(Crc32, FoldingEqualsTheTableCode)
{
    std::string data;
    // A fixed generator gives the same bytes in each run. Bits 16 to 23 are taken because the low
    // bits of such a sequence repeat after a short period.
    for (uint32_t x = 1; data.size() < 70000; x = x * 1103515245 + 12345)
        data.push_back(char(x >> 16));
    // Sums one range with folding off, then on. The switch stays on afterwards, so the sum in
    // pieces at the end runs with folding enabled.
    const auto both = [&](size_t offset, size_t length, uint32_t& table, uint32_t& folded) {
        qor::hash::crc32::hidden::set_crc32_folding(false);
        table = computer().update(data.data() + offset, uint32_t(length)).finish();
        qor::hash::crc32::hidden::set_crc32_folding(true);
        folded = computer().update(data.data() + offset, uint32_t(length)).finish();
    };
    for (size_t length = 0; length <= 300; ++length) {
        for (size_t offset = 0; offset < 16; ++offset) {
            uint32_t table = 0;
            uint32_t folded = 0;
            both(offset, length, table, folded);
            ASSERT_EQ(folded, table) << "length " << length << " offset " << offset;
        }
    }
    uint32_t table = 0;
    uint32_t folded = 0;
    both(3, data.size() - 3, table, folded);
    EXPECT_EQ(folded, table);
    computer pieces;
    // 4099 is 3 more than a multiple of 16, so a piece does not end on a 16-byte edge and the next
    // starts at a shifted offset. The 69997 bytes make 17 full pieces and a last one of 314, which
    // std::min cuts to size.
    for (size_t done = 3; done < data.size(); done += 4099)
        pieces.update(data.data() + done, uint32_t(std::min<size_t>(4099, data.size() - done)));
    EXPECT_EQ(pieces.finish(), table);
}

// The Ogg page checksum, against a bit-at-a-time reference of polynomial 0x04C11DB7 from 0 without inversion;
// pieces of every length give the same value as one call, and finishing starts over.
TEST(Crc32Ogg, KnownValuesAndPieces)
{
    const auto ogg = [](const std::string& text) {
        return qor::hash::crc32_ogg::computer().update(text.data(), uint32_t(text.size())).finish();
    };
    // Starting from 0 without inversion, 32 zero bytes leave the value at 0, where the other
    // computer gives 0x190A55AD.
    const struct
    {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0x89A1897F},
        {"a", 0xA864DB20},
        {"OggS", 0x5FB0A94F},
        {"The quick brown fox jumps over the lazy dog", 0xC9487F7E},
        {std::string(32, '\0'), 0x00000000},
        {std::string(32, '\xFF'), 0x657F6667},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ogg(c.text), c.crc) << c.text;
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (size_t split = 0; split <= text.size(); ++split) {
        qor::hash::crc32_ogg::computer c;
        c.update(text.data(), uint32_t(split)).update(text.data() + split, uint32_t(text.size() - split));
        EXPECT_EQ(c.finish(), 0xC9487F7Eu) << "split " << split;
        EXPECT_EQ(c.finish(), 0u);
    }
}
} // namespace
