// The contact sources' titles over the engine's settings: the translation while a title preference keeps its default,
// a provisioned value in its place, the quick-dial title of the product's settings, and unknown ids as they are.
#include "Interface_TestEngine.h"
#include "Product_TestContext.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Contacts/ContactSourceTitles.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
using view = qor::array_const_ref<char>;

// The key is looked up by name, so an engine or product context that defines it must be alive. A
// failed assertion returns from this helper only; the calling test carries on and is marked as
// failed.
void setKey(const char* name, const char* value)
{
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(name));
    ASSERT_NE(key, nullptr) << name;
    PreferenceKeys::setKeyValue(*key, view(value));
}

std::string title(const char* sourceId)
{
    return ContactSourceTitles::title(view(sourceId)).toStdString();
}
} // namespace

TEST(ContactSourceTitles, EachKnownSourceHasItsTranslationUntilItsTitleIsProvisioned)
{
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    // The mockup source has no title preference, hence the null key; its title can only be the
    // translation.
    const struct
    {
        const char* source;
        const char* translated;
        const char* titleKey;
    } rows[] = {
        {"ab", "Address Book", "addressBookTitle"},
        {"ws", "Web Service", "wsContactsTitle"},
        {"dav", "CardDAV", "cardDavTitle"},
        {"office365", "Office365", "office365ContactsTitle"},
        {"google", "Google", "googleContactsTitle"},
        {"broadsoft", "Broadsoft", "bsftContactsTitle"},
        {"mockup", "Mockup", nullptr},
        {"qd", "Quick dial", "quickdialTabTitle"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const ContactSourceTitles::Entry* entry = ContactSourceTitles::find(view(row.source));
        ASSERT_NE(entry, nullptr);
        // A std::string must not be built from a null pointer, so a missing key is turned into an
        // empty string on both sides before comparing.
        EXPECT_EQ(entry->titleKey ? std::string(entry->titleKey) : std::string(),
                  row.titleKey ? std::string(row.titleKey) : std::string());
        EXPECT_EQ(title(row.source), row.translated);
    }

    // A provisioned value equal to the default is still the translation's text; any other replaces it.
    setKey("googleContactsTitle", "Google");
    EXPECT_EQ(title("google"), "Google");
    setKey("googleContactsTitle", "Work Mail");
    EXPECT_EQ(title("google"), "Work Mail");
    setKey("cardDavTitle", "Team Book");
    EXPECT_EQ(title("dav"), "Team Book");
    EXPECT_EQ(title("ab"), "Address Book") << "one source's title leaves the others alone";
}

TEST(ContactSourceTitles, AnUnknownIdIsShownUnchangedAndIdsAreComparedExactly)
{
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    // These differ from known ids only by case, by a trailing space or by being empty, apart from
    // "crm". None may match, and title() then hands back the id itself, so a caller gets a text
    // even for a source without an entry.
    for (const char* id : {"crm", "Google", "AB", "", "dav "}) {
        EXPECT_EQ(ContactSourceTitles::find(view(id)), nullptr) << id;
        EXPECT_EQ(title(id), id);
    }
}

TEST(ContactSourceTitles, TheQuickDialTitleComesFromTheProductsSettings)
{
    softphone_test::OffscreenApplication offscreen;
    // The ground is declared before the context built on it and so outlives it.
    Product::test::Ground ground;
    std::optional<Product::test::TestContext> context;
    context.emplace(ground);
    // Titles are read only after init() succeeded, since the quick-dial title is taken from the
    // settings of this context.
    ASSERT_TRUE(context->init());
    EXPECT_EQ(title("qd"), "Quick dial");
    setKey("quickdialTabTitle", "Speed dial");
    EXPECT_EQ(title("qd"), "Speed dial");
    // An empty value equals this key's default, so it does not blank the title but brings the
    // translation back. "Speed dial" before it shows that the change is seen on the next call,
    // without a restart.
    setKey("quickdialTabTitle", "");
    EXPECT_EQ(title("qd"), "Quick dial") << "the empty default again";
    context.reset();
}
