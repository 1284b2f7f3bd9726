#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestKeyRows.h"
#include "Product_TestContext.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Provisioning/Provisioning_PortalType.h"
#include "Softphone/Provisioning_Code.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "SoftphoneContext_shared_Pellomar/SettingsProviders_shared_Pellomar.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Product::test::Ground;
using Product::test::TestContext;

using Product::test::KeyRow;

const std::vector<KeyRow> productKeys = {
    {"cloudReprovisioningPeriod", true, "int", "3600", "60"},
    {"cloudGlobalReprovisioningPeriod", true, "int", "3600", "60"},
    {"cloudReThemingPeriod", true, "int", "3600", "60"},
    {"provCode", true, "Provisioning::Code", "", "ACME"},
    {"themeCode", false, "Provisioning::Code", "", "ACME*TEST"},
    {"vqWebPortalType", true, "string", "production", "beta"},
    {"callKitDisplayName", true, "string", "Softphone", "Phone"},
    {"cloudPortalAddresses", false, "string", "", "127.0.0.1"},
    {"videoBackgroundReplacementImageName", false, "string", "", "beach.png"},
    {"videoBackgroundBlurRadius", false, "float", "1.000000", "2.5"},
    {"videoBackgroundEffect", false, "int", "0", "2"},
    {"resetOnAccountsLost", false, "bool", "off", "on"},
    {"privacyPolicyUrl", true, "string", "", "https://privacy.example"},
};

TEST(PellomarPrefKeys, TheProductsKeysFollowTheGuiKeysWithTheirClassesAndDefaults)
{
    ASSERT_EQ(productKeys.size(), 13u);
    Ground ground;
    TestContext context(ground);
    ASSERT_TRUE(context.init());
    ASSERT_NE(dynamic_cast<Softphone::Pellomar::PrefKeys*>(context.getPreferenceKeys()), nullptr)
        << "the running key set is the product's";
    Product::test::expectKeys(*context.getSettings(), productKeys);
    EXPECT_NE(PreferenceKeys::findKeyByName(*context.getSettings(), "currentTheme"), nullptr)
        << "the GUI layers' keys stay";
}

TEST(PellomarPrefKeys, CodesSplitIntoTheirPartsAndThePortalTypeIsExact)
{
    struct Case
    {
        const char* text;
        const char* code;
        const char* prefix;
        const char* user;
        bool testing;
    };
    const Case cases[] = {
        {"Acme*Test?john.doe", "ACME*TEST", "ACME", "john.doe", true},
        {"acme", "ACME", "ACME", "", false},
        {"a?b?c", "A", "A", "b?c", false},
        {"", "", "", "", false},
    };
    Ground ground;
    TestContext context(ground);
    ASSERT_TRUE(context.init());
    auto& keys = dynamic_cast<Softphone::Pellomar::PrefKeys&>(*context.getPreferenceKeys());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        keys.provCode.setDefault(qor::array_const_ref<char>(c.text));
        const Softphone::Provisioning::Code code = keys.provCode.get();
        EXPECT_EQ(text(code.text), c.text);
        EXPECT_EQ(text(code.code), c.code);
        EXPECT_EQ(text(code.prefix), c.prefix);
        EXPECT_EQ(text(code.user), c.user);
        EXPECT_EQ(code.hasAsterisk, c.testing);
    }

    keys.vqWebPortalType.setDefault("Beta");
    EXPECT_EQ(Softphone::Provisioning::parsePortalType(keys.vqWebPortalType.get()), 0);
    keys.vqWebPortalType.setDefault("beta");
    EXPECT_EQ(Softphone::Provisioning::parsePortalType(keys.vqWebPortalType.get()), 2);
}

// The context's CardDAV settings with the active account given as its property elements, or none.
struct CardDav : ::testing::Test
{
    Ground ground;
    TestContext context{ground};

    void SetUp() override { ASSERT_TRUE(context.init()); }
    void activate(const std::string& properties)
    {
        qor::xml::tree account;
        ASSERT_TRUE(account.parse(Registrator::test::ref("<account id=\"a1\">" + properties + "</account>")));
        ASSERT_TRUE(context.getSettings()->addOrReplaceAccount(account));
        ASSERT_TRUE(context.getSettings()->setActiveAccount("a1"));
    }
    Softphone::Contacts::Source::CardDavSettings settings()
    {
        return context.getSettingsProviders()->cardDavSettings();
    }
};

TEST_F(CardDav, TheProductsProviderReadsTheActiveAccount)
{
    ASSERT_NE(dynamic_cast<Softphone::Pellomar::SettingsProviders_shared_Pellomar*>(context.getSettingsProviders()),
              nullptr);
    PreferenceKeys::BasicKey* refresh = PreferenceKeys::findKeyByName(*context.getSettings(), "cardDavRefresh");
    ASSERT_NE(refresh, nullptr);
    refresh->setString("600");

    // No active account: empty, 180 seconds, whatever the key says.
    Softphone::Contacts::Source::CardDavSettings none = settings();
    EXPECT_EQ(text(none.username), "");
    EXPECT_EQ(text(none.principalUrl), "");
    EXPECT_EQ(none.refreshSeconds, 180);

    activate("<username>alice</username><password>pw</password><cardDavUsername/>"
             "<cardDavPrincipalUrl>https://dav.example/%account[username]%/</cardDavPrincipalUrl>");
    Softphone::Contacts::Source::CardDavSettings read = settings();
    EXPECT_EQ(text(read.username), "alice") << "the account's user name stands in for an empty CardDAV one";
    EXPECT_EQ(text(read.password), "pw");
    EXPECT_EQ(text(read.principalUrl), "https://dav.example/alice/");
    EXPECT_EQ(read.refreshSeconds, 600);

    // As provisioning writes it: past the key's validator.
    context.getSettings()->setValue("cardDavRefresh", "abc");
    EXPECT_EQ(settings().refreshSeconds, 0) << "a refresh that is not a number";
}

TEST_F(CardDav, TheAccountsOwnCardDavCredentialsComeFirst)
{
    activate("<username>alice</username><password>pw</password><cardDavUsername>bob</cardDavUsername>"
             "<cardDavPassword>dav-pw</cardDavPassword>");
    const Softphone::Contacts::Source::CardDavSettings read = settings();
    EXPECT_EQ(text(read.username), "bob");
    EXPECT_EQ(text(read.password), "dav-pw");
}
} // namespace
