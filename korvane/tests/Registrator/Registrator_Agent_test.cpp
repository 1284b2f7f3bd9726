#include "Registrator_TestSipAgent.h"

#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_AgentForGsm.h"
#include "Sip_TestRegistration.h"
#include "broadsoft/Broadsoft_Dfks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

struct AgentFixture : ::testing::Test, SipAgentHarness
{
    std::unique_ptr<Agent> makeAgent(const Values& values = {})
    {
        auto agent = std::make_unique<Agent>(engine.context, qor::array_const_ref<char>("a1"), &engine.controller,
                                             engine.account("a1", values), &engine.presence);
        log.attach(*agent);
        return agent;
    }
};

// Whether each of the twelve feature accessors, in both forms, answers.
std::vector<bool> features(AgentBase& agent)
{
    const AgentBase& constant = agent;
    const std::vector<std::pair<bool, bool>> pairs = {
        {agent.getAgentWithNuvel() != nullptr, constant.getAgentWithNuvel() != nullptr},
        {agent.getAgentWithBalance() != nullptr, constant.getAgentWithBalance() != nullptr},
        {agent.getAgentWithPresence() != nullptr, constant.getAgentWithPresence() != nullptr},
        {agent.getAgentWithGsmFunctions() != nullptr, constant.getAgentWithGsmFunctions() != nullptr},
        {agent.getAgentWithRegistration() != nullptr, constant.getAgentWithRegistration() != nullptr},
        {agent.getAgentWithSmartContacts() != nullptr, constant.getAgentWithSmartContacts() != nullptr},
        {agent.getAgentWithPushTokenReporter() != nullptr, constant.getAgentWithPushTokenReporter() != nullptr},
        {agent.getAgentWithExternalProvisioning() != nullptr, constant.getAgentWithExternalProvisioning() != nullptr},
        {agent.getAgentWithPushNotificationReporter() != nullptr,
         constant.getAgentWithPushNotificationReporter() != nullptr},
        {agent.getAgentWithDialogInfo() != nullptr, constant.getAgentWithDialogInfo() != nullptr},
        {agent.getAgentWithPush() != nullptr, constant.getAgentWithPush() != nullptr},
        {agent.getAgentWithRemovalReporter() != nullptr, constant.getAgentWithRemovalReporter() != nullptr},
    };
    std::vector<bool> out;
    for (const auto& [mutableForm, constForm] : pairs) {
        EXPECT_EQ(mutableForm, constForm);
        out.push_back(mutableForm);
    }
    return out;
}

TEST_F(AgentFixture, EveryFeatureIsASubObjectOfTheAgent)
{
    auto agent = makeAgent();
    EXPECT_EQ(features(*agent), std::vector<bool>(12, true));
    EXPECT_EQ(text(agent->getKind()), "regular");
    EXPECT_EQ(agent->getAgentWithPresence(), static_cast<AgentWithPresence*>(agent.get()));
    EXPECT_EQ(agent->getAgentWithPush(), static_cast<AgentWithPush*>(agent.get()));
    EXPECT_EQ(agent->getCurrentState(), AgentState::NotRegistered);
    EXPECT_TRUE(agent->isReadyForOutgoingCalls()) << "the agent sets up its user agent when it is made";
}

TEST_F(AgentFixture, ThePushRelayFeatureFollowsThePreferenceAtConstructionOnly)
{
    engine.setPreferences({{"nuvelDisabled", "1"}});
    auto disabled = makeAgent();
    engine.setPreferences({{"nuvelDisabled", "0"}});
    auto enabled = makeAgent();
    EXPECT_EQ(disabled->getAgentWithNuvel(), nullptr);
    EXPECT_EQ(static_cast<const Agent&>(*disabled).getAgentWithNuvel(), nullptr);
    ASSERT_TRUE(disabled->updateAccount(engine.account("a1", {{"title", "again"}})));
    disabled->notifySettingsChanged();
    EXPECT_EQ(disabled->getAgentWithNuvel(), nullptr);
    EXPECT_EQ(enabled->getAgentWithNuvel(), static_cast<AgentWithNuvel*>(enabled.get()));
}

TEST_F(AgentFixture, BroadsoftClientsFollowTheAccount)
{
    auto agent = makeAgent();
    connect();
    EXPECT_EQ(agent->dfks(), nullptr);
    EXPECT_EQ(agent->xsiUser(), nullptr);

    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"dfks", "1"}})));
    engine.run();
    ASSERT_NE(agent->dfks(), nullptr);
    EXPECT_EQ(agent->dfks()->state(), Broadsoft::Dfks::State::Idle) << "it waits for the registration";
    answerRegister("200", "OK");
    ASSERT_EQ(agent->getCurrentState(), AgentState::Registered);
    EXPECT_NE(agent->dfks()->state(), Broadsoft::Dfks::State::Idle) << "it subscribes over the agent's user agent";
    EXPECT_EQ(agent->xsiUser(), nullptr);

    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"dfks", "1"}, {"broadsoft.url", "https://xsi.test"}})));
    const Broadsoft::Xsi::Features* xsi = agent->xsiUser();
    EXPECT_NE(xsi, nullptr);
    // Another address keeps the client.
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"dfks", "1"}, {"broadsoft.url", "https://xsi2.test"}})));
    EXPECT_EQ(agent->xsiUser(), xsi);
    ASSERT_TRUE(agent->updateAccount(engine.account("a1")));
    EXPECT_EQ(agent->dfks(), nullptr);
    EXPECT_EQ(agent->xsiUser(), nullptr);

    auto both = makeAgent({{"dfks", "1"}, {"broadsoft.url", "https://xsi.test"}});
    EXPECT_NE(both->dfks(), nullptr);
    EXPECT_NE(both->xsiUser(), nullptr);
}

TEST_F(AgentFixture, TheLastBroadsoftRefreshIsAWholeThirtyTwoBitNumberOrZero)
{
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"12x", 0}, {"2147483648", 0}, {"-5", -5}, {"2147483647", 2147483647}, {"", 0}, {" 7", 0},
    };
    for (const auto& [property, expected] : cases)
        EXPECT_EQ(makeAgent({{"broadsoft.lastRefresh", property}})->lastBroadsoftRefresh(), expected) << property;
}

TEST_F(AgentFixture, ConstructionPostsOneBusyLampNotification)
{
    auto agent = makeAgent();
    EXPECT_TRUE(log.entries.empty()) << "posted, not raised";
    engine.run();
    EXPECT_EQ(log.entries, std::vector<std::string>({"blf a1"}));

    // An account change that leaves the list alone posts none; a changed list posts one. (Each change also lets
    // the registration part decide again, which reports its states.)
    log.entries.clear();
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"title", "renamed"}})));
    engine.run();
    EXPECT_TRUE(log.named("blf").empty());
    ASSERT_TRUE(agent->updateAccount(
        engine.account("a1", {{"title", "renamed"}}, {"<blf><entry><uri>sip:bob@example.com</uri></entry></blf>"})));
    engine.run();
    EXPECT_EQ(log.named("blf"), std::vector<std::string>({"blf a1"}));
}

TEST_F(AgentFixture, DoNotDisturbOfTheAccountIsAnnouncedWhenItChanges)
{
    auto agent = makeAgent({{"dfks", "1"}});
    engine.run();
    log.entries.clear();
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"dfks", "1"}, {"immediateDnd", "1"}})));
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"dfks", "1"}, {"immediateDnd", "1"}, {"title", "t"}})));
    EXPECT_EQ(log.entries, std::vector<std::string>({"dnd a1"}));
}

TEST_F(AgentFixture, DestructionRaisesNoNotification)
{
    auto agent = makeAgent();
    agent.reset();
    engine.run();
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(AgentFixture, AccountRulesOfTheSipAgent)
{
    struct Case
    {
        Values values;
        bool valid;
        std::string scheme;
        bool msrp;
    };
    const std::vector<Case> cases = {
        {{}, true, "sip", false},
        {{{"transport", "tls"}, {"msrp_host", "relay.test"}}, true, "sips", true},
        {{{"username", ""}}, false, "sip", false},
        {{{"host", ""}}, false, "sip", false},
        {{{"host", "0.0.0.0"}}, false, "sip", false},
    };
    auto agent = makeAgent();
    for (const Case& c : cases) {
        const Account account = engine.account("a1", c.values);
        EXPECT_EQ(agent->isAccountValid(account), c.valid);
        if (!c.valid)
            continue;
        ASSERT_TRUE(agent->updateAccount(account));
        EXPECT_EQ(text(agent->getUriScheme()), c.scheme);
        EXPECT_EQ(agent->hasMsrpHost(), c.msrp);
    }
}

TEST_F(AgentFixture, MixInsRegisteredUnderTheirOwnBasesAreRemovedIndependently)
{
    auto agent = makeAgent();
    std::vector<std::string> ran;
    const AgentWithNuvel* nuvel = agent.get();
    const AgentWithBalance* balance = agent.get();
    agent->setSettingsChangedListener(nuvel, [&] { ran.push_back("relay"); });
    agent->setSettingsChangedListener(balance, [&] { ran.push_back("balance"); });
    agent->notifySettingsChanged();
    EXPECT_EQ(ran.size(), 2u);
    // The agent's own key is another base's address: removing it leaves the parts registered.
    agent->removeSettingsChangedListener(static_cast<const AgentBase*>(agent.get()));
    agent->removeSettingsChangedListener(nuvel);
    ran.clear();
    agent->notifySettingsChanged();
    EXPECT_EQ(ran, std::vector<std::string>({"balance"}));
}

TEST_F(AgentFixture, SecurityChangesSetTheUserAgentUpAgainWhileNotRegistered)
{
    // Kept from registering: a registration would set the user agent up on its own.
    engine.controller.registers = false;
    auto agent = makeAgent({{"pushInfoInRegister", "1"}});
    struct Case
    {
        std::string key;
        std::string value;
        bool setUp;
    };
    const std::vector<Case> cases = {
        {"volumeRingtone", "30", false},          {"minRsaKeySize", "3072", true},
        {"zrtProtocolTimeout", "30", true},       {"zrtpMaxRetransmissionCount", "9", true},
        {"userAgentOverride", "Other/1.0", true}, {"sendReachabilityStatusHeader", "1", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A set-up writes the push tokens of the moment into the REGISTER's headers.
        const std::string token = "token" + std::to_string(++round);
        engine.context.tokens = tokenSet(token, "app", token, "app");
        const std::string before = requestHeaderOf(*agent, "REGISTER", "X-Zunt-Token");
        ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), test::ref(c.key), test::ref(c.value))) << c.key;
        agent->notifySettingsChanged();
        engine.settings().resetChanged();
        EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Zunt-Token"), c.setUp ? token : before) << c.key;
    }
}

TEST_F(AgentFixture, RemovingTheAccountEndsItsCallsThenTurnsItOff)
{
    auto agent = makeAgent({{"icm", "push"}});
    agent->onAccountRemoved();
    EXPECT_EQ(engine.context.callRepository->hungUp,
              (std::vector<std::pair<std::string, std::string>>({{"a1", "Account deleted"}})));
    EXPECT_EQ(agent->getAccount().incomingCallsMode, Softphone::IncomingCallsMode::off);
}

// The kit's user agents and scripted registrations, as the registration tests use them.
TEST_F(AgentFixture, TheKitMakesUserAgentsAndScriptedRegistrations)
{
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua = engine.makeUserAgent();
    ASSERT_TRUE(ua);
    FakeRegistration registration(ua->record().agent());
    int changes = 0;
    registration.notifyStateChanged(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++changes; })));
    registration.errors.push_back({qor::string("SIP-REGISTRATION"), 0, 1, qor::string("Forbidden SIP Server"), {}});
    registration.changeState(Sip::IRegistration::State::Unauthorized);
    engine.run();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(registration.state(), Sip::IRegistration::State::Unauthorized);
    EXPECT_EQ(Sip::Test::registrationErrors(registration),
              std::vector<std::string>({"SIP-REGISTRATION 1 Forbidden SIP Server"}));
    registration.registerWithServer();
    EXPECT_EQ(registration.registers, 1);
}

TEST_F(AgentFixture, TheGsmAgentNeverRegistersAndCallsNothing)
{
    AgentForGsm agent(engine.context, qor::array_const_ref<char>("g1"), &engine.controller,
                      engine.account("g1", {{"type", "gsm"}}));
    EXPECT_EQ(text(agent.getKind()), "GSM");
    EXPECT_EQ(agent.getCurrentState(), AgentState::NotRegistered);
    EXPECT_FALSE(agent.isReadyForIncomingCalls());
    EXPECT_FALSE(agent.isReadyForOutgoingCalls());
    AgentBase::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    EXPECT_FALSE(agent.makeCall(event, {}));
    EXPECT_EQ(event->referenceCount(), 1) << "the agent kept no reference";
    EXPECT_FALSE(agent.readIncomingCall());
    EXPECT_FALSE(agent.readIncomingFileTransfer());
    std::vector<bool> expected(12, false);
    expected[3] = true;
    EXPECT_EQ(features(agent), expected);
    EXPECT_EQ(agent.getAgentWithGsmFunctions(), static_cast<AgentWithGsmFunctions*>(&agent));
}
} // namespace
