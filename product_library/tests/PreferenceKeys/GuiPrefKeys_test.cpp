/*
 * Checks the application's GUI preference keys against a running product context: their kinds,
 * types and defaults, how provisioning changes them, what two validators accept, and the web
 * request built from the survey keys. One table of rows drives both the check of the defaults and
 * the provisioning document, so a row's values must suit both. A test that needs the keys makes a
 * Ground, then a TestContext over it, then calls init(), and only then asks the context for its
 * settings. Settings written in one context are not carried on purposefully: the tests, and the
 * rows of the survey table, make a new ground and context for themselves.
 */
#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestKeyRows.h"
#include "Product_TestContext.h"

#include "Context/Softphone_GuiPlatformContext.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "WebService/WebService_Request.h"
#include "text/qor_secrets.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Product::test::Ground;
using Product::test::TestContext;

using PreferenceKeys::test::text;

using Product::test::KeyRow;

// Tables A to F in their order.
const std::vector<KeyRow> guiKeys = {
    {"legalUrl", true, "string", "", "https://legal.example"},
    {"hideGSMAcct", true, "bool", "off", "on"},
    {"blurScreenWhenInactive", false, "bool", "off", "on"},
    {"onScreenTextTone", false, "string", "", "tone"},
    {"callSurveyUrl", false, "string", "", "https://survey.example"},
    {"callSurveyMethod", false, "string", "POST", "GET"},
    {"callSurveyPostData", false, "string", "callId=%callId%&stars=%stars%&customMessage=%customMessage%", "x=1"},
    {"callSurveyContentType", false, "string", "", "text/plain"},
    {"callSurveyCustomHeaders", false, "string", "", "X-A: 1"},
    {"callSurveyAuthUsername", false, "string", "", "user"},
    {"callSurveyAuthPassword", false, "string", "", "secret"},
    {"callSurveyTimeout", false, "int", "30", "12"},
    {"urlKey", true, "string", "", "key"},
    {"supportEmail", true, "string", "", "help@provider.example"},
    {"providerWebUrl", true, "string", "", "https://provider.example"},
    {"aboutDescription", true, "string", "", "About"},
    {"siplogEmail", true, "string", "siplog@zorpa.example", "logs@provider.example"},
    {"facebookShareUrl", true, "string", "https://social.example/share?u=https%3A%2F%2Fzorpa.example",
     "https://share.example"},
    {"currentTheme", false, "string", "", "dark"},
    {"quickdialTabUrl", false, "string", "", "https://qd.example"},
    {"historyTabUrl", false, "string", "", "https://history.example"},
    {"contactsTabUrl", false, "string", "", "https://contacts.example"},
    {"customTabUrl", false, "string", "", "https://custom.example"},
    {"quickdialTabTitle", false, "string", "", "QD"},
    {"historyTabTitle", false, "string", "", "History"},
    {"keypadTabTitle", false, "string", "", "Keypad"},
    {"contactsTabTitle", false, "string", "", "Contacts"},
    {"messagesTabTitle", false, "string", "", "Messages"},
    {"conferencingTabTitle", false, "string", "", "Meet"},
    {"customTabTitle", false, "string", "", "Custom"},
    {"callLogSources", true, "string", "eventhistory:all,eventhistory:missed,eventhistory:recorded",
     "eventhistory:all"},
    {"dtmfFromMainKeypad", false, "bool", "off", "on"},
    {"showCallthroughError", false, "bool", "on", "off"},
    {"allowIPCInCustomTab", true, "bool", "off", "on"},
    {"holdOnAddCall", true, "bool", "off", "on"},
    {"showBalance", true, "bool", "on", "off"},
    {"showHistoryExportButton", true, "bool", "on", "off"},
    {"tabOrder", false, "string", "keypad,history,contacts,custom", "keypad,history"},
    {"enableBlf", false, "bool", "off", "on"},
    {"favouriteEmojis", false, "string", "", "1F600"},
    {"rebootStart", false, "bool", "off", "on"},
};

TEST(GuiPrefKeys, EveryKeyHasItsKindTypeAndDefaultAndIsFoundByName)
{
    // The count ties the table to the number of keys expected, so adding or removing a row means
    // changing it here too.
    ASSERT_EQ(guiKeys.size(), 41u);
    Ground ground;
    TestContext context(ground);
    ASSERT_TRUE(context.init());
    // The check writes the provisioned value into each read-write key as it goes, so the context
    // no longer holds the defaults afterwards.
    Product::test::expectKeys(*context.getSettings(), guiKeys);
}

TEST(GuiPrefKeys, ProvisioningReplacesTheDefaultsOfTheReadOnlyKeysOnly)
{
    std::string keys;
    for (const KeyRow& row : guiKeys)
        keys += std::string("<") + row.name + ">" + row.provisioned + "</" + row.name + ">";
    qor::xml::tree document;
    ASSERT_TRUE(document.parse(
        Registrator::test::ref("<doc><modifications><prefKeys>" + keys + "</prefKeys></modifications></doc>")));
    Ground ground;
    TestContext context(ground);
    // The document is passed to init(), so the values are in place before the first key is read.
    ASSERT_TRUE(context.init(document));
    for (const KeyRow& row : guiKeys) {
        SCOPED_TRACE(row.name);
        const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(*context.getSettings(), row.name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(text(key->getString()), row.provisioned);
        EXPECT_EQ(text(key->getDefault()), row.readOnly ? row.provisioned : row.defaultText);
    }
}

TEST(GuiPrefKeys, TheSurveyPasswordIsASecretByItsName)
{
    // The decision rests on the name alone, so no context is needed; renaming the key could change
    // the answer.
    EXPECT_TRUE(qor::secrets::is_secret_name("callSurveyAuthPassword"));
}

TEST(GuiPrefKeys, ValidatorsTakeTheMethodsAndTabListsTheyName)
{
    Ground ground;
    TestContext context(ground);
    ASSERT_TRUE(context.init());
    // A cast to a reference throws std::bad_cast when the context holds another class of keys, so
    // the test fails here instead of going on with a null pointer.
    auto& keys = dynamic_cast<Softphone::SoftphoneGui::PlatformPrefKeys&>(*context.getPreferenceKeys());
    struct Case
    {
        // A reference into the context's keys, so the context must outlive the table.
        const PreferenceKeys::BasicKey& key;
        const char* value;
        bool accepted;
    };
    // Letter case counts: GET passes and get does not, and Keypad is refused where keypad passes.
    // A tab list may have spaces around its names, but neither an empty list nor an empty item
    // between commas is taken.
    const Case cases[] = {
        {keys.callSurveyMethod, "get", false},
        {keys.callSurveyMethod, "GET", true},
        {keys.callSurveyMethod, "PATCH", false},
        {keys.tabOrder, "keypad, history , contacts", true},
        {keys.tabOrder, "", false},
        {keys.tabOrder, "keypad,,history", false},
        {keys.tabOrder, "Keypad", false},
        {keys.tabOrder, "keypad,custom", true},
        {keys.tabOrder, "keypad,history,contacts,custom", true},
        {keys.tabOrder, "conferencing,messages,qd,browser", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.key.isValid(qor::array_const_ref<char>(c.value)), c.accepted) << c.value;
    EXPECT_TRUE(keys.tabOrder.isValid(keys.tabOrder.getDefault())) << "the default passes its own validator";
}

TEST(GuiPrefKeys, TheCallSurveyRequestComesFromTheSurveyKeys)
{
    using Softphone::WebService::Method;
    // The key values written before the request is made, and what the request must then hold. Keys
    // that a row leaves out keep their defaults, such as POST, 30 and the placeholder data.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> values;
        Method method;
        int32_t timeout;
        bool valid;
    };
    // With an empty method the other keys decide: URL and data give Post, a URL without data gives
    // Get, and no URL gives Invalid. An unknown word falls back to Post. A timeout of 4294967297
    // is 2^32 + 1 and comes out as 1, and 12abc gives 0 rather than 12. The timeout rows set no
    // URL, so they are invalid just as the fresh store is.
    const Case cases[] = {
        {"fresh store", {}, Method::Post, 30, false},
        {"POST, URL without data",
         {{"callSurveyUrl", "https://s.example"}, {"callSurveyPostData", ""}},
         Method::Post,
         30,
         true},
        {"no method, URL without data",
         {{"callSurveyUrl", "https://s.example"}, {"callSurveyPostData", ""}, {"callSurveyMethod", ""}},
         Method::Get,
         30,
         true},
        {"no method, URL and data",
         {{"callSurveyUrl", "https://s.example"}, {"callSurveyMethod", ""}},
         Method::Post,
         30,
         true},
        {"no method, no URL", {{"callSurveyMethod", ""}}, Method::Invalid, 30, false},
        {"PATCH", {{"callSurveyUrl", "https://s.example"}, {"callSurveyMethod", "PATCH"}}, Method::Patch, 30, true},
        {"nonsense method",
         {{"callSurveyUrl", "https://s.example"}, {"callSurveyMethod", "nonsense"}},
         Method::Post,
         30,
         true},
        {"timeout not a number", {{"callSurveyTimeout", "12abc"}}, Method::Post, 0, false},
        {"timeout past 32 bits", {{"callSurveyTimeout", "4294967297"}}, Method::Post, 1, false},
        {"negative timeout", {{"callSurveyTimeout", "-5"}}, Method::Post, -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ground for each row keeps the values written for one row out of the next.
        Ground ground;
        TestContext context(ground);
        ASSERT_TRUE(context.init());
        // As provisioning writes them: past the keys' validators.
        for (const auto& [name, value] : c.values)
            context.getSettings()->setValue(qor::array_const_ref<char>(name), qor::array_const_ref<char>(value));
        const Softphone::WebService::Request request =
            dynamic_cast<Softphone::Gui::PrefKeysBase&>(*context.getPreferenceKeys()).callSurveyRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.timeout, c.timeout);
        EXPECT_EQ(request.valid, c.valid);
        // No row sets callSurveyContentType and its default is empty, so this form type is what
        // the request uses when the key says nothing.
        EXPECT_EQ(text(request.contentType), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.logging, Softphone::WebService::LogLevel::Debug);
        // Only the fresh store row has no values, and so is sure to carry the default data; other
        // rows empty it.
        if (c.values.empty()) {
            EXPECT_EQ(text(request.postData), "callId=%callId%&stars=%stars%&customMessage=%customMessage%")
                << "the placeholders stay for the sender";
        }
    }
}
} // namespace
