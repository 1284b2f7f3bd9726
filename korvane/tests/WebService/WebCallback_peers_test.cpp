// Web callback calls placed by an account's agent against the providers' stand-in: nginx over https, its
// certificate for the providers' hosts signed by a CA that the test makes, proxying to a python stand-in that
// checks the callback page's query, the SOAP envelope and the generic "wcb_" request. Every connection of the
// engine goes through the stand-in's SOCKS proxy, which joins it to nginx whatever host and port it names.
#include "Registrator_TestEngine.h"

#include "EventHistory_TestStorage.h"
#include "Registrator/Registrator_AgentForGsm.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "WebService/WebCallback_Agent.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using CallEventRef = AgentWithGsmFunctions::CallEventRef;

struct WebCallbackPeers : ::testing::Test
{
    ~WebCallbackPeers() override { agent.reset(); }

    void startPeers()
    {
        ASSERT_TRUE(work.valid());
        ASSERT_TRUE(nginx.made());
        // The providers' web hosts, signed by a CA of the test in place of nginx's own certificate.
        ASSERT_TRUE(qor::test::sign_with_test_ca(
            nginx, work, {"www.example-betamax", text(Softphone::pennytelServiceHost()), "cb.example.com"}));
        QOR_START_PEER(nginx.peer());
        QOR_START_PEER(standIn);
        communicator.proxy_address.ipv4 = 0x7F000001;
        communicator.proxy_address.port = standIn.port();
        communicator.proxy_enabled = true;
        ASSERT_TRUE(context.init());
        // After the start, whose settings step gives the communicator the trusted roots of the settings.
        communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
    }

    // The account's GSM agent, its web callback agent chosen by the first refresh.
    AgentForGsm& makeAgent(const Values& values)
    {
        agent = std::make_unique<AgentForGsm>(
            context, qor::array_const_ref<char>("c1"), &controller,
            Account(storeAccountIn(*context.getSettings(), "c1", values, {}), *context.getSettings()));
        agent->refresh();
        return *agent;
    }
    // Places a web callback to the number and waits for its one outcome, "ok <text>" or "failed <text>".
    std::string call(const std::string& number)
    {
        CallEventRef event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        event->addRemoteUser(Softphone::EventHistory::test::userAt(ref(number)));
        std::vector<std::string> outcomes;
        const bool started =
            agent->startWebCallback(std::move(event), context.getNumberRewriter(),
                                    [&outcomes](const qor::string&, bool ok, const qor::string& words) {
                                        outcomes.push_back((ok ? "ok " : "failed ") + text(words));
                                    });
        if (!started)
            return "not started";
        if (!qor::message_loop::run_until([&] { return !outcomes.empty(); }, 15000))
            return "no outcome";
        qor::message_loop::run_for(50);
        return outcomes.size() == 1 ? outcomes[0] : "outcomes: " + std::to_string(outcomes.size());
    }
    // Every message logged since the last look.
    std::string logged()
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message + "|";
        recorder.clear();
        return out;
    }

    qor_test::incident_recorder recorder;
    qor::test::temp_folder work;
    const uint16_t backendPort = qor::test::free_port();
    qor::test::nginx_peer nginx{"    access_log " + work.path("access.log") +
                                    " combined;\n    location / { proxy_pass http://127.0.0.1:" +
                                    std::to_string(backendPort) + "; proxy_set_header Host $host; }\n",
                                {"127.0.0.1"},
                                true};
    qor::test::peer standIn{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/webcallback/callback_standin.py",
                     "{port}", std::to_string(backendPort), std::to_string(nginx.port()),
                     text(Softphone::pennytelNamespace())},
         .package = "python3"}};
    // The engine on the real clock, its network able to speak TLS.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    Siphone::Shared phones{&communicator, dispatcher, siphone_test::Phone::platform()};
    qor::test::temp_folder home;
    TestContext context{home.root(), &phones, &communicator};
    FakeController controller;
    std::unique_ptr<AgentForGsm> agent;
};

TEST_F(WebCallbackPeers, TheCallbackPageTakesTheEncodedQueryAndOnlyAnExactSuccess)
{
    startPeers();
    AgentForGsm& gsm = makeAgent({{"host", "SIP.Example-Betamax"},
                                  {"username", "al ice"},
                                  {"password", "p&w=1/%~*'()"},
                                  {"callbackNumber", "+49 30 1"}});
    ASSERT_TRUE(gsm.hasWebCallback());
    EXPECT_EQ(call("+4930123"), "ok ");
    EXPECT_EQ(call("00999"), "failed ");
    const std::string output = standIn.output();
    EXPECT_NE(output.find("target www.example-betamax:443"), std::string::npos) << output;
    EXPECT_NE(output.find("request GET /myaccount/makecall.php "
                          "username=al%20ice&password=p%26w%3D1%2F%25~*'()&from=%2B49%2030%201&to=4930123 ua="),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("&to=999 ua="), std::string::npos) << output;
    // The address carries the credentials: never logged.
    EXPECT_EQ(logged().find("makecall"), std::string::npos);

    // A provider that cannot be reached: a failure and the line.
    standIn.stop();
    EXPECT_EQ(call("+4930123"), "failed ");
    EXPECT_NE(logged().find("Web callback GET request failed\n"), std::string::npos);
}

TEST_F(WebCallbackPeers, TheSoapServiceReadsTheEnvelopeAndItsFaultsComeBack)
{
    startPeers();
    AgentForGsm& gsm = makeAgent({{"host", "sip.example-pennytel"},
                                  {"username", "bob<1>"},
                                  {"password", "s&cret"},
                                  {"callbackNumber", "+441234"}});
    ASSERT_TRUE(gsm.hasWebCallback());
    EXPECT_EQ(call("+4930123"), "ok ");
    EXPECT_EQ(call("+200"), "failed Invalid leg2");
    EXPECT_EQ(logged().find("Web callback"), std::string::npos);
    EXPECT_EQ(call("00500"), "failed ");
    EXPECT_NE(logged().find("Web callback POST request failed\n"), std::string::npos);
    const std::string output = standIn.output();
    EXPECT_NE(output.find("target " + text(Softphone::pennytelServiceHost()) + ":443"), std::string::npos) << output;
    EXPECT_NE(output.find("<id xsi:type=\"xsd:string\">bob&lt;1&gt;</id>"), std::string::npos) << output;
    EXPECT_EQ(output.find("bad request"), std::string::npos) << output;
}

TEST_F(WebCallbackPeers, TheGenericServiceGetsTheCalleeAndReportsTheErrorMessage)
{
    startPeers();
    AgentForGsm& gsm =
        makeAgent({{"host", "example-betamax"},
                   {"callbackNumber", "+491"},
                   {"wcb_enabled", "1"},
                   {"wcb_Url", "https://cb.example.com/wcb?to=%targetNumber%&user=%account[username]%"}});
    ASSERT_TRUE(gsm.hasWebCallback());
    EXPECT_EQ(call("+4930123"), "ok ");
    EXPECT_EQ(call("+400"), "failed No credit left");
    const std::string output = standIn.output();
    EXPECT_NE(output.find("request GET /wcb to=%2B4930123&user=alice"), std::string::npos) << output;
}
} // namespace
