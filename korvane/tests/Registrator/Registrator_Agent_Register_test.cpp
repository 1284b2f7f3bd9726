/*
 * Checks what an agent puts into its SIP registration: the saved bindings it goes on with, the
 * headers for push tokens, location, network and account rules, the codec order, and when a
 * changed account gets a new user agent. The tests share one engine through the harness; its
 * preferences, tokens and network type are set before the agent is made, or are followed by a call
 * that makes the agent look again. Some tests then read the prepared settings and headers
 * directly. Others drive a registration with connect, doRegister, engine.run and answerRegister,
 * in that order.
 */
#include "Registrator_TestSipAgent.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "qor_test_incidents.h"
#include "rtp/Rtp_Settings.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Sip::Test::attribute_of;

// Adds to the harness the means to tell whether two looks at an agent meet the same user agent,
// and to change preferences with or without telling the agent.
struct AgentRegister : ::testing::Test, SipAgentHarness
{
    // Held, the user agent's record cannot be reused by a new one: telling them apart is safe.
    using Hold = Siphone::Counted<Siphone::UserAgentPrivate<Siphone::Sip>>;
    // Take the hold before the step under test and keep it alive until same() has compared the
    // addresses.
    static Hold hold(Agent& agent) { return Hold(agent.findSiphone()->record()); }
    static bool same(Agent& agent, const Hold& held) { return &agent.findSiphone()->record() == held.get(); }

    // The reference leads into the settings of the current user agent, so fetch it again after a
    // step that may replace that user agent.
    static const Sip::Settings::RegistrationState& runningBindings(Agent& agent)
    {
        return agent.findSiphone()->settings().sip->optional.registrationState;
    }
    // Writes into the settings without notifying the agent, so it suits values set before make().
    // A failed ASSERT leaves just this helper; the calling test goes on.
    void setPreference(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), test::ref(key), test::ref(value))) << key;
    }
    // A preference change as the collection hands it to the agent.
    void changePreference(Agent& agent, const std::string& key, const std::string& value)
    {
        engine.setPreferences({{key, value}});
        // The agent is told while the changes are still marked. The marks are reset afterwards, so
        // that the next call presents its own change alone.
        agent.notifySettingsChanged();
        engine.settings().resetChanged();
    }
    std::string savedChild(const char* name)
    {
        const qor::xml::tree* account = engine.settings().findAccount("a1");
        return account ? text(account->children.get("sipRegistrationState").children.get(name).text) : "<none>";
    }
};

// The tests count on the sequence number 41 and the single contact: 41 + 100 gives the 141
// expected in the running user agent, and the contact list must arrive there with one child.
const std::string savedState = "<sipRegistrationState><rinstance>7f3a</rinstance><callId>saved-call@host</callId>"
                               "<seqNo>41</seqNo><Contact-List><Contact><Uri scheme=\"sip\" user=\"alice\" "
                               "host=\"192.0.2.10\"/></Contact></Contact-List></sipRegistrationState>";

TEST_F(AgentRegister, TheSavedBindingsGoOnWithTheirCallIdAHundredSequenceNumbersOn)
{
    // Both token pairs are equal, which selects the layout with one token header; hence the split
    // headers must be missing below. The tokens have to be in place before make(), which already
    // sets up the user agent.
    engine.context.tokens = tokenSet("tok", "app.id", "tok", "app.id");
    auto agent = make({{"pushInfoInRegister", "1"}, {"selector", "sel-42"}}, {savedState});
    const Sip::Settings::RegistrationState& bindings = runningBindings(*agent);
    EXPECT_EQ(text(bindings.seqNo), "141");
    EXPECT_EQ(text(bindings.callId), "saved-call@host");
    EXPECT_EQ(text(bindings.rinstance), "7f3a");
    EXPECT_EQ(bindings.registeredContacts.children.size(), 1);

    connect();
    agent->doRegister();
    engine.run();
    const qor::xml::tree* sent = lastSent("REGISTER");
    ASSERT_NE(sent, nullptr);
    // The stepped number itself goes out with the first REGISTER: 141 is sent, and the answer
    // leaves 142, the next one to use, in the saved state.
    EXPECT_EQ(sentHeader(*sent, "CSeq"), "141");
    EXPECT_EQ(sentHeader(*sent, "Call-ID"), "saved-call@host");
    EXPECT_EQ(sentHeader(*sent, "X-Zunt-Selector"), "sel-42");
    EXPECT_EQ(sentHeader(*sent, "X-Zunt-Token"), "tok");
    EXPECT_EQ(sentHeader(*sent, "X-Zunt-Appid"), "app.id");
    for (const char* split :
         {"X-Zunt-Token-Incoming-Call", "X-Zunt-Appid-Incoming-Call", "X-Zunt-Token-Other", "X-Zunt-Appid-Other"})
        EXPECT_EQ(sent->children.get("Headers").children.find_next(split, -1), -1) << split;

    // Each state change saves the bindings into the account and the settings document.
    answerRegister("200", "OK");
    EXPECT_EQ(savedChild("callId"), "saved-call@host");
    EXPECT_EQ(savedChild("seqNo"), "142");
    EXPECT_EQ(text(agent->getAccount().element.children.get("sipRegistrationState").children.get("seqNo").text), "142");
}

// The step of a hundred is added on the way from the loaded state to the user agent, not by
// loadRegistrationState(): without a saved state the load gives 1 while the user agent runs with
// 101. Text that is not a number gets no step and passes through unchanged.
TEST_F(AgentRegister, SavedStatesThatAreIncompleteOrNotANumberAreReadAsTheyAre)
{
    struct Case
    {
        std::string saved;
        std::string seqNo;
        std::string callId;
    };
    // An absent seqNo stays empty instead of becoming 100. The last case adds 100 to 2147483647,
    // the largest signed 32-bit value, and expects 2147483747, so the sum needs a wider type.
    const std::vector<Case> cases = {
        {"<sipRegistrationState><seqNo>abc</seqNo><callId>c1</callId></sipRegistrationState>", "abc", "c1"},
        {"<sipRegistrationState><callId>c2</callId></sipRegistrationState>", "", "c2"},
        {"<sipRegistrationState><seqNo>2147483647</seqNo></sipRegistrationState>", "2147483747", ""},
    };
    for (const Case& c : cases) {
        auto agent = make({}, {c.saved});
        const Sip::Settings::RegistrationState loaded = agent->loadRegistrationState();
        EXPECT_EQ(text(loaded.callId), c.callId) << c.saved;
        // The contact list must carry its element name even here, where none of the saved states
        // contains one.
        EXPECT_EQ(loaded.registeredContacts.name, qor::array_const_ref<char>("Contact-List"));
        EXPECT_EQ(text(runningBindings(*agent).seqNo), c.seqNo) << c.saved;
    }
    // Without a saved state: fresh bindings.
    auto fresh = make();
    EXPECT_EQ(text(fresh->loadRegistrationState().seqNo), "1");
    EXPECT_EQ(text(runningBindings(*fresh).seqNo), "101");
}

TEST_F(AgentRegister, AnAccountThatForgetsItsStateStartsFromFreshBindings)
{
    auto agent = make({{"rememberRegistrationState", "0"}}, {savedState});
    // The saved 41 is neither used nor stepped: the number is 1, not 141, and not the 101 with
    // which a remembering account starts afresh.
    EXPECT_EQ(text(runningBindings(*agent).seqNo), "1");
    EXPECT_TRUE(runningBindings(*agent).callId.empty());
}

TEST_F(AgentRegister, TheSameSettingsKeepTheRunningUserAgentAndAForgetfulOneStartsItsRegistrationOver)
{
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember);
        const Values values = {{"rememberRegistrationState", remember ? "1" : "0"}};
        auto agent = make(values);
        connect();
        agent->doRegister();
        engine.run();
        answerRegister("200", "OK");
        const std::string callId = text(agent->findSiphone()->registration().registrationState().callId);
        // Two empty Call-IDs would compare equal and make the comparison below meaningless.
        ASSERT_FALSE(callId.empty());
        const Hold before = hold(*agent);
        // The account has not changed, so the record stays in both passes. What differs is the
        // registration inside it: with remember its Call-ID stays, without it a different one must
        // appear.
        agent->setUpUserAgent();
        EXPECT_TRUE(same(*agent, before));
        EXPECT_EQ(text(agent->findSiphone()->registration().registrationState().callId) == callId, remember);
        agent.reset();
        engine.run();
    }
}

TEST_F(AgentRegister, AChangedAccountGetsANewUserAgentUnlessACallIsLive)
{
    auto agent = make();
    // No registration has been started here, so the account counts as not registered and
    // updateAccount() sets the user agent up at once.
    const Hold first = hold(*agent);
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"userDisplayName", "New Name"}})));
    EXPECT_FALSE(same(*agent, first)) << "not registered: the refresh sets the user agent up again";
    EXPECT_EQ(text(agent->findSiphone()->settings().sip->optional.userDisplayName), "New Name");

    Call::test::TestCall live("a1", Call::State::Established);
    // The repository holds a bare pointer to this local call, which is destroyed before the agent
    // and the fixture's engine. That is why the groups are cleared at the end.
    engine.context.callRepository->groups.push_back({&live});
    const Hold second = hold(*agent);
    // The update succeeds and the account takes the later name. Just the set-up is held back by
    // the live call, so the running settings still show the earlier name.
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"userDisplayName", "Later Name"}})));
    EXPECT_TRUE(same(*agent, second));
    EXPECT_EQ(text(agent->findSiphone()->settings().sip->optional.userDisplayName), "New Name");

    // Once the call is over, the next set-up takes the account's settings.
    live.current = Call::State::Terminated;
    agent->setUpUserAgent();
    EXPECT_FALSE(same(*agent, second));
    EXPECT_EQ(text(agent->findSiphone()->settings().sip->optional.userDisplayName), "Later Name");
    engine.context.callRepository->groups.clear();
}

TEST_F(AgentRegister, ARefreshSetsUpAgainOnlyWhileTheAccountIsNotRegistered)
{
    auto agent = make();
    connect();
    agent->doRegister();
    engine.run();
    answerRegister("200", "OK");
    const Hold registered = hold(*agent);
    // The name differs and no call is live, so being registered is what keeps the user agent here.
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"userDisplayName", "Renamed"}})));
    EXPECT_TRUE(same(*agent, registered)) << "registered";

    agent->doRegister();
    engine.run();
    answerRegister("200", "OK");
    answerRegister("403", "Forbidden");
    ASSERT_EQ(agent->getCurrentState(), AgentState::Unauthorized);
    // Taken after the refusal, so that a replacement seen below comes from updateAccount() and not
    // from the 403 itself.
    const Hold refused = hold(*agent);
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"userDisplayName", "Again"}})));
    EXPECT_FALSE(same(*agent, refused)) << "unauthorized";
}

TEST_F(AgentRegister, PushTokensGoIntoTheRegisterInOneOfTwoLayouts)
{
    // The expected headers stand in the order of the names list below, one value for each name.
    struct Case
    {
        std::string name;
        Softphone::PushToken::TokenSet tokens;
        bool pushInfo;
        std::vector<std::string> headers;
    };
    // Marks a header that is absent. An empty text is something else: a header that is there with
    // an empty value.
    const std::string none = "<none>";
    const auto set = tokenSet;
    const std::vector<std::string> names = {"X-Zunt-Selector",
                                            "X-Zunt-Token",
                                            "X-Zunt-Appid",
                                            "X-Zunt-Token-Incoming-Call",
                                            "X-Zunt-Appid-Incoming-Call",
                                            "X-Zunt-Token-Other",
                                            "X-Zunt-Appid-Other"};
    // Equal pairs give the plain token and app id headers, differing pairs the split ones. In the
    // split layout an empty token still gets its header: "t1", "app", "", "app2" yields an empty
    // X-Zunt-Token-Other beside app2. With all four texts empty, or push info switched off, the
    // selector is left out as well.
    const std::vector<Case> cases = {
        {"one token", set("t1", "app", "t1", "app"), true, {"sel", "t1", "app", none, none, none, none}},
        {"split, the other empty", set("t1", "app", "", "app2"), true, {"sel", none, none, "t1", "app", "", "app2"}},
        {"split, incoming empty", set("", "app", "t2", "app2"), true, {"sel", none, none, "", "app", "t2", "app2"}},
        {"no token", set("", "", "", ""), true, {none, none, none, none, none, none, none}},
        {"not asked", set("t1", "app", "t1", "app"), false, {none, none, none, none, none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto agent = make({{"selector", "sel"}, {"pushInfoInRegister", c.pushInfo ? "1" : "0"}});
        // Whatever another layout set before goes.
        for (const Softphone::PushToken::TokenSet& tokens :
             {set("x", "y", "x", "y"), set("x", "y", "z", "w"), c.tokens}) {
            // The agent goes through the single layout and then the split one before it gets the
            // case's own tokens, so a header left over from either would show up in got.
            engine.context.tokens = tokens;
            agent->setUpUserAgent();
        }
        std::vector<std::string> got;
        for (const std::string& name : names)
            got.push_back(requestHeaderOf(*agent, "REGISTER", name.c_str()));
        EXPECT_EQ(got, c.headers);
    }
}

TEST_F(AgentRegister, APushTokenThatWouldBreakTheRegisterIsRefused)
{
    // The line break in the token would end its header line, and the rest would be read as a
    // Contact header of its own.
    const std::string evil = "tok\r\nContact: <sip:evil@attacker.test>";
    engine.context.tokens = tokenSet(evil, "app", evil, "app");
    // Has to exist before make(), because the set-up in there is what reports the refusal.
    qor_test::incident_recorder incidents;
    auto agent = make({{"selector", "sel"}, {"pushInfoInRegister", "1"}});
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Zunt-Token"), "<none>");
    // The refusal concerns one header alone: the app id beside it is still set. Equal pairs mean a
    // single token header, hence one incident.
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Zunt-Appid"), "app");
    EXPECT_EQ(incidents.count("Agent: header refused, its name or value would break the message"), 1);
}

TEST_F(AgentRegister, TheAccountsHeadersGoWhereTheirRulesSay)
{
    // A rule without a responseCode puts its header on requests of its method. One with "2xx" puts
    // it on responses of that class, so the 200 to an INVITE carries X-Answer.
    auto agent = make({}, {"<headers><header method=\"REGISTER\" name=\"X-Device\" value=\"desk\"/>"
                           "<header method=\"INVITE\" name=\"X-Answer\" value=\"a\" responseCode=\"2xx\"/></headers>"});
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Device"), "desk");
    EXPECT_EQ(requestHeaderOf(*agent, "INVITE", "X-Device"), "<none>");
    EXPECT_EQ(responseHeaderOf(*agent, "INVITE", "200", "X-Answer"), "a");
}

TEST_F(AgentRegister, TheReachabilityHeaderNamesTheNetworkWhileThePreferenceIsOn)
{
    engine.setPreferences({{"sendReachabilityStatusHeader", "1"}});
    // The value 7 stands for a type with no name of its own here and is expected to read as
    // "None".
    const std::vector<std::pair<Softphone::Network::Type, std::string>> cases = {
        {Softphone::Network::Type::WiFi, "WiFi"},
        {Softphone::Network::Type::Cellular, "Cellular"},
        {Softphone::Network::Type::None, "None"},
        {Softphone::Network::Type(7), "None"},
    };
    for (const auto& [type, value] : cases) {
        engine.context.networkType = type;
        auto agent = make();
        EXPECT_EQ(requestHeaderOf(*agent, "INVITE", "X-Reachability-Status"), value);
        EXPECT_EQ(responseHeaderOf(*agent, "INVITE", "200", "X-Reachability-Status"), value);
        EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Reachability-Status"), value);
        // REGISTER requests carry the header but the responses to them do not, whereas for INVITE
        // both sides do.
        EXPECT_EQ(responseHeaderOf(*agent, "REGISTER", "200", "X-Reachability-Status"), "<none>");
    }
    engine.context.networkType = Softphone::Network::Type::Cellular;
    auto agent = make();
    // The agent that is already running has to follow the switch: off removes the header from
    // requests and responses, on brings it back with the current network.
    changePreference(*agent, "sendReachabilityStatusHeader", "0");
    EXPECT_EQ(requestHeaderOf(*agent, "INVITE", "X-Reachability-Status"), "<none>");
    EXPECT_EQ(responseHeaderOf(*agent, "INVITE", "200", "X-Reachability-Status"), "<none>");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Reachability-Status"), "<none>");
    changePreference(*agent, "sendReachabilityStatusHeader", "1");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Reachability-Status"), "Cellular");
}

TEST_F(AgentRegister, TheLocationHeaderFollowsTheLocationAndThePolicy)
{
    setPreference("regLocationPolicy", "optional");
    auto agent = make();
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Location"), "<none>");
    // The first three numbers become latitude, longitude and uncertainty of the geo URI; the
    // fourth does not appear in the header.
    agent->setLocation(Softphone::Location{48.5, -2.25, 12.5, 0});
    const std::string fix = requestHeaderOf(*agent, "REGISTER", "X-Location");
    EXPECT_EQ(fix, text(qor::formatted("geo:%{f},%{f};u=%{f}", 48.5, -2.25, 12.5)));
    // The expected text above comes from the same formatter, so it leaves the number of decimals
    // open. This prefix pins the latitude independently.
    EXPECT_EQ(fix.rfind("geo:48.5", 0), 0u) << fix;
    // The location lost: the last one stays on the REGISTER.
    agent->setLocation({});
    EXPECT_FALSE(agent->getLocation().has_value());
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Location"), fix);
    // "none" takes it away, and a new location does not bring it back.
    changePreference(*agent, "regLocationPolicy", "none");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Location"), "<none>");
    // The location is kept although the policy holds it back, and it replaces the earlier one: the
    // header that returns below shows 1, 2 and 3, not 48.5.
    agent->setLocation(Softphone::Location{1, 2, 3, 0});
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Location"), "<none>");
    // Another policy again puts the kept location back.
    changePreference(*agent, "regLocationPolicy", "required");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Location"),
              text(qor::formatted("geo:%{f},%{f};u=%{f}", 1.0, 2.0, 3.0)));
}

TEST_F(AgentRegister, CodecsFollowTheAccountsOrderPerNetwork)
{
    // The codecs the engine offers, as the phone user agents' catalogue has them.
    Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
    // codecOrder serves network profile 0 and codecOrder3G profile 1. A list both orders and
    // selects: profile 1 loses codec 8 because its list does not name it.
    auto agent = make({{"codecOrder", "8,0"}, {"codecOrder3G", "0"}});
    const auto identifiers = [&agent](int profile) {
        std::vector<std::string> out;
        for (const Rtp::Codec::Description& codec :
             agent->findSiphone()->settings().rtp->perNetworkType[profile].audioCodecs)
            out.push_back(text(codec.identifier));
        return out;
    };
    EXPECT_EQ(identifiers(0), (std::vector<std::string>{"8", "0"}));
    EXPECT_EQ(identifiers(1), (std::vector<std::string>{"0"}));
    // The same account again keeps the user agent: the codecs set on it count as its own.
    const Hold before = hold(*agent);
    agent->setUpUserAgent();
    EXPECT_TRUE(same(*agent, before));
    // The catalogue is set through a static function and is not tied to the fixture, so it is
    // emptied again for the tests that follow.
    Siphone::SupportedCodecs::set({}, {});
}
} // namespace
