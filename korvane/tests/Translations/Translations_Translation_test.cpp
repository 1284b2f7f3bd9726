/*
 * Checks the dictionary that is built from JSON tables and changed by merging further ones. A
 * table value may be split by platform, then by count category, then by locale, and the tests
 * flatten what is left of an entry with dump to compare it whole. Further tests cover merges that
 * fail halfway, the order of the keys, the list of languages, and copies that share entries with
 * their original but must not change it.
 */
#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_Translation.h"
#include "Translations_TestTables.h"
#include "core/qor_format.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;

// Category name -> locale -> the text's layout (placeholder keys in braces).
using Dump = std::map<std::string, std::map<std::string, std::string>>;

// Leaves out the count of a placeholder, so two texts that differ only there look alike in a dump.
std::string layout(const TranslationContainer& text)
{
    std::string out;
    for (const auto& part : text.parts())
        out += stdText(part.prefix()) + "{" + stdText(part.key()) + "}";
    return out + stdText(text.tail());
}

// Gives an empty dump for a key the dictionary lacks. The sorted maps make the comparison
// independent of the order in which categories and locales are stored.
Dump dump(const Translation& dictionary, const char* key)
{
    Dump out;
    const qor::shared_ptr<Translation::Text>* entry = dictionary.texts().find(qor::array_const_ref<char>(key));
    if (entry == nullptr)
        return out;
    // Two steps lead to the entry: find returns a pointer to the shared pointer that holds it.
    for (const auto& category : **entry) {
        auto& locales = out[stdText(countName(category.key))];
        for (const auto& locale : category.value)
            locales[stdText(locale.key)] = layout(*locale.value);
    }
    return out;
}

std::vector<std::string> languages(const Translation& dictionary)
{
    std::vector<std::string> out;
    for (const qor::string& language : dictionary.availableLanguages())
        out.push_back(stdText(language));
    return out;
}

// Reads the table file anew on each call, so a test may merge into its dictionary without touching
// another's.
Translation baseline(Platform platform = Platform::desktop)
{
    return Translation(tableFile("baseline.json"), platform, emptyPlurals());
}

// The description of the merge failure, or "" when the merge passes.
std::string mergeFailure(Translation& dictionary, const std::string& json, std::string* key = nullptr)
{
    try {
        // Only a KeyFormatException becomes a message; another exception would escape and fail the
        // test. The dictionary keeps whatever was merged before the failure, which callers go on
        // to inspect.
        dictionary.merge(parsedTable(json));
    } catch (const KeyFormatException& e) {
        if (key)
            *key = e.key() ? stdText(*e.key()) : "<none>";
        return stdText(e.message());
    }
    return "";
}

TEST(TranslationDict, ReadsTheThreeLevels)
{
    const Translation desktop = baseline();
    // The text is nothing but a reference to another key, which the layout shows in braces.
    EXPECT_EQ(dump(desktop, "form_permissions_camera"), (Dump{{"singular", {{"_default", "{camera}"}}}}));
    EXPECT_EQ(dump(desktop, "camera"),
              (Dump{{"singular", {{"_default", "Camera"}, {"de", "Kamera"}, {"fr", "Caméra"}}}}));
    // Members that name no category are ignored beside the categories.
    EXPECT_EQ(dump(desktop, "messages"), (Dump{{"one", {{"_default", "%d message"}, {"de", "%d Nachricht"}}},
                                               {"other", {{"_default", "%d messages"}, {"de", "%d Nachrichten"}}}}));
    // The platform's own texts replace the shared ones language by language; other platforms are ignored.
    EXPECT_EQ(dump(desktop, "platform_text"), (Dump{{"singular", {{"_default", "Desktop"}, {"de", "Geteilt"}}}}));
    // A platform name beside categories is no platform level.
    EXPECT_EQ(dump(desktop, "plural_with_platform_name"),
              (Dump{{"one", {{"_default", "One item"}}}, {"other", {{"_default", "Items"}}}}));
    // A key that has texts for this platform alone is still an entry here.
    EXPECT_EQ(dump(desktop, "desktop_only"), (Dump{{"singular", {{"_default", "Desktop only"}}}}));
    // The list is sorted and names each language once, however many entries use it.
    EXPECT_EQ(languages(desktop), (std::vector<std::string>{"de", "de-CH", "en", "en-US", "fr", "pl"}));
}

TEST(TranslationDict, KeysAreTheTableMembersAsJqListsThem)
{
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // jq reads the same file as an independent parser, and its keys filter returns the names
    // sorted, so the comparison covers the order as well. The -r option prints them without
    // quotes, one per line. The test needs jq at this path.
    const qor::test::child_result jq =
        qor::test::run_child({"/usr/bin/jq", "-r", "keys[]", (dataFolder() / "baseline.json").string()}, folder);
    ASSERT_EQ(jq.exit_code, 0) << jq.errors;
    std::vector<std::string> expected;
    std::istringstream lines(jq.output);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);
    std::vector<std::string> keys;
    const Translation dictionary = baseline();
    for (const auto& text : dictionary.texts())
        keys.push_back(stdText(text.key));
    EXPECT_EQ(keys, expected);
    // "$schema" is kept like any other member, and "$" sorts before the letters.
    EXPECT_EQ(keys.front(), "$schema");
}

TEST(TranslationDict, OverlaysReplaceTextsOrTheWholeEntry)
{
    Translation dictionary = baseline();
    // This overlay brings a new default and leaves the entry's German and French texts alone.
    dictionary.merge(tableFile("overlay_default.json"));
    EXPECT_EQ(dump(dictionary, "camera"),
              (Dump{{"singular", {{"_default", "Webcam"}, {"de", "Kamera"}, {"fr", "Caméra"}}}}));
    // This one replaces the entry: German and French are gone, and just its own default and
    // Italian remain.
    dictionary.merge(tableFile("overlay_override.json"));
    EXPECT_EQ(dump(dictionary, "camera"), (Dump{{"singular", {{"_default", "Cam"}, {"it", "Telecamera"}}}}));
    // A locale object without a default adds its languages to a key that has one.
    EXPECT_EQ(mergeFailure(dictionary, R"({"camera": {"es": "Cámara"}})"), "");
    EXPECT_EQ(dump(dictionary, "camera"),
              (Dump{{"singular", {{"_default", "Cam"}, {"es", "Cámara"}, {"it", "Telecamera"}}}}));
    // An android-only value leaves a key with a default as it was.
    EXPECT_EQ(mergeFailure(dictionary, R"({"camera": {"android": "Android camera"}})"), "");
    EXPECT_EQ(dump(dictionary, "camera").at("singular").size(), 3u);
}

TEST(TranslationDict, RemovedLanguagesStayListedUntilRecomputed)
{
    Translation dictionary(parsedTable(R"({"k": {"_default": "x", "sv": "y"}})"), Platform::desktop, emptyPlurals());
    // The override drops the Swedish text, but a merge only adds to the language list, so "sv" is
    // still there on the next line.
    dictionary.merge(parsedTable(R"({"k": {"_default_override": "z"}})"));
    EXPECT_EQ(languages(dictionary), (std::vector<std::string>{"en", "sv"}));
    // A copy works its list out from the texts it holds and so does not take over the stale "sv".
    const Translation copy(dictionary);
    EXPECT_EQ(languages(copy), (std::vector<std::string>{"en"}));
    dictionary.updateAvailableLanguages();
    EXPECT_EQ(languages(dictionary), (std::vector<std::string>{"en"}));
}

TEST(TranslationDict, MalformedValuesFailTheMergeNamingTheKey)
{
    struct Case
    {
        const char* json;
        const char* cause;
    };
    // Two rules explain most of these cases. Each category needs a default text, which also fails
    // an entry with only android texts, as nothing is left of it on desktop. An entry with "one"
    // also needs "other", even when a "singular" stands beside it.
    const Case cases[] = {
        {R"({"k": "Text @{oops"})", "Could not find closing bracket of placeholder"},
        {R"({"k": {"_default": "ok", "de": "@{x|many}"}})", "Could not parse placeholder count: many"},
        {R"({"k": 5})", "Failed to parse locale entry. String expected."},
        {R"({"k": [1]})", "Failed to parse locale entry. String expected."},
        {R"({"k": {"_default": "x", "de": 5}})",
         "Failed to parse locale entry. Dict entry was expected to be a String."},
        {R"({"k": {"de": "x"}})", "Default locale should be always present."},
        {R"({"k": {}})", "Default locale should be always present."},
        {R"({"k": {"android": "A"}})", "Default locale should be always present."},
        {R"({"k": {"one": "One"}})",
         "Checking conditions failed! Cause: The Other count was missing for plural value."},
        {R"({"k": {"singular": "S", "one": "O"}})", "The Other count was missing for plural value."},
        {R"({"k": {"one": "O", "other": {"de": "D"}}})", "Default locale should be always present."},
    };
    for (const Case& c : cases) {
        // Starts empty each time, because a default already present would let a value such as
        // {"de": "x"} pass.
        Translation dictionary(qor::json::dict(), Platform::desktop, emptyPlurals());
        std::string key;
        const std::string failure = mergeFailure(dictionary, c.json, &key);
        // The cause is searched for, not compared, since it comes wrapped in a longer message that
        // names the key.
        EXPECT_NE(failure.find(c.cause), std::string::npos) << c.json << "\n" << failure;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(failure.rfind("Key condition exception: ", 0), 0u) << failure;
        EXPECT_NE(failure.find(" when checking key: k"), std::string::npos) << failure;
        EXPECT_EQ(key, "k") << c.json;
    }
    // Values that pass: a singular category alone, a desktop member alone.
    for (const char* json : {R"({"k": {"singular": "S"}})", R"({"k": {"desktop": "D"}})", R"({"k": {"other": "O"}})"}) {
        // "other" passes alone where "one" did not.
        Translation dictionary(qor::json::dict(), Platform::desktop, emptyPlurals());
        EXPECT_EQ(mergeFailure(dictionary, json), "") << json;
    }
}

TEST(TranslationDict, AFailedMergeKeepsWhatCameBefore)
{
    Translation dictionary(parsedTable(R"({"base": {"_default": "b", "nl": "n"}})"), Platform::desktop, emptyPlurals());
    std::string key;
    // The table is merged in key order and stops at the bad entry: "alpha" before it stays merged,
    // "zulu" after it is never reached.
    const std::string failure =
        mergeFailure(dictionary, qor::test::read_file(dataFolder() / "malformed_placeholder.json"), &key);
    EXPECT_EQ(key, "broken");
    EXPECT_NE(failure.find("Could not find closing bracket of placeholder"), std::string::npos);
    EXPECT_EQ(dump(dictionary, "alpha"), (Dump{{"singular", {{"_default", "first"}}}}));
    // The failing key already has its entry when its value turns out to be malformed, and the
    // failure does not take it out.
    EXPECT_TRUE(dictionary.texts().contains(qor::array_const_ref<char>("broken")));
    EXPECT_FALSE(dictionary.texts().contains(qor::array_const_ref<char>("zulu")));
    // "nl" comes from the table merged earlier and must survive the failure.
    EXPECT_EQ(languages(dictionary), (std::vector<std::string>{"en", "nl"}));
}

// The entries before, between and after the table's keys all stay in key order, a failure included.
TEST(TranslationDict, AMergeKeepsEveryEntryInKeyOrder)
{
    Translation dictionary(parsedTable(R"({"aaa": "a", "beta": "b", "yak": "y", "zz": "z"})"), Platform::desktop,
                           emptyPlurals());
    // The keys cover the possible positions: "alpha" and "omega" fall between existing entries,
    // "beta" meets one, and "zzz" goes after the last.
    dictionary.merge(parsedTable(R"({"alpha": "A", "beta": {"de": "B"}, "omega": "O", "zzz": "Z"})"));
    std::vector<std::string> keys;
    for (const auto& text : dictionary.texts())
        keys.push_back(stdText(text.key));
    EXPECT_EQ(keys, (std::vector<std::string>{"aaa", "alpha", "beta", "omega", "yak", "zz", "zzz"}));
    EXPECT_EQ(textOf(dictionary.translate(qor::string("beta"), localeList({"de"}), {})), "B");

    // This merge breaks off at "broken", with "omega" to "zzz" still to come in the dictionary;
    // those must neither be lost nor end up out of order.
    EXPECT_NE(mergeFailure(dictionary, qor::test::read_file(dataFolder() / "malformed_placeholder.json")), "");
    keys.clear();
    for (const auto& text : dictionary.texts())
        keys.push_back(stdText(text.key));
    EXPECT_EQ(keys, (std::vector<std::string>{"aaa", "alpha", "beta", "broken", "omega", "yak", "zz", "zzz"}));
    // Looks the entries up as well, since a listing in the right order does not prove that each
    // key is still found with its text.
    for (const char* key : {"aaa", "beta", "omega", "yak", "zz", "zzz"})
        EXPECT_NE(textOf(dictionary.translate(qor::string(key), localeList({}), {})), "<none>") << key;
    // "alpha" was merged before the failure, so its text changed from "A" to "first".
    EXPECT_EQ(textOf(dictionary.translate(qor::string("alpha"), localeList({}), {})), "first");
}

TEST(TranslationDict, LogsItsMerges)
{
    qor_test::incident_recorder incidents;
    Translation dictionary(qor::json::dict(), Platform::desktop, emptyPlurals());
    // A dictionary built from an empty table does not log a baseline parse and lists no language.
    EXPECT_EQ(incidents.count("Parsing baseline translation..."), 0);
    EXPECT_TRUE(languages(dictionary).empty());
    dictionary.merge(tableFile("empty.json"));
    EXPECT_EQ(incidents.count("Merging in translations dict with 0 ids"), 1);
    EXPECT_EQ(incidents.count("Merging operation finished"), 1);
    // Merging an empty table still leaves "en" in the list, although there is no text.
    EXPECT_EQ(languages(dictionary), (std::vector<std::string>{"en"}));
    const Translation filled = baseline();
    EXPECT_EQ(incidents.count("Parsing baseline translation..."), 1);
    // The dictionary was new, so its number of entries equals the number of ids in the table.
    EXPECT_EQ(
        incidents.count(qor::formatted("Merging in translations dict with %{} ids", filled.texts().size()).c_str()), 1);
    EXPECT_EQ(incidents.count("Baseline translation parsing finished"), 1);
}

TEST(TranslationDict, EqualityAndCopies)
{
    const qor::json::dict table = tableFile("overlay_default.json");
    const Translation desktop(table, Platform::desktop, emptyPlurals());
    const Translation android(table, Platform::android, emptyPlurals());
    // The same table read for two platforms gives unequal dictionaries.
    EXPECT_FALSE(desktop.equals(android));
    // The plural rules take no part in the comparison.
    EXPECT_TRUE(desktop.equals(Translation(table, Platform::desktop, icuPlurals())));
    const Translation original = baseline();
    Translation copy(original);
    // Compared from both sides, as equals could otherwise miss entries that only its argument has.
    EXPECT_TRUE(copy.equals(original));
    EXPECT_TRUE(original.equals(copy));
    // Merging a text that is already there leaves the copy equal to the original; the next merge
    // brings a different one.
    copy.merge(parsedTable(R"({"camera": {"de": "Kamera"}})"));
    EXPECT_TRUE(copy.equals(original));
    copy.merge(parsedTable(R"({"camera": {"de": "Fotoapparat"}})"));
    EXPECT_FALSE(copy.equals(original));
    // The copy's new text must not reach the original through an entry they share.
    EXPECT_EQ(dump(original, "camera").at("singular").at("de"), "Kamera");
    Translation extraKey(original);
    extraKey.merge(parsedTable(R"({"zzz": "z"})"));
    EXPECT_FALSE(extraKey.equals(original));
    Translation extraLanguage(original);
    extraLanguage.merge(parsedTable(R"({"camera": {"ja": "カメラ"}})"));
    EXPECT_FALSE(extraLanguage.equals(original));
    // A merge that fails inside an entry the copy shares leaves the original's entry as it was.
    Translation failed(original);
    // "one" without "other" fails after the merge has begun to change the entry, so the copy ends
    // up different while the original must still match a freshly read baseline.
    EXPECT_THROW(failed.merge(parsedTable(R"({"camera": {"one": {"_default": "x"}}})")), KeyFormatException);
    EXPECT_FALSE(failed.equals(original));
    EXPECT_TRUE(original.equals(baseline()));
}

// Every entry's locale keys are one text per locale, the tables' own and the overlays' alike; a copy that
// takes new texts for them leaves the original's texts and languages as they were, and a locale that a later
// level drops is not listed.
TEST(TranslationDict, LocaleKeysAreSharedAndCopiesStayApart)
{
    // Returns the address of the stored locale key, not its text: the comparisons below are of
    // pointers, so they pass only if two entries share the same characters in memory.
    const auto keyOf = [](const Translation& dictionary, const char* key, const char* locale) {
        const qor::shared_ptr<Translation::Text>* entry = dictionary.texts().find(qor::array_const_ref<char>(key));
        EXPECT_NE(entry, nullptr) << key;
        for (const auto& category : **entry) {
            for (const auto& text : category.value) {
                if (text.key == qor::array_const_ref<char>(locale))
                    return text.key.data();
            }
        }
        ADD_FAILURE() << key << " has no " << locale;
        // The cast gives this return the type of the one in the loop, which a lambda without a
        // declared return type needs.
        return static_cast<const char*>(nullptr);
    };
    const Translation original(
        parsedTable(R"({"a": {"_default": "A", "de": "DA"}, "b": {"_default_override": "B", "de": "DB"}, "c": "C"})"),
        Platform::desktop, emptyPlurals());
    // The three defaults are written differently, as "_default", as "_default_override" and as a
    // bare string, yet all are stored under one shared key.
    EXPECT_EQ(keyOf(original, "a", "_default"), keyOf(original, "b", "_default"));
    EXPECT_EQ(keyOf(original, "a", "_default"), keyOf(original, "c", "_default"));
    EXPECT_EQ(keyOf(original, "a", "de"), keyOf(original, "b", "de"));

    Translation copy(original);
    // Brings a locale the original lacks, in an old entry and in a new one, so sharing is tested
    // for keys that arrive by a merge too.
    copy.merge(parsedTable(R"({"a": {"de": "Neu", "fr": "FA"}, "d": {"_default": "D", "fr": "FD"}})"));
    EXPECT_EQ(keyOf(copy, "a", "fr"), keyOf(copy, "d", "fr"));
    // The default of "d" arrives with the overlay but uses the key that "a" had before the copy.
    EXPECT_EQ(keyOf(copy, "a", "_default"), keyOf(copy, "d", "_default"));
    EXPECT_EQ(dump(copy, "a"), (Dump{{"singular", {{"_default", "A"}, {"de", "Neu"}, {"fr", "FA"}}}}));
    EXPECT_EQ(dump(original, "a"), (Dump{{"singular", {{"_default", "A"}, {"de", "DA"}}}}));
    EXPECT_EQ(dump(original, "b"), (Dump{{"singular", {{"_default", "B"}, {"de", "DB"}}}}));
    EXPECT_FALSE(original.texts().contains(qor::array_const_ref<char>("d")));
    EXPECT_EQ(languages(copy), (std::vector<std::string>{"de", "en", "fr"}));
    EXPECT_EQ(languages(original), (std::vector<std::string>{"de", "en"}));
    // French was merged into the copy alone, so the original still answers with its default.
    EXPECT_EQ(textOf(original.translate(qor::string("a"), localeList({"fr"}), {})), "A");
    EXPECT_EQ(textOf(copy.translate(qor::string("a"), localeList({"fr"}), {})), "FA");

    // The desktop level clears what the shared level gave, so the Italian text is gone before the
    // languages are listed, and "it" must not appear among them.
    const Translation dropped(
        parsedTable(
            R"({"k": {"shared": {"_default": "S", "it": "I"}, "desktop": {"_default_override": "D", "nl": "N"}}})"),
        Platform::desktop, emptyPlurals());
    EXPECT_EQ(dump(dropped, "k"), (Dump{{"singular", {{"_default", "D"}, {"nl", "N"}}}}));
    EXPECT_EQ(languages(dropped), (std::vector<std::string>{"en", "nl"}));
}
} // namespace
