/*
 * Feeds small provisioning and external documents to a fresh engine and checks which keys,
 * defaults and add-ons they change. The provision helper takes a document through three steps: the
 * list of externally allowed keys, the defaults, then the modifications. That list divides the
 * keys between two sources: a listed key follows applyExternalModifications, and one not listed
 * follows provisioning. Results are read back through value for keys and through addon for a whole
 * add-on element.
 */
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::parsedXml;
using Registrator::test::ref;
using Registrator::test::text;

std::string value(Engine& engine, const char* name)
{
    return text(PreferenceKeys::keyValue(engine.settings(), name));
}

void set(Engine& engine, const char* name, const std::string& text)
{
    // A failed assertion here ends just this helper; the test that called it goes on with the
    // key's old value.
    ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), name, ref(text))) << name;
}

// A document's key modifications applied as provisioning does: the allow-list first, then the defaults and the
// modifications.
void provision(Engine& engine, const std::string& xml)
{
    const qor::xml::tree parsed = parsedXml(xml);
    // The modifications leave listed keys alone, so the list has to be in place before them; set
    // later, a document would be judged by the list of the one before it.
    engine.context.updateAllowedExternalKeys(parsed);
    engine.context.applyProvisioningDefaults(parsed);
    engine.context.applyProvisioningModifications(parsed.children.get("modifications"), false);
}

std::string addon(Engine& engine, const char* name)
{
    // The name goes through addonElementName first, because the element in the tree need not be
    // called what the add-on is. A missing element gives a placeholder text, which no serialised
    // element equals.
    const qor::xml::tree* found =
        engine.settings().getTree().children.find_path("addons", PreferenceKeys::Settings::addonElementName(name));
    return found ? text(found->to_string(true)) : "<none>";
}

TEST(ContextProvisioning, WithoutAnAllowListProvisioningChangesKeysAndTheExternalSourceNothing)
{
    Engine engine;
    provision(engine, "<doc><modifications><prefKeys><areaCode>212</areaCode></prefKeys></modifications></doc>");
    // A document without a list leaves one entry with an empty text, not an empty list. It matches
    // no key, so provisioning may set areaCode.
    ASSERT_EQ(engine.context.getAllowedExternalKeys().size(), 1);
    EXPECT_EQ(text(engine.context.getAllowedExternalKeys()[0]), "");
    EXPECT_EQ(value(engine, "areaCode"), "212");

    // The result is true although nothing changes: areaCode is not listed, so 415 is dropped and
    // 212 stays. Callers can't tell from the result whether a key was taken.
    EXPECT_TRUE(engine.context.applyExternalModifications(
        parsedXml("<doc><modifications><prefKeys><areaCode>415</areaCode></prefKeys></modifications></doc>")));
    EXPECT_EQ(value(engine, "areaCode"), "212");
}

TEST(ContextProvisioning, AnAllowedKeyBelongsToTheExternalSourceAndTheOthersToProvisioning)
{
    Engine engine;
    set(engine, "areaCode", "100");
    // Blanks around the names in the list do not count, so areaCode is found in it.
    provision(engine, "<doc><allowedExternalKeys> countryCode , areaCode </allowedExternalKeys>"
                      "<modifications><prefKeys><areaCode>212</areaCode><ringTone>bell</ringTone></prefKeys>"
                      "</modifications></doc>");
    EXPECT_EQ(value(engine, "areaCode"), "100") << "listed: provisioning leaves it";
    EXPECT_EQ(value(engine, "ringTone"), "bell");

    EXPECT_TRUE(engine.context.applyExternalModifications(
        parsedXml("<doc><modifications><prefKeys><areaCode>415</areaCode><ringTone>chime</ringTone></prefKeys>"
                  "</modifications></doc>")));
    EXPECT_EQ(value(engine, "areaCode"), "415");
    EXPECT_EQ(value(engine, "ringTone"), "bell") << "not listed: the external source leaves it";
}

// The modification's text is b in all rows. With remove, "a, b ,c" becomes "a,c", and a list
// without b stays. With add, b goes behind a comma, so an empty value becomes ",b", while "a,b"
// stays because b is there already. With replace or no action the value becomes b.
TEST(ContextProvisioning, ListActionsAndConditionsDecideTheNewValue)
{
    // current value, modification attributes and text, value afterwards
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"a,c", R"(action="remove")", "a,c"},
        {"a, b ,c", R"(action="remove")", "a,c"},
        {"a,b", R"(action="add")", "a,b"},
        {"", R"(action="add")", ",b"},
        {"a", R"(action="add")", "a,b"},
        {"a", R"(action="replace")", "b"},
        {"a", "", "b"},
        {"a", R"(condition="a")", "b"},
        {"a", R"(condition="x")", "a"},
        {"a", R"(condition="x" negate="0")", "a"},
        {"a", R"(condition="x" negate="no")", "b"},
        {"a", R"(condition="a" negate="")", "b"},
        {"a", R"(ref="/addons:addon.video" condition="1")", "b"},
        {"a", R"(ref="/addons:addon.zrtp" condition="0")", "b"},
        {"a", R"(ref="countryCode" condition="+1")", "b"},
        {"a", R"(ref="noSuchKey" condition="a")", "b"},
    };
    // A condition is compared with the key's own value unless ref names another key or an add-on.
    // An unknown ref falls back to the own value, so noSuchKey with condition a still matches the
    // current a. A negate of "no" turns the result round, while "0" and an empty text do not.
    for (const auto& [current, attributes, after] : cases) {
        Engine engine;
        // Switched on for the row that expects addon.video to read as 1; addon.zrtp is left as it
        // starts and reads as 0.
        engine.settings().setAddonEnabled("addon.video", true);
        // Sets a default for countryCode and no value, so the row that refers to it shows that a
        // ref sees defaults too.
        provision(engine, R"(<doc><prefKeys><prop name="countryCode" default="+1"/></prefKeys></doc>)");
        set(engine, "areaCode", current);
        // The document has no allow-list, so areaCode is open to provisioning and the outcome
        // rests on the attributes.
        provision(engine, std::string("<doc><modifications><prefKeys><areaCode ") + attributes +
                              ">b</areaCode></prefKeys></modifications></doc>");
        EXPECT_EQ(value(engine, "areaCode"), after) << current << " " << attributes;
    }
}

TEST(ContextProvisioning, UnknownKeysAndRefusedValuesChangeNothingSilently)
{
    Engine engine;
    // The first document writes the rewriters' rule files, which later ones leave alone.
    provision(engine, "<doc/>");
    // Starts after the first document, so it records just what the second one logs.
    qor_test::incident_recorder incidents;
    // Brings an unknown key and a value that wo refuses, each once as a default and once as a
    // modification, so both ways have to pass over them.
    provision(engine, R"(<doc><prefKeys><prop name="noSuchKey" default="1"/><prop name="wo" default="sometimes"/>)"
                      R"(</prefKeys><modifications><prefKeys><noSuchKey>1</noSuchKey><wo>never</wo></prefKeys>)"
                      R"(</modifications></doc>)");
    EXPECT_EQ(value(engine, "wo"), "off");
    EXPECT_EQ(text(PreferenceKeys::findKeyByName(engine.settings(), "wo")->getDefault()), "off");
    const std::vector<qor_test::logged_entry> logged = incidents.entries();
    // The message is built only when the check fails, and then logged has an entry, so front is
    // not called on an empty vector.
    EXPECT_TRUE(logged.empty()) << logged.front().origin << ": " << logged.front().message;
}

TEST(ContextProvisioning, DefaultsSetKeyDefaultsAndSwitchAddonsWithTheirExtraElements)
{
    Engine engine;
    // Starts on, so the value 0 below shows that a default of "yes" counts as off; the second
    // document switches it on again with "1".
    engine.settings().setAddonEnabled("addon.video", true);
    provision(engine, R"(<doc><prefKeys><prop name="ringTone" default="bell"/><other name="areaCode" default="1"/>)"
                      R"(</prefKeys><addons><prop name="addon.video" default="yes"><limit max="2">x</limit></prop>)"
                      R"(<prop name="addon.amrwb.hd" default="1"/></addons></doc>)");
    EXPECT_EQ(text(PreferenceKeys::findKeyByName(engine.settings(), "ringTone")->getDefault()), "bell");
    // Its element is called other and not prop, so the default it offers is passed over.
    EXPECT_EQ(text(PreferenceKeys::findKeyByName(engine.settings(), "areaCode")->getDefault()), "");
    EXPECT_EQ(addon(engine, "addon.video"),
              R"(<addon.video value="0"><extra><limit max="2">x</limit></extra></addon.video>)");
    // The document names addon.amrwb.hd, yet addon.amrwb is the one asked here and reads as on.
    EXPECT_TRUE(engine.settings().isAddonEnabled("addon.amrwb"));

    // A second copy replaces the extra element's child whole.
    provision(engine, R"(<doc><addons><prop name="addon.video" default="1"><limit/></prop></addons></doc>)");
    EXPECT_EQ(addon(engine, "addon.video"), R"(<addon.video value="1"><extra><limit/></extra></addon.video>)");
}

TEST(ContextProvisioning, AddonModificationsFollowTheirConditionExpiryAndExtraElements)
{
    // modification, add-on element afterwards (the add-on starts on, with one extra child)
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"(<addon.x enabled="1" expires="12abc"/>)",
         R"(<addon.x value="1" expires="0"><extra><a/></extra></addon.x>)"},
        {R"(<addon.x enabled="1" expires="-7"/>)", R"(<addon.x value="1" expires="-7"><extra><a/></extra></addon.x>)"},
        {R"(<addon.x enabled="1" expires="2147483648"/>)",
         R"(<addon.x value="1" expires="0"><extra><a/></extra></addon.x>)"},
        {R"(<addon.x enabled="true"/>)", R"(<addon.x value="0"><extra><a/></extra></addon.x>)"},
        {R"(<addon.x condition="0"><a b="c"/></addon.x>)", R"(<addon.x value="1"><extra><a/></extra></addon.x>)"},
        {R"(<addon.x condition="1"><a b="c"/></addon.x>)", R"(<addon.x value="0"><extra><a b="c"/></extra></addon.x>)"},
        {R"(<addon.x ref="addon.y" condition="0" enabled="1"><a b="c"/></addon.x>)",
         R"(<addon.x value="1"><extra><a b="c"/></extra></addon.x>)"},
        {R"(<addon.x ref="/prefKeys:ringTone" condition="bell" enabled="1"/>)",
         R"(<addon.x value="1"><extra><a/></extra></addon.x>)"},
        {R"(<addon.x ref="/prefKeys:ringTone" condition="chime" enabled="0"/>)",
         R"(<addon.x value="1"><extra><a/></extra></addon.x>)"},
        {R"(<addonx enabled="0"/>)", R"(<addon.x value="1"><extra><a/></extra></addon.x>)"},
    };
    // expires has to be a whole number that fits 32 signed bits: "12abc" and 2147483648, one past
    // the largest, become 0, while -7 is kept. The add-on is on for enabled "1"; "true" switches
    // it off, and so does leaving enabled out, as the row with condition 1 shows.
    for (const auto& [modification, after] : cases) {
        Engine engine;
        // Sets the start each row is measured against: ringTone at bell for the conditions that
        // refer to it, and addon.x on with a bare child a.
        provision(engine, R"(<doc><prefKeys><prop name="ringTone" default="bell"/></prefKeys>)"
                          R"(<addons><prop name="addon.x" default="1"><a/></prop></addons></doc>)");
        // A condition that does not hold drops the whole modification, extra elements included: 0
        // against the add-on's own 1 keeps the bare child a. With ref addon.y, which is not set
        // and reads as 0, the same condition holds, and the child with its attribute takes the old
        // one's place. The element addonx, without the dot, changes nothing.
        engine.context.applyAddonModifications(parsedXml(std::string("<addons>") + modification + "</addons>"));
        EXPECT_EQ(addon(engine, "addon.x"), after) << modification;
    }
}

TEST(ContextProvisioning, AReadOnlyKeyTakesAModifiedValueAsItsDefault)
{
    Engine engine;
    // No value was set on the key beforehand, so the read below can give the default, which is
    // where a modification of a read-only key goes.
    provision(engine, "<doc><modifications><prefKeys><historyStorageType>empty</historyStorageType></prefKeys>"
                      "</modifications></doc>");
    EXPECT_EQ(value(engine, "historyStorageType"), "empty");
}
} // namespace
