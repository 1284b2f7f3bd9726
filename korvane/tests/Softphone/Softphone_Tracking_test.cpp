// The tracking domain's kinds through the tracking filter, the tracking user, and the tracking engine's update over
// "collectDiagnosticData", also as the engine context runs it on an account change.
#include "Softphone/Softphone_Tracking.h"

#include "Registrator_TestEngine.h"
#include "core/qor_incident.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Registrator::test::parsedXml;
using Softphone::Tracking::Incident;

qor::incident::filter_result decide(const qor::incident::filter& filter, qor::incident::code code)
{
    qor::incident::filter_input input;
    input.code = code;
    return (*filter)(input);
}

TEST(Tracking, TheFilterPassesTheKindsThePermissionsAllow)
{
    const qor::incident::filter filter = [] {
        const qor::xml::tree permissions =
            parsedXml("<permissions><errors>1</errors><events>0</events><screens>true</screens></permissions>");
        return Softphone::Tracking::makeFilter(permissions);
    }();
    const struct
    {
        int32_t kind;
        qor::incident::filter_result result;
        const char* text;
    } cases[] = {
        {Incident::Error, qor::incident::wanted_queued, "Tracking:Error"},
        {Incident::Event, qor::incident::not_wanted, "Tracking:Event"},
        {Incident::ScreenView, qor::incident::not_wanted, "Tracking:ScreenView"},
        {Incident::Timing, qor::incident::not_wanted, "Tracking:Timing"},
        {7, qor::incident::not_wanted, "Tracking:???"},
        {-1, qor::incident::not_wanted, "Tracking:???"},
    };
    for (const auto& c : cases) {
        const qor::incident::code code{c.kind, &Incident::domain()};
        EXPECT_EQ(decide(filter, code), c.result) << c.kind;
        qor::string text;
        text.append(Incident::domain().name());
        text.append(":");
        Incident::domain().describe(text, c.kind);
        EXPECT_EQ(std::string(text.data(), size_t(text.size())), c.text);
    }
    EXPECT_EQ(Incident::code(Incident::Error).value, 3);
    EXPECT_EQ(decide(filter, {Incident::Error, &qor::incident::general::domain()}), qor::incident::not_wanted)
        << "another domain";
}

TEST(Tracking, TheUserIsTheTrackingIdElseTheUserName)
{
    const qor::xml::tree plain = parsedXml("<permissions/>");
    const qor::xml::tree hashed = parsedXml("<permissions><users>sha1</users></permissions>");
    const qor::xml::tree tracked =
        parsedXml("<account><username>bob</username><trackingId>t-42</trackingId></account>");
    const qor::xml::tree alice = parsedXml("<account><username>alice</username><trackingId/></account>");
    const struct
    {
        const qor::xml::tree* account;
        const qor::xml::tree& permissions;
        const char* user;
    } cases[] = {
        {&tracked, plain, "t-42"},
        {&alice, plain, "alice"},
        {nullptr, plain, ""},
        {&alice, hashed, "522b276a356bdf39013dfabea2cd43e141ecc9e8"},
        {nullptr, hashed, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Registrator::test::text(Softphone::Tracking::trackingUser(c.account, c.permissions)), c.user);
}

TEST(Tracking, TheEngineUpdatesOnlyWhileDiagnosticDataIsCollected)
{
    Softphone::Tracking::Engine tracking;
    const qor::xml::tree configuration =
        parsedXml("<tracking><permissions><errors>1</errors><users>sha1</users></permissions>"
                  "<consumers><consumer type=\"unknown\"/></consumers></tracking>");
    const qor::xml::tree alice = parsedXml("<account><username>alice</username></account>");
    const struct
    {
        const char* text;
        bool on;
    } cases[] = {{"On", true}, {"ON", true}, {"1", true}, {"on", true}, {"off", false}, {"", false}, {"yes", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(tracking.updateConfig(&alice, configuration, c.text), c.on) << c.text;
        EXPECT_EQ(static_cast<bool>(tracking.filterForTests()), c.on) << c.text;
        if (c.on) {
            EXPECT_EQ(decide(tracking.filterForTests(), Incident::code(Incident::Error)), qor::incident::wanted_queued);
            EXPECT_EQ(Registrator::test::text(tracking.userForTests()), "522b276a356bdf39013dfabea2cd43e141ecc9e8");
        }
    }
}

// The context makes its tracking engine at start and hands it each change of the active account.
TEST(Tracking, TheContextUpdatesItsEngineWhenTheAccountChanges)
{
    Registrator::test::Engine engine;
    engine.setPreferences({{"collectDiagnosticData", "1"}});
    engine.context.createTrackers();
    const Softphone::Tracking::Engine* tracking = engine.context.trackingEngine();
    ASSERT_NE(tracking, nullptr);
    EXPECT_TRUE(static_cast<bool>(tracking->filterForTests()));
    EXPECT_EQ(Registrator::test::text(tracking->userForTests()), "");
    Softphone::Account::Xml account = engine.storeAccount("a1", {{"username", "carol"}});
    engine.context.getSettings()->setActiveAccount(account.attributes.get("id").value);
    ASSERT_TRUE(engine.context.trackAccountUpdate(account));
    EXPECT_EQ(Registrator::test::text(tracking->userForTests()), "carol");
    engine.context.removeAccount("a1");
    EXPECT_EQ(Registrator::test::text(tracking->userForTests()), "");
    engine.setPreferences({{"collectDiagnosticData", "0"}});
    engine.context.createTrackers();
    EXPECT_NE(engine.context.trackingEngine(), nullptr);
    EXPECT_FALSE(static_cast<bool>(engine.context.trackingEngine()->filterForTests()));
}
} // namespace
