// The registration policy of the agents collection: the ordered checks of the registration decision, each
// refusal with its one line, and the network gate with its one incident per question.
#include "Registrator_TestAgents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
// A gate incident's message starts with this origin on a line of its own. The newline is part of
// the prefix, so cutting it off leaves just the answer.
constexpr const char* gateOrigin = "Registrator::Agents::isCommunicationAllowed\n";

// One engine with its collection, everything the rows set up.
struct PolicyFixture
{
    // The engine comes first because the collection is built from its context. The call belongs to
    // account "a" and is known to nobody until withLiveCall lists it.
    Engine engine;
    CollectionUnderTest agents{engine.context};
    qor_test::incident_recorder recorder;
    Call::test::TestCall liveCall{"a", Call::State::Established};

    void foreground() { engine.context.setApplicationFlags(false, false, true); }
    // The repository is given a pointer to the fixture's own call, in a single group, so the call
    // has to stay alive as long as decisions are made.
    void withLiveCall() { engine.context.callRepository->groups = {{&liveCall}}; }

    // The lines of the decision: those that begin "Account " or "Push agent ".
    std::vector<std::string> decisionLines() const
    {
        // The log also carries other lines, such as those on the SSID. Filtering by the two
        // openings keeps a row's expectation to the decision itself.
        std::vector<std::string> out;
        for (const std::string& line : collectionLogLines(recorder))
            if (line.rfind("Account ", 0) == 0 || line.rfind("Push agent ", 0) == 0)
                out.push_back(line);
        return out;
    }
    // The gate's entries, as "<answer> [<transport>]".
    std::vector<std::string> gateEntries() const
    {
        std::vector<std::string> out;
        // Reads the full entries instead of the plain lines, since the level and the transport
        // attribute are needed too. A refusal is logged at the same info level as a permission.
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.rfind(gateOrigin, 0) == 0) {
                EXPECT_EQ(entry.level, qor::incident::level::info);
                out.push_back(entry.message.substr(std::string(gateOrigin).size()) + " [" +
                              entry.attribute("Effective Transport") + "]");
            }
        return out;
    }
};

// One case for canRegister. The set-up puts the engine into the state to be judged, and lines is
// the complete list of decision lines, compared exactly, including whether a line ends in a
// newline. An empty list means the decision must be silent.
struct DecisionRow
{
    const char* name;
    Values account;
    // Gets the account as it was built before the set-up ran, so a row can change the stored
    // settings behind it.
    std::function<void(PolicyFixture&, const Account&)> setUp;
    bool answer;
    std::vector<std::string> lines;
};

TEST(RegistrationPolicy, TheChecksDecideInTheirOrderAndEachRefusalLeavesOneLine)
{
    const Values push = {{"icm", "push"}};
    const Values keepAwake = {{"icm", "keepAwake"}};
    const Values off = {{"icm", "off"}};
    // An account that takes no incoming calls may still register during a live call, but only if
    // its outgoing calls need the registration.
    const Values offForOutgoing = {{"icm", "off"}, {"requiresRegistrationForOutgoingCalls", "1"}};
    const Values blocking = {{"icm", "push"}, {"pushBlockReg", "1"}, {"selector", "sel1"}};
    // Leaves the engine as it was built, which is in the background: the row "the background"
    // relies on that for its refusal.
    const auto noop = [](PolicyFixture&, const Account&) {};
    // Where several reasons apply at once, the line tells which check came first. A terminating
    // application without a network, for instance, is refused for terminating.
    const std::vector<DecisionRow> rows = {
        {"terminating refuses first, keep-awake too",
         keepAwake,
         [](PolicyFixture& f, const Account&) { f.engine.context.setApplicationFlags(true, false, true); },
         false,
         {"Account a should NOT register, application is terminating\n"}},
        {"terminating before a missing network",
         keepAwake,
         [](PolicyFixture& f, const Account&) {
             // Both reasons to refuse hold here, and the single expected line shows that
             // termination is asked before the network and that the decision stops there.
             f.engine.context.setApplicationFlags(true, false, true);
             f.engine.context.reachability = 0;
         },
         false,
         {"Account a should NOT register, application is terminating\n"}},
        {"off without a live call",
         offForOutgoing,
         [](PolicyFixture& f, const Account&) { f.foreground(); },
         false,
         {"Account a should NOT register, incoming calls are not allowed\n"}},
        {"off with a live call when calls out need the registration",
         offForOutgoing,
         [](PolicyFixture& f, const Account&) { f.withLiveCall(); },
         true,
         {}},
        {"off with a live call otherwise",
         off,
         [](PolicyFixture& f, const Account&) {
             // Foreground and a live call together do not help this account, because it lacks the
             // setting that outgoing calls need the registration.
             f.foreground();
             f.withLiveCall();
         },
         false,
         {"Account a should NOT register, incoming calls are not allowed\n"}},
        {"no network",
         keepAwake,
         [](PolicyFixture& f, const Account&) { f.engine.context.reachability = 0; },
         false,
         {"Account a should NOT register, communication not allowed\n"}},
        {"deleted",
         push,
         [](PolicyFixture& f, const Account&) {
             // In the foreground a "push" account would be allowed, so the refusal can come only
             // from the removal. The account passed in is still intact; the decision looks it up
             // in the settings again.
             f.foreground();
             f.engine.settings().removeAccount("a");
         },
         false,
         {"Account a should NOT register, deleted"}},
        {"disabled",
         push,
         [](PolicyFixture& f, const Account&) {
             // Changes the stored element after the account was read from it, so the refusal shows
             // that the setting is read at the time of the decision.
             f.foreground();
             qor::xml::tree& element = *f.engine.settings().findAccount("a");
             element.attributes["disabled"] = qor::stable_string::intern("1");
         },
         false,
         {"Account a should NOT register, not enabled"}},
        {"keep-awake in the background", keepAwake, noop, true, {}},
        {"a live call in the background", push, [](PolicyFixture& f, const Account&) { f.withLiveCall(); }, true, {}},
        {"a background window before its deadline",
         push,
         [](PolicyFixture& f, const Account&) { f.agents.registerInBackground(qor::string("a"), 30, 60, {}); },
         true,
         {}},
        {"a background window after its deadline",
         push,
         [](PolicyFixture& f, const Account&) {
             // The returned handle is dropped at once. That only silences the request; the window
             // itself stays and decides here.
             f.agents.registerInBackground(qor::string("a"), 30, 60, {});
             // The account never registers, so the waiting span of 60 seconds is the deadline, and
             // 61 is past it.
             f.engine.advance(std::chrono::seconds(61));
         },
         false,
         {"Account a should NOT register, application is in background\n"}},
        {"the background", push, noop, false, {"Account a should NOT register, application is in background\n"}},
        {"active", push, [](PolicyFixture& f, const Account&) { f.foreground(); }, true, {}},
        {"resigned active",
         push,
         [](PolicyFixture& f, const Account&) { f.engine.context.setApplicationFlags(false, false, false); },
         false,
         {"Account a should NOT register, application is not in active state\n"}},
        {"blocking, push agent busy",
         blocking,
         [](PolicyFixture& f, const Account& account) {
             // The account could register in the foreground, but with pushBlockReg it has to stay
             // away while the push agent of its selector has a call.
             f.foreground();
             f.agents.addPushAgentScript(account)->activeCall = true;
         },
         false,
         {"Push agent has an active call\n"}},
        {"blocking, push agent idle",
         blocking,
         [](PolicyFixture& f, const Account& account) {
             // An idle push agent does not block, yet the question leaves a line. Without a push
             // agent for the selector, as in the rows that follow, no line is written.
             f.foreground();
             f.agents.addPushAgentScript(account);
         },
         true,
         {"Push agent hasn't an active call\n"}},
        {"blocking, no push agent", blocking, [](PolicyFixture& f, const Account&) { f.foreground(); }, true, {}},
        {"a busy push agent of another selector",
         blocking,
         [](PolicyFixture& f, const Account&) {
             // The busy agent belongs to "sel2" while the account has "sel1", so it is not looked
             // at.
             f.foreground();
             f.agents.addPushAgentScript(f.engine.account("b", {{"selector", "sel2"}}))->activeCall = true;
         },
         true,
         {}},
    };
    for (const DecisionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new engine and collection for each row, so that flags, windows and push agents do not
        // carry over.
        PolicyFixture f;
        const Account account = f.engine.account("a", row.account);
        row.setUp(f, account);
        // Cleared after the set-up, because opening a window or adding an agent may log lines that
        // are not part of the decision.
        f.recorder.clear();
        EXPECT_EQ(f.agents.canRegister(account), row.answer);
        EXPECT_EQ(f.decisionLines(), row.lines);
    }
}

// The first half counts the gate's entries for one decision; the second changes the flags between
// calls with the same account and collection, which would show an answer that was kept.
TEST(RegistrationPolicy, TheDecisionAsksTheGateOnceAndReadsItsInputsAnew)
{
    PolicyFixture f;
    auto& engine = f.engine;
    auto& agents = f.agents;
    auto foreground = [&] { f.foreground(); };
    auto gateEntries = [&] { return f.gateEntries(); };
    foreground();
    const Account account = engine.account("a", {{"icm", "push"}});
    EXPECT_TRUE(agents.shouldRegister(account));
    EXPECT_EQ(gateEntries().size(), 1u);
    // The background flag wins even though the active flag is set as well.
    engine.context.setApplicationFlags(false, true, true);
    EXPECT_FALSE(agents.shouldRegister(account));
    engine.context.setApplicationFlags(false, false, true);
    EXPECT_TRUE(agents.shouldRegister(account));
}

// One question to the network gate: the global settings, the account's own, the state of the
// network, and then the answer with its one incident and the SSID lines expected beside it.
struct GateRow
{
    const char* name;
    Values globals;
    Values account;
    std::vector<qor::network::interface_kind> interfaces;
    std::string ssid;
    // 0 stands for no network and is refused before a constraint is looked at, which is why that
    // entry names no transport.
    int32_t reachability;
    bool answer;
    std::string entry;
    // Stays empty when the SSID was not tested or passed with a name. An SSID that is empty
    // passes, but leaves a line.
    std::vector<std::string> ssidLines;
};

TEST(RegistrationPolicy, TheGateAnswersOncePerQuestionWithTheEffectiveTransport)
{
    using K = qor::network::interface_kind;
    // The account's constraint counts only if it is a known kind; "auto" and unknown text fall
    // back to the global one. The SSID lists apply without a constraint and with wifi, but not
    // with cable. List entries are split at commas, trimmed and compared with case: "a, b "
    // refuses "b" and lets "B" pass. With overrideGlobalSsidLists the account's list replaces the
    // global one, so "cafe" is refused although the global list has it.
    const std::vector<GateRow> rows = {
        {"no network", {}, {}, {K::cable}, "", 0, false, "FALSE - no network [<none>]", {}},
        {"no constraint", {}, {}, {K::cable}, "", 2, true, "TRUE - unrecognized interface transport [Unspecified]", {}},
        {"cellular with only a cable up",
         {{"networkConstraint", "cellular"}},
         {},
         {K::cable},
         "",
         2,
         false,
         "FALSE - constraint failed [Cellular]",
         {}},
        {"cable with a cable up",
         {{"networkConstraint", "CABLE"}},
         {},
         {K::cable},
         "",
         2,
         true,
         "TRUE - constraint passed [Cable]",
         {}},
        {"the account's known constraint overrides",
         {{"networkConstraint", "cellular"}},
         {{"networkConstraint", "cable"}},
         {K::cable},
         "",
         2,
         true,
         "TRUE - constraint passed [Cable]",
         {}},
        {"an unknown account text keeps the global one",
         {{"networkConstraint", "cable"}},
         {{"networkConstraint", "satellite"}},
         {K::wifi},
         "",
         2,
         false,
         "FALSE - constraint failed [Cable]",
         {}},
        {"auto keeps the global one",
         {{"networkConstraint", "cellular"}},
         {{"networkConstraint", "auto"}},
         {K::cellular},
         "",
         2,
         true,
         "TRUE - constraint passed [Cellular]",
         {}},
        {"wifi with lists and no SSID passes the SSID test",
         {{"networkConstraint", "wifi"}, {"allowedWiFiSSIDs", "home"}},
         {},
         {K::wifi},
         "",
         2,
         true,
         "TRUE - constraint passed [Wi-Fi]",
         {"current WIFI SSID is empty\n"}},
        {"the disallowed pieces are trimmed",
         {{"disallowedWifiSsids", "a, b "}},
         {},
         {K::wifi},
         "b",
         2,
         false,
         "FALSE - SSID not allowed [Unspecified]",
         {"current WIFI SSID b disallowed\n"}},
        {"case matters",
         {{"disallowedWifiSsids", "a, b "}},
         {},
         {K::wifi},
         "B",
         2,
         true,
         "TRUE - unrecognized interface transport [Unspecified]",
         {}},
        {"an SSID not allowed",
         {{"networkConstraint", "wifi"}, {"allowedWiFiSSIDs", "home,work"}},
         {},
         {K::wifi},
         "cafe",
         2,
         false,
         "FALSE - SSID not allowed [Wi-Fi]",
         {"current WIFI SSID cafe not allowed\n"}},
        {"an allowed SSID",
         {{"networkConstraint", "wifi"}, {"allowedWiFiSSIDs", "home, work"}},
         {},
         {K::wifi},
         "work",
         2,
         true,
         "TRUE - constraint passed [Wi-Fi]",
         {}},
        {"other constraints skip the SSID test",
         {{"networkConstraint", "cable"}, {"allowedWiFiSSIDs", "home"}},
         {},
         {K::cable},
         "cafe",
         2,
         true,
         "TRUE - constraint passed [Cable]",
         {}},
        {"the account's own lists",
         {{"allowedWiFiSSIDs", "cafe"}},
         {{"overrideGlobalSsidLists", "1"}, {"allowedWifiSsids", "home"}},
         {K::wifi},
         "cafe",
         2,
         false,
         "FALSE - SSID not allowed [Unspecified]",
         {"current WIFI SSID cafe not allowed\n"}},
        {"loopback never passes",
         {{"networkConstraint", "loopback"}},
         {},
         {K::cable},
         "",
         2,
         false,
         "FALSE - constraint failed [Loopback]",
         {}},
    };
    for (const GateRow& row : rows) {
        SCOPED_TRACE(row.name);
        PolicyFixture f;
        // The preferences, interfaces, SSID and reachability are all in place before the gate is
        // asked, and the recorder is cleared just before, so its one entry belongs to this
        // question.
        f.engine.setPreferences(row.globals);
        for (K kind : row.interfaces)
            f.engine.context.addInterface(kind);
        f.engine.context.ssid = row.ssid;
        f.engine.context.reachability = row.reachability;
        const Account account = f.engine.account("a", row.account);
        f.recorder.clear();
        EXPECT_EQ(f.agents.isCommunicationAllowed(account), row.answer);
        // Comparing with a list of one also checks that the gate did not report twice.
        EXPECT_EQ(f.gateEntries(), std::vector<std::string>{row.entry});
        std::vector<std::string> ssidLines;
        for (const std::string& line : collectionLogLines(f.recorder))
            if (line.rfind("current WIFI SSID", 0) == 0)
                ssidLines.push_back(line);
        EXPECT_EQ(ssidLines, row.ssidLines);
    }
}

TEST(RegistrationPolicy, EmptyListsNeverAskForTheSsid)
{
    PolicyFixture f;
    f.recorder.clear();
    // The line about the empty SSID is the sign that the SSID was read. With both lists empty it
    // does not appear; with "home" in one list it does, and the answer is still true.
    EXPECT_TRUE(f.agents.checkWifiSsidLists({}, {}));
    EXPECT_TRUE(collectionLogLines(f.recorder).empty());
    EXPECT_TRUE(f.agents.checkWifiSsidLists("home", {}));
    EXPECT_EQ(collectionLogLines(f.recorder), std::vector<std::string>{"current WIFI SSID is empty\n"});
}

TEST(RegistrationPolicy, AConstraintIsOneWhenAKindIsInForce)
{
    PolicyFixture f;
    auto& engine = f.engine;
    auto& agents = f.agents;
    EXPECT_FALSE(agents.hasNetworkConstraint(engine.account("a")));
    engine.setPreferences({{"networkConstraint", "vpn"}});
    EXPECT_TRUE(agents.hasNetworkConstraint(engine.account("a")));
    // The account's own known kind takes precedence over the global vpn.
    EXPECT_EQ(agents.getEffectiveNetworkConstraint(engine.account("a", {{"networkConstraint", "tunnel"}})),
              qor::network::interface_kind::tunnel);
    // "Auto" is recognised whatever its case and means no choice by the account, so the global vpn
    // stays in force.
    EXPECT_EQ(agents.getEffectiveNetworkConstraint(engine.account("a", {{"networkConstraint", "Auto"}})),
              qor::network::interface_kind::vpn);
}
} // namespace
} // namespace Registrator::test
