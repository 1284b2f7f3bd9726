// The engine context's account preparation and saving: codec orders limited to what the build and its add-ons
// offer, and what storing an account does to the active account and the tracking.
#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_Agents.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::text;

std::string child(const Softphone::Account::Xml& account, const char* key)
{
    return text(account.children.get(key).text);
}

// An account of the values as the user set them, stronger than the defaults of its type.
Softphone::Account::Xml userAccount(const Registrator::test::Values& values)
{
    Softphone::Account::Xml out = Registrator::test::element();
    for (const auto& [key, value] : values) {
        qor::xml::tree entry(qor::stable_string::intern(Registrator::test::ref(key)),
                             qor::stable_string::intern(Registrator::test::ref(value)));
        entry.attributes["source"] = qor::stable_string::intern("gui");
        entry.attributes["priority"] = qor::stable_string::intern("40");
        out.children.add(entry);
    }
    return out;
}

TEST(ContextAccounts, CodecOrdersKeepOnlyWhatTheBuildAndItsAddonsOffer)
{
    const struct
    {
        bool amrWb;
        bool zrtp;
        const char* codecOrder;
        const char* zrtpOutgoing;
    } cases[] = {
        {false, false, "0,8", "disabled"},
        {true, false, "107,0,8", "disabled"},
        {false, true, "0,8", "enabled"},
    };
    for (const auto& c : cases) {
        Engine engine;
        engine.setPreferences({{"allCodecs", "0,8,107,9"}, {"allVideoCodecs", "100"}});
        engine.settings().setAddonEnabled("addon.amrwb", c.amrWb);
        engine.settings().setAddonEnabled("addon.zrtp", c.zrtp);
        Softphone::Account::Xml account = userAccount({{"codecOrder", "107,0,8,18"},
                                                       {"codecOrder3G", "107"},
                                                       {"videoCodecOrder", "100,101"},
                                                       {"zrtpOutgoing", "enabled"}});
        engine.context.applyCodecOrder(account);
        EXPECT_EQ(child(account, "codecOrder"), c.codecOrder) << c.amrWb;
        EXPECT_EQ(child(account, "codecOrder3G"), c.amrWb ? "107" : "") << c.amrWb;
        EXPECT_EQ(child(account, "videoCodecOrder"), "100");
        EXPECT_EQ(child(account, "zrtpOutgoing"), c.zrtpOutgoing) << c.zrtp;
    }
}

TEST(ContextAccounts, TheFirstSavedAccountBecomesActiveAndOnlyNewOnesAreTracked)
{
    Engine engine;
    Registrator::test::CountingAgents& agents = engine.context.useCountingAgents();
    qor_test::incident_recorder recorder;
    const auto created = [&recorder] {
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.attribute("event") == "accountCreated")
                out.push_back(entry.attribute("username") + " " + entry.attribute("accountsCount"));
        return out;
    };
    const int saves = engine.context.settingsSaves();

    Softphone::Account::Xml first = Registrator::test::element({{"username", "alice"}, {"host", "a.example"}});
    first.attributes["id"] = qor::stable_string();
    ASSERT_TRUE(engine.context.trackAccountUpdate(first));
    const std::string firstId = text(first.attributes.get("id").value);
    EXPECT_EQ(firstId.size(), 16u) << "an id was given";
    EXPECT_EQ(text(engine.settings().getActiveAccountId()), firstId);
    EXPECT_EQ(created(), (std::vector<std::string>{"alice@a.example 1"}));

    Softphone::Account::Xml second = Registrator::test::element({{"username", "bob"}, {"host", "b.example"}});
    second.attributes["id"] = qor::stable_string::intern("second");
    ASSERT_TRUE(engine.context.trackAccountUpdate(second));
    EXPECT_EQ(text(engine.settings().getActiveAccountId()), "second") << "a new account becomes active";

    recorder.clear();
    engine.settings().setActiveAccount(qor::array_const_ref<char>(firstId.data(), int32_t(firstId.size())));
    second.children.add(qor::xml::tree(qor::stable_string::intern("displayName"), qor::stable_string::intern("B")));
    ASSERT_TRUE(engine.context.trackAccountUpdate(second));
    EXPECT_TRUE(created().empty()) << "saved again";
    EXPECT_EQ(text(engine.settings().getActiveAccountId()), firstId) << "an update leaves the active account";
    EXPECT_EQ(text(engine.settings().findAccount("second")->children.get("displayName").text), "B");
    EXPECT_EQ(engine.context.settingsSaves(), saves + 3);
    EXPECT_EQ(engine.settings().getAccountCount(), 2) << "no limit on this platform";
    EXPECT_EQ(agents.updates, 0) << "the settings' commit tells the agents";
}

// The "prefkeyChange" entries at account level, as "key value".
std::vector<std::string> accountChanges(const qor_test::incident_recorder& recorder)
{
    std::vector<std::string> out;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.attribute("event") == "prefkeyChange" && entry.attribute("prefkey_level") == "account")
            out.push_back(entry.attribute("prefkey") + " " + entry.attribute("prefkey_value"));
    return out;
}

TEST(ContextAccounts, TheAgentReportsTheChangedSwitchesOfAnUpdateOnce)
{
    const struct
    {
        const char* name;
        const char* allowMessage;
        const char* icm;
        std::vector<std::string> tracked;
    } cases[] = {
        {"nothing the tracking watches", "0", "off", {}},
        {"messages allowed", "1", "off", {"allowMessage on"}},
        {"incoming calls by push", "0", "push", {"icm push"}},
        {"both", "1", "keepAwake", {"allowMessage on", "icm keepAwake"}},
    };
    for (const auto& c : cases) {
        Engine engine;
        engine.context.createAgents();
        engine.storeAccount("a", {{"allowMessage", "0"}, {"icm", "off"}});
        Registrator::Agents& agents = *engine.context.getAgents();
        agents.updateAgent(qor::string("a"));
        ASSERT_NE(agents.findAgent("a"), nullptr) << c.name;
        qor_test::incident_recorder recorder;

        Softphone::Account::Xml account = Registrator::test::element(
            {{"username", "alice"}, {"host", "example.com"}, {"allowMessage", c.allowMessage}, {"icm", c.icm}});
        account.attributes["id"] = qor::stable_string::intern("a");
        ASSERT_TRUE(engine.context.trackAccountUpdate(account)) << c.name;
        EXPECT_TRUE(accountChanges(recorder).empty()) << c.name << ": nothing before the agent applies it";
        agents.updateAgent(qor::string("a"));
        EXPECT_EQ(accountChanges(recorder), c.tracked) << c.name;
        engine.run();

        // A later change that no saved update announced is not reported.
        recorder.clear();
        engine.storeAccount("a", {{"allowMessage", "0"}, {"icm", "localPush"}});
        agents.updateAgent(qor::string("a"));
        EXPECT_TRUE(accountChanges(recorder).empty()) << c.name << ": the callback went after its update";
        agents.removeAccount(qor::string("a"));
        agents.sweepDeadAgents();
    }
}
} // namespace
