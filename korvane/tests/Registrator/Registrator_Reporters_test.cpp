// The push-token, push-notification and removal reporters of an agent: when tokens are reported, how reporters
// follow the account, and what the removal report sends.
#include "Registrator_TestAgents.h"
#include "Registrator_TestEngine.h"
#include "Registrator_TestFeatureAgent.h"

#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"
#include "Registrator/Registrator_AgentWithPushTokenReporter.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;
using qor_test::script_server;
using Softphone::PushToken::TokenSet;

// The reporters of a test and what they were asked; the factories reach it through this pointer.
struct ReporterScript
{
    bool makes = true;
    bool accepts = true;
    int tokenReportersMade = 0;
    int notificationReportersMade = 0;
    std::vector<std::string> journal;
    std::vector<qor::callback<void(bool)>> completions;
};
ReporterScript* reporterScript = nullptr;

std::string pairText(const TokenSet& tokens)
{
    return text(tokens.incomingCall.token) + "/" + text(tokens.other.token);
}

class ReportersTestTokenReporter : public Softphone::PushTokenReporter::Agent
{
public:
    bool report(const TokenSet& tokens, Completion done) override
    {
        reporterScript->journal.push_back("report " + pairText(tokens));
        if (!reporterScript->accepts)
            return false;
        reporterScript->completions.push_back(std::move(done));
        return true;
    }
};

class ReportersTestNotificationReporter : public Softphone::PushNotificationReporter::Agent
{
public:
    ReportersTestNotificationReporter() : Agent(qor::array_const_ref<char>("a1"), {}) {}

private:
    bool sendHead(SendCompletion) override { return false; }
    void doResume() override { reporterScript->journal.push_back("resume"); }
    void doReport(const qor::json::dict& notification) override
    {
        reporterScript->journal.push_back("push " + text(notification.get("id").to_string()));
    }
};

qor::auto_ptr<Softphone::PushTokenReporter::Agent> makeReportersTestTokenReporter(Softphone::Engine&,
                                                                                  const Registrator::Account&)
{
    if (!reporterScript->makes)
        return {};
    ++reporterScript->tokenReportersMade;
    return qor::auto_ptr<Softphone::PushTokenReporter::Agent>(new ReportersTestTokenReporter);
}

qor::auto_ptr<Softphone::PushNotificationReporter::Agent>
makeReportersTestNotificationReporter(Softphone::Engine&, const Registrator::Account&)
{
    if (!reporterScript->makes)
        return {};
    ++reporterScript->notificationReportersMade;
    return qor::auto_ptr<Softphone::PushNotificationReporter::Agent>(new ReportersTestNotificationReporter);
}

// An agent with the three reporters and nothing else.
using ReportersTestAgent =
    FeatureAgent<AgentWithPushTokenReporter, AgentWithPushNotificationReporter, AgentWithRemovalReporter>;

TokenSet tokenSet(const char* incoming, const char* other)
{
    TokenSet out;
    out.incomingCall.token = qor::array_const_ref<char>(incoming);
    out.incomingCall.appId = qor::array_const_ref<char>("app.voip");
    out.other.token = qor::array_const_ref<char>(other);
    out.other.appId = qor::array_const_ref<char>("app");
    return out;
}

struct Reporters : ::testing::Test
{
    Reporters() { reporterScript = &script; }
    ~Reporters() override
    {
        agent.reset();
        reporterScript = nullptr;
    }

    ReportersTestAgent& makeAgent(const Values& values = {})
    {
        agent = std::make_unique<ReportersTestAgent>(engine, engine.account("a1", values));
        return *agent;
    }
    // Ends the oldest running report.
    void finish(bool success)
    {
        ASSERT_FALSE(script.completions.empty());
        qor::callback<void(bool)> done = std::move(script.completions.front());
        script.completions.erase(script.completions.begin());
        done(success);
        engine.run();
    }

    Engine engine;
    ReporterScript script;
    RegisteredEntry<Softphone::PushTokenReporter::Factories> tokenEntry{
        Softphone::PushTokenReporter::registrations(), {200, nullptr, &makeReportersTestTokenReporter}};
    RegisteredEntry<Softphone::PushNotificationReporter::Factories> notificationEntry{
        Softphone::PushNotificationReporter::registrations(), {200, nullptr, &makeReportersTestNotificationReporter}};
    std::unique_ptr<ReportersTestAgent> agent;
};

TEST_F(Reporters, AHalfTokenSetWaitsFiveHundredMillisecondsForTheOtherToken)
{
    AgentWithPushTokenReporter& reporter = makeAgent();
    EXPECT_FALSE(reporter.reportPushTokenSet(tokenSet("", "o1"), false));
    EXPECT_FALSE(reporter.reportPushTokenSet(tokenSet("", "o2"), false)) << "replaces the pending set";
    engine.advance(499ms);
    EXPECT_TRUE(script.journal.empty());
    engine.advance(1ms);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report /o2"}));
    finish(true);

    // Empty texts are reported too, once the wait is over.
    script.journal.clear();
    EXPECT_FALSE(reporter.reportPushTokenSet(tokenSet("", ""), false));
    engine.advance(500ms);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report /"}));
    EXPECT_TRUE(reporter.isReportRunning());
    // A full set meanwhile joins the running report instead of starting a second one.
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i1", "o1"), false));
    finish(true);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report /", "report i1/o1"}));

    // A full set or a forced one goes at once and ends the wait.
    script.journal.clear();
    finish(true);
    EXPECT_FALSE(reporter.reportPushTokenSet(tokenSet("i2", ""), false));
    EXPECT_TRUE(reporter.isReportDelayed());
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i2", ""), true));
    EXPECT_FALSE(reporter.isReportDelayed());
    engine.advance(1000ms);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report i2/"}));
}

TEST_F(Reporters, ReportsWhileOneRunsAndAfterItEnds)
{
    AgentWithPushTokenReporter& reporter = makeAgent();
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i1", "o1"), false));
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i2", "o2"), false));
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i3", "o3"), false));
    finish(true);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report i1/o1", "report i3/o3"})) << "the newest, once";
    finish(true);

    // The same pair again is not sent, unless forced; an app id takes no part.
    script.journal.clear();
    TokenSet sameTokens = tokenSet("i3", "o3");
    sameTokens.other.appId = qor::array_const_ref<char>("another.app");
    EXPECT_FALSE(reporter.reportPushTokenSet(sameTokens, false));
    EXPECT_TRUE(reporter.reportPushTokenSet(sameTokens, true));
    EXPECT_EQ(script.journal, std::vector<std::string>({"report i3/o3"}));

    // Asked again while it runs: after its success the same pair goes only when that was forced.
    EXPECT_TRUE(reporter.reportPushTokenSet(sameTokens, false));
    finish(true);
    EXPECT_EQ(script.journal.size(), 1u);
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i3", "o3"), true));
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i3", "o3"), true));
    finish(true);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report i3/o3", "report i3/o3", "report i3/o3"}));
    finish(true);

    // A failure is not retried, and what was asked meanwhile is dropped with it; the next request is sent.
    script.journal.clear();
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i4", "o4"), false));
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i5", "o5"), false));
    finish(false);
    engine.advance(1000ms);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report i4/o4"}));
    EXPECT_TRUE(reporter.reportPushTokenSet(tokenSet("i4", "o4"), false));
    EXPECT_EQ(script.journal.back(), "report i4/o4");
    finish(true);

    // A reporter that refuses leaves no report running.
    script.accepts = false;
    EXPECT_FALSE(reporter.reportPushTokenSet(tokenSet("i6", "o6"), false));
    EXPECT_FALSE(reporter.isReportRunning());
}

TEST_F(Reporters, ReportersAreMadeAgainWhenTheirRequestChanges)
{
    ReportersTestAgent& reporting = makeAgent({{"pushTokenReporterUrl", "http://one.example.com/t"}});
    EXPECT_EQ(script.tokenReportersMade, 0) << "made at the first report";
    EXPECT_TRUE(reporting.reportPushTokenSet(tokenSet("i1", "o1"), false));
    finish(true);
    EXPECT_EQ(script.tokenReportersMade, 1);

    // A changed request makes a new reporter before the next report, even without a refresh, and the same
    // pair goes again.
    reporting.updateAccount(engine.account("a1", {{"pushTokenReporterUrl", "http://two.example.com/t"}}));
    EXPECT_EQ(script.tokenReportersMade, 2) << "the refresh of the account change";
    EXPECT_TRUE(reporting.reportPushTokenSet(tokenSet("i1", "o1"), false));
    EXPECT_EQ(script.tokenReportersMade, 3) << "the report's own request differs from the last report's";
    finish(true);

    // A change while a report runs leaves its reporter to finish it; the next report makes the new one.
    script.journal.clear();
    EXPECT_TRUE(reporting.reportPushTokenSet(tokenSet("i2", "o2"), false));
    reporting.updateAccount(engine.account("a1", {{"pushTokenReporterUrl", "http://three.example.com/t"}}));
    EXPECT_EQ(script.tokenReportersMade, 3);
    finish(true);
    EXPECT_TRUE(reporting.reportPushTokenSet(tokenSet("i2", "o2"), false));
    EXPECT_EQ(script.tokenReportersMade, 4);
    EXPECT_EQ(script.journal, std::vector<std::string>({"report i2/o2", "report i2/o2"}));
    finish(true);

    // The notification reporter: made and resumed at the first push, then every push handed to it.
    script.journal.clear();
    for (const char* id : {"p1", "p2"})
        reporting.reportPushNotification(qor::json::dict({{qor::string("id"), qor::json::value(id)}}));
    EXPECT_EQ(script.notificationReportersMade, 1);
    EXPECT_EQ(script.journal, std::vector<std::string>({"resume", "push p1", "push p2"}));
    reporting.updateAccount(engine.account("a1", {{"pushTokenReporterUrl", "http://three.example.com/t"},
                                                  {"pushNotificationReporterUrl", "http://n.example.com/"}}));
    EXPECT_EQ(script.notificationReportersMade, 2);
    reporting.refresh();
    EXPECT_EQ(script.notificationReportersMade, 2) << "only after a change";

    // Nothing made (the generic kind makes none without a URL): pushes go nowhere.
    script.makes = false;
    reporting.updateAccount(engine.account("a1", {{"pushNotificationReporterUrl", ""}}));
    script.journal.clear();
    reporting.reportPushNotification(qor::json::dict({{qor::string("id"), qor::json::value("p3")}}));
    EXPECT_TRUE(script.journal.empty());
    EXPECT_EQ(reporting.AgentWithPushNotificationReporter::reporter(), nullptr);
}

TEST_F(Reporters, TheRemovalReportCarriesTheTokensOfItsTemplate)
{
    script_server server({script_server::status("200 OK")});
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                            "/removed?s=%selector%&t=%pushToken%&o=%pushTokenOther%&i=%pushTokenIncomingCall%";
    ReportersTestAgent& reporting = makeAgent({{"reportAccountRemovalUrl", url}});
    reporting.setPushTokens(tokenSet("in 1", "other"));
    reporting.onAccountRemoved();
    EXPECT_TRUE(reporting.isReporting());
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return !reporting.isReporting();
    }));
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string selector = text(reporting.getAccount().getSelector());
    EXPECT_EQ(server.requests()[0].line, "GET /removed?s=" + selector + "&t=other&o=other&i=in%201 HTTP/1.1");

    // Without a URL nothing is sent.
    ReportersTestAgent& silent = makeAgent();
    silent.setPushTokens(tokenSet("i", "o"));
    silent.onAccountRemoved();
    EXPECT_FALSE(silent.isReporting());
    qor::message_loop::run_for(20);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A removed account's agent lives on as a dead agent, and keeps the engine from quitting, until its removal
// report has been answered.
TEST_F(Reporters, ADeadAgentCountsAsBusyUntilItsRemovalReportEnds)
{
    script_server::reply held = script_server::status("200 OK");
    held.await_release = true;
    script_server server({held});
    CollectionUnderTest agents(engine.context);
    engine.storeAccount("a1", {{"reportAccountRemovalUrl",
                                "http://127.0.0.1:" + std::to_string(server.port()) + "/removed?s=%selector%"}});
    agents.updateAgent(qor::string("a1"));
    ASSERT_NE(agents.findAgent(qor::string("a1")), nullptr);
    agents.removeAccount(qor::string("a1"));
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return server.requests().size() == 1;
    }));
    engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds));
    EXPECT_EQ(agents.busyAgentCount(), 1);
    server.release();
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        engine.advance(std::chrono::milliseconds(Agents::sweepPeriodMilliseconds));
        return agents.busyAgentCount() == 0;
    }));
}
} // namespace
