#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"

#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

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
} // namespace
