#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"

#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "qor_test_folder.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Product::test::Ground;

// The product's context whose theme hook notes each prefix.
class ThemedContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    void onThemeUpdated(qor::array_const_ref<char> codePrefix) override { themes.push_back(text(codePrefix)); }

    std::vector<std::string> themes;
};

TEST(PellomarContextInit, TheCurrentThemeFollowsTheThemeCodeWhichMigrationFillsFromTheProvisioningCode)
{
    struct Case
    {
        const char* name;
        const char* provCode;
        const char* themeCode;
        const char* currentTheme;
        const char* themeCodeAfter;
        const char* currentThemeAfter;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"the same prefix", "", "acme*test", "ACME", "acme*test", "ACME", {}},
        {"another theme", "", "acme*test", "other", "acme*test", "ACME", {"ACME"}},
        {"no theme code", "Acme?john", "", "", "Acme?john", "ACME", {"ACME"}},
        {"a theme code without a prefix", "Acme?john", "?x", "ACME", "Acme?john", "ACME", {}},
        {"no code at all", "", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::xml::tree document;
        ASSERT_TRUE(document.parse(Registrator::test::ref(std::string("<doc><modifications><prefKeys><provCode>") +
                                                          c.provCode + "</provCode><themeCode>" + c.themeCode +
                                                          "</themeCode><currentTheme>" + c.currentTheme +
                                                          "</currentTheme></prefKeys></modifications></doc>")));
        Ground ground;
        ThemedContext context(ground);
        ASSERT_TRUE(context.init(document));
        auto& keys = dynamic_cast<Softphone::Pellomar::PrefKeys&>(*context.getPreferenceKeys());
        EXPECT_EQ(text(keys.provCode.getString()), c.provCode);
        EXPECT_EQ(text(keys.themeCode.getString()), c.themeCodeAfter);
        EXPECT_EQ(text(keys.currentTheme.getString()), c.currentThemeAfter);
        EXPECT_EQ(context.themes, c.told);
    }
}

TEST(PellomarContextInit, TheSingleSignOnRecordTakesTheCodeAndTheActiveAccountsCredentials)
{
    struct Case
    {
        const char* name;
        const char* properties;
        const char* username;
        const char* password;
        const char* host;
    };
    const Case cases[] = {
        {"BroadSoft",
         "<broadsoft.url>https://xsi.example</broadsoft.url><broadsoft.username>bs-user</broadsoft.username>"
         "<broadsoft.password>bs-pw</broadsoft.password><cloud_username>c</cloud_username>"
         "<cloud_password>cp</cloud_password><host>sip.example</host>",
         "bs-user", "bs-pw", "https://xsi.example"},
        {"BroadSoft without its password",
         "<broadsoft.url>https://xsi.example</broadsoft.url><broadsoft.username>bs-user</broadsoft.username>"
         "<cloud_username>carol</cloud_username><cloud_password>cp</cloud_password><host>sip.example</host>",
         "carol", "cp", "sip.example"},
        {"neither", "<cloud_username>carol</cloud_username><host>sip.example</host>", "", "", ""},
        {"no active account", nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::xml::tree document;
        ASSERT_TRUE(document.parse(
            "<doc><modifications><prefKeys><provCode>Acme*t?john</provCode></prefKeys></modifications></doc>"));
        Ground ground;
        Product::test::TestContext context(ground);
        ASSERT_TRUE(context.init(document));
        if (c.properties) {
            qor::xml::tree account;
            ASSERT_TRUE(account.parse(
                Registrator::test::ref(std::string("<account id=\"a1\">") + c.properties + "</account>")));
            ASSERT_TRUE(context.getSettings()->addOrReplaceAccount(account));
            ASSERT_TRUE(context.getSettings()->setActiveAccount("a1"));
        }
        const Softphone::Sso::Settings settings = context.getSsoSettings();
        EXPECT_EQ(text(settings.cloudId), "ACME*T");
        EXPECT_EQ(text(settings.username), c.username);
        EXPECT_EQ(text(settings.password), c.password);
        EXPECT_EQ(text(settings.host), c.host);
        EXPECT_EQ(text(settings.provisioningParams), "{}");
    }
}

// The product's context that refuses settings documents while told to.
class RefusingContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    bool canApplySettingsDocument() override { return !refusing; }

    bool refusing = false;
};

TEST(PellomarContextInit, AnAppliedDocumentRereadsTheToneDefinitions)
{
    Ground ground;
    RefusingContext context(ground);
    ASSERT_TRUE(context.init());
    ASSERT_NE(context.getToneManager(), nullptr);
    const std::filesystem::path tones =
        std::filesystem::path(text(Softphone::Folders::data(Softphone::Platform::applicationId()).to_native())) /
        "provisioned" / "tones.xml";
    std::filesystem::create_directories(tones.parent_path());
    qor::test::write_file(tones, "<tones><tone handle=\"chime\" usage=\"ring\" name=\"Chime\"/></tones>");
    const qor::xml::tree document;

    context.refusing = true;
    EXPECT_FALSE(context.applyProvisioning(document));
    EXPECT_FALSE(context.getToneManager()->records().contains(qor::stable_string::intern("chime")))
        << "a refused document rereads nothing";
    context.refusing = false;
    ASSERT_TRUE(context.applyProvisioning(document));
    EXPECT_TRUE(context.getToneManager()->records().contains(qor::stable_string::intern("chime")));
}
} // namespace
