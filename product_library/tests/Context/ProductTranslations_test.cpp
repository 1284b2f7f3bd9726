// The product's translation tables in their baseline order, and the notice a translation error gives while the
// provisioning code is a testing one.
#include "PreferenceKeys_TestStorage.h"
#include "Product_TestContext.h"
#include "Translations_TestTables.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarTranslations.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "core/qor_exception.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using Softphone::Translations::GenericTranslationException;
using Softphone::Translations::test::stdText;

const char* const baselineOrder[] = {"korvane-strings.json", "gui-strings.json", "gui-softphone-strings.json",
                                     "pellomar-strings.json"};

// The built-in tables, less the named ones, which the lookup does not have.
Softphone::Gui::TableLookup lookupWithout(std::set<std::string> missing)
{
    return [missing](qor::array_const_ref<char> name) {
        if (missing.count(stdText(name)))
            qor::throw_general_exception("no such table", QOR_LOCATION);
        return Softphone::Translations::builtInTable(name);
    };
}

TEST(ProductTranslations, TheTablesAreTheFourBuiltInOnesInTheirOrderWithAnEmptyOneForEachMissingName)
{
    struct Case
    {
        const char* name;
        std::set<std::string> missing;
    };
    const Case cases[] = {
        {"all there", {}},
        {"no GUI softphone table", {"gui-softphone-strings.json"}},
        {"no product table", {"pellomar-strings.json"}},
        {"none at all",
         {"korvane-strings.json", "gui-strings.json", "gui-softphone-strings.json", "pellomar-strings.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qor::array<qor::json::dict> tables =
            Softphone::Pellomar::productTranslationTables(lookupWithout(c.missing));
        ASSERT_EQ(tables.size(), 4);
        for (int32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(baselineOrder[i]);
            if (c.missing.count(baselineOrder[i])) {
                EXPECT_EQ(tables[i].size(), 0);
                continue;
            }
            const qor::json::dict table = Softphone::Translations::builtInTable(baselineOrder[i]);
            EXPECT_GT(table.size(), 0);
            EXPECT_TRUE(tables[i] == table);
        }
    }
    // The bundle's own lookup gives the same four, the product's table last.
    const qor::array<qor::json::dict> bundle = Softphone::Pellomar::productTranslationTables();
    ASSERT_EQ(bundle.size(), 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(bundle[i] == Softphone::Translations::builtInTable(baselineOrder[i])) << baselineOrder[i];
    const qor::array<qor::json::dict> gui = Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables());
    ASSERT_EQ(gui.size(), 3) << "the GUI layers' list has no product table";
}

// The product's context whose notifications are noted as "title | text".
class NotifyingContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    void showNotification(qor::array_const_ref<char> title, qor::array_const_ref<char> text) override
    {
        shown.push_back(stdText(title) + " | " + stdText(text));
    }

    std::vector<std::string> shown;
};

TEST(ProductTranslations, ATranslationErrorIsShownOnlyWithATestingCodeAndNeverThrown)
{
    const qor::shared_ptr<Softphone::Translations::TranslationService> translations =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
    if (translations)
        translations->addBaseline(Softphone::Pellomar::productTranslationTables());
    const std::string title = stdText(Softphone::translate("translations_issue"));
    const std::string wrongFormat = stdText(Softphone::translate("translation_data_seems_to_be_in_the_wrong_format"));
    if (translations) {
        EXPECT_EQ(title, "Translations issue");
        EXPECT_EQ(wrongFormat, "Translation data seems to be in the wrong format.");
    }
    const Softphone::Translations::KeyFormatException broken(
        Softphone::Translations::InvalidFormatException("unreadable condition"), "k");
    const Softphone::Translations::InvalidFormatException wrong("not a table");
    struct Case
    {
        const char* name;
        const char* provCode;
        const GenericTranslationException* error;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"a production code and a broken table", "acme", &broken, {}},
        {"no code", "", &wrong, {}},
        {"a user after the code's asterisk-free base", "acme?j*hn", &broken, {}},
        {"a testing code and an undefined key",
         "acme*test",
         &broken,
         {title + " | " + (translations ? "Translations contains undefined key k" : "")}},
        {"a testing code and a table in the wrong format", "acme*test", &wrong, {title + " | " + wrongFormat}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::xml::tree document;
        ASSERT_TRUE(
            document.parse(Registrator::test::ref(std::string("<doc><modifications><prefKeys><provCode>") + c.provCode +
                                                  "</provCode></prefKeys></modifications></doc>")));
        Product::test::Ground ground;
        NotifyingContext context(ground);
        ASSERT_TRUE(context.init(document));
        EXPECT_NO_THROW(context.raiseTranslationError(*c.error));
        EXPECT_EQ(context.shown, c.shown);
    }
}
TEST(ProductTranslations, ABrokenOverlayReachesTheProductsHandlerThroughTheTranslationService)
{
    const qor::shared_ptr<Softphone::Translations::TranslationService> translations =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    ASSERT_TRUE(translations);
    translations->addBaseline(Softphone::Pellomar::productTranslationTables());
    const qor::json::dict broken =
        Softphone::Translations::test::parsedTable(R"({"files": {"one": {"_default": "%d file"}}})");
    for (const char* provCode : {"acme", "acme*test"}) {
        SCOPED_TRACE(provCode);
        qor::xml::tree document;
        ASSERT_TRUE(document.parse(Registrator::test::ref(std::string("<doc><modifications><prefKeys><provCode>") +
                                                          provCode + "</provCode></prefKeys></modifications></doc>")));
        Product::test::Ground ground;
        NotifyingContext context(ground);
        ASSERT_TRUE(context.init(document));
        EXPECT_NO_THROW(translations->addOverlay(Softphone::Translations::OverlayKind::Provisioning,
                                                 qor::array_const_ref<qor::json::dict>(&broken, 1)));
        if (std::string(provCode) == "acme")
            EXPECT_TRUE(context.shown.empty());
        else
            EXPECT_EQ(context.shown,
                      std::vector<std::string>{"Translations issue | Translations contains undefined key files"});
    }
}
TEST(ProductTranslations, TheNoticeTakesTheTextsAsTheTablesHaveThemAndAnEmptyOneForAMissingText)
{
    qor::shared_ptr<qor::service_provider> provider = qor::service_provider::create();
    const qor::shared_ptr<Softphone::Translations::TranslationService> service =
        provider->set<Softphone::Translations::TranslationService>(
            Softphone::Translations::Platform::desktop, Softphone::Translations::test::emptyPlurals(),
            Softphone::Translations::TranslationService::ChangeCallback(),
            Softphone::Translations::TranslationService::ErrorCallback());
    provider->set<Softphone::PersistentStorage::PersistentStorageService>(
        qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage));
    provider->start();
    const qor::json::dict table = Softphone::Translations::test::parsedTable(
        R"({"translations_issue": {"_default": "Issue 100%"},
            "translations_contains_undefined_key_1": {"_default": "No %{} here"}})");
    service->addBaseline(qor::array_const_ref<qor::json::dict>(&table, 1));
    const GenericTranslationException undefined("undefined", qor::string("k%s"));
    const Softphone::Translations::InvalidFormatException wrong("not a table");
    struct Case
    {
        const char* name;
        const GenericTranslationException* error;
        const Softphone::Translations::TranslationService* service;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"an undefined key", &undefined, service.get(), "Issue 100%", "No k%s here"},
        {"no wrong-format text in the tables", &wrong, service.get(), "Issue 100%", ""},
        {"no translation service", &undefined, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Softphone::Pellomar::TranslationErrorNotice notice =
            Softphone::Pellomar::translationErrorNotice(*c.error, c.service);
        EXPECT_EQ(stdText(notice.title), c.title);
        EXPECT_EQ(stdText(notice.text), c.text);
    }
    provider->clear();
}
} // namespace
