// Single sign-on end to end against nginx over https, its certificate signed by a CA that the test makes, in front
// of a python token and messaging service: the token fetched and kept by the engine, a refused token renewed once
// for a push token report, and plain http getting neither the password nor the token.
#include "Registrator_TestEngine.h"

#include "PushNotificationProcessor/PushTokenReporter_Agent.h"
#include "WebService/Sso_TessaronAgent.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::Sso::TessaronAgent;
using State = Softphone::Sso::AgentBase::State;

struct SingleSignOnPeers : ::testing::Test
{
    SingleSignOnPeers()
        : service({.command = {"python3",
                               std::string(qor::test::repository_root()) + "/korvane/tests/data/sso/token_service.py",
                               "{port}", work.path("requests")},
                   .package = "python3"})
    {
    }
    std::vector<std::string> log() const { return qor::test::access_log_lines(work / "requests", 0); }
    // nginx in front of the service, over https with the test's CA or over plain http.
    std::unique_ptr<qor::test::nginx_peer> front(bool tls)
    {
        return std::make_unique<qor::test::nginx_peer>(
            "    location / { proxy_pass http://127.0.0.1:" + std::to_string(service.port()) + "; }\n",
            std::vector<std::string>{"127.0.0.1"}, tls);
    }
    // The service, nginx in front of it over https (its certificate signed by the test's CA) and over http.
    void startPeers()
    {
        QOR_START_PEER(service);
        secure = front(true);
        plain = front(false);
        ASSERT_TRUE(secure->made());
        ASSERT_TRUE(qor::test::sign_with_test_ca(*secure, work, {"localhost", "IP:127.0.0.1"}));
        engine.sip.communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
        // The manual clock's wall time was taken before the certificate was made.
        engine.sip.clock.set_wall_time((int64_t(std::time(nullptr)) + 60) * 1000000);
        QOR_START_PEER(secure->peer());
        QOR_START_PEER(plain->peer());
        https = "https://127.0.0.1:" + std::to_string(secure->port());
        http = "http://127.0.0.1:" + std::to_string(plain->port());
    }
    Softphone::Sso::Settings settingsFor(const std::string& ssoHost, const std::string& user)
    {
        Softphone::Sso::Settings settings;
        settings.username = Registrator::test::ref(user);
        settings.password = "pw";
        settings.host = "sip.example";
        settings.cloudId = "cloud";
        settings.ssoHost = Registrator::test::ref(ssoHost);
        settings.provisioningParams = "{}";
        return settings;
    }
    void settle(const Softphone::Sso::AgentBase& agent)
    {
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return agent.getState() != State::Pending;
        }));
        engine.run();
    }
    std::optional<bool> report(Softphone::PushTokenReporter::Agent& reporter)
    {
        Softphone::PushToken::TokenSet tokens;
        tokens.other.token = "push-1";
        std::optional<bool> outcome;
        if (!reporter.report(tokens, [&outcome](bool success) { outcome = success; }))
            return outcome;
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return outcome.has_value();
        }));
        return outcome;
    }

    Registrator::test::Engine engine;
    qor::test::temp_folder work;
    qor::test::peer service;
    std::unique_ptr<qor::test::nginx_peer> secure;
    std::unique_ptr<qor::test::nginx_peer> plain;
    std::string https;
    std::string http;
};

TEST_F(SingleSignOnPeers, TheEngineKeepsTheTokenAndARefusedOneIsRenewedOnceForAReport)
{
    startPeers();
    if (HasFatalFailure() || IsSkipped())
        return;

    // The engine's agent fetches the first token; the engine keeps it with its expiry.
    engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(
        new TessaronAgent(engine.context.getAgentContext(), settingsFor(https, "alice"))));
    Softphone::Sso::AgentBase* sso = engine.context.getSsoAgent();
    ASSERT_NE(sso, nullptr);
    settle(*sso);
    EXPECT_EQ(sso->getState(), State::Valid);
    EXPECT_EQ(text(engine.settings().getValue("lastKnownSsoToken")), "tok-1");
    const int64_t expiry = qor::parse_int64_or_zero(engine.settings().getValue("ssoTokenExpiry"));
    EXPECT_NEAR(double(expiry - (int64_t(std::time(nullptr)) + 60)), 3600.0, 120.0);

    // A token the service no longer takes: refused once, renewed, and the report repeated with the new one.
    engine.settings().setValue("lastKnownSsoToken", "tok-0");
    qor::auto_ptr<Softphone::PushTokenReporter::Agent> reporter = Softphone::PushTokenReporter::registrations().create(
        engine.context, engine.account("a1", {{"tessaronMessagingUrl", https}, {"selector", "sel"}}));
    ASSERT_TRUE(reporter);
    EXPECT_EQ(report(*reporter), std::optional<bool>(true));
    EXPECT_EQ(text(engine.settings().getValue("lastKnownSsoToken")), "tok-2");

    // Over plain http the token stays at home, and the refusal renews nothing.
    qor::auto_ptr<Softphone::PushTokenReporter::Agent> plainReporter =
        Softphone::PushTokenReporter::registrations().create(
            engine.context, engine.account("a2", {{"tessaronMessagingUrl", http}, {"selector", "sel"}}));
    EXPECT_EQ(report(*plainReporter), std::optional<bool>(false));

    EXPECT_EQ(log(), (std::vector<std::string>{"tokens alice pw", "report tok-0 401", "tokens alice pw",
                                               "report tok-2 200", "report ***** 401"}));
}

TEST_F(SingleSignOnPeers, RefusedCredentialsAnHtmlPageAndAPlainHttpTokenService)
{
    startPeers();
    if (HasFatalFailure() || IsSkipped())
        return;

    struct Case
    {
        const std::string& host;
        const char* user;
        State state;
    };
    const Case cases[] = {
        {https, "refused", State::Unauthorized},
        {https, "html", State::Failed},
        {http, "bob", State::Valid},
    };
    for (const Case& c : cases) {
        TessaronAgent agent(engine.context.getAgentContext(), settingsFor(c.host, c.user));
        settle(agent);
        EXPECT_EQ(agent.getState(), c.state) << c.user;
    }
    EXPECT_EQ(log(), (std::vector<std::string>{"tokens refused pw", "tokens html pw", "tokens bob *****"}))
        << "the password goes to an https token service only";
}
} // namespace
