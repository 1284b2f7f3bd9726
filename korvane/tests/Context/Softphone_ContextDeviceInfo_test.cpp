/*
 * Checks the texts by which the application identifies itself: the user agent built by the context
 * and the attributes added to incident reports. A report is tested by logging one entry under a
 * recorder, letting fillApplicationInfo fill it, and comparing the captured keys and values. That
 * function is given the entry and no context, so what it adds depends on whether an Engine is
 * alive at the time of the call.
 */
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_incident.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::ref;
using Registrator::test::text;

// Order counts, since the tests compare whole key lists; a new build attribute has to be entered
// here at its place.
const std::vector<std::string> buildAttributes = {
    "Version", "Application", "Application Version", "Build", "Commit",      "Built on",
    "Device",  "Platform",    "Platform version",    "UID",   "CPU version", "Locale"};

// The attributes of one report filled with the application's information.
std::vector<std::pair<std::string, std::string>> reportAttributes()
{
    qor_test::incident_recorder recorder;
    {
        // The inner block ends the entry's life before the recorder is read, so the lookup sees a
        // finished report.
        auto entry = qor::incident::log_info(QOR_LOCATION);
        entry.message("report");
        Softphone::fillApplicationInfo(entry);
    }
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message == "report")
            return entry.attributes;
    ADD_FAILURE() << "no report";
    return {};
}

std::vector<std::string> keysOf(const std::vector<std::pair<std::string, std::string>>& attributes)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : attributes)
        out.push_back(key);
    return out;
}

std::string valueOf(const std::vector<std::pair<std::string, std::string>>& attributes, const std::string& key)
{
    for (const auto& [name, value] : attributes)
        if (name == key)
            return value;
    return "<none>";
}

TEST(ContextDeviceInfo, TheBuiltInUserAgentNamesTheBuildAndThePlatform)
{
    Engine engine;
    engine.context.setBuildNumber(77);
    const std::string expected = "Test/1.0 (build 77; " + text(Softphone::Platform::platformName()) + " " +
                                 text(Softphone::Platform::platformVersion()) + "; " +
                                 text(Softphone::Platform::cpuArchitecture()) + ")";
    EXPECT_EQ(text(engine.context.makeUserAgent(qor::xml::tree())), expected);
    EXPECT_EQ(text(engine.context.makeDefaultUserAgent()), expected);
}

TEST(ContextDeviceInfo, AnOverrideOrItsDefaultIsExpandedAsATemplateWithTheAccount)
{
    Engine engine;
    qor::xml::tree account(qor::stable_string::intern("account"));
    account.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    account.children.add(qor::stable_string::intern("password"), qor::stable_string::intern("s3cret"));

    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(engine.settings(), "userAgentOverride");
    ASSERT_NE(key, nullptr);
    // The default alone is enough to replace the built-in agent, with %version% becoming 1.0. The
    // value set further down then takes precedence over it.
    key->setDefault("Provider/%version%");
    EXPECT_EQ(text(engine.context.makeUserAgent(account)), "Provider/1.0");

    ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), "userAgentOverride", "Own %appid% *password*"));
    // "*password*" refers to the account's field. The test fixes no replacement text, just that
    // the stored password does not appear.
    const std::string agent = text(engine.context.makeUserAgent(account));
    EXPECT_NE(agent.find("test.app"), std::string::npos) << agent;
    EXPECT_EQ(agent.find("s3cret"), std::string::npos) << "secrets stay masked: " << agent;
}

// No Engine may be created here, since its context would add the identifier, account and token
// attributes.
TEST(ContextDeviceInfo, AReportWithoutAContextCarriesOnlyTheBuildAttributes)
{
    const auto attributes = reportAttributes();
    EXPECT_EQ(keysOf(attributes), buildAttributes);
    EXPECT_EQ(valueOf(attributes, "Version"), "RELEASE");
    EXPECT_EQ(valueOf(attributes, "Device"), text(Softphone::Platform::deviceType()));
}

TEST(ContextDeviceInfo, AReportWithAContextAddsTheInstallationAccountsAndTokens)
{
    Engine engine;
    engine.context.setBuildRevision("4f2a9c1");
    engine.storeAccount("first", {{"selector", "work"}, {"icm", "push"}});
    engine.storeAccount("second", {{"selector", "home"}});
    ASSERT_TRUE(PreferenceKeys::setKeyOn(engine.settings(), "dnd", true));
    engine.context.tokens.incomingCall.token = "voip-token";
    engine.context.tokens.other.token = "other-token";

    auto attributes = reportAttributes();
    std::vector<std::string> expected = buildAttributes;
    // Both accounts get an icm key although the second stores none, so the number of keys follows
    // the number of accounts and not their contents.
    expected.insert(expected.end(),
                    {"Identifier", "DnD", "Global icm", "Account #0 selector", "Account #0 icm", "Account #1 selector",
                     "Account #1 icm", "Push token incoming", "Push token other"});
    EXPECT_EQ(keysOf(attributes), expected) << "the start's agents list the accounts";
    EXPECT_EQ(valueOf(attributes, "Commit"), "4f2a9c1");
    EXPECT_EQ(valueOf(attributes, "Application"), "Test");
    EXPECT_EQ(valueOf(attributes, "DnD"), "1");
    EXPECT_EQ(valueOf(attributes, "Identifier"), text(PreferenceKeys::keyValue(engine.settings(), "instSalt")));
    EXPECT_EQ(valueOf(attributes, "Push token incoming"), "voip-token");

    // With the counting agents the order is the reverse of storing: "second" (home) becomes #0 and
    // "first" (work) #1, and the push value moves along with its account.
    engine.context.useCountingAgents();
    attributes = reportAttributes();
    // Stored accounts go first in the list.
    EXPECT_EQ(valueOf(attributes, "Account #0 selector"), "home");
    EXPECT_EQ(valueOf(attributes, "Account #1 selector"), "work");
    EXPECT_EQ(valueOf(attributes, "Account #1 icm"), "push");
    EXPECT_EQ(valueOf(attributes, "Account #0 icm"), "");
}
} // namespace
