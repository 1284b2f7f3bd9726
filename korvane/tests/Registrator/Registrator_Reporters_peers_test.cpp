// The agents' web requests against nginx: the smart-contacts check and download behind a token test, and the
// push-token and removal reports read back from the access log.
#include "Registrator_TestEngine.h"
#include "Registrator_TestFeatureAgent.h"

#include "Registrator/Registrator_AgentWithPushTokenReporter.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "Registrator/Registrator_AgentWithSmartContacts.h"
#include "SSO/Sso_AgentBase.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// Hands out the next token when asked for a new one.
class PeersTestSso : public Softphone::Sso::AgentBase
{
public:
    bool requestToken() override { return false; }
    void renewToken() override { setToken(test::ref(next), 0); }
    void give(const std::string& token) { setToken(test::ref(token), 0); }

    std::string next;
};

// An agent with the parts whose requests go to the web here.
class PeersTestAgent : public FeatureAgent<AgentWithSmartContacts, AgentWithPushTokenReporter, AgentWithRemovalReporter>
{
public:
    using FeatureAgent::FeatureAgent;

    bool idle() const { return !isRequestRunning() && !isReportRunning() && !isReporting(); }
};

// nginx serving the smart-contacts list of "dev1" with a checksum, 401 unless the token is "tok"; every
// request logged as method, URI, status and token. Over https with `tls`.
class ContactSyncServer
{
public:
    ContactSyncServer(const std::string& checksum, const std::string& list, bool tls = false)
        : mTls(tls),
          mNginx("    access_log " + mLogs.path("access.log") +
                     " plain;\n"
                     "    location /devices/ {\n"
                     "        default_type application/json;\n"
                     "        if ($http_x_vq_auth_token != \"tok\") { return 401; }\n"
                     "        add_header x-smart-contacts-checksum " +
                     checksum + ";\n    }\n",
                 {"127.0.0.1"}, tls,
                 "  log_format plain '$request_method $request_uri $status $http_x_vq_auth_token';\n")
    {
        mNginx.serve("devices/dev1/smart-contacts", "{\"smartContacts\": {" + list + "}}");
        mNginx.serve("token", "");
    }

    qor::test::nginx_peer& nginx() { return mNginx; }
    std::string root() const
    {
        return (mTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(mNginx.port());
    }
    std::vector<std::string> log() const { return qor::test::access_log_lines(mLogs / "access.log", 0); }

private:
    bool mTls;
    qor::test::temp_folder mLogs;
    qor::test::nginx_peer mNginx;
};

struct ReportersAgainstNginx : ::testing::Test
{
    ReportersAgainstNginx()
    {
        sso = new PeersTestSso;
        engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(sso));
        engine.setPreferences({{"instSalt", "dev1"}});
        // The test servers' certificates are their own.
        engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }
    ~ReportersAgainstNginx() override { agent.reset(); }

    // Until the server logged the requests and the agent is idle.
    void settle(const ContactSyncServer& server, size_t requests)
    {
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return server.log().size() >= requests && agent->idle();
        }));
        qor::message_loop::run_for(50);
        engine.run();
    }
    std::string list() const
    {
        return text(qor::json::writer(agent->document().get("smartContacts"), "").text()) + " " +
               text(agent->document().get("checksum").to_string());
    }

    Engine engine;
    PeersTestSso* sso;
    std::unique_ptr<PeersTestAgent> agent;
};

// The suite of its tests that start real programs, which ctest labels peer.
using ReportersAgainstNginxPeers = ReportersAgainstNginx;

TEST_F(ReportersAgainstNginxPeers, SmartContactsAreCheckedByChecksumAndDownloadedWhenItChanges)
{
    ContactSyncServer first("c1", "\"+1\": {\"uri\": \"sip:one@example.com\"}", true);
    QOR_START_PEER(first.nginx().peer());
    engine.setPreferences({{"contactSyncHost", first.root()}});
    sso->give("bad");
    sso->next = "tok";
    agent = std::make_unique<PeersTestAgent>(engine, engine.account("a1", {{"smartContactsEnabled2", "1"}}));

    // Refused with the old token: a new one, then the download.
    agent->refreshSmartContacts();
    settle(first, 2);
    EXPECT_EQ(first.log(), std::vector<std::string>({"GET /devices/dev1/smart-contacts 401 bad",
                                                     "GET /devices/dev1/smart-contacts 200 tok"}));
    EXPECT_EQ(list(), "{\"+1\":{\"uri\":\"sip:one@example.com\"}} c1");

    // The same checksum: the HEAD alone.
    agent->refreshSmartContacts();
    settle(first, 3);
    EXPECT_EQ(first.log().size(), 3u);
    EXPECT_EQ(first.log().back(), "HEAD /devices/dev1/smart-contacts 200 tok");

    // Another one: the list is downloaded again.
    ContactSyncServer second("c2", "\"+2\": {\"uri\": \"sip:two@example.com\"}", true);
    QOR_START_PEER(second.nginx().peer());
    engine.setPreferences({{"contactSyncHost", second.root()}});
    agent->refreshSmartContacts();
    settle(second, 2);
    EXPECT_EQ(second.log(), std::vector<std::string>({"HEAD /devices/dev1/smart-contacts 200 tok",
                                                      "GET /devices/dev1/smart-contacts 200 tok"}));
    EXPECT_EQ(list(), "{\"+2\":{\"uri\":\"sip:two@example.com\"}} c2");
}

// A contact-sync host over plain http never sees the token: the header reads "*****", and the refusal that follows
// renews nothing, since the token was not what was refused.
TEST_F(ReportersAgainstNginxPeers, SmartContactsOverPlainHttpKeepTheTokenHome)
{
    ContactSyncServer plain("c1", "\"+1\": {\"uri\": \"sip:one@example.com\"}");
    QOR_START_PEER(plain.nginx().peer());
    engine.setPreferences({{"contactSyncHost", plain.root()}});
    sso->give("tok");
    sso->next = "renewed";
    agent = std::make_unique<PeersTestAgent>(engine, engine.account("a1", {{"smartContactsEnabled2", "1"}}));
    agent->refreshSmartContacts();
    settle(plain, 1);
    qor::message_loop::run_for(200);
    engine.run();
    EXPECT_EQ(plain.log(), std::vector<std::string>({"GET /devices/dev1/smart-contacts 401 *****"}));
    EXPECT_EQ(text(sso->getToken()), "tok") << "no renewal";
}

TEST_F(ReportersAgainstNginxPeers, TokenAndRemovalReportsFillTheirTemplates)
{
    ContactSyncServer server("c1", "");
    QOR_START_PEER(server.nginx().peer());
    agent = std::make_unique<PeersTestAgent>(
        engine,
        engine.account(
            "a1", {{"selector", "sel1"},
                   {"pushTokenReporterUrl", server.root() + "/token?selector=%selector%&pushToken=%pushToken%"
                                                            "&other=%pushTokenOther%&incoming=%pushTokenIncomingCall%"},
                   {"reportAccountRemovalUrl",
                    server.root() + "/removed?selector=%selector%&pushToken=%pushToken%"
                                    "&pushTokenOther=%pushTokenOther%&incoming=%pushTokenIncomingCall%"}}));
    Softphone::PushToken::TokenSet tokens;
    tokens.incomingCall = {qor::string("voip token"), qor::string("app.voip")};
    tokens.other = {qor::string("other-token"), qor::string("app")};
    ASSERT_TRUE(agent->reportPushTokenSet(tokens, false));
    settle(server, 1);
    EXPECT_FALSE(agent->reportPushTokenSet(tokens, false)) << "reported with success already";

    agent->setPushTokens(tokens);
    agent->onAccountRemoved();
    settle(server, 2);
    EXPECT_EQ(server.log(),
              std::vector<std::string>(
                  {"GET /token?selector=sel1&pushToken=other-token&other=other-token&incoming=voip%20token 200 -",
                   "GET /removed?selector=sel1&pushToken=other-token&pushTokenOther=other-token&incoming=voip%20token "
                   "404 -"}));
}
} // namespace
