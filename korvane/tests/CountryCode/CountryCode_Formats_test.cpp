/*
 * Checks how formatNumber splits a number into groups by a pattern, and which national rows
 * getNationalFormats offers for a country. A pattern is a chain of groups of three bytes each: a
 * count digit, the mark before the group and the mark after it. An optional leading pattern is
 * used up first, and the row's pattern goes on from the next character. The tests cover short and
 * overlong numbers, absent and broken patterns, and the national rows of several countries.
 */
#include "CountryCode/CountryCode_Formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
using Softphone::CountryCode::DialingPrefix;
using Softphone::CountryCode::formatNumber;
using Softphone::CountryCode::getNationalFormats;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The result only points into the string, so the string has to outlive the call that reads it. The
// length comes along because patterns contain zero bytes.
qor::array_const_ref<char> bytes(const std::string& value)
{
    return qor::array_const_ref<char>(value.data(), int32_t(value.size()));
}

// One group of a single character without marks, which takes the "+" so that the row's pattern
// starts at the calling code.
const std::string plus("1\0\0", 3);
// A zero mark writes nothing, and a zero where a count is expected ends the pattern. For
// 12125550147 the groups give "1 ", "(212)", " 555" and "-0147 ", and the last space is trimmed.
constexpr char usPattern[] = {'1', 0, ' ', '3', '(', ')', '3', ' ', 0, '4', '-', ' ', 0};
constexpr char londonPattern[] = {'2', 0, ' ', '2', '(', ')', '4', ' ', ' ', '4', 0, ' ', 0};
constexpr DialingPrefix usRow{"1212", "US", "USA", "USA, New York", usPattern};
constexpr DialingPrefix londonRow{"4420", "GB", "GBR", "United Kingdom, London", londonPattern};

// The national row that the detector would take: the first whose prefix begins the number.
std::string national(const char* iso2, const std::string& number)
{
    // A null result means that the country has no national rows, which differs from having rows of
    // which none fits.
    const qor::array<DialingPrefix>* rows = getNationalFormats(iso2);
    if (!rows)
        return "no rows";
    // The first match wins here, unlike the longest match in the dialling table, so the order of
    // the rows matters. A row with an empty prefix fits every number and would hide the rows after
    // it.
    for (const DialingPrefix& row : *rows)
        if (number.compare(0, std::strlen(row.prefix), row.prefix) == 0)
            return text(formatNumber(bytes(number), row, {}));
    return "no row";
}

TEST(NumberFormats, GroupsTheCharactersByThePattern)
{
    // A group cut short still gets its closing mark, as in "(20)" or "(2)", while a space at the
    // end is trimmed, as after "+44". A ninth digit too many is kept behind the last group. The
    // character '0' is a count of none, not the end of the pattern.
    const struct
    {
        const char* number;
        const DialingPrefix& row;
        std::string leading;
        const char* formatted;
    } cases[] = {
        {"", usRow, plus, ""},
        {"+4420", londonRow, plus, "+44 (20)"},
        {"+44", londonRow, plus, "+44"},
        {"+121255501479", usRow, plus, "+1 (212) 555-0147 9"},
        {"12125550147", usRow, "", "1 (212) 555-0147"},
        // A group of no characters still writes its marks.
        {"12", usRow, std::string("0[]", 3), "[]1 (2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(formatNumber(c.number, c.row, bytes(c.leading))), c.formatted) << c.number;
}

TEST(NumberFormats, WithoutAnyGroupTheNumberComesBackTrimmed)
{
    constexpr DialingPrefix noPattern{"", "", "", "", nullptr};
    // Static because a constexpr row can only hold the address of an object with static storage.
    static constexpr char empty[] = {0};
    static constexpr DialingPrefix emptyPattern{"", "", "", "", empty};
    EXPECT_EQ(text(formatNumber(" 123 ", noPattern, {})), "123");
    EXPECT_EQ(text(formatNumber("\t123", emptyPattern, {})), "123");
}

// A provisioned leading pattern is read in whole groups within its own bytes; a count that is no digit ends it.
TEST(NumberFormats, ABrokenLeadingPatternReadsNothingPastItsBytes)
{
    // Incomplete or non-digit groups are passed over and the row's pattern takes the whole number.
    // In the fifth case the first group takes 1 and the x ends the leading part, so the row
    // continues with "2 (125) 550-147". In the last case "12-" is written, and the fourth byte,
    // which is no whole group, is ignored.
    const struct
    {
        std::string leading;
        const char* formatted;
    } cases[] = {
        {"1", "1 (212) 555-0147"},
        {"12", "1 (212) 555-0147"},
        {std::string("1\0", 2), "1 (212) 555-0147"},
        {std::string("x\0\0", 3), "1 (212) 555-0147"},
        {std::string("1\0\0x\0\0", 6), "12 (125) 550-147"},
        {std::string("2\0-1", 4), "12-1 (255) 501-47"},
    };
    for (const auto& c : cases) {
        // The leading bytes sit alone on the heap, exactly as long as they are, so a read past them shows.
        const auto leading = std::make_unique<char[]>(c.leading.size());
        std::memcpy(leading.get(), c.leading.data(), c.leading.size());
        const qor::array_const_ref<char> part(leading.get(), int32_t(c.leading.size()));
        EXPECT_EQ(text(formatNumber("12125550147", usRow, part)), c.formatted) << c.leading.size();
    }
}

TEST(NumberFormats, NationalRowsOfTheirCountries)
{
    // These are numbers as dialled at home, so a leading 0 belongs to the first group. The two
    // Zurich forms need different rows: 044 668 18 00 has three digits in front, 44 668 18 00 only
    // two. A short number such as 0905550 simply runs out during its groups.
    const struct
    {
        const char* iso2;
        const char* number;
        const char* formatted;
    } cases[] = {
        {"US", "2125550147", "(212) 555-0147"},   {"US", "12125550147", "1 (212) 555-0147"},
        {"GB", "02079460000", "(020) 7946 0000"}, {"GB", "07055501470", "070 5550 1470"},
        {"GB", "07700900000", "07700 900000"},    {"GB", "01632960000", "(01632) 960000"},
        {"GB", "01134960000", "(0113) 496 0000"}, {"CH", "0446681800", "044 668 18 00"},
        {"CH", "446681800", "44 668 18 00"},      {"CH", "0800555014", "0800 55 50 14"},
        {"CH", "0905550", "090 555 0"},           {"JM", "8765550100", "(876) 555-0100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(national(c.iso2, c.number), c.formatted) << c.iso2 << " " << c.number;
}

TEST(NumberFormats, TheCountriesWithNationalRows)
{
    EXPECT_EQ(getNationalFormats("DE"), nullptr);
    EXPECT_EQ(getNationalFormats("gb"), nullptr);
    const qor::array<DialingPrefix>* pr = getNationalFormats("PR");
    ASSERT_NE(pr, nullptr);
    // An ASSERT, because the rows are indexed right below.
    ASSERT_EQ(pr->size(), 2);
    // The row for a leading 1 has to stand before the one with the empty prefix, which would
    // otherwise take such numbers too.
    EXPECT_EQ(text((*pr)[0].prefix), "1");
    EXPECT_EQ(text((*pr)[1].prefix), "");
    EXPECT_EQ(text((*pr)[0].iso3), "PUR");
    EXPECT_EQ(getNationalFormats("CH")->size(), 26);
    EXPECT_EQ(getNationalFormats("GB")->size(), 26);
    const char* nanp[] = {"US", "CA", "BS", "BB", "AI", "AG", "VG", "VI", "KY", "BM", "GD", "TC", "MS",
                          "MP", "GU", "AS", "SX", "LC", "DM", "VC", "PR", "DO", "TT", "KN", "JM"};
    for (const char* iso2 : nanp)
        EXPECT_NE(getNationalFormats(iso2), nullptr) << iso2;
}
} // namespace
