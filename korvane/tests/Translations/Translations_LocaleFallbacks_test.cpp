#include "Translations/Translations_LocaleFallbacks.h"
#include "Translations/Translations_Translation.h"
#include "Translations_TestTables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;

std::string languageOf(const std::string& tag)
{
    return tag.substr(0, tag.find('-'));
}

// The steps from the tag to a tag without an entry; -1 when the walk returns to a tag it passed.
int stepsToEnd(const std::string& tag, std::string& end)
{
    std::set<std::string> seen{tag};
    end = tag;
    int steps = 0;
    while (const auto fallback = fallbackOf(qor::array_const_ref<char>(end.data(), int32_t(end.size())))) {
        end = stdText(*fallback);
        ++steps;
        if (!seen.insert(end).second)
            return -1;
    }
    return steps;
}

TEST(LocaleFallback, TableIsSortedAndEveryWalkEnds)
{
    const auto table = localeFallbacks();
    ASSERT_EQ(table.size(), 545);
    std::set<std::string> ends;
    std::map<std::string, std::string> crossLanguage;
    int longest = 0;
    std::string longestTag;
    for (int32_t i = 0; i < table.size(); ++i) {
        const std::string source = stdText(table[i].source);
        const std::string fallback = stdText(table[i].fallback);
        if (i > 0) {
            EXPECT_TRUE(qor::default_comparator::less(table[i - 1].source, table[i].source)) << source;
        }
        EXPECT_NE(source, fallback);
        std::string end;
        const int steps = stepsToEnd(source, end);
        ASSERT_GE(steps, 1) << source;
        ends.insert(end);
        if (steps > longest) {
            longest = steps;
            longestTag = source;
        }
        if (fallback != "_default" && languageOf(source) != languageOf(fallback))
            crossLanguage[source] = fallback;
    }
    EXPECT_EQ(ends.size(), 201u);
    EXPECT_EQ(ends.count("_default"), 1u);
    EXPECT_EQ(longest, 94);
    EXPECT_EQ(longestTag, "en-MS");
    EXPECT_EQ(crossLanguage, (std::map<std::string, std::string>{{"az-Cyrl-AZ", "ru"},
                                                                 {"hr-BA", "bs-Latn-BA"},
                                                                 {"nn-NO", "no-NO"},
                                                                 {"uz-Cyrl", "ru"},
                                                                 {"yue-Hans", "zh-Hans"}}));
}

TEST(LocaleFallback, TableHoldsTheTranscribedPairs)
{
    std::istringstream lines(qor::test::read_file(dataFolder() / "fallbacks.tsv"));
    std::map<std::string, std::string> transcribed;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        transcribed[line.substr(0, tab)] = line.substr(tab + 1);
    }
    std::map<std::string, std::string> table;
    for (const LocaleFallback& entry : localeFallbacks())
        table[stdText(entry.source)] = stdText(entry.fallback);
    EXPECT_EQ(table, transcribed);
}

TEST(LocaleFallback, ChainsOfRequestedLocales)
{
    struct Case
    {
        std::initializer_list<const char*> locales;
        std::vector<std::string> chain;
    };
    const Case cases[] = {
        {{"de-CH"}, {"de-CH", "de", "_default"}},
        {{"en-GB"}, {"en-GB", "en-US-POSIX", "en-US", "en", "_default", "_default"}},
        {{"nn-NO"}, {"nn-NO", "no-NO", "no", "_default"}},
        {{"hr-BA"}, {"hr-BA", "bs-Latn-BA", "bs-Latn", "bs", "_default"}},
        {{"zh-HK"}, {"zh-HK", "zh-Hant-MO", "zh-TW", "zh-Hant", "zh-Hant-TW", "zh", "_default"}},
        {{"de-ch"}, {"de-ch", "_default"}},
        {{"pt_BR"}, {"pt_BR", "_default"}},
        {{"zh-Hans-TW"}, {"zh-Hans-TW", "_default"}},
        {{"fr-CA", "de"}, {"fr-CA", "fr-FR", "fr", "de", "_default"}},
        {{"_default"}, {"_default", "_default"}},
        {{""}, {"", "_default"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> chain;
        for (const qor::string& tag : Translation::localeChain(localeList(c.locales)))
            chain.push_back(stdText(tag));
        EXPECT_EQ(chain, c.chain) << *c.locales.begin();
    }
    const auto longest = Translation::localeChain(localeList({"en-MS"}));
    ASSERT_EQ(longest.size(), 96);
    EXPECT_EQ(stdText(longest[1]), "en-GG");
    EXPECT_EQ(stdText(longest[92]), "en-US");
    EXPECT_EQ(stdText(longest[93]), "en");
    EXPECT_EQ(stdText(longest[94]), "_default");
    EXPECT_EQ(stdText(longest[95]), "_default");
    EXPECT_FALSE(fallbackOf("_default"));
    EXPECT_FALSE(fallbackOf("zz-ZZ"));
    EXPECT_FALSE(fallbackOf("zzz"));
    EXPECT_FALSE(fallbackOf("a"));
}
} // namespace

namespace
{
// The walk's precomputed steps against a search per step, for every source, tags that share a source's first
// 8 bytes, its prefixes and tags with no entry.
TEST(LocaleFallback, WalkGivesTheChainOfSearches)
{
    std::vector<std::string> tags = {"",         "_default", "a",        "zz-ZZ",     "en-US-POSIX", "en-US-POSIXX",
                                     "en-US-PO", "de-",      "zh-Hans-", "zh-Hans-ZZ"};
    for (const LocaleFallback& entry : localeFallbacks()) {
        const std::string source = stdText(entry.source);
        tags.push_back(source);
        tags.push_back(source.substr(0, source.size() - 1));
        tags.push_back(source + "x");
    }
    for (const std::string& tag : tags) {
        std::vector<std::string> searched;
        std::string last = tag;
        while (const auto fallback = fallbackOf(qor::array_const_ref<char>(last.data(), int32_t(last.size())))) {
            last = stdText(*fallback);
            searched.push_back(last);
        }
        std::vector<std::string> walked;
        FallbackWalk walk(qor::array_const_ref<char>(tag.data(), int32_t(tag.size())));
        while (const auto fallback = walk.next())
            walked.push_back(stdText(*fallback));
        EXPECT_EQ(walked, searched) << tag;
    }
}
} // namespace
