/*
 * Checks that a NumberInfo parses the text it is given, asks a detector for the country and keeps
 * both results. When no country is found, the display form is the given text unchanged and the
 * other country fields stay empty. The same detection answers getInternationalNumber, which gives
 * an empty text instead of a guess.
 */
#include "CountryCode/CountryCode_CallingCodes.h"
#include "CountryCode/CountryCode_DefaultDetector.h"
#include "CountryCode/CountryCode_NumberInfo.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::CountryCode::DefaultDetector;
using Softphone::CountryCode::NumberInfo;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The detector is built from the rewriter, so the rewriter has to be declared above it.
struct NoRules
{
    NumberRewriting::Rewriter rewriter;
    NumberRewriting::EmptyContext context;
    DefaultDetector detector{rewriter, Softphone::CountryCode::defaultIddFormattingMap()};
};

TEST(NumberInfo, ParsesDetectsAndFallsBackToTheGivenText)
{
    NoRules noRules;
    const NumberInfo number("+1 (212) 555-0147", noRules.detector, &noRules.context);
    EXPECT_EQ(number.address().kind(), qor::dialable_address::number);
    // Parsing drops the spaces, brackets and hyphen, and the detector's display form puts them
    // back from the row of 1212.
    EXPECT_EQ(text(number.address().text()), "+12125550147");
    ASSERT_TRUE(number.hasCountry());
    EXPECT_EQ(text(number.country().formatted), "+1 (212) 555-0147");
    EXPECT_EQ(text(number.country().name), "USA, New York");

    // Being a phone number and having a country are separate matters: 2125550147 and +0123 parse
    // as numbers, yet without rules the first has no "+" and the second reaches no row.
    const struct
    {
        const char* text;
        bool phoneNumber;
    } others[] = {{"sip:alice@example.com", false}, {"", false}, {"2125550147", true}, {"+0123", true}};
    for (const auto& c : others) {
        const NumberInfo other(c.text, noRules.detector, &noRules.context);
        EXPECT_FALSE(other.hasCountry()) << c.text;
        EXPECT_EQ(other.address().kind() == qor::dialable_address::number, c.phoneNumber) << c.text;
        EXPECT_EQ(text(other.country().formatted), c.text) << c.text;
        EXPECT_TRUE(other.country().iso2.empty() && other.country().international.empty()) << c.text;
    }

    // Without an engine there is no engine detector to ask.
    const NumberInfo alone(qor::string("+12125550147"));
    EXPECT_FALSE(alone.hasCountry());
    EXPECT_EQ(text(alone.country().formatted), "+12125550147");
}

TEST(NumberInfo, TheInternationalNumberOfARecognisedNumberOnly)
{
    NoRules noRules;
    using Softphone::CountryCode::getInternationalNumber;
    EXPECT_EQ(text(getInternationalNumber("+12125550147", noRules.detector)), "+12125550147");
    EXPECT_EQ(text(getInternationalNumber("+1 212 555 0147", noRules.detector)), "+12125550147");
    // The last text contains a number that would be recognised alone, but as a whole it is a SIP
    // address, so the answer is empty.
    for (const char* other : {"2125550147", "", "+0123", "sip:+12125550147@example.com"})
        EXPECT_EQ(text(getInternationalNumber(other, noRules.detector)), "") << other;
}
} // namespace
