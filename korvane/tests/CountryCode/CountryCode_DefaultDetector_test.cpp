/*
 * Checks how a DefaultDetector turns a dialled text into a CountryInfo. Rules are written as XML,
 * loaded into a Rewriter and handed to the detector together with an IDD formatting map. The
 * country and the international form come from the number after the rules, the display form from
 * the number as it was dialled, so the two can disagree. Detection keeps one such set of objects
 * together for a test. The last test asks the calling code and ISO3 lookups directly, without a
 * detector.
 */
#include "CountryCode/CountryCode_CallingCodes.h"
#include "CountryCode/CountryCode_DefaultDetector.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::CountryCode::CountryInfo;
using Softphone::CountryCode::DefaultDetector;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

NumberRewriting::Rewriter rulesOf(const std::string& rules)
{
    // The rules arrive as a run of sibling elements, so they need one root around them to parse as
    // a document. An empty text still gives a valid document with no rules in it.
    const std::string xml = "<rewriting>" + rules + "</rewriting>";
    qor::xml::tree element;
    // EXPECT_TRUE is used because the ASSERT macros return without a value, which does not compile
    // in a function that returns a Rewriter. A rule text that does not parse is reported with its
    // XML.
    EXPECT_TRUE(element.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    NumberRewriting::Rewriter out;
    out.load(element);
    return out;
}

// Gives a rule that swaps only the matched beginning: with "00" and "+", the number 0012125550147
// becomes +12125550147.
std::string replaceRule(const std::string& startsWith, const std::string& by)
{
    return "<rule><conditions><condition type=\"startsWith\" param=\"" + startsWith +
           "\"/></conditions><actions><action type=\"replace\" param=\"" + by + "\"/></actions></rule>";
}

// Numbers of ten digits are American, "00" is the international prefix, as a home dial plan in the US has it.
const std::string usRules = replaceRule("00", "+") + replaceRule("011", "+") +
                            "<rule><conditions><condition type=\"lengthEquals\" param=\"10\"/></conditions><actions>"
                            "<action type=\"prepend\" param=\"+1\"/></actions></rule>";

qor::small_string_map<> mapOf(std::initializer_list<std::pair<std::string, std::string>> entries)
{
    // Keys and values are passed with their lengths, because a formatting value may hold zero
    // bytes that would cut a plain C string short. The entries go in as listed, and a test below
    // relies on the empty key coming first.
    qor::small_string_map<> map;
    for (const auto& [key, value] : entries)
        map[qor::array_const_ref<char>(key.data(), int32_t(key.size()))] =
            qor::array_const_ref<char>(value.data(), int32_t(value.size()));
    return map;
}

// The rewriter is declared before the detector because members are initialised in the order of
// declaration and the detector's constructor takes the rewriter.
struct Detection
{
    NumberRewriting::Rewriter rewriter;
    NumberRewriting::EmptyContext context;
    DefaultDetector detector;
    CountryInfo info;

    explicit Detection(const std::string& rules = "",
                       const qor::small_string_map<>& idd = Softphone::CountryCode::defaultIddFormattingMap())
        : rewriter(rulesOf(rules)), detector(rewriter, idd)
    {
    }

    bool detect(const std::string& number)
    {
        // A failed detection leaves the result as it was, so without this reset the fields of the
        // previous number would show up in the next case.
        info = CountryInfo();
        return detector.detect(qor::array_const_ref<char>(number.data(), int32_t(number.size())), info, &context);
    }
};

TEST(DefaultDetector, NumbersThatReachNoCountryLeaveTheResultAlone)
{
    Detection detection;
    // Each number misses for its own reason: there are no digits at all, no calling code begins
    // with 0, the plain ten digits have no rule to give them a "+", and no row's prefix begins
    // 2105556.
    for (const char* number : {"", "+", "+0123", "2125550147", "+2105556"}) {
        CountryInfo info;
        info.name = "kept";
        info.formatted = "kept too";
        // Goes to the detector itself, since Detection::detect would clear the two preset fields
        // whose survival is checked.
        EXPECT_FALSE(detection.detector.detect(number, info, &detection.context)) << number;
        EXPECT_EQ(text(info.name), "kept") << number;
        EXPECT_EQ(text(info.formatted), "kept too") << number;
        EXPECT_TRUE(info.prefix.empty() && info.iso2.empty() && info.international.empty()) << number;
    }
}

TEST(DefaultDetector, TheLongestPrefixAndTheLaterOfEqualRowsWin)
{
    // The row for 262 shows that the later of equal prefixes is taken. In "+1x2125550147" the x
    // stops the search at the prefix 1, but it still counts as a character when the display form
    // is grouped, hence "(x21)".
    const struct
    {
        const char* number;
        const char* prefix;
        const char* iso2;
        const char* name;
        const char* formatted;
    } cases[] = {
        {"+442079460000", "4420", "GB", "United Kingdom, London", "+44 (20) 7946 0000"},
        {"+447700900000", "447", "GB", "United Kingdom, mobile", "+44 7700 900000"},
        {"+442890550000", "4428", "GB", nullptr, "+44 (28) 9055 0000"},
        {"+262269610000", "262", "YT", "Mayotte", "+262 269 610 000"},
        {"+390669870000", "39", "IT", "Italy", "+39 066 987 000 0"},
        {"+12125550147", "1212", "US", "USA, New York", "+1 (212) 555-0147"},
        {"+1x2125550147", "1", "", "USA & Canada", "+1 (x21) 255-5014 7"},
    };
    Detection detection;
    for (const auto& c : cases) {
        ASSERT_TRUE(detection.detect(c.number)) << c.number;
        EXPECT_EQ(text(detection.info.prefix), c.prefix) << c.number;
        EXPECT_EQ(text(detection.info.iso2), c.iso2) << c.number;
        // A null name marks a case where only the prefix, the code and the display form matter.
        if (c.name) {
            EXPECT_EQ(text(detection.info.name), c.name) << c.number;
        }
        EXPECT_EQ(text(detection.info.formatted), c.formatted) << c.number;
        EXPECT_EQ(text(detection.info.international), c.number) << c.number;
    }
    // The result still holds the last case, the shared row of prefix 1. It belongs to no single
    // country, so its ISO2 is empty and its ISO3 is a question mark.
    EXPECT_EQ(text(detection.info.iso3), "?");
}

TEST(DefaultDetector, TheCountryComesFromTheRewrittenNumberTheDisplayFromTheDialledOne)
{
    Detection us(usRules);
    // Ten characters meet the lengthEquals rule, which prepends +1, and the longest prefix is then
    // 1212. The dialled text has no "+", so the IDD map does not apply and the US national rows
    // write "(212) 555-0147".
    ASSERT_TRUE(us.detect("2125550147"));
    EXPECT_EQ(text(us.info.international), "+12125550147");
    EXPECT_EQ(text(us.info.iso3), "USA");
    EXPECT_EQ(text(us.info.formatted), "(212) 555-0147");

    // The IDD form names Germany; the rules send it to the US.
    Detection elsewhere(replaceRule("+49", "+1212"));
    // Replacing +49 by +1212 leaves 305550147 behind it, and the longest prefix of the result is
    // 1212.
    ASSERT_TRUE(elsewhere.detect("+49305550147"));
    EXPECT_EQ(text(elsewhere.info.iso2), "US");
    EXPECT_EQ(text(elsewhere.info.international), "+1212305550147");
    EXPECT_EQ(text(elsewhere.info.formatted), "+49 30 5550147");

    // A country without national rows keeps the display form it had.
    Detection germany(replaceRule("0", "+49"), {});
    // Set by hand and followed by a direct call to the detector, because Detection::detect would
    // wipe it. The rule makes +4930555 of the number, which is enough for Berlin, while the empty
    // IDD map offers no other way to a display form.
    germany.info.formatted = "before";
    ASSERT_TRUE(germany.detector.detect("030555", germany.info, &germany.context));
    EXPECT_EQ(text(germany.info.name), "Germany, Berlin");
    EXPECT_EQ(text(germany.info.formatted), "before");
}

TEST(DefaultDetector, TheIddMapFormatsTheInternationalPrefixAsDialled)
{
    // The value is one group of three bytes: take two characters, write nothing before them and a
    // space after them. "00" becomes "00 ", and the rest, 12125550147, is grouped by the row of
    // 1212. The length 3 is given because the text has a zero byte inside.
    Detection zeros(usRules, mapOf({{"00", std::string("2\0 ", 3)}}));
    ASSERT_TRUE(zeros.detect("0012125550147"));
    EXPECT_EQ(text(zeros.info.formatted), "00 1 (212) 555-0147");
    EXPECT_EQ(text(zeros.info.international), "+12125550147");

    // A key longer than the number never matches: the national rows format it.
    Detection longKey(usRules, mapOf({{"0012125550147999", "x"}}));
    ASSERT_TRUE(longKey.detect("0012125550147"));
    // The sixteen characters of the key cannot begin a number of thirteen. The national pattern
    // then counts from the very first character: 001, 212, 5550 and the remaining 147.
    EXPECT_EQ(text(longKey.info.formatted), "(001) 212-5550 147");

    // An empty key first captures every number: "+1..." after it reaches no row, so the display form stays, and
    // "212..." takes the row of 212 while the country stays the one the rules give.
    Detection emptyFirst(usRules, mapOf({{"", std::string("1\0\0", 3)}, {"+", "9()"}}));
    ASSERT_TRUE(emptyFirst.detect("+12125550147"));
    EXPECT_EQ(text(emptyFirst.info.formatted), "");
    ASSERT_TRUE(emptyFirst.detect("2125550147"));
    // The leading pattern takes the first 2 without any marks, and the groups of the 212 row go on
    // from there with 125, 550 and 147. That is why the display starts with four digits together.
    EXPECT_EQ(text(emptyFirst.info.formatted), "2125 550 147");
    EXPECT_EQ(text(emptyFirst.info.iso2), "US");
}

TEST(DefaultDetector, ACountryPickerCodeOfEachCountry)
{
    using Softphone::CountryCode::getCallingCode;
    using Softphone::CountryCode::getIso3Code;
    EXPECT_EQ(text(getCallingCode("DE")), "49");
    // The picker code of American Samoa includes its area code, whereas callingCodeOfRegion below
    // gives the bare 1 for the same region.
    EXPECT_EQ(text(getCallingCode("AS")), "1684");
    EXPECT_EQ(text(getCallingCode("US")), "1");
    EXPECT_EQ(text(getCallingCode("ZW")), "263");
    EXPECT_EQ(text(getCallingCode("JE")), "");
    // Country codes are matched by case, so a lower-case one finds nothing and gives an empty
    // text, as an unlisted one does.
    EXPECT_EQ(text(getCallingCode("de")), "");
    EXPECT_EQ(text(getCallingCode("")), "");
    // The three-letter codes are the table's own and need not be those of ISO 3166, where
    // Switzerland is CHE.
    EXPECT_EQ(text(getIso3Code("CH")), "SUI");
    EXPECT_EQ(text(getIso3Code("AD")), "AND");
    EXPECT_EQ(text(getIso3Code("UM")), "");
    // The home calling code of a region stays the E.164 one.
    EXPECT_EQ(text(Softphone::CountryCode::callingCodeOfRegion("JE")), "44");
    EXPECT_EQ(text(Softphone::CountryCode::callingCodeOfRegion("AS")), "1");

    const qor::small_string_map<>& idd = Softphone::CountryCode::defaultIddFormattingMap();
    ASSERT_EQ(idd.size(), 1);
    EXPECT_EQ(text(idd.at(0).key), "+");
    // The length is spelled out so that both zero marks are compared; a plain literal would end
    // after the 1.
    EXPECT_EQ(text(idd.at(0).value), std::string("1\0\0", 3));
}
} // namespace
