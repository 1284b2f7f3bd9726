/*
 * Checks the string tables embedded in the program, from their raw bytes to the texts a user sees.
 * The table names in merge order drive the checks of single tables: the keys are compared with
 * what jq reads from the same bytes, and the English texts with a tab-separated data file. The
 * merged tables are then queried through a dictionary for the desktop platform, and one table
 * through a dictionary for the shared platform.
 */
#include "Softphone/Softphone_Resources.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations_TestTables.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Translations;
using namespace Softphone::Translations::test;

std::vector<std::string> baselineNames()
{
    std::vector<std::string> names;
    for (const qor::array_const_ref<char>& name : baselineTableNames())
        names.push_back(stdText(name));
    return names;
}

TEST(BuiltInStrings, TheBaselineTablesComeInTheirMergeOrder)
{
    // Comparing vectors checks the order as well as the names.
    EXPECT_EQ(baselineNames(), (std::vector<std::string>{"korvane-strings.json", "gui-strings.json",
                                                         "gui-softphone-strings.json", "pellomar-strings.json"}));
    // Asking for a table that is not embedded yields an empty result here, whereas builtInTable
    // throws for an unknown name.
    EXPECT_TRUE(Softphone::Resources::embedded("vextral-strings.json").empty());
}

TEST(BuiltInStrings, EveryEmbeddedTableIsJsonWithTheKeysJqReads)
{
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    for (const std::string& name : baselineNames()) {
        SCOPED_TRACE(name);
        // jq reads from disk, so the embedded bytes are written out unchanged before they are
        // parsed a second time.
        folder.write(name, stdText(Softphone::Resources::embedded(name.c_str())));
        const qor::test::child_result jq =
            qor::test::run_child({"/usr/bin/jq", "-e", "-r", "keys[]", folder.path(name)}, folder);
        ASSERT_EQ(jq.exit_code, 0) << jq.errors;
        const qor::json::dict table = builtInTable(name.c_str());
        std::string keys;
        for (const qor::json::dict::entry& entry : table)
            keys += stdText(entry.key) + "\n";
        // jq's keys come sorted, one per line, so equality also requires the dictionary to iterate
        // in sorted order. The dollar sign sorts before letters, which puts $schema first.
        EXPECT_EQ(keys, jq.output);
        ASSERT_GT(table.size(), 0);
        EXPECT_EQ(stdText(table.at(0).key), "$schema");
    }
}

// The desktop build's English text of an entry: of a plural entry its "other" form, and its "desktop" level when
// it has one.
std::string englishText(const qor::json::value& entry)
{
    // A missing key reads as a null value, which selects the fallback. The plural form is resolved
    // before the platform level, so an entry with "desktop" inside "other" gives that inner text.
    const qor::json::value& other = entry.get_dict().get("other");
    const qor::json::value& form = other.kind() == qor::json::value_kind::null ? entry : other;
    const qor::json::value& desktop = form.get_dict().get("desktop");
    const qor::json::value& level = desktop.kind() == qor::json::value_kind::null ? form : desktop;
    return stdText(level.get_dict().get("_default").get_string());
}

TEST(BuiltInStrings, TheEnglishTextsAreTheTranscribedOnes)
{
    std::map<std::string, std::map<std::string, std::string>> expected;
    std::ifstream tsv(dataFolder() / "builtin_english.tsv");
    std::string line;
    while (std::getline(tsv, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string table, key, text;
        std::getline(fields, table, '\t');
        std::getline(fields, key, '\t');
        // Without a delimiter this takes the rest of the line, so a text may itself contain tabs.
        std::getline(fields, text);
        // The data file writes a line break as a backslash and an n. The two characters become
        // one, and the search resumes just after it.
        for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
            text.replace(at, 2, "\n");
        expected[table][key] = text;
    }
    // These counts also catch a data file that could not be opened: the loop would then read
    // nothing and both sizes would be 0.
    ASSERT_EQ(expected["korvane-strings.json"].size(), 91u);
    ASSERT_EQ(expected["pellomar-strings.json"].size(), 49u);

    for (const std::string& name : baselineNames()) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> seen;
        int desktopLevels = 0;
        for (const qor::json::dict::entry& entry : builtInTable(name.c_str())) {
            if (stdText(entry.key) == "$schema")
                continue;
            seen[stdText(entry.key)] = englishText(entry.value);
            // Counts a "desktop" level directly on the entry; one nested in a plural form is not
            // included.
            desktopLevels += entry.value.get_dict().find("desktop") ? 1 : 0;
        }
        EXPECT_EQ(seen, expected[name]);
        EXPECT_EQ(desktopLevels, name == "korvane-strings.json" ? 5 : name == "gui-softphone-strings.json" ? 1 : 0);
    }
}

// The baseline tables are merged in order into an empty dictionary. Asking for de or pt-PT gives
// the English text, since no table for those languages was merged.
TEST(BuiltInStrings, TheDesktopBuildReadsItsTextsAndFallsBackToEnglish)
{
    Translation dictionary(qor::json::dict(), Platform::desktop, emptyPlurals());
    for (const qor::json::dict& table : builtInBaseline())
        dictionary.merge(table);
    const struct
    {
        const char* key;
        const char* locale;
        const char* text;
    } cases[] = {
        {"tessaron_call_state_incoming_ringing", "en", "Incoming Ringing"},
        {"tessaron_blf_state_ringing", "en", "Ringing"},
        {"tessaron_call_result_busy", "de", "Busy"},
        {"tessaron_call_state_incoming_trying", "pt-PT", "Incoming Trying"},
        {"web_authentication_failed", "pt-PT", "Authentication failed:\n%s"},
        {"about_description", "en", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(dictionary.translate(qor::string(c.key), localeList({c.locale}), {})), c.text) << c.key;

    // The same key read for the shared platform skips the desktop level: "Ringing" with an
    // ellipsis instead of "Incoming Ringing".
    Translation shared(qor::json::dict(), Platform::shared, emptyPlurals());
    shared.merge(builtInTable("korvane-strings.json"));
    EXPECT_EQ(textOf(shared.translate(qor::string("tessaron_call_state_incoming_ringing"), localeList({"en"}), {})),
              "Ringing\xE2\x80\xA6");
}

TEST(BuiltInStrings, AnUnknownTableIsAnError)
{
    // The name differs from a real table only by the missing "gui-" prefix, so names must match in
    // full.
    EXPECT_THROW(builtInTable("softphone-strings.json"), qor::exception);
}
} // namespace
