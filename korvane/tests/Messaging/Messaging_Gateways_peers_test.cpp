// The three SMS gateways against nginx over https, its certificate for the operators' hosts signed by a CA of the
// test: every connection goes through the web callback stand-in's SOCKS proxy, which joins it to nginx whatever host
// and port it names. nginx answers each gateway's path with the reply file the test writes (503 without one); its
// access log shows the exact query or body of each request. With every log on, no line holds a credential.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Gateways.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestHost;
namespace Gateways = Softphone::Messaging::OutgoingTransport;

// A gateway whose requests the web-service agent logs in full: the masking, not the gateway's silence, keeps the
// credentials out.
template <typename Gateway>
class FullyLogged final : public Gateway
{
public:
    using Gateway::Gateway;

protected:
    // The gateway builds its request as usual and only the log level is raised, so what goes on
    // the wire is unaffected.
    Softphone::WebService::Request sendRequest() override
    {
        Softphone::WebService::Request request = Gateway::sendRequest();
        request.logging = Softphone::WebService::LogLevel::Full;
        return request;
    }
};

// A JSON-escaped access-log field read back.
std::string unescaped(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as an ordinary character.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out.push_back(raw[i]);
            continue;
        }
        const char next = raw[++i];
        if (next == 'n')
            out.push_back('\n');
        else if (next == 'u' && i + 4 < raw.size()) {
            out.push_back(char(std::stoi(raw.substr(i + 1, 4), nullptr, 16)));
            i += 4;
        } else
            out.push_back(next);
    }
    return out;
}

// Joins a real nginx and a proxy process to a gateway running in the test's engine. A test calls
// startPeers() once, then make() for each gateway and send() for each message, and reads the
// requests back by their position in the log, which keeps growing over the whole test.
struct GatewaysPeers : ::testing::Test
{
    GatewaysPeers() { host.agents.push_back("a1"); }

    // A failed ASSERT leaves only this function, so the caller has to look at HasFatalFailure()
    // before going on.
    void startPeers()
    {
        ASSERT_TRUE(work.valid());
        ASSERT_TRUE(nginx.made());
        // The certificate has to be in place before nginx starts, and must name every host the
        // gateways connect to, as the client checks it under the operator's name and not under
        // 127.0.0.1.
        ASSERT_TRUE(
            qor::test::sign_with_test_ca(nginx, work,
                                         {"www.example-betamax", text(Softphone::pennytelFormHost()),
                                          text(Softphone::pennytelServiceHost()), text(Softphone::sipmeHost())}));
        QOR_START_PEER(nginx.peer());
        QOR_START_PEER(proxy);
        qor::network::communicator2& network = engine.sip.communicator;
        network.proxy_address.ipv4 = 0x7F000001;
        network.proxy_address.port = proxy.port();
        network.proxy_enabled = true;
        network.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
        // The clock counts microseconds, hence the factor. It is put a minute ahead of the
        // system's time, so the start of validity of a certificate signed a moment ago already
        // lies in the past for the engine.
        engine.sip.clock.set_wall_time((int64_t(std::time(nullptr)) + 60) * 1000000);
    }

    // Replaces the current gateway by one of the given type; the extra arguments go to its
    // constructor after the storage and the account. The reference returned stays good until the
    // next call.
    template <typename Gateway, typename... Arguments>
    Gateways::SmsGateway& make(const char* accountHost, Arguments... arguments)
    {
        // The account turns "+1" into "001"; its log switch is on.
        account =
            std::make_unique<Registrator::Account>(engine.account("a1",
                                                                  {{"host", accountHost},
                                                                   {"username", "u 1"},
                                                                   {"password", password},
                                                                   {"userCallerId", ""},
                                                                   {"genericSmsLogging", "1"}},
                                                                  {Softphone::Messaging::test::plusOneRewriting}));
        host.account = account.get();
        // Kept under its own type until the host is set, then handed to transport, which owns it.
        auto* made = new FullyLogged<Gateway>(&storage, *account, arguments...);
        made->setHost(&host);
        transport.reset(made);
        return *made;
    }
    // Sends "a b&c" to the number with the reply file in place (none when empty): "sent" or "failed [<error>]",
    // then the balance refreshes asked for.
    std::string send(const std::string& replyFile, const std::string& reply)
    {
        // The reply of an earlier send must go first. With an empty reply no file is left, and
        // nginx falls through to its 503.
        std::error_code ignored;
        std::filesystem::remove(nginx.served("reply/" + replyFile), ignored);
        if (!reply.empty())
            nginx.serve("reply/" + replyFile, reply);
        MessagePointer message(Event::create(EventType::message));
        message->direction = Direction::outgoing;
        message->accountId = "a1";
        message->streamKey = "single:x";
        // The number loses its spaces and brackets and the account's rule replaces +1, so +1 (555)
        // 0100 is sent as 0015550100.
        message->addRemoteUser(userAt("+1 (555) 0100"));
        message->attributes.setText("body", "a b&c");
        storage.saveEvent(*message);
        // Cleared for each message, so the refreshes listed at the end belong to this send alone.
        host.refreshes.clear();
        if (!transport->sendMessage(message))
            return "not sent";
        // The replies come from other processes over real sockets, so the engine is run again and
        // again until they arrive. Waiting for the transport to be idle as well as for the result
        // lets the next send() start with no request pending.
        if (!qor::test::pump_until([&] {
                engine.run();
                return message->getMessageResult() != MessageResult::sending && !transport->isBusy();
            }))
            return "no outcome";
        std::string out = message->getMessageResult() == MessageResult::sent
                              ? "sent"
                              : "failed [" + text(transport->getLastError()) + "]";
        for (const std::string& id : host.refreshes)
            out += " refresh " + id;
        return out;
    }
    // The access log's lines from the given one on: "<host> <method> <path> <query> <status>" and the body.
    std::vector<std::string> requests(size_t from, size_t count)
    {
        std::vector<std::string> out;
        // Asks for as many lines as should exist by now: requests(4, 2) needs six and returns the
        // fifth and sixth. Lines beyond these would be returned too and would make the comparison
        // fail.
        const std::vector<std::string> lines = qor::test::access_log_lines(log, from + count);
        for (size_t i = from; i < lines.size(); ++i) {
            std::vector<std::string> fields;
            std::istringstream in(lines[i]);
            // Splits at the separator of the log format first and unescapes each field afterwards.
            // This works because no value sent here contains a bar.
            for (std::string field; std::getline(in, field, '|');)
                fields.push_back(unescaped(field));
            // A line with an empty body ends in the separator, and getline then gives five fields,
            // not six. Filling up to six makes fields[5] readable below.
            fields.resize(6);
            // An empty query leaves two spaces in a row, which is why the expected POST lines read
            // "/sms  200".
            out.push_back(fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[4] +
                          (fields[5].empty() ? "" : " " + fields[5]));
        }
        return out;
    }

    // Holds characters that need escaping in a URL, such as & = / %, and others that need it in
    // XML, & and the apostrophe, so a gateway using the wrong escaping shows up in its request.
    const char* const password = "p&w=1/%~*'()";
    Registrator::test::Engine engine;
    TestStorage storage;
    TestHost host;
    qor::test::temp_folder work;
    // Built from work and used by nginx below; members are initialised in the order of
    // declaration, so this order has to stay.
    const std::string log = work.path("access.log");
    // Each gateway's path reads its reply file through a GET to nginx itself, so that the request body is read
    // and logged whatever the method.
    qor::test::nginx_peer nginx{
        "    access_log " + log +
            " gateways;\n"
            "    location = /myaccount/sendsms.php { proxy_method GET; proxy_pass "
            "https://127.0.0.1:$server_port/reply/betamax; }\n"
            "    location = /sms { proxy_method GET; proxy_pass https://127.0.0.1:$server_port/reply/form; }\n"
            "    location = /pennytelapi/services/PennyTelAPI { proxy_method GET; proxy_pass "
            "https://127.0.0.1:$server_port/reply/soap; }\n"
            "    location = /Tessaronsms.aspx { proxy_method GET; proxy_pass "
            "https://127.0.0.1:$server_port/reply/sipme; }\n"
            "    location /reply/ { access_log off; default_type text/xml; try_files $uri @down; }\n"
            "    location @down { access_log off; return 503; }\n",
        {"127.0.0.1"},
        true,
        "  log_format gateways escape=json '$host|$request_method|$uri|$args|$status|$request_body';\n"};
    // Takes nginx's port while the members are being initialised, so it must be declared after
    // nginx, although neither process starts before startPeers().
    qor::test::peer proxy{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/webcallback/callback_standin.py",
                     "{port}", std::to_string(qor::test::free_port()), std::to_string(nginx.port()),
                     text(Softphone::pennytelNamespace())},
         .package = "python3"}};
    // Declared before the transport, which is therefore destroyed first, while the account it was
    // built with still exists.
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<Gateways::Base> transport;
};

TEST_F(GatewaysPeers, EachGatewaySendsItsExactRequestAndReadsTheOperatorsReplies)
{
    startPeers();
    if (HasFatalFailure())
        return;
    // Begins after the peers are up and lasts to the end, so it records the requests of all the
    // gateways.
    const qor_test::incident_recorder recorder;
    // The password as a URL carries it: & becomes %26, = becomes %3D, / becomes %2F and % becomes
    // %25, while ~*'() stay as they are.
    const std::string encoded = "p%26w%3D1%2F%25~*'()";
    // Comes from the gateway's own function, so the test shows where the digest is sent and not
    // how it is computed.
    const std::string hash = text(Gateways::Sipme::passwordHash(password));

    make<Gateways::Betamax>("SIP.Example-Betamax");
    // Result 1 means success. With any other result, as with 7 here, the error joins number and
    // description: "7: No credit".
    EXPECT_EQ(send("betamax", "<r><result>1</result><description>ok</description></r>"), "sent refresh a1");
    EXPECT_EQ(send("betamax", "<r><result>7</result><description>No credit</description></r>"),
              "failed [7: No credit]");
    const std::string query = "username=u%201&password=" + encoded + "&from=u%201&to=0015550100&text=a%20b%26c";
    EXPECT_EQ(requests(0, 2), (std::vector<std::string>{
                                  "www.example-betamax GET /myaccount/sendsms.php " + query + " 200",
                                  "www.example-betamax GET /myaccount/sendsms.php " + query + " 200",
                              }));

    // The flag chooses between the two ways to this operator, true for the form and false for the
    // SOAP call below.
    make<Gateways::Pennytel>("sip.example-pennytel", true);
    // The form's outcome rests on the HTTP status: any text with a 200 counts as sent, and a 503
    // fails with the reason phrase as its error.
    EXPECT_EQ(send("form", "anything"), "sent refresh a1");
    // The reason phrase is nginx's own.
    EXPECT_EQ(send("form", ""), "failed [Service Temporarily Unavailable]");
    // The sender is empty because the account's userCallerId is.
    const std::string form = "user=u%201&password=" + encoded + "&sender=&destination=0015550100&text=a%20b%26c";
    const std::string formHost = text(Softphone::pennytelFormHost());
    EXPECT_EQ(requests(2, 2), (std::vector<std::string>{
                                  formHost + " POST /sms  200 " + form,
                                  formHost + " POST /sms  503 " + form,
                              }));

    make<Gateways::Pennytel>("sip.example-pennytel", false);
    const std::string soap = "<?xml version=\"1.0\" encoding=\"utf-8\"?><e:Envelope "
                             "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>";
    EXPECT_EQ(send("soap", soap + "<sendSMSResponse/></e:Body></e:Envelope>"), "sent refresh a1");
    // The fault arrives with HTTP status 200, so the gateway has to find the failure in the body
    // and take the error from faultstring.
    EXPECT_EQ(send("soap", soap + "<e:Fault><faultcode>e:Server</faultcode><faultstring>Bad number</faultstring>"
                                  "</e:Fault></e:Body></e:Envelope>"),
              "failed [Bad number]");
    const std::vector<std::string> calls = requests(4, 2);
    // Stops here if lines are missing, since the loop below would pass over an empty list without
    // checking anything.
    ASSERT_EQ(calls.size(), 2u);
    for (const std::string& call : calls) {
        EXPECT_EQ(call.rfind(text(Softphone::pennytelServiceHost()) + " POST /pennytelapi/services/PennyTelAPI  200 "
                                                                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n",
                             0),
                  0u)
            << call;
        // In XML the password changes differently from the URL form: & becomes &amp; and the
        // apostrophe &apos;, while = / % stay plain.
        EXPECT_NE(
            call.find("<sendSMS xmlns=\"" + text(Softphone::pennytelNamespace()) +
                      "\"><id xsi:type=\"xsd:string\">u 1</id><password xsi:type=\"xsd:string\">p&amp;w=1/%~*&apos;()"
                      "</password><type xsi:type=\"xsd:int\">1</type><to xsi:type=\"xsd:string\">0015550100</to>"
                      "<message xsi:type=\"xsd:string\">a b&amp;c</message>"),
            std::string::npos)
            << call;
    }

    make<Gateways::Sipme>("example-sipme");
    EXPECT_EQ(send("sipme", "<r><resultCode>200</resultCode></r>"), "sent refresh a1");
    // The code that counts is the one inside the reply. nginx answers both messages with 200, yet
    // resultCode 500 makes the second one fail with its errorString.
    EXPECT_EQ(send("sipme", "<r><resultCode>500</resultCode><errorString>Unknown user</errorString></r>"),
              "failed [Unknown user]");
    // This operator gets the digest in place of the password.
    const std::string body = "from=u%201&to=0015550100&hash=" + hash + "&message=a%20b%26c";
    EXPECT_EQ(requests(6, 2), (std::vector<std::string>{
                                  text(Softphone::sipmeHost()) + " POST /Tessaronsms.aspx  200 " + body,
                                  text(Softphone::sipmeHost()) + " POST /Tessaronsms.aspx  200 " + body,
                              }));
    // Every connection named the operator's host on the https port.
    const std::string targets = proxy.output();
    for (const std::string& name : {std::string("www.example-betamax"), formHost,
                                    text(Softphone::pennytelServiceHost()), text(Softphone::sipmeHost())})
        EXPECT_NE(targets.find("target " + name + ":443"), std::string::npos) << targets;

    // The logs were on, and showed the requests, without the password in any form or the digest.
    std::string logged;
    // Messages and attributes are joined into one text, so a password in either would be found.
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        logged += entry.message + "\n";
        for (const auto& [key, value] : entry.attributes)
            logged += key + "=" + value + "\n";
    }
    // These three come first because an empty log would also hold no password; they show that
    // requests and bodies were really written.
    EXPECT_NE(logged.find("sendsms.php"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Tessaronsms.aspx"), std::string::npos) << logged;
    EXPECT_NE(logged.find("mPendingMessage body"), std::string::npos) << logged;
    // Covers the plain password, its URL form, the digest and the XML form, of which the first few
    // characters are enough to recognise it.
    for (const std::string& secret : {std::string(password), encoded, std::string("p&amp;w"), hash})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
}
} // namespace
