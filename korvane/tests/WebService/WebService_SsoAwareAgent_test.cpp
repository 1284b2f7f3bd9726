// The single-sign-on-aware agent in the engine with a scripted token agent, against a scripted service behind a TLS
// front: the token filled in, awaited, renewed once on a refusal with the request repeated, and kept off plain http.
#include "Registrator_TestEngine.h"
#include "Sso_TestAgent.h"

#include "WebService/Sso_TessaronAgent.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "core/qor_message_loop.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::WebService;
using qor_test::script_server;
using Registrator::test::text;
using State = Softphone::Sso::AgentBase::State;

using ScriptedSso = Softphone::Sso::test::ScriptedAgent;

script_server::reply status(const std::string& line)
{
    return script_server::reply{"HTTP/1.1 " + line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}

struct SsoAware : ::testing::Test
{
    SsoAware()
    {
        // The TLS front shows a self-signed certificate.
        engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }

    ScriptedSso& useSso(const std::string& stored)
    {
        ScriptedSso* made = new ScriptedSso;
        engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(made));
        engine.settings().setValue("lastKnownSsoToken", Registrator::test::ref(stored));
        return *made;
    }
    static Request requestOf(const std::string& url, Method method = Method::Get, const std::string& body = {})
    {
        Request r;
        r.url = Registrator::test::ref(url);
        r.method = method;
        r.postData = Registrator::test::ref(body);
        r.complete();
        return r;
    }
    std::unique_ptr<SsoAwareAgent> agentFor(const Request& request)
    {
        return std::make_unique<SsoAwareAgent>(engine.context.getAgentContext(), request);
    }
    Agent::Completion record()
    {
        return Agent::Completion([this](Response& r) { outcomes.push_back(text(r.getStatusCode())); });
    }
    void settle(const SsoAwareAgent& agent, size_t reports)
    {
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return outcomes.size() >= reports && !agent.isRunning();
        }));
        qor::message_loop::run_for(10);
        engine.run();
    }
    static std::vector<std::string> lines(const script_server& server)
    {
        std::vector<std::string> out;
        for (const script_server::request& r : server.requests())
            out.push_back(r.line);
        return out;
    }

    Registrator::test::Engine engine;
    std::vector<std::string> outcomes;
};

// The suite of its tests that start real programs, which ctest labels peer.
using SsoAwarePeers = SsoAware;

TEST_F(SsoAwarePeers, WithoutPlaceholderOrStatusItIsAPlainAgent)
{
    script_server server({status("401 Unauthorized")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    ScriptedSso& sso = useSso("tok");
    const auto agent = agentFor(requestOf("https://127.0.0.1:" + std::to_string(front.port()) + "/a"));
    EXPECT_TRUE(agent->unauthorizedStatus().empty());
    ASSERT_TRUE(agent->start(record()));
    settle(*agent, 1);
    EXPECT_EQ(outcomes, std::vector<std::string>{"401"});
    EXPECT_EQ(sso.requests, 0);
    EXPECT_EQ(server.requests().size(), 1u);

    // The status of the request: its own, else "401" for a placeholder anywhere, else the one there is.
    Request other = requestOf("https://x.example/b");
    other.customHeaders = "X-Token: %ssoToken%";
    agent->updateUnauthorizedStatus(other);
    EXPECT_EQ(text(agent->unauthorizedStatus()), "401");
    other.badTokenStatusCode = "419";
    agent->updateUnauthorizedStatus(other);
    EXPECT_EQ(text(agent->unauthorizedStatus()), "419");
    agent->updateUnauthorizedStatus(requestOf("https://x.example/c"));
    EXPECT_EQ(text(agent->unauthorizedStatus()), "419");
}

TEST_F(SsoAwarePeers, ARefusalRenewsTheTokenOnceAndRepeatsTheRequestOnce)
{
    script_server server({status("403 Forbidden"), status("403 Forbidden"), status("403 Forbidden"), status("200 OK")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    ScriptedSso& sso = useSso("old");
    sso.tokens = {"new", "newer"};
    Request request = requestOf("https://127.0.0.1:" + std::to_string(front.port()) + "/a?t=%ssoToken%");
    request.badTokenStatusCode = "403";
    const auto agent = agentFor(request);
    ASSERT_TRUE(agent->start(record()));
    settle(*agent, 1);
    EXPECT_EQ(outcomes, std::vector<std::string>{"403"}) << "the second refusal goes to the owner";
    EXPECT_EQ(sso.requests, 1);
    EXPECT_EQ(lines(server), (std::vector<std::string>{"GET /a?t=old HTTP/1.1", "GET /a?t=new HTTP/1.1"}));
    EXPECT_EQ(text(engine.settings().getValue("lastKnownSsoToken")), "new") << "the engine keeps the token";

    // The next start may renew once again.
    ASSERT_TRUE(agent->start(record()));
    settle(*agent, 2);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"403", "200"}));
    EXPECT_EQ(sso.requests, 2);
    EXPECT_EQ(lines(server).back(), "GET /a?t=newer HTTP/1.1");
}

TEST_F(SsoAwarePeers, WithoutATokenTheRequestWaitsForOne)
{
    script_server server({status("200 OK")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    ScriptedSso& sso = useSso("");
    sso.automatic = false;
    sso.tokens = {"first"};
    const auto agent = agentFor(requestOf("https://127.0.0.1:" + std::to_string(front.port()) + "/a?t=%ssoToken%"));
    ASSERT_TRUE(agent->start(record()));
    EXPECT_FALSE(agent->start(record())) << "one at a time, also while waiting";
    qor::message_loop::run_for(20);
    engine.run();
    EXPECT_TRUE(agent->isRunning());
    EXPECT_TRUE(server.requests().empty());
    sso.finish();
    settle(*agent, 1);
    EXPECT_EQ(outcomes, std::vector<std::string>{"200"});
    EXPECT_EQ(lines(server), std::vector<std::string>{"GET /a?t=first HTTP/1.1"});
}

TEST_F(SsoAwarePeers, AFailedRenewalSendsOnceWithoutTokenAndAsksNoMore)
{
    script_server server({status("200 OK")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    ScriptedSso& sso = useSso("");
    sso.outcome = State::Failed;
    const auto agent = agentFor(requestOf("https://127.0.0.1:" + std::to_string(front.port()) + "/a?t=%ssoToken%"));
    for (int start = 1; start <= 2; ++start) {
        ASSERT_TRUE(agent->start(record()));
        settle(*agent, size_t(start));
        EXPECT_EQ(sso.requests, 1) << start;
    }
    EXPECT_EQ(lines(server), (std::vector<std::string>{"GET /a?t= HTTP/1.1", "GET /a?t= HTTP/1.1"}));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"200", "200"}));
}

TEST_F(SsoAwarePeers, ARenewalThatCannotStartSettlesAtOnce)
{
    // A token agent without a token service cannot ask: its state stays as it was.
    script_server server({status("200 OK")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(
        new Softphone::Sso::TessaronAgent(engine.context.getAgentContext(), Softphone::Sso::Settings())));
    ASSERT_EQ(engine.context.getSsoAgent()->getState(), State::None);
    const auto agent = agentFor(requestOf("https://127.0.0.1:" + std::to_string(front.port()) + "/a?t=%ssoToken%"));
    ASSERT_TRUE(agent->start(record()));
    settle(*agent, 1);
    EXPECT_EQ(outcomes, std::vector<std::string>{"200"});
    EXPECT_EQ(lines(server), std::vector<std::string>{"GET /a?t= HTTP/1.1"});
    EXPECT_FALSE(engine.context.getSsoAgent()->hasStateListener(agent.get()));
}

TEST_F(SsoAware, DestroyedWhileWaitingItReportsNothingAndLeavesNoListener)
{
    ScriptedSso& sso = useSso("");
    sso.automatic = false;
    sso.tokens = {"t"};
    auto agent = agentFor(requestOf("https://127.0.0.1:1/a?t=%ssoToken%"));
    ASSERT_TRUE(agent->start(record()));
    const void* owner = agent.get();
    EXPECT_TRUE(sso.hasStateListener(owner));
    agent.reset();
    EXPECT_FALSE(sso.hasStateListener(owner));
    sso.finish();
    qor::message_loop::run_for(20);
    engine.run();
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(SsoAwarePeers, PlainHttpGetsNoTokenAndItsRefusalRenewsNothing)
{
    script_server server({status("401 Unauthorized")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    ScriptedSso& sso = useSso("s3cret-token");
    for (const bool secure : {false, true}) {
        const std::string root = secure ? "https://127.0.0.1:" + std::to_string(front.port())
                                        : "http://127.0.0.1:" + std::to_string(server.port());
        Request request = requestOf(root + "/a?t=%ssoToken%", Method::Post, "t=%ssoToken%");
        request.customHeaders = "X-Token: %ssoToken%";
        const auto agent = agentFor(request);
        const size_t before = server.requests().size();
        outcomes.clear();
        ASSERT_TRUE(agent->start(record()));
        settle(*agent, 1);
        const std::vector<script_server::request> seen = server.requests();
        ASSERT_GT(seen.size(), before);
        const std::string shown = secure ? "s3cret-token" : "*****";
        EXPECT_EQ(seen[before].line, "POST /a?t=" + shown + " HTTP/1.1");
        EXPECT_EQ(seen[before].header("X-Token"), shown);
        EXPECT_EQ(seen[before].body, "t=" + shown);
        EXPECT_EQ(outcomes, std::vector<std::string>{"401"});
        EXPECT_EQ(sso.requests, secure ? 1 : 0) << "only a token that was sent is renewed";
    }
}
} // namespace
