#include "Translations/Translations_PluralProvider.h"
#include "Translations_TestTables.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;

std::string categoryOf(IPluralProvider& provider, const char* locale, int32_t count)
{
    return stdText(countName(provider.pluralCategory(locale, count)));
}

// Every integer sample of the CLDR plural rules gets its category.
TEST(PluralProviderIcu, AgreesWithTheCldrSamples)
{
    IcuPluralProvider provider;
    std::istringstream lines(qor::test::read_file(dataFolder() / "plural_samples.tsv"));
    int cases = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string locale;
        int32_t count = 0;
        std::string category;
        ASSERT_TRUE(fields >> locale >> count >> category) << line;
        EXPECT_EQ(categoryOf(provider, locale.c_str(), count), category) << line;
        ++cases;
    }
    EXPECT_EQ(cases, 666);
}

TEST(PluralProviderIcu, TagsAndCounts)
{
    IcuPluralProvider icu;
    EmptyPluralProvider empty;
    struct Case
    {
        const char* locale;
        int32_t count;
        const char* category;
    };
    const Case cases[] = {
        {"_default", 1, "one"}, {"_default", 2, "other"}, {"en", 1, "one"},           {"en", -1, "one"},
        {"zz", 1, "other"},     {"", 1, "other"},         {"de-CH", 1, "one"},        {"fr", 1000000, "many"},
        {"fr", 0, "one"},       {"pl", 22, "few"},        {"pl", -22, "few"},         {"ru", 21, "one"},
        {"ar", 0, "zero"},      {"ar", 2, "two"},         {"cs", 3, "few"},           {"ja", 1, "other"},
        {"de", 1, "one"},       {"de", 1, "one"},         {"en", INT32_MIN, "other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(categoryOf(icu, c.locale, c.count), c.category) << c.locale << " " << c.count;
        EXPECT_EQ(categoryOf(empty, c.locale, c.count), "other");
    }
}
} // namespace
