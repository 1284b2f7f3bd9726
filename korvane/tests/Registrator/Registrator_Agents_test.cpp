// The agents collection: which accounts get which agents, how the agents follow the account list and the
// settings, and the lookups by id and by push selector.
#include "Registrator_TestAgents.h"
#include "Registrator_TestSipAgent.h"

#include "Registrator/Registrator_Agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
struct CollectionFixture : ::testing::Test
{
    Engine engine;
    CollectionUnderTest agents{engine.context};

    // How often the journal holds the entry.
    int journalled(const std::string& entry) const
    {
        return int(std::count(agents.journal.begin(), agents.journal.end(), entry));
    }
    // The journal's entries from now on only.
    void forget()
    {
        agents.journal.clear();
        engine.context.messaging->journal.clear();
    }
    // The settings' change marks cleared, as after a commit.
    void committed() { engine.settings().resetChanged(); }
    // Agents "a" and "b", whose accounts fetch messages.
    void twoAgentsWithIncomingMessages()
    {
        engine.context.messaging->incoming = FakeMessagingFactory::sip;
        engine.storeAccount("a");
        engine.storeAccount("b");
        agents.updateAll();
    }
    std::string title(const char* id) const
    {
        const Account* account = agents.findAccount(id);
        return account ? text(account->title) : "<none>";
    }
};

TEST_F(CollectionFixture, EachAccountTypeGetsItsAgentOrNone)
{
    struct Row
    {
        const char* type;
        Values values;
        const char* kind;
    };
    const std::vector<Row> rows = {
        {"sip", {}, AgentBase::kindRegular},
        {"", {}, AgentBase::kindRegular},
        {"gsm", {}, AgentBase::kindGsm},
        {"gv", {}, nullptr},
        {"fax", {}, nullptr},
        {"sip", {{"username", ""}}, nullptr},
        {"sip", {{"host", ""}}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("type \"") + row.type + "\" " + std::to_string(row.values.size()));
        Softphone::Account::Xml element = engine.storeAccount("a", row.values);
        element.attributes["type"] = qor::stable_string::intern(row.type);
        qor_test::incident_recorder recorder;
        const qor::auto_ptr<AgentBase> agent = agents.newAgentForXml(element);
        const int refusals = recorder.count("the following account is not valid and agent has not been created");
        if (!row.kind) {
            EXPECT_FALSE(agent);
            EXPECT_EQ(refusals, 1);
            EXPECT_EQ(recorder.count("Account dump"), 1);
            continue;
        }
        ASSERT_TRUE(agent);
        EXPECT_EQ(refusals, 0);
        EXPECT_STREQ(agent->getKind(), row.kind);
        const AgentBase::Notifications& n = agent->notifications();
        const std::vector<bool> set = {!n.onRegistrationStateChanged.empty(),
                                       !n.onIncomingCall.empty(),
                                       !n.onIncomingMessage.empty(),
                                       !n.onIncomingFileTransfer.empty(),
                                       !n.onVoicemailChanged.empty(),
                                       !n.onRegistrationError.empty(),
                                       !n.onDoNotDisturbChanged.empty(),
                                       !n.onUploadProgress.empty(),
                                       !n.onDownloadProgress.empty(),
                                       !n.onCallEvents.empty(),
                                       !n.onDownloadFinished.empty(),
                                       !n.onComposingInfo.empty(),
                                       !n.onBlfListChanged.empty()};
        const bool sip = row.kind == AgentBase::kindRegular;
        EXPECT_EQ(set, std::vector<bool>(13, sip));
        if (sip) {
            // The relay and balance parts are wired even while the relay is off for the account.
            Agent& sipAgent = dynamic_cast<Agent&>(*agent);
            EXPECT_FALSE(static_cast<AgentWithNuvel&>(sipAgent).pushedCallsHandler.empty());
            EXPECT_FALSE(static_cast<AgentWithNuvel&>(sipAgent).pushedMessagesHandler.empty());
            EXPECT_FALSE(static_cast<AgentWithNuvel&>(sipAgent).clockOffsetHandler.empty());
            EXPECT_FALSE(static_cast<AgentWithNuvel&>(sipAgent).missedCallsHandler.empty());
            EXPECT_FALSE(sipAgent.AgentWithBalance::listener().empty());
            EXPECT_FALSE(sipAgent.getAgentWithPresence()->listener.empty());
        }
    }
}

TEST_F(CollectionFixture, TheWiredNotificationsReachTheListenersWithTheAccountId)
{
    std::vector<std::string> heard;
    agents.setVoicemailListener([&](const qor::string& id) { heard.push_back("voicemail " + text(id)); });
    agents.setDoNotDisturbListener([&](const qor::string& id) { heard.push_back("dnd " + text(id)); });
    agents.setPushedCallsListener([&](const qor::string& selector) { heard.push_back("pushed " + text(selector)); });
    agents.setBalanceListener([&](const qor::string& id) { heard.push_back("balance " + text(id)); });
    agents.addBlfListChangedListener(2, [&](const qor::string& id) { heard.push_back("blf2 " + text(id)); });
    agents.addBlfListChangedListener(1, [&](const qor::string& id) { heard.push_back("blf1 " + text(id)); });
    engine.storeAccount("a");
    agents.updateAgent(qor::string("a"));
    AgentBase* agent = agents.findAgent("a");
    ASSERT_TRUE(agent);
    engine.run();
    heard.clear();
    AgentBase::raise(agent->notifications().onVoicemailChanged, AgentId("a"));
    AgentBase::raise(agent->notifications().onDoNotDisturbChanged, AgentId("unknown"));
    AgentBase::raise(agent->notifications().onBlfListChanged, AgentId("other"));
    Agent& sipAgent = dynamic_cast<Agent&>(*agent);
    AgentBase::raise(static_cast<AgentWithNuvel&>(sipAgent).pushedCallsHandler, qor::string("sel"));
    AgentBase::raise(sipAgent.AgentWithBalance::listener(), qor::string("a"));
    EXPECT_EQ(heard, (std::vector<std::string>{"voicemail a", "blf1 a", "blf2 a", "pushed sel", "balance a"}));
}

TEST_F(CollectionFixture, BusyLampChangesReachTheListenerAndQueriesReachTheSipAgentsFeature)
{
    std::vector<std::string> heard;
    agents.setDialogInfoListener([&](const qor::string& id) { heard.push_back("dialog " + text(id)); });
    engine.storeAccount("a");
    agents.updateAgent(qor::string("a"));
    Agent* agent = dynamic_cast<Agent*>(agents.findAgent("a"));
    ASSERT_TRUE(agent);
    engine.run();
    heard.clear();
    // Two changes in one loop turn make one call, with the account id the collection wired.
    agent->handleIncomingDialogInfo(DialogInfoUpdate{});
    agent->handleIncomingDialogInfo(DialogInfoUpdate{});
    engine.run();
    EXPECT_EQ(heard, (std::vector<std::string>{"dialog a"}));
    EXPECT_EQ(agents.getDialogInfo("a", "sip:bob@example.com").state, BlfState::Unknown);
    EXPECT_EQ(agents.getDialogInfo("missing", "sip:bob@example.com").state, BlfState::Unknown);
    EXPECT_TRUE(agents.getDialogInfo("missing", "sip:bob@example.com").callPickupUri.empty());
}

TEST_F(CollectionFixture, ANewAgentGetsTheCurrentPushTokensWhenAnyIsSet)
{
    agents.scripted = true;
    engine.storeAccount("a");
    agents.updateAgent(qor::string("a"));
    EXPECT_EQ(journalled("a report :/:"), 0);
    engine.context.tokens.other = {qor::string("tok"), qor::string("app")};
    engine.storeAccount("b");
    agents.updateAgent(qor::string("b"));
    EXPECT_EQ(journalled("b relay tokens :/tok:app"), 1);
    EXPECT_EQ(journalled("b report :/tok:app"), 1);
}

TEST_F(CollectionFixture, UpdatingFollowsTheAccountInPlaceOrByReplacement)
{
    engine.storeAccount("a", {{"title", "One"}, {"selector", "s1"}});
    agents.updateAgent(qor::string("a"));
    AgentBase* first = agents.findAgent("a");
    ASSERT_TRUE(first);

    engine.storeAccount("a", {{"title", "Two"}, {"selector", "s1"}});
    agents.updateAgent(qor::string("a"));
    EXPECT_EQ(agents.findAgent("a"), first) << "a title changes the agent in place";
    EXPECT_EQ(title("a"), "Two");

    Softphone::Account::Xml imported = engine.storeAccount("a", {{"title", "Three"}, {"selector", "s1"}});
    imported.setImported(true);
    engine.settings().addOrReplaceAccount(imported);
    agents.updateAgent(qor::string("a"));
    EXPECT_EQ(title("a"), "Two") << "an account being imported is left alone";

    first->getAgentWithExternalProvisioning()->setSuccessCount(3);
    engine.storeAccount("a", {{"title", "Two"}, {"selector", "s2"}});
    agents.updateAgent(qor::string("a"));
    AgentBase* second = agents.findAgent("a");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first) << "a new selector replaces the agent";
    ASSERT_EQ(agents.deadAgents().size(), 1);
    EXPECT_EQ(agents.deadAgents()[0].get(), first);
    EXPECT_EQ(second->getAgentWithExternalProvisioning()->successCount(), 3);

    engine.storeAccount("a", {{"title", "Two"}, {"selector", "s2"}, {"nuvelHost", "relay.example.net"}});
    agents.updateAgent(qor::string("a"));
    EXPECT_NE(agents.findAgent("a"), second) << "a new relay address replaces the agent";
    EXPECT_EQ(agents.deadAgents().size(), 2);

    engine.settings().removeAccount("a");
    agents.updateAgent(qor::string("a"));
    EXPECT_FALSE(agents.findAgent("a"));
    EXPECT_EQ(agents.deadAgents().size(), 3);
    agents.updateAgent(qor::string("a"));
    EXPECT_EQ(agents.deadAgents().size(), 3) << "an id without agent or account changes nothing";
}

TEST_F(CollectionFixture, AnUnchangedAccountStillRefreshesItsAgent)
{
    agents.scripted = true;
    engine.storeAccount("a");
    agents.updateAgent(qor::string("a"));
    forget();
    agents.updateAgent(qor::string("a"));
    EXPECT_EQ(agents.journal, std::vector<std::string>{"a refresh"});
}

TEST_F(CollectionFixture, RemovingDetachesTheAgentAndKeepsItDead)
{
    agents.scripted = true;
    engine.storeAccount("a");
    agents.updateAgent(qor::string("a"));
    CollectionRegularAgent* agent = agents.made["a"];
    qor_test::incident_recorder recorder;
    agents.removeAccount(qor::string("a"));
    EXPECT_FALSE(agents.findAgent("a"));
    ASSERT_EQ(agents.deadAgents().size(), 1);
    EXPECT_EQ(agents.deadAgents()[0].get(), agent);
    const AgentBase::Notifications& n = agent->notifications();
    EXPECT_TRUE(n.onIncomingMessage.empty());
    EXPECT_TRUE(n.onIncomingCall.empty());
    EXPECT_TRUE(n.onVoicemailChanged.empty());
    EXPECT_FALSE(n.onRegistrationStateChanged.empty());
    EXPECT_TRUE(agent->AgentWithBalance::listener().empty());
    EXPECT_TRUE(agent->AgentWithPresence::listener.empty());
    EXPECT_EQ(journalled("a account removed"), 1);
    EXPECT_EQ(agent->getAccount().incomingCallsMode, Softphone::IncomingCallsMode::off);
    const std::vector<std::string> lines = collectionLogLines(recorder);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Agents::removeAccount: a\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Agents::removeAgent: a removed!\n"), lines.end());
    agents.removeAccount(qor::string("a"));
    EXPECT_EQ(agents.deadAgents().size(), 1);
}

TEST_F(CollectionFixture, UpdateAllFollowsTheAccountListAndLeavesPushAgentsAlone)
{
    engine.storeAccount("a");
    engine.storeAccount("b");
    engine.storeAccount("c");
    engine.settings().findAccount("c")->attributes["disabled"] = qor::stable_string::intern("1");
    agents.updateAll();
    EXPECT_TRUE(agents.findAgent("a"));
    EXPECT_TRUE(agents.findAgent("b"));
    EXPECT_FALSE(agents.findAgent("c")) << "a disabled account";

    CollectionPushAgent* push = agents.addPushAgentScript(engine.account("z", {{"selector", "sz"}}));
    engine.settings().removeAccount("b");
    engine.settings().removeAccount("z");
    agents.updateAll();
    EXPECT_TRUE(agents.findAgent("a"));
    EXPECT_FALSE(agents.findAgent("b"));
    EXPECT_EQ(agents.findAgent("@nuvel:sz"), push);
    EXPECT_EQ(agents.deadAgents().size(), 1);

    engine.settings().findAccount("c")->attributes["disabled"] = qor::stable_string::intern("0");
    agents.updateAll();
    EXPECT_TRUE(agents.findAgent("c"));
}

TEST_F(CollectionFixture, UpdateAllHandlesAnIdThatIsBothAnAgentAndAnAccountOnce)
{
    agents.scripted = true;
    engine.storeAccount("a");
    engine.storeAccount("b");
    engine.storeAccount("c");
    agents.updateAll();
    engine.settings().removeAccount("c");
    forget();
    agents.updateAll();
    EXPECT_EQ(journalled("a refresh"), 1);
    EXPECT_EQ(journalled("b refresh"), 1);
    EXPECT_EQ(journalled("c account removed"), 1);
    EXPECT_EQ(agents.deadAgents().size(), 1);
    forget();
    agents.updateAll();
    EXPECT_EQ(journalled("a refresh"), 1) << "a second pass again once";
    EXPECT_EQ(journalled("c account removed"), 0);
}

TEST_F(CollectionFixture, AnUnagreedEulaRemovesEveryAgentAndAgreeingBringsThemBackWithAFetch)
{
    twoAgentsWithIncomingMessages();
    engine.setPreferences({{"eulaUrl", "https://eula.example.com"}, {"eulaAgreed", "0"}});
    agents.updateAll();
    EXPECT_TRUE(agents.agents().empty());
    EXPECT_EQ(agents.deadAgents().size(), 2);

    committed();
    forget();
    engine.setPreferences({{"eulaAgreed", "1"}});
    agents.settingsChanged();
    EXPECT_TRUE(agents.findAgent("a"));
    EXPECT_TRUE(agents.findAgent("b"));
    const Journal& messaging = engine.context.messaging->journal;
    EXPECT_EQ(std::count(messaging.begin(), messaging.end(), "incoming sip fetch"), 2);
}

TEST_F(CollectionFixture, SettingsChangesReachEveryAgentAfterTheirOwnSteps)
{
    agents.scripted = true;
    engine.storeAccount("a", {{"icm", "push"}});
    agents.updateAll();
    agents.addPushAgentScript(engine.account("z", {{"selector", "sz"}}));
    engine.settings().removeAccount("z");

    committed();
    forget();
    agents.settingsChanged();
    EXPECT_EQ(agents.journal, (std::vector<std::string>{"@nuvel:sz refresh", "a refresh"}));

    committed();
    forget();
    engine.setPreferences({{"nuvelDisabled", "1"}});
    agents.settingsChanged();
    EXPECT_EQ(agents.journal, (std::vector<std::string>{
                                  "@nuvel:sz report :/:", "@nuvel:sz relay tokens :/:", "@nuvel:sz smart contacts",
                                  "@nuvel:sz removal tokens :/:", "a report :/:", "a relay tokens :/:",
                                  "a smart contacts", "a removal tokens :/:", "@nuvel:sz refresh", "a refresh"}));

    for (const char* key : {"icm", "regLocationPolicy"}) {
        SCOPED_TRACE(key);
        committed();
        forget();
        engine.setPreferences({{key, key == std::string("icm") ? "keepAwake" : "required"}});
        agents.settingsChanged();
        EXPECT_EQ(agents.journal, (std::vector<std::string>{"a refresh", "@nuvel:sz refresh", "a refresh"}))
            << "the update refreshes the account agent, the notification every agent";
    }
}

// An agent whose endpoint answered with the state.
struct FixedActivation : Softphone::Messaging::ActivationAgent
{
    FixedActivation(Softphone::Context& context, int32_t value)
        : ActivationAgent(context.getAgentContext(), *context.getPreferenceKeys(), {})
    {
        mState = ActivationState(value);
    }
};

TEST_F(CollectionFixture, AnActivatedMessagingServiceGetsTheTokensNowAndAFetchFiveSecondsLater)
{
    agents.scripted = true;
    engine.context.messaging->incoming = FakeMessagingFactory::sip;
    engine.context.tokens.incomingCall = {qor::string("t"), qor::string("p")};
    engine.storeAccount("a", {{"icm", "push"}});
    agents.updateAll();

    engine.context.setActivationAgent(
        qor::auto_ptr<Softphone::Messaging::ActivationAgent>(new FixedActivation(engine.context, 1)));
    committed();
    forget();
    engine.setPreferences({{"msgActivationState", "active"}});
    agents.settingsChanged();
    engine.run();
    engine.advance(std::chrono::milliseconds(6000));
    EXPECT_EQ(journalled("a report t:p/: forced"), 0) << "not activated";
    EXPECT_TRUE(engine.context.messaging->journal.empty());

    engine.context.setActivationAgent(
        qor::auto_ptr<Softphone::Messaging::ActivationAgent>(new FixedActivation(engine.context, 2)));
    committed();
    forget();
    engine.setPreferences({{"msgActivationState", "inactive"}});
    agents.settingsChanged();
    EXPECT_EQ(journalled("a report t:p/: forced"), 0) << "posted, not run at once";
    engine.run();
    EXPECT_EQ(journalled("a report t:p/: forced"), 1);
    engine.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(engine.context.messaging->journal.empty());
    engine.advance(std::chrono::milliseconds(1));
    const Journal& messaging = engine.context.messaging->journal;
    EXPECT_EQ(std::count(messaging.begin(), messaging.end(), "incoming sip fetch"), 1);
}

TEST_F(CollectionFixture, NewTokensReachEveryAgentOnce)
{
    agents.scripted = true;
    engine.storeAccount("a");
    engine.storeAccount("b");
    agents.updateAll();
    forget();
    Softphone::PushToken::TokenSet tokens;
    tokens.incomingCall = {qor::string("t1"), qor::string("p1")};
    agents.pushTokensChanged(tokens);
    EXPECT_EQ(agents.journal,
              (std::vector<std::string>{"a report t1:p1/:", "a relay tokens t1:p1/:", "a smart contacts",
                                        "a removal tokens t1:p1/:", "b report t1:p1/:", "b relay tokens t1:p1/:",
                                        "b smart contacts", "b removal tokens t1:p1/:"}));
}

TEST_F(CollectionFixture, NetworkChangesReachEveryAgentInKeyOrder)
{
    agents.scripted = true;
    engine.storeAccount("b");
    engine.storeAccount("a");
    agents.updateAll();
    forget();
    qor::network::interface_snapshot interfaces;
    agents.networkParametersChanged(Softphone::Network::Type::Cellular, interfaces);
    EXPECT_EQ(agents.journal, (std::vector<std::string>{"a refresh", "b refresh"}));
}

TEST_F(CollectionFixture, AFailedUpdateNamesTheAccountAndKeepsWhatChangedBefore)
{
    engine.storeAccount("a");
    engine.storeAccount("b");
    agents.updateAgent(qor::string("a"));
    agents.failing = true;
    try {
        agents.updateAll();
        ADD_FAILURE() << "no exception";
    } catch (const qor::exception& e) {
        const qor::string description = e.describe();
        EXPECT_NE(text(description).find("updating account b"), std::string::npos) << text(description);
        EXPECT_NE(text(description).find("no agent today"), std::string::npos);
    }
    EXPECT_TRUE(agents.findAgent("a"));
    EXPECT_FALSE(agents.findAgent("b"));
}

TEST_F(CollectionFixture, AFetchCompletesOnceAfterEveryAgentThatStartedOneReported)
{
    twoAgentsWithIncomingMessages();
    std::vector<std::string> results;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle =
        agents.fetchNewMessages([&](const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
            results.push_back(std::to_string(info.fetched) + " " + std::to_string(info.count));
        });
    ASSERT_TRUE(handle);
    std::vector<Softphone::Messaging::IncomingTransport::Base::FetchCompletion> completions;
    for (const char* id : {"a", "b"})
        completions.push_back(
            std::move(static_cast<FakeIncomingTransport*>(agents.getIncomingTransport(id))->completions.at(0)));
    completions[1]({true, 2});
    EXPECT_TRUE(results.empty());
    completions[0]({false, 5});
    EXPECT_EQ(results, std::vector<std::string>{"1 2"});
    completions[0]({true, 1});
    EXPECT_EQ(results.size(), 1u) << "a late report of an ended fetch";

    handle = agents.fetchNewMessages([&](const auto&) { results.push_back("second"); });
    handle.reset();
    for (const char* id : {"a", "b"}) {
        auto& pending = static_cast<FakeIncomingTransport*>(agents.getIncomingTransport(id))->completions;
        pending.back()({true, 1});
    }
    EXPECT_EQ(results.size(), 1u) << "a dropped handle silences the completion";
}

TEST_F(CollectionFixture, AFetchThatNoAgentStartsAnswersNull)
{
    engine.storeAccount("a");
    agents.updateAll();
    bool called = false;
    EXPECT_FALSE(agents.fetchNewMessages([&](const auto&) { called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(CollectionFixture, LookupsFindAgentsByIdAndByTheWholeSelector)
{
    engine.storeAccount("a", {{"selector", "abc"}, {"pagingAudioDevice", "Speaker"}});
    engine.storeAccount("e", {{"selector", ""}});
    agents.updateAll();
    agents.addPushAgentScript(engine.account("p", {{"selector", "push"}}));
    engine.settings().removeAccount("p");

    EXPECT_FALSE(agents.findAgent("x"));
    EXPECT_FALSE(agents.findAccount("x"));
    EXPECT_FALSE(agents.findAgentBySelector("")) << "an empty selector finds nothing, not the account without one";
    EXPECT_EQ(agents.findAgentBySelector("ABC"), agents.findAgent("a"));
    EXPECT_FALSE(agents.findAgentBySelector("ab")) << "a prefix is not the selector";
    EXPECT_FALSE(agents.findAgentBySelector("abcd"));
    EXPECT_FALSE(agents.findAgentBySelector("push")) << "push agents are not found by selector";
    EXPECT_EQ(text(agents.findAccountIdBySelector("aBc")), "a");
    EXPECT_EQ(text(agents.findAccountIdBySelector("zz")), "");
    EXPECT_EQ(agents.getRegistrationState("x"), AgentState::None);
    EXPECT_EQ(agents.getRegistrationState("a"), AgentState::NotRegistered);
    EXPECT_FALSE(agents.isReadyForIncomingCalls("x"));
    EXPECT_FALSE(agents.isMessagingAvailable("x"));
    EXPECT_FALSE(agents.getOutgoingTransport("x"));
    EXPECT_EQ(text(agents.getPagingAudioDevice("a")), "Speaker");
    EXPECT_EQ(text(agents.getPagingAudioDevice("x")), "");
}

TEST_F(CollectionFixture, ExternalSubscriptionsAndExtraHeadersReachOnlySipAgentsAndTheirPushAgents)
{
    engine.storeAccount("a", {{"selector", "sel"}});
    Softphone::Account::Xml gsm = engine.storeAccount("g");
    gsm.attributes["type"] = qor::stable_string::intern("gsm");
    ASSERT_TRUE(engine.settings().addOrReplaceAccount(gsm));
    agents.updateAll();
    ASSERT_TRUE(agents.findAgent("g"));
    ASSERT_EQ(text(agents.findAgent("g")->getKind()), AgentBase::kindGsm);
    agents.scripted = true;
    engine.storeAccount("s");
    agents.updateAgent(qor::string("s"));
    agents.addPushAgentScript(engine.account("a", {{"selector", "sel"}}));
    Agent* sip = dynamic_cast<Agent*>(agents.findAgent("a"));
    ASSERT_TRUE(sip);
    forget();

    const Softphone::Subscription::Request request{
        qor::string("presence"), qor::string("sip:bob@example.com"), {}, {}, {}};
    const qor::string id = agents.addExternalSubscription(
        "a", request, Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}),
        {});
    ASSERT_EQ(id.size(), 8);
    EXPECT_EQ(engine.context.getSubscriptionManager().entries().size(), 1);
    ASSERT_EQ(agents.getExternalSubscriptions("a").size(), 1);
    EXPECT_EQ(text(agents.getExternalSubscriptions("a")[0]), text(id));
    agents.removeExternalSubscription("a", id);
    EXPECT_TRUE(agents.getExternalSubscriptions("a").empty());

    agents.setNonStandardHeader("a", "MESSAGE", "", "X-Tenant", "blue");
    agents.setNonStandardHeader("a", "INVITE", "2xx", "X-Answered", "yes");
    EXPECT_EQ(requestHeaderOf(*sip, "MESSAGE", "X-Tenant"), "blue");
    EXPECT_EQ(responseHeaderOf(*sip, "INVITE", "200", "X-Answered"), "yes");
    agents.removeNonStandardHeader("a", "MESSAGE", "", "X-Tenant");
    EXPECT_EQ(requestHeaderOf(*sip, "MESSAGE", "X-Tenant"), "<none>");
    EXPECT_EQ(agents.journal, (Journal{"@nuvel:sel extra header MESSAGE/ X-Tenant: blue",
                                       "@nuvel:sel extra header INVITE/2xx X-Answered: yes",
                                       "@nuvel:sel no extra header MESSAGE/ X-Tenant"}));

    // A GSM agent, a scripted one of the SIP kind, a push agent and no agent at all answer empty.
    for (const char* other : {"g", "s", "@nuvel:sel", "x"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(agents.addExternalSubscription(other, request, {}, {}).empty());
        EXPECT_TRUE(agents.getExternalSubscriptions(other).empty());
        agents.removeExternalSubscription(other, id);
        agents.setNonStandardHeader(other, "MESSAGE", "", "X-Tenant", "blue");
        agents.removeNonStandardHeader(other, "MESSAGE", "", "X-Tenant");
    }
    EXPECT_EQ(agents.journal.size(), 3u);
    EXPECT_EQ(engine.context.getSubscriptionManager().entries().size(), 0) << "no other agent subscribed";
}

TEST_F(CollectionFixture, ExternalProvisioningIsRequestedBySelectorWhereTheAccountHasIt)
{
    engine.storeAccount("a", {{"selector", "sel"}, {"extProvUrl", "http://127.0.0.1:9/provisioning"}});
    engine.storeAccount("b", {{"selector", "plain"}});
    agents.updateAll();
    int completions = 0;
    auto sentinel = std::make_shared<int>(0);
    auto completion = [&completions, sentinel](Softphone::Provisioning::Result) { ++completions; };

    qor::auto_ptr<AgentWithExternalProvisioning::RequestHandle> first =
        agents.requestExternalProvisioning("SEL", completion);
    ASSERT_TRUE(first);
    EXPECT_TRUE(agents.findAgent("a")->getAgentWithExternalProvisioning()->hasPendingRequest());
    const long held = sentinel.use_count();
    for (const char* selector : {"sel", "plain", "none", ""}) {
        SCOPED_TRACE(selector);
        EXPECT_FALSE(agents.requestExternalProvisioning(selector, completion));
        EXPECT_EQ(sentinel.use_count(), held) << "the completion is dropped";
    }
    EXPECT_EQ(completions, 0);
}

TEST_F(CollectionFixture, VoicemailIsShownOnlyWhileItsCheckIsOn)
{
    engine.storeAccount("a");
    agents.updateAll();
    Voicemail::Record* record = agents.findAgent("a")->getVoicemailRecord();
    record->newMessages = 3;
    record->isSet = true;
    EXPECT_FALSE(agents.getVoicemail("a").isSet);
    engine.setPreferences({{"vmcheck", "1"}});
    EXPECT_EQ(agents.getVoicemail("a").newMessages, 3);
    EXPECT_FALSE(agents.getVoicemail("x").isSet);
}

TEST_F(CollectionFixture, AutoVideoIsTheAccountsTriStateElseTheGlobalPreference)
{
    engine.storeAccount("a", {{"autoSendVideoWifi", "1"}, {"autoSendVideo3G", "0"}, {"autoReceiveVideoWifi", "0"}});
    agents.updateAll();
    using T = Softphone::Network::Type;
    engine.setPreferences({{"autoSendVideo", "0"}, {"autoReceiveVideo", "1"}});
    EXPECT_TRUE(agents.shouldAutoSendVideo("a", T::WiFi));
    EXPECT_TRUE(agents.shouldAutoSendVideo("a", T::None)) << "every kind but cellular reads the Wi-Fi value";
    EXPECT_FALSE(agents.shouldAutoSendVideo("a", T::Cellular));
    EXPECT_FALSE(agents.shouldAutoReceiveVideo("a", T::WiFi));
    EXPECT_TRUE(agents.shouldAutoReceiveVideo("a", T::Cellular)) << "unset: the preference";
    EXPECT_FALSE(agents.shouldAutoSendVideo("x", T::WiFi));
    engine.setPreferences({{"autoSendVideo", "1"}});
    EXPECT_TRUE(agents.shouldAutoSendVideo("x", T::WiFi));
}

TEST_F(CollectionFixture, BlfEntriesAreSortedPairsOfUriAndAccountEachOnce)
{
    const std::string blf = "<blf><entry><uri>sip:bob@example.com</uri></entry>"
                            "<entry><uri>sip:amy@example.com</uri></entry>"
                            "<entry><uri>sip:bob@example.com</uri></entry></blf>";
    engine.storeAccount("b", {}, {blf});
    engine.storeAccount("a", {}, {"<blf><entry><uri>sip:bob@example.com</uri></entry></blf>"});
    agents.updateAll();
    std::vector<std::string> entries;
    for (const auto& [uri, account] : agents.getBlfEntries())
        entries.push_back(text(uri) + " " + text(account));
    EXPECT_EQ(entries,
              (std::vector<std::string>{"sip:amy@example.com b", "sip:bob@example.com a", "sip:bob@example.com b"}));
}

TEST_F(CollectionFixture, BalanceRefreshesReachTheAgentsFeatureOnTime)
{
    agents.scripted = true;
    engine.storeAccount("a", {{"balanceCheckDelayInSeconds", "2"}});
    engine.storeAccount("b");
    agents.updateAll();
    forget();
    agents.refreshAllBalances();
    EXPECT_EQ(agents.journal, (std::vector<std::string>{"a balance", "b balance"}));
    forget();
    agents.scheduleBalanceRefresh("a");
    agents.scheduleBalanceRefresh("x");
    engine.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(agents.journal.empty());
    engine.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(agents.journal, std::vector<std::string>{"a balance"});

    // A delay past the timer's range in milliseconds waits the longest a timer can, a negative one none.
    engine.storeAccount("a", {{"balanceCheckDelayInSeconds", "3000000"}});
    engine.storeAccount("b", {{"balanceCheckDelayInSeconds", "-4"}});
    agents.updateAll();
    forget();
    agents.scheduleBalanceRefresh("a");
    agents.scheduleBalanceRefresh("b");
    engine.run();
    auto balances = [&] {
        std::vector<std::string> out;
        std::copy_if(agents.journal.begin(), agents.journal.end(), std::back_inserter(out),
                     [](const std::string& entry) { return entry.ends_with(" balance"); });
        return out;
    };
    EXPECT_EQ(balances(), std::vector<std::string>{"b balance"});
    engine.advance(std::chrono::hours(24 * 24));
    EXPECT_EQ(balances(), std::vector<std::string>{"b balance"});
    engine.advance(std::chrono::hours(24 * 2));
    EXPECT_EQ(balances(), (std::vector<std::string>{"b balance", "a balance"}));
}
} // namespace
} // namespace Registrator::test
