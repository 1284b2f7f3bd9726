/*
 * Stores settings as an older installation would have left them, runs the context's migrations and
 * checks what the settings hold afterwards. Which migrations have run is kept in the settings
 * themselves, as one child per migration under the "migration" element. Building an Engine already
 * runs them, so a test of old data writes its values first, then calls migrateOldDocument, which
 * empties that element and runs the migrations again. The results are read back through value for
 * keys, or straight from the settings tree for marks, add-ons and accounts.
 */
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::ref;
using Registrator::test::text;

// The marks are expected in this order, and it is not by date: m20221102 stands before m20220725
// and m20220923. Sorting the list would break the comparison with marks, which goes element by
// element.
const std::vector<std::string> allMigrations = {"m20150317", "m20161026", "m20170531", "m20181015",
                                                "m20191003", "m20221102", "m20220725", "m20220923"};

std::string value(Engine& engine, const char* name)
{
    return text(PreferenceKeys::keyValue(engine.settings(), name));
}

// Gives each mark as name=text in document order, such as "m20150317=1", so one vector comparison
// checks the set, the order and the stored text together.
std::vector<std::string> marks(Engine& engine)
{
    std::vector<std::string> out;
    // The dated ones: "history" and "blf" group migrations of their own.
    for (const qor::xml::tree& child : engine.settings().getOrCreateSpecific("migration").children)
        if (text(child.name) != "history" && text(child.name) != "blf")
            out.push_back(text(child.name) + "=" + text(child.text));
    return out;
}

// A document from before the migrations: the start ran them over a new one already.
void migrateOldDocument(Engine& engine)
{
    // Clears everything below the element, so the "history" and "blf" groups that marks passes
    // over go too.
    engine.settings().getOrCreateSpecific("migration").children.clear();
    engine.context.runMigrations();
}

TEST(ContextMigrations, AFreshInstallationRunsEachMigrationOnceInItsOrder)
{
    Engine engine;
    // This is the second run, after the one at the start; a mark added again would make the list
    // longer than expected.
    engine.context.runMigrations();
    std::vector<std::string> expected;
    for (const std::string& name : allMigrations)
        expected.push_back(name + "=1");
    EXPECT_EQ(marks(engine), expected);
    EXPECT_EQ(value(engine, "rfc2833EventEndFrames"), "1");
    // Compared with the key's own default instead of a literal, so the check holds whatever that
    // default is.
    EXPECT_EQ(value(engine, "googleClientId"),
              text(PreferenceKeys::findKeyByName(engine.settings(), "googleClientId")->getDefault()));

    // Values the migrations would convert, written after they ran, stay as they are.
    engine.settings().setValue("icm", "bgOrPush");
    // On an old document icm would turn into "push" and wo into "off"; here the marks stand, so
    // both values are passed by.
    ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), "wo", "on"));
    // The whole tree is compared as text, so a change anywhere in the settings shows, not just in
    // the two keys written above.
    const std::string before = text(engine.settings().getTree().to_string(true));
    engine.context.runMigrations();
    EXPECT_EQ(text(engine.settings().getTree().to_string(true)), before);
}

TEST(ContextMigrations, OldKeyValuesBecomeTheirCurrentForms)
{
    // key, stored value, key read afterwards, value afterwards
    const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases = {
        {"icm", "bgOrPush", "icm", "push"},
        {"icm", "offReg", "icm", "off"},
        {"icm", "fg", "icm", "keepAwake"},
        {"icm", "bgAlways", "icm", "keepAwake"},
        {"icm", "auto", "icm", "auto"},
        {"wo", "on", "networkConstraint", "wifi"},
        {"wo", "on", "wo", "off"},
        {"wo", "prefer3G", "wo", "prefer3G"},
        {"useLegacyRtpUdpSocket", "on", "useLegacyRtpUdpSocket", "off"},
        {"useLegacyRtpUdpSocket", "1", "useLegacyRtpUdpSocket", "off"},
        {"rfc2833EventEndFrames", "3", "rfc2833EventEndFrames", "1"},
        {"doNotDisturb", "", "doNotDisturb", "<doNotDisturb/>"},
        {"doNotDisturb", "<doNotDisturb><rule/></doNotDisturb>", "doNotDisturb",
         "<doNotDisturb><rule/></doNotDisturb>"},
    };
    for (const auto& [key, stored, read, after] : cases) {
        // A new engine for each case keeps marks and values from carrying over. The two rows for
        // wo=on differ only in the key they read back, since that migration changes two keys at
        // once.
        Engine engine;
        // Read before the stored value goes in, because prefer3G has to leave networkConstraint at
        // whatever it was.
        const std::string constraint = value(engine, "networkConstraint");
        engine.settings().setValue(key, stored);
        migrateOldDocument(engine);
        EXPECT_EQ(value(engine, read), after) << key << "=" << stored;
        if (std::string(stored) == "prefer3G") {
            EXPECT_EQ(value(engine, "networkConstraint"), constraint);
        }
    }
}

TEST(ContextMigrations, OldAddonTextsGiveUpTheirLeadingDigit)
{
    Engine engine;
    qor::xml::tree stored;
    // A digit leading the text moves into the enabled attribute: "1abc" gives enabled 1 and "abc".
    // addon.b already has enabled 0, which wins over its digit 1, though the digit still goes.
    // addon.c takes its 2 from the text of its child. addon.d has no digit and addon.e no text, so
    // both stay as they are.
    ASSERT_TRUE(stored.parse("<addons><addon.a>1abc</addon.a><addon.b enabled=\"0\">1xyz</addon.b>"
                             "<addon.c><inner>2q</inner></addon.c><addon.d>abc</addon.d><addon.e/></addons>"));
    engine.settings().getTree()["addons"] = stored;
    migrateOldDocument(engine);
    EXPECT_EQ(text(engine.settings().getTree().children.get("addons").to_string(true)),
              "<addons><addon.a enabled=\"1\">abc</addon.a><addon.b enabled=\"0\">xyz</addon.b>"
              "<addon.c enabled=\"2\"><inner>q</inner></addon.c><addon.d>abc</addon.d><addon.e/></addons>");
}

TEST(ContextMigrations, AccountsTakeTheirAutoAnswerSwitchesAsDefaults)
{
    Engine engine;
    ASSERT_TRUE(PreferenceKeys::setKeyOn(engine.settings(), "allowAutoAnswer", true));
    // "ON" here and "1" in the last account both count as switched on.
    engine.storeAccount("upper", {{"autoAnswerEnabled", "ON"}});
    engine.storeAccount("none");
    engine.storeAccount(
        "kept", {{"autoAnswerEnabled", "1"}},
        {R"(<appInitiatedAutoAnswerEnabled source="gui" priority="40">0</appInitiatedAutoAnswerEnabled>)"});
    // The accounts have to be stored by now, since the migration copies each one's
    // autoAnswerEnabled into the app and sip switches.
    migrateOldDocument(engine);
    // Looks the account up on each call and gives a placeholder text for an unknown id, so a
    // missing account fails the comparison instead of dereferencing null.
    const auto of = [&engine](const char* id, const char* name) {
        const qor::xml::tree* account = engine.settings().findAccount(id);
        return account ? text(account->children.get(name).text) : "<no account>";
    };
    EXPECT_EQ(of("upper", "appInitiatedAutoAnswerEnabled"), "1");
    EXPECT_EQ(of("upper", "sipInitiatedAutoAnswerEnabled"), "1");
    EXPECT_EQ(of("none", "appInitiatedAutoAnswerEnabled"), "0");
    EXPECT_EQ(of("kept", "appInitiatedAutoAnswerEnabled"), "0") << "a stronger source's value stays";
    EXPECT_EQ(of("kept", "sipInitiatedAutoAnswerEnabled"), "1");
}
} // namespace
