/*
 * Feeds small XML trees to the lookup of language variants and compares what comes back. One test
 * sets LC_MESSAGES and asks for the single variant that fits, with its localizable flag and
 * context; another collects the variants of one element name into key and text pairs. A last table
 * checks the names of microphone types.
 */
#include "Mergeable_TestTrees.h"
#include "PreferenceKeys_TestContainer.h"
#include "Softphone/Softphone_Localizable.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Localizable::Value;
using Softphone::Mergeable::test::parsed;

TEST(Localizable, TextPicksTheVariantOfTheLanguage)
{
    const char* variants = R"(<p><v lang="de">Deutsch</v><v lang="pt" context="c1">Portugues</v><v>Default</v></p>)";
    // The flag's default depends on the variant chosen: one matched by language is not localizable
    // unless it says "1", one without a language is localizable unless it says "0".
    const struct
    {
        const char* name;
        const char* locale; // LC_MESSAGES
        const char* parent;
        const char* text;
        bool localizable;
        const char* context;
    } cases[] = {
        {"pt-BR falls back to pt, not localizable", "pt_BR.UTF-8", variants, "Portugues", false, "c1"},
        {"an exact language", "de_DE.UTF-8", R"(<p><v lang="de">de</v><v lang="de-DE">de-DE</v></p>)", "de-DE", false,
         ""},
        {"a language variant says localizable", "pt_PT", R"(<p><v lang="pt" localizable="1">key</v><v>Default</v></p>)",
         "key", true, ""},
        {"fr gives the default, localizable", "fr_FR.UTF-8", variants, "Default", true, ""},
        {"the default says not localizable", "fr_FR",
         R"(<p><v lang="de">x</v><v localizable="0" context="c2">Plain</v></p>)", "Plain", false, "c2"},
        {"an empty lang is a default", "fr_FR", R"(<p><v lang="">first</v><v>second</v></p>)", "first", true, ""},
        {"other names are not variants", "de_DE", R"(<p><w lang="de">w</w><v>Default</v></p>)", "Default", true, ""},
        {"no variant gives the default unchanged", "de_DE", R"(<p><w>w</w></p>)", "given", true, "ctx"},
        {"a language variant without a default", "it_IT", R"(<p><v lang="de">x</v></p>)", "given", true, "ctx"},
    };
    // Comes back whole, with its flag and its context, when no variant matches the language and
    // none is without one.
    const Value given{qor::stable_string::intern("given"), true, qor::stable_string::intern("ctx")};
    for (const auto& c : cases) {
        qor::test::scoped_environment environment;
        environment.set("LC_MESSAGES", c.locale);
        const Value value = Softphone::Localizable::text(parsed(c.parent), "v", given);
        EXPECT_EQ(text(value.text.view()), c.text) << c.name;
        EXPECT_EQ(value.localizable, c.localizable) << c.name;
        EXPECT_EQ(text(value.context.view()), c.context) << c.name;
    }
}

TEST(Localizable, TranslationsGatherEveryVariantByKey)
{
    // The variant for "en" is filed as "_default" and one without a language as
    // "_default_override". A repeated language keeps its last text, and "EN" is not folded to
    // "en". The vectors compare in order, so the entries must also come sorted by key.
    const struct
    {
        const char* parent;
        std::vector<std::pair<std::string, std::string>> translations;
    } cases[] = {
        {R"(<p><v lang="en">Hello</v><v lang="de">Hallo</v><v>Hi</v></p>)",
         {{"_default", "Hello"}, {"_default_override", "Hi"}, {"de", "Hallo"}}},
        {R"(<p><v lang="fr">un</v><v lang="fr">deux</v><w lang="it">x</w><v lang="pt-BR">tres</v></p>)",
         {{"fr", "deux"}, {"pt-BR", "tres"}}},
        {R"(<p><v lang="EN">Upper</v></p>)", {{"EN", "Upper"}}},
        {"<p/>", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& entry : Softphone::Localizable::translations(parsed(c.parent), "v"))
            found.emplace_back(text(entry.key), text(entry.value));
        EXPECT_EQ(found, c.translations) << c.parent;
    }
}

TEST(Localizable, MicrophoneTypeNames)
{
    // Type 6 has the bits of both 2 and 4 and still has no name: the number is looked up whole,
    // not bit by bit.
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, "Unknown"}, {1, "<invalid>"}, {2, "Physical"}, {4, "Simulated"}, {6, "<invalid>"}};
    for (const auto& [type, name] : cases)
        EXPECT_EQ(text(Softphone::Microphone::typeName(type)), name) << type;
}
} // namespace
