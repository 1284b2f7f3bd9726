// The account's web features against servers on 127.0.0.1: the balance, rate and generic call-through requests
// against the python stand-in of a provider's web services (which checks the Digest credentials and records the
// filled placeholders), the BroadSoft XSI call-through against the script server behind a TLS front asking for Basic
// credentials, and the provider's access number from nginx over https.
#include "Registrator_TestEngine.h"
#include "WebService_TestOutcomes.h"

#include "Balance/Balance_Checker.h"
#include "CallThrough/CallThrough_Agent.h"
#include "WebService/WebService_RateChecker.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::WebService::test::loggedText;
using Softphone::WebService::test::Outcomes;

struct WebFeaturesPeers : ::testing::Test
{
    WebFeaturesPeers()
    {
        // The TLS servers show self-signed certificates.
        engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }

    std::string base(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(services.port()) + target;
    }
    // The request lines the stand-in printed so far, without their "request ".
    std::vector<std::string> served() const
    {
        std::vector<std::string> lines;
        std::istringstream output(services.output());
        for (std::string line; std::getline(output, line);)
            if (line.rfind("request ", 0) == 0)
                lines.push_back(line.substr(8));
        return lines;
    }
    bool until(const std::function<bool()>& done)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return done();
        });
    }
    // Lets answers that should report nothing arrive.
    void settle()
    {
        qor::message_loop::run_for(200);
        engine.run();
    }

    Registrator::test::Engine engine;
    qor::test::peer services{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/webservices/feature_services.py",
                     "{port}"},
         .package = "python3"}};
    const qor::xml::tree none;
};

TEST_F(WebFeaturesPeers, TheBalanceGoesWithTheAccountsDigestCredentialsAndAnErrorAnswerGivesNone)
{
    QOR_START_PEER(services);
    std::vector<std::string> heard;
    const auto check = [&](const std::string& id, const std::string& target) {
        qor::auto_ptr<Balance::Checker> checker = Balance::checkerFactories().create(
            engine.context, engine.account(id, {{"password", "s3cret"},
                                                {"genericBalanceCheckUrl", base(target)},
                                                {"genericBalanceCheckAuthUsername", "%account[username]%"},
                                                {"genericBalanceCheckAuthPassword", "%account[password]%"}}));
        EXPECT_TRUE(checker);
        if (checker)
            checker->check([&heard](const qor::string& account, const Balance::Record& record) {
                heard.push_back(text(account) + " " + std::to_string(record.amount) + " " + text(record.text) + " " +
                                (record.details ? text(record.details->children.get("currency").text) : "-"));
            });
        return checker;
    };
    qor::auto_ptr<Balance::Checker> first = check("f1", "/digest/balance?user=%account[username]%");
    ASSERT_TRUE(until([&] { return !heard.empty(); })) << services.output();
    EXPECT_EQ(heard, std::vector<std::string>{"f1 12.500000 EUR 12,50 EUR"});
    EXPECT_EQ(served(), (std::vector<std::string>{"GET /digest/balance?user=alice - - -",
                                                  "GET /digest/balance?user=alice digest alice ok - -"}));

    qor::auto_ptr<Balance::Checker> refused = check("f2", "/balance-error");
    ASSERT_TRUE(until([&] { return served().size() == 3; }));
    settle();
    EXPECT_EQ(heard.size(), 1u) << "an error answer is no balance";
}

TEST_F(WebFeaturesPeers, TheRateIsPostedForTheDestinationAndAnErrorAnswerCallsNobody)
{
    QOR_START_PEER(services);
    const auto checkerFor = [&](const std::string& id, const std::string& target) {
        return Rate::checkerFactories().create(
            engine.account(id, {{"genericRateCheckUrl", base(target)},
                                {"genericRateCheckContentType", "application/json"},
                                {"genericRateCheckPostData", R"({"to":"%targetNumber%"})"}}));
    };
    std::vector<std::string> heard;
    Rate::Checker::Callback callback([&heard](const Rate::Record& record) {
        heard.push_back(record.callRate ? text(record.callRate->texts[1]) : "-");
        heard.push_back(record.messageRate ? text(record.messageRate->texts[1]) : "-");
    });
    qor::auto_ptr<Rate::Checker> checker = checkerFor("r1", "/rate");
    ASSERT_TRUE(checker);
    ASSERT_TRUE(checker->checkRate("4930777001", callback));
    ASSERT_TRUE(until([&] { return !heard.empty(); })) << services.output();
    EXPECT_EQ(heard, (std::vector<std::string>{"4930777001: 2 ct/min", "4930777001: 9 ct"}));
    EXPECT_EQ(served(), std::vector<std::string>{R"(POST /rate - application/json {"to":"4930777001"})"});

    qor::auto_ptr<Rate::Checker> refused = checkerFor("r2", "/rate-error");
    ASSERT_TRUE(refused);
    Rate::Checker::Callback unheard([&heard](const Rate::Record&) { heard.push_back("error answer"); });
    ASSERT_TRUE(refused->checkRate("4930777002", unheard));
    ASSERT_TRUE(until([&] { return served().size() == 2; }));
    settle();
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(Rate::Checker::cache().find("4930777002"), nullptr);
}

TEST_F(WebFeaturesPeers, TheGenericCallThroughTakesTheServicesDialStringOrFallsBackToItsOwn)
{
    QOR_START_PEER(services);
    const auto agentFor = [&](const std::string& id, const std::string& target) {
        return Softphone::CallThrough::registrations().create(
            engine.context, engine.account(id, {{"password", "s3cret"},
                                                {"cth_enabled", "1"},
                                                {"cth_dialString", "9%targetNumber%"},
                                                {"cth_ws_enabled", "1"},
                                                {"cth_ws_url", base(target)},
                                                {"cth_ws_authUsername", "%account[username]%"},
                                                {"cth_ws_authPassword", "%account[password]%"}}));
    };
    qor::xml::tree parameters;
    ASSERT_TRUE(parameters.parse(Registrator::test::ref(R"(<p><params><param name="line">2</param></params></p>)")));
    const struct
    {
        const char* target;
        const char* heard;
    } rows[] = {
        {"/digest/cth?to=%targetNumber%&line=%line%", "ok 0301111,+4930555#"},
        {"/cth-empty", "ok 9+4930555"},
        {"/cth-down", "ok 9+4930555"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        qor::auto_ptr<Softphone::CallThrough::Agent> agent = agentFor("t" + std::to_string(index++), row.target);
        ASSERT_TRUE(agent);
        Outcomes outcomes;
        ASSERT_TRUE(agent->callThrough("+4930555", outcomes.completion(), parameters));
        ASSERT_TRUE(until([&] { return !outcomes.heard.empty(); })) << services.output();
        EXPECT_EQ(outcomes.heard, std::vector<std::string>{row.heard});
    }
    const std::vector<std::string> lines = served();
    ASSERT_EQ(lines.size(), 4u) << services.output();
    EXPECT_EQ(lines[0], "GET /digest/cth?to=%2B4930555&line=2 - - -");
    EXPECT_EQ(lines[1], "GET /digest/cth?to=%2B4930555&line=2 digest alice ok - -");
}

TEST_F(WebFeaturesPeers, TheXsiServerGetsTheBroadsoftCredentialsAfterItsBasicChallenge)
{
    const std::string xml = "Content-Type: application/xml\r\n";
    const std::string imrn = "<CallThroughImrn><imrn>+4930999</imrn></CallThroughImrn>";
    qor_test::script_server xsi({{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"BroadWorks\"\r\n" +
                                  xml + "Content-Length: 0\r\nConnection: close\r\n\r\n"},
                                 {"HTTP/1.1 201 Created\r\n" + xml + "Content-Length: " + std::to_string(imrn.size()) +
                                  "\r\nConnection: close\r\n\r\n" + imrn}});
    qor_test::tls_front front(xsi.port());
    QOR_START_TLS_FRONT(front);
    qor::auto_ptr<Softphone::CallThrough::Agent> agent = Softphone::CallThrough::registrations().create(
        engine.context, engine.account("x", {{"broadsoft.callthrough", "1"},
                                             {"broadsoft.url", "https://127.0.0.1:" + std::to_string(front.port())},
                                             {"broadsoft.username", "alice@example.com"},
                                             {"broadsoft.password", "pw"},
                                             {"broadsoft.location[0].phoneNumber", "+4930111"}}));
    ASSERT_TRUE(agent);
    Outcomes outcomes;
    ASSERT_TRUE(agent->callThrough("+4930222", outcomes.completion(), none));
    ASSERT_TRUE(until([&] { return !outcomes.heard.empty(); }));
    EXPECT_EQ(outcomes.heard, std::vector<std::string>{"ok +4930999"});
    const std::vector<qor_test::script_server::request> seen = xsi.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "<none>");
    EXPECT_EQ(seen[1].header("Authorization"), "Basic YWxpY2VAZXhhbXBsZS5jb206cHc=");
    EXPECT_EQ(seen[1].line, "POST /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/calls/imrn?"
                            "callingPartyAddress=%2B4930111&calledPartyAddress=%2B4930222 HTTP/1.1");
}

TEST_F(WebFeaturesPeers, NginxGivesTheProvidersAccessNumberOverHttpsWithTheSecretsThatTheLogMasks)
{
    qor_test::incident_recorder incidents;
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + log +
                                    " calls;\n"
                                    "    location = /access { default_type text/plain; try_files /access.txt =404; }\n",
                                {"127.0.0.1"}, true, "  log_format calls '$request $status';\n");
    ASSERT_TRUE(nginx.made());
    nginx.serve("access.txt", "0301234");
    QOR_START_PEER(nginx.peer());
    const std::string address = "HTTPS://127.0.0.1:" + std::to_string(nginx.port()) + "/access?to=";
    qor::auto_ptr<Softphone::CallThrough::Agent> agent = Softphone::CallThrough::registrations().create(
        engine.context,
        engine.account("n", {{"host", "pbx.example-callthrough"},
                             {"password", "s3cret"},
                             {"placetel_cth_ws_url", address + "%targetNumber%&pin=%account[password]%"},
                             {"placetel_cth_dialString", "%accessNumber%,,%targetNumber%#"}}));
    ASSERT_TRUE(agent);
    Outcomes outcomes;
    ASSERT_TRUE(agent->callThrough("+4930", outcomes.completion(), none));
    ASSERT_TRUE(until([&] { return !outcomes.heard.empty(); }));
    EXPECT_EQ(outcomes.heard, std::vector<std::string>{"ok 0301234,,+4930#"});
    EXPECT_EQ(qor::test::access_log_lines(log, 1),
              std::vector<std::string>{"GET /access?to=%2B4930&pin=s3cret HTTP/1.1 200"});

    const std::string written = loggedText(incidents);
    EXPECT_NE(written.find("Starting web call-through, url:\n" + address + "%2B4930&pin=*****\n"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << "the password never reaches the log";
}
} // namespace
