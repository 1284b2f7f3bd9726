// The screens' translation lookup: the key for a missing text, the placeholder count against the arguments, the
// singular and plural forms, and provisioned texts that carry printf directives filled without ever reaching printf.
#include "Context/Softphone_GuiTranslate.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "Translations_TestTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::Translations::test::stdText;

// Each string is built from pointer and length, so its size comes from the vector's text and not
// from a search for a terminator. Order is kept, since the first "%s" takes the first argument.
qor::array<qor::string> argumentsOf(const std::vector<std::string>& texts)
{
    qor::array<qor::string> out;
    for (const std::string& t : texts)
        out.push_back(qor::string(qor::array_const_ref<char>(t.data(), int32_t(t.size()))));
    return out;
}

// Each test gets its own table through the provisioning overlay, and the destructor undoes overlay
// and locales because both outlive the fixture object.
class GuiTranslate : public ::testing::Test
{
protected:
    GuiTranslate() : translations(Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>())
    {
        Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
        // A constructor cannot end the test, so a null service only skips the setup here and each
        // test asserts the pointer before it translates.
        if (!translations)
            return;
        translations->addBaseline(Softphone::Translations::builtInBaseline());
        // Only "items" has plural forms; the other keys hold one text for whatever count is
        // passed.
        const qor::json::dict table = Softphone::Translations::test::parsedTable(R"({
            "two_places": {"_default": "%s calls %s"},
            "one_place": {"_default": "Hello %s"},
            "five_places": {"_default": "%s %s %s %s %s"},
            "percent": {"_default": "100%% of %s"},
            "writes": {"_default": "%n wrote %s"},
            "integer": {"_default": "%d %s"},
            "width": {"_default": "%999999999s and %s"},
            "items": {"singular": {"_default": "an item %s"}, "one": {"_default": "one item %s"},
                      "other": {"_default": "many items %s"}},
            "plain": {"_default": "no placeholder"}})");
        translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning,
                                 qor::array_const_ref<qor::json::dict>(&table, 1));
    }
    ~GuiTranslate() override
    {
        // Runs after a failed assertion too, so the table's keys do not carry over into the next
        // test.
        if (translations)
            translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning, {});
        Softphone::Platform::setPreferredLocales({});
    }

    // The default count of -1 stands for no count and selects the "singular" form where a key has
    // one.
    std::string translate(const char* key, const std::vector<std::string>& arguments = {}, int32_t count = -1)
    {
        return stdText(Softphone::Gui::translate(key, argumentsOf(arguments), count));
    }

    qor::shared_ptr<Softphone::Translations::TranslationService> translations;
};

TEST_F(GuiTranslate, TheKeyStandsInForAMissingOrHalfFilledText)
{
    ASSERT_TRUE(translations);
    // Too few arguments give the key back: "two_places" needs two and gets "Ann" alone. Surplus
    // ones are dropped, so "Cy" vanishes. With no arguments at all the text comes back unfilled,
    // as "Hello %s" shows. For "items", 0 and -1 both pick "singular", 1 picks "one" and 7 picks
    // "other".
    const struct
    {
        const char* key;
        std::vector<std::string> arguments;
        int32_t count;
        std::string expected;
    } cases[] = {
        {"no_such_key", {}, -1, "no_such_key"},
        {"no_such_key", {"a"}, 3, "no_such_key"},
        {"two_places", {"Ann"}, -1, "two_places"},
        {"two_places", {"Ann", "Bob", "Cy"}, -1, "Ann calls Bob"},
        {"five_places", {"1", "2", "3", "4", "5"}, -1, "<Unsupported argument count>"},
        {"one_place", {}, -1, "Hello %s"},
        {"plain", {"unused"}, -1, "no placeholder"},
        {"percent", {"all"}, -1, "100% of all"},
        {"items", {"x"}, 0, "an item x"},
        {"items", {"x"}, -1, "an item x"},
        {"items", {"x"}, 1, "one item x"},
        {"items", {"x"}, 7, "many items x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.key, c.arguments, c.count), c.expected) << c.key << " " << c.count;
}

// Provisioned texts reach the filling: a directive other than "%s" stays as written, and nothing is read or written
// through the arguments (printf would write for "%n" and pad a gigabyte for the width).
TEST_F(GuiTranslate, PrintfDirectivesInATextStayAsWritten)
{
    ASSERT_TRUE(translations);
    // Two arguments are needed although one is used: "%n" and "%s" both count as placeholders, so
    // a single argument would yield the key. Only "%s" consumes one, which is why "one" lands
    // there and "two" is left over.
    EXPECT_EQ(translate("writes", {"one", "two"}), "%n wrote one");
    EXPECT_EQ(translate("integer", {"one", "two"}), "%d one");
    EXPECT_EQ(translate("width", {"one", "two"}), "%999999999s and one");
    const struct
    {
        // Passed straight to the formatter, without lookup or counting, so it can disagree with
        // the text: 0 leaves "%s stays" untouched despite an argument, and -1 gives the
        // unsupported message.
        int32_t placeholders;
        const char* text;
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {2, "%n and %s", {"a", "b"}, "%n and a"},
        {2, "%d %s", {"a", "b"}, "%d a"},
        {2, "%999999999s%s", {"a", "b"}, "%999999999sa"},
        {1, "%s %s", {"a"}, "a %s"},
        {1, "trailing %", {"a"}, "trailing %"},
        {0, "%s stays", {"a"}, "%s stays"},
        {-1, "%s", {"a"}, "<Unsupported argument count>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stdText(Softphone::Gui::formatTranslation(c.placeholders, c.text, argumentsOf(c.arguments))),
                  c.expected)
            << c.text;
    // The two are the "%s" inside "%%s" and "%_"; "%-" and the final lone percent do not count.
    EXPECT_EQ(Softphone::Gui::countPlaceholders("%%s %_ %- %"), 2) << "a percent and a word character, no overlap";
}
} // namespace
