// The push token reporters against a scripted service: which kind an account gets, the maker's form with and
// without single sign-on, one report at a time, the success rule, and the repetition after a refused token.
#include "Registrator_TestEngine.h"
#include "Sso_TestAgent.h"

#include "PushNotificationProcessor/PushTokenReporter_Agent.h"
#include "PushToken/PushToken_Usage.h"
#include "core/qor_message_loop.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::PushTokenReporter;
using qor_test::script_server;
using Registrator::test::text;
using Softphone::PushToken::TokenSet;

using NextTokenSso = Softphone::Sso::test::ScriptedAgent;

script_server::reply status(const std::string& line)
{
    return script_server::reply{"HTTP/1.1 " + line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}

TokenSet tokens(const char* incomingCall, const char* other)
{
    TokenSet set;
    set.incomingCall.token = incomingCall;
    set.other.token = other;
    return set;
}

struct TokenReporters : ::testing::Test
{
    TokenReporters()
    {
        engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }
    qor::auto_ptr<Agent> reporterFor(const Registrator::test::Values& values)
    {
        return registrations().create(engine.context, engine.account("a1", values));
    }
    NextTokenSso& useSso(const std::string& stored)
    {
        NextTokenSso* made = new NextTokenSso;
        engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(made));
        engine.settings().setValue("lastKnownSsoToken", Registrator::test::ref(stored));
        return *made;
    }
    // Reports and waits for the outcome.
    std::optional<bool> report(Agent& reporter, const TokenSet& set)
    {
        std::optional<bool> outcome;
        if (!reporter.report(set, Agent::Completion([&outcome](bool success) { outcome = success; })))
            return outcome;
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return outcome.has_value();
        }));
        return outcome;
    }
    static std::string root(const script_server& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

    Registrator::test::Engine engine;
};

// The suite of its tests that start real programs, which ctest labels peer.
using TokenReportersPeers = TokenReporters;

TEST_F(TokenReporters, TheAccountsAddressesChooseTheKind)
{
    qor::auto_ptr<Agent> both = reporterFor(
        {{"pushTokenReporterUrl", "https://tokens.example/r"}, {"tessaronMessagingUrl", "https://m.example"}});
    ASSERT_TRUE(both);
    EXPECT_TRUE(dynamic_cast<Agents::GenericAgent*>(both.get()));
    EXPECT_FALSE(dynamic_cast<Agents::TessaronAgent*>(both.get()));
    qor::auto_ptr<Agent> messaging = reporterFor({{"tessaronMessagingUrl", "https://m.example"}});
    EXPECT_TRUE(dynamic_cast<Agents::TessaronAgent*>(messaging.get()));
    EXPECT_FALSE(reporterFor({}));
}

TEST_F(TokenReporters, TheMakersFormCarriesTheSsoTokenOrTheCredentials)
{
    script_server server({status("200 OK")});
    const std::string messaging = root(server) + "/msg";
    for (const bool withSso : {false, true}) {
        if (withSso)
            useSso("sso-1");
        qor::auto_ptr<Agent> reporter = reporterFor({{"tessaronMessagingUrl", messaging},
                                                     {"selector", "sel1"},
                                                     {"username", "al ice"},
                                                     {"password", "pw"},
                                                     {"host", "sip.example"}});
        ASSERT_TRUE(reporter);
        EXPECT_EQ(report(*reporter, tokens("call-1", "")), std::optional<bool>(true));
        const script_server::request seen = server.requests().back();
        EXPECT_EQ(seen.line, "POST /msg/report_token HTTP/1.1");
        EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
        // Over plain http neither the password nor the token goes out.
        const std::string expected =
            withSso ? "sso_token=*****&token=&selector=sel1&appid="
                    : "username=al%20ice&password=*****&host=sip.example&token=&selector=sel1&appid=";
        EXPECT_EQ(seen.body.substr(0, expected.size()), expected) << seen.body;
        EXPECT_EQ(seen.body.find("call-1"), std::string::npos) << "the incoming-call token is not the maker's";
    }
}

TEST_F(TokenReporters, OneReportAtATimeAndItsOutcomeByStatus)
{
    script_server::reply held = status("304 Not Modified");
    held.await_release = true;
    script_server server({held, status("500 Oops")});
    qor::auto_ptr<Agent> reporter = reporterFor({{"pushTokenReporterUrl", root(server) + "/r?t=%pushToken%"}});
    ASSERT_TRUE(reporter);
    std::optional<bool> first;
    ASSERT_TRUE(reporter->report(tokens("i", "o"), Agent::Completion([&](bool success) { first = success; })));
    bool secondCalled = false;
    EXPECT_FALSE(reporter->report(tokens("i", "o2"), Agent::Completion([&](bool) { secondCalled = true; })));
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1; }));
    server.release();
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return first.has_value();
    }));
    EXPECT_EQ(first, std::optional<bool>(true)) << "304 is a success";
    EXPECT_EQ(report(*reporter, tokens("i", "o3")), std::optional<bool>(false)) << "500 is a failure";
    qor::message_loop::run_for(10);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(server.requests().front().line, "GET /r?t=o HTTP/1.1");

    // An account that left the settings starts nothing.
    engine.settings().removeAccount(qor::string("a1"));
    EXPECT_FALSE(reporter->report(tokens("i", "o4"), Agent::Completion([&](bool) { secondCalled = true; })));
}

TEST_F(TokenReportersPeers, ARefusedTokenIsRenewedOnceAndTheReportRepeated)
{
    script_server server({status("401 Unauthorized"), status("200 OK")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    NextTokenSso& sso = useSso("old");
    sso.tokens = {"new"};
    qor::auto_ptr<Agent> reporter =
        reporterFor({{"tessaronMessagingUrl", "https://127.0.0.1:" + std::to_string(front.port())}});
    EXPECT_EQ(report(*reporter, tokens("", "o")), std::optional<bool>(true));
    EXPECT_EQ(sso.requests, 1);
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body.substr(0, 20), "sso_token=old&token=");
    EXPECT_EQ(seen[1].body.substr(0, 20), "sso_token=new&token=");
}

TEST(PushTokenUsage, TextsOfTheUsages)
{
    using Softphone::PushToken::Usage;
    EXPECT_EQ(text(usageText(Usage::IncomingCall)), "IncomingCall");
    EXPECT_EQ(text(usageText(Usage::Other)), "Other");
    EXPECT_EQ(text(usageText(Usage(0xFFFF))), "All");
    EXPECT_EQ(text(usageText(Usage(7))), "Unknown");
}
} // namespace
