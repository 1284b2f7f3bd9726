/*
 * Checks the table of dialling prefixes, both directly and through a DefaultDetector that rewrites
 * nothing. The direct checks walk the rows up to the null row that ends them. The others put a "+"
 * in front of digits and compare the row that the detector settles on, which is the longest
 * prefix, and the later row where two prefixes are equal. Display forms are checked with the
 * default IDD map, because it is the "+" key in it that leads a number to its row's pattern.
 */
#include "CountryCode/CountryCode_CallingCodes.h"
#include "CountryCode/CountryCode_DefaultDetector.h"
#include "CountryCode/CountryCode_DialingPrefixes.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using Softphone::CountryCode::CountryInfo;
using Softphone::CountryCode::DefaultDetector;
using Softphone::CountryCode::DialingPrefix;
using Softphone::CountryCode::dialingPrefixes;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Looks numbers up in the table through a detector whose rewriter has no rules.
struct Lookup
{
    NumberRewriting::Rewriter rewriter;
    NumberRewriting::EmptyContext context;
    DefaultDetector detector;

    // The rewriter has no rules, so a number must bring its own "+". With the default empty map
    // the tests look only at which row was found, not at the display form.
    explicit Lookup(const qor::small_string_map<>& iddFormattingMap = {}) : detector(rewriter, iddFormattingMap) {}

    bool find(const std::string& number, CountryInfo& info)
    {
        return detector.detect(qor::array_const_ref<char>(number.data(), int32_t(number.size())), info, &context);
    }
};

TEST(DialingPrefixes, TheTableEndsWithANullRowAfterItsRows)
{
    int32_t rows = 0;
    // The table carries no length, so each walk over it depends on a null prefix after the last
    // row.
    while (dialingPrefixes[rows].prefix)
        ++rows;
    // The exact count is deliberate: adding or removing a row means changing 1180 here and in the
    // index below.
    EXPECT_EQ(rows, 1180);
    const DialingPrefix& end = dialingPrefixes[1180];
    // The other fields of the closing row are null as well, so a row that merely lacks a prefix
    // would not pass as the end.
    EXPECT_FALSE(end.iso2 || end.iso3 || end.name || end.pattern);
}

TEST(DialingPrefixes, NumbersFindTheirRowByLongestPrefix)
{
    // A prefix has to be present in full: "+120" ends before any 120x row is complete and falls
    // back to 1. Other characters are not skipped either, so the space in "+49 30 5556" stops the
    // search at 49, although "+4930555" reaches Berlin. For +4933055566 the six digits 493305 win
    // over 49.
    const struct
    {
        const char* number;
        const char* prefix;
        const char* iso2;
        const char* iso3;
        const char* name;
    } cases[] = {
        {"+12025550123", "1202", "US", "USA", "USA, Washington D.C."},
        {"+19995550123", "1", "", "?", "USA & Canada"},
        {"+120", "1", "", "?", "USA & Canada"},
        {"+262269555", "262", "YT", "FRA", "Mayotte"},
        {"+390655566", "39", "IT", "ITA", "Italy"},
        {"+420577888", "42057", "CZ", "CZE", "Czech Republic, Zl\u00edn Region"},
        {"+420585111", "42058", "CZ", "CZE", "Czech Republic, Olomouc Region"},
        {"+78432555666", "7843", "RU", "RUS", "Russia, Republic of Tatarstan"},
        {"+78422555666", "7842", "RU", "RUS", "Russia, Ulyanovsk Oblast"},
        {"+80055566677", "800", "", "800", "International Freephone Service"},
        {"+4933055566", "493305", "DE", "GER", nullptr},
        {"+4930555", "4930", "DE", "GER", "Germany, Berlin"},
        {"+49 30 5556", "49", "DE", "GER", "Germany"},
        {"+5997123", "5997", "BQ", "BES", "Bonaire"},
        {"+24712345", "247", "AC", "ASC", "Ascension"},
    };
    Lookup lookup;
    for (const auto& c : cases) {
        CountryInfo info;
        ASSERT_TRUE(lookup.find(c.number, info)) << c.number;
        EXPECT_EQ(text(info.prefix), c.prefix) << c.number;
        EXPECT_EQ(text(info.iso2), c.iso2) << c.number;
        EXPECT_EQ(text(info.iso3), c.iso3) << c.number;
        if (c.name) {
            EXPECT_EQ(text(info.name), c.name) << c.number;
        }
    }
    // A fresh result for a number that begins with no prefix of the table.
    CountryInfo none;
    EXPECT_FALSE(lookup.find("+2105556", none));
}

TEST(DialingPrefixes, RowsDisplayWithTheirPattern)
{
    // Characters left over after a pattern's groups follow its last mark, as the 8 does in "+39
    // 061 234 567 8". A number that ends early just stops, as "+49 30 555" does.
    const struct
    {
        const char* number;
        const char* formatted;
    } cases[] = {
        {"+12025550123", "+1 (202) 555-0123"},
        {"+4933055566", "+49 33055 566"},
        {"+4930555", "+49 30 555"},
        {"+74955551234", "+7 (495) 555-12-34"},
        {"+442079460000", "+44 (20) 7946 0000"},
        {"+390612345678", "+39 061 234 567 8"},
    };
    // With the empty default map the "+" would match no key, and the display form would not come
    // from the row's own pattern.
    Lookup lookup(Softphone::CountryCode::defaultIddFormattingMap());
    for (const auto& c : cases) {
        CountryInfo info;
        ASSERT_TRUE(lookup.find(c.number, info)) << c.number;
        EXPECT_EQ(text(info.formatted), c.formatted) << c.number;
    }
}

// Each row is found by its own prefix, unless a later row has the same prefix.
TEST(DialingPrefixes, EveryRowIsFoundByItsPrefix)
{
    Lookup lookup;
    for (int32_t i = 0; dialingPrefixes[i].prefix; ++i) {
        const DialingPrefix& row = dialingPrefixes[i];
        int32_t last = i;
        // Finds the last row with the same prefix, the one the detector must prefer. For a prefix
        // that occurs once, this is row i itself.
        for (int32_t j = i + 1; dialingPrefixes[j].prefix; ++j)
            if (std::strcmp(dialingPrefixes[j].prefix, row.prefix) == 0)
                last = j;
        CountryInfo info;
        // The number is exactly the prefix, so no longer prefix can match it and only rows with an
        // equal prefix compete.
        ASSERT_TRUE(lookup.find(std::string("+") + row.prefix, info)) << row.prefix;
        const DialingPrefix& expected = dialingPrefixes[last];
        EXPECT_EQ(text(info.prefix), expected.prefix) << i;
        EXPECT_EQ(text(info.name), expected.name) << i;
        EXPECT_EQ(text(info.iso2), expected.iso2) << i;
        // The limit of 50 counts bytes, not letters, so a letter that is encoded in several bytes
        // uses up more of it.
        EXPECT_LE(std::strlen(row.name), 50u) << i;
    }
}
} // namespace
