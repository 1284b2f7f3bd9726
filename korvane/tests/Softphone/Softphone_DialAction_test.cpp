/*
 * Pins down the dial actions: their names and order, lookup by name, the label keys of those that
 * have one, and how a JSON choice turns into an action for an account type. The constants serve as
 * the shared list that lookups and labels are checked against. Names are compared as text, because
 * an action's identity is its exact spelling.
 */
#include "Softphone/Softphone_DialAction.h"
#include "Translations/Translations_BuiltInStrings.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::DialAction;

std::string textOf(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// The position counts as well as the name, since other tests index the list directly:
// constants()[2] is voiceCall. The plain names array must run parallel to the constants.
TEST(DialAction, TheTwentyConstantsAreTheNamesOfTheEngine)
{
    const std::vector<std::string> expected = {"autoCall",      "autoMediaCall",   "voiceCall",   "videoCall",
                                               "gsmCall",       "forceOffnet",     "webCallback", "callThrough",
                                               "text",          "forceOffnetText", "options",     "gsmOptions",
                                               "customOptions", "shareImage",      "shareAudio",  "shareVideo",
                                               "shareLocation", "copyNumber",      "openUrl",     "off"};
    ASSERT_EQ(constants().size(), int32_t(expected.size()));
    ASSERT_EQ(std::size(names), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(textOf(constants()[int32_t(i)].text), expected[i]);
        EXPECT_EQ(std::string(names[i]), expected[i]);
    }
    EXPECT_EQ(constants().data(), constants().data()) << "made once";
}

// A wrong letter case or a trailing space finds nothing, and the miss is an Id with empty text,
// not an error.
TEST(DialAction, NamesCompareByTheirBytes)
{
    EXPECT_EQ(find("voiceCall"), constants()[2]);
    for (const char* spelled : {"VoiceCall", "voicecall", "voiceCall ", ""})
        EXPECT_TRUE(find(spelled).text.empty()) << spelled;
    EXPECT_FALSE(Id{} == constants()[0]);
    // Interning another spelling makes a different Id, so equality does not fold letter case
    // either.
    EXPECT_FALSE(Id{qor::stable_string::intern("VoiceCall")} == find("voiceCall"));
}

TEST(DialAction, TenNamesHaveLabelsWhoseKeysTheBuiltInTableHolds)
{
    const std::vector<std::pair<const char*, const char*>> labelled = {
        {"text", "tessaron_dial_action_text"},
        {"gsmCall", "tessaron_dial_action_gsm_call"},
        {"webCallback", "tessaron_dial_action_web_callback"},
        {"callThrough", "tessaron_dial_action_call_through"},
        {"videoCall", "tessaron_dial_action_video_call"},
        {"voiceCall", "tessaron_dial_action_voice_call"},
        {"copyNumber", "tessaron_dial_action_copy_number"},
        {"forceOffnet", "tessaron_dial_action_force_offnet_call"},
        {"forceOffnetText", "tessaron_dial_action_force_offnet_text"},
        {"autoCall", "tessaron_dial_action_auto_call"}};
    const qor::json::dict table = Softphone::Translations::builtInTable("korvane-strings.json");
    int labels = 0;
    for (const Id& action : constants()) {
        // An action without a label returns an empty key. The loop runs over all constants, so a
        // label that turns up on an unlisted action fails the comparison with the empty wanted
        // text.
        const std::string key = textOf(labelKey(action));
        std::string wanted;
        for (const auto& [name, expectedKey] : labelled)
            if (textOf(action.text) == name)
                wanted = expectedKey;
        EXPECT_EQ(key, wanted) << textOf(action.text);
        if (key.empty())
            continue;
        ++labels;
        EXPECT_NE(table.find(labelKey(action)), nullptr) << key;
    }
    // The count catches a listed name that matches none of the constants, which the loop alone
    // would pass over.
    EXPECT_EQ(labels, 10);
    EXPECT_TRUE(labelKey(find("VoiceCall")).empty());
}

// An object is looked up by account type: the "" entry serves type 0 and "gsm" serves type 3. A
// missing entry falls back to options or gsmOptions, but an entry that is not a string gives empty
// text, as 7 does for "gsm". A bare string applies to type 0 only, and type 3 still gets
// gsmOptions. Any other JSON here, such as 12, null or [], means autoCall for type 0.
TEST(DialAction, ACallRequestsChoiceNamesTheActionForTheAccountType)
{
    const auto parsedJson = [](const char* json) {
        qor::json::value value;
        EXPECT_TRUE(value.parse(json)) << json;
        return value;
    };
    const struct
    {
        const char* json;
        const char* forSip;
        const char* forGsm;
    } rows[] = {
        {R"({"": "voiceCall", "gsm": "gsmCall"})", "voiceCall", "gsmCall"},
        {R"({"gsm": 7, "x": "y"})", "options", ""},
        {R"("videoCall")", "videoCall", "gsmOptions"},
        {"12", "autoCall", "gsmOptions"},
        {"null", "autoCall", "gsmOptions"},
        {"[]", "autoCall", "gsmOptions"},
        {"{}", "options", "gsmOptions"},
    };
    for (const auto& row : rows) {
        const Choice choice = parseChoice(parsedJson(row.json));
        EXPECT_EQ(textOf(choiceForAccountType(choice, 0)), row.forSip) << row.json;
        EXPECT_EQ(textOf(choiceForAccountType(choice, 3)), row.forGsm) << row.json;
    }
}
} // namespace
