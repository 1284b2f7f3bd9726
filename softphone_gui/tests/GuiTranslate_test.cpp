// The screens' texts: every key the application's sources look up (listed at test time by
// data/translation_keys.py) has an English text in the string tables the program ships, filled by the arguments
// its call passes; and the listing finds keys behind conditions and wrappers and refuses a key built at run time.
#include "Context/Softphone_GuiTranslate.h"
#include "Context/Softphone_GuiTranslations.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"
#include "Utils/GuiTranslate.h"
#include "qor_test_child.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Softphone::Translations::test::localeList;
using Softphone::Translations::test::stdText;

// One call shape of a key: the number of arguments its call fills in and whether it asks for a plural form.
struct Lookup
{
    std::string key;
    int arguments = 0;
    bool counted = false;
};

struct Listing
{
    int exitCode = -1;
    std::vector<Lookup> lookups;
    std::string errors;
};

// The script's listing of the keys under root.
Listing listKeys(const std::filesystem::path& root)
{
    qor::test::temp_folder folder;
    const std::string script =
        std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/translation_keys.py";
    const qor::test::child_result result = qor::test::run_child({qor::test::python, script, root.string()}, folder);
    Listing listing;
    listing.exitCode = result.exit_code;
    listing.errors = result.errors;
    std::istringstream lines(result.output);
    std::string key, arguments, counted;
    while (std::getline(lines, key, '\t') && std::getline(lines, arguments, '\t') && std::getline(lines, counted))
        listing.lookups.push_back({key, std::stoi(arguments), counted == "1"});
    return listing;
}

std::set<std::string> keysOf(const Listing& listing)
{
    std::set<std::string> keys;
    for (const Lookup& lookup : listing.lookups)
        keys.insert(lookup.key);
    return keys;
}

// The tables the program hands to the translation service, looked up for English.
class GuiStringTables : public ::testing::Test
{
protected:
    GuiStringTables() : translations(Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>())
    {
        Softphone::Platform::setPreferredLocales(localeList({"en"}));
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }
    ~GuiStringTables() override
    {
        Softphone::Platform::setPreferredLocales({});
        Softphone::SdkServiceHolder::destroy();
    }

    qor::shared_ptr<Softphone::Translations::TranslationService> translations;
};

TEST_F(GuiStringTables, EveryKeyTheScreensLookUpHasAnEnglishText)
{
    ASSERT_TRUE(translations);
    const Listing listing = listKeys(qor::test::repository_root());
    ASSERT_EQ(listing.exitCode, 0) << listing.errors;
    ASSERT_GT(listing.lookups.size(), 150u) << "the listing lost keys";
    // The active calls' section titles are shown as written: the tables give no text for "ACTIVE" and "INCOMING"
    // ("ON HOLD" and "TRANSFER" read the texts of "on_hold" and "transfer", the keys' identifier forms).
    const std::set<std::string> shownAsWritten = {"ACTIVE", "INCOMING", "ON HOLD", "TRANSFER"};
    for (const Lookup& lookup : listing.lookups) {
        SCOPED_TRACE(lookup.key + " with " + std::to_string(lookup.arguments) + " argument(s)" +
                     (lookup.counted ? " and a count" : ""));
        if (shownAsWritten.count(lookup.key))
            continue;
        for (const int count : lookup.counted ? std::vector<int>{1, 2} : std::vector<int>{-1}) {
            const qor::auto_ptr<qor::string> text =
                translations->translate(qor::string(lookup.key.c_str()), localeList({"en"}),
                                        count < 1 ? qor::optional<int32_t>() : qor::optional<int32_t>(count));
            ASSERT_TRUE(text) << "no English text";
            EXPECT_FALSE(text->empty());
            EXPECT_EQ(stdText(*text).find("@{"), std::string::npos) << "a reference to a key without a text";
            EXPECT_EQ(Softphone::Gui::countPlaceholders(*text), lookup.arguments) << stdText(*text);

            QStringList arguments;
            for (int i = 0; i < lookup.arguments; ++i)
                arguments << QStringLiteral("<argument %1>").arg(i + 1);
            const QString shown = GuiTranslate::translate(lookup.key.c_str(), arguments, count);
            for (const QString& argument : arguments)
                EXPECT_TRUE(shown.contains(argument)) << shown.toStdString();
        }
    }
}

TEST_F(GuiStringTables, TheTextsTheSpecifiedKeysShow)
{
    const struct
    {
        const char* key;
        QStringList arguments;
        int count;
        const char* english;
    } cases[] = {
        {"calling", {}, -1, "Calling…"},
        {"end_call", {}, -1, "End Call"},
        {"empty_string", {}, -1, "---"},
        {"video_attachment", {}, -1, "Video"},
        {"transfer_to_1", {QStringLiteral("Carol")}, -1, "Transfer to: Carol"},
        {"platform_not_enabled_for_cloud_id", {QStringLiteral("ACME")}, -1, "Desktop app not enabled for ACME"},
        {"n_files", {QStringLiteral("3")}, 3, "3 files"},
        {"Callback initialising", {}, -1, "Callback initialising"},
        {"ON HOLD", {}, -1, "On hold"},
        {"ACTIVE", {}, -1, "ACTIVE"},
        {"tessaron_call_state_incoming_ringing", {}, -1, "Incoming Ringing"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(GuiTranslate::translate(row.key, row.arguments, row.count).toStdString(), row.english) << row.key;
}

TEST(GuiTranslationKeys, TheListingFollowsConditionsWrappersAndKeyTables)
{
    const std::set<std::string> keys = keysOf(listKeys(qor::test::repository_root()));
    // One key reached each way: a literal, a condition, a wrapper's parameter, a wrapper of a wrapper, an indexed
    // table, the call screens' action list, the section list, the engine's dial-action labels; and the texts that
    // the product layer and the engine's platform layer show through the application.
    for (const char* key :
         {"end_call", "unmute_call", "error_not_found", "crash_report_send", "proceed", "microphone_not_found",
          "tessaron_call_state_trying", "attended_transfer", "ON HOLD", "render_process_killed",
          "tessaron_dial_action_copy_number", "invalid_oauth_token", "new_translations_available"})
        EXPECT_TRUE(keys.count(key)) << key;
    EXPECT_FALSE(keys.count("404")) << "an argument of a nested call is no key";
}

TEST(GuiTranslationKeys, AKeyBuiltAtRunTimeFailsTheListing)
{
    const struct
    {
        const char* name;
        std::string source;
        int exitCode;
        std::set<std::string> keys;
        const char* error;
    } cases[] = {
        {"literals and a wrapper",
         "QString tip(bool on) { return GuiTranslate::translate(on ? \"on_key\" : \"off_key\"); }\n"
         "QString wrap(int n, const char* key) { return GuiTranslate::translate(key, {QString::number(n)}); }\n"
         "void use() { wrap(1, \"wrapped_1\"); wrap(2, \"other_1\"); }\n",
         0,
         {"on_key", "off_key", "wrapped_1", "other_1"},
         ""},
        {"a key from a variable",
         "QString f(const QString& k) { return GuiTranslate::translate(k.toUtf8()); }\n",
         1,
         {},
         "built at run time"},
        {"arguments of unknown size",
         "QString f(const QStringList& list) { return GuiTranslate::translate(\"listed\", list); }\n",
         1,
         {},
         "of unknown size"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        qor::test::temp_folder tree;
        std::filesystem::create_directories(tree / "softphone_gui/Screen");
        tree.write("softphone_gui/Screen/Screen.cpp", row.source);
        const Listing listing = listKeys(tree.root());
        EXPECT_EQ(listing.exitCode, row.exitCode) << listing.errors;
        EXPECT_EQ(keysOf(listing), row.keys);
        EXPECT_NE(listing.errors.find(row.error), std::string::npos) << listing.errors;
    }
}
} // namespace
