// The SIP account agent with its real user agent against kamailio on 127.0.0.1: digest registration and its
// restart, the registrar's floor, refused credentials, a forbidden server, redirects, failover between the SRV
// targets unbound names, interface changes inside network namespaces and the unregistration at exit.
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_kamailio.h"
#include "qor_test_name_servers.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Call/Call_SipDelayedBase.h"

#include "Registrator/Registrator_Agent.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "sipua/Sip_Settings.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// The REGISTER lines the registrar logged, in order.
std::vector<std::string> registerLines(const std::string& output, const std::string& user = "")
{
    std::vector<std::string> out;
    const std::string mark = "REGISTER user=[" + user;
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        const size_t end = output.find('\n', at);
        out.push_back(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

// The text between "name=[" and "]" in a logged line.
std::string field(const std::string& line, const std::string& name)
{
    const size_t start = line.find(name + "=[");
    if (start == std::string::npos)
        return "<none>";
    const size_t from = start + name.size() + 2;
    return line.substr(from, line.find(']', from) - from);
}

// The registrar's configuration for the port on 127.0.0.1, listening at the other UDP address instead.
std::string listeningAt(std::string config, uint16_t port, const std::string& address)
{
    const std::string listen = "listen=udp:127.0.0.1:" + std::to_string(port);
    return config.replace(config.find(listen), listen.size(), "listen=udp:" + address);
}

struct AgentPeers : ::testing::Test
{
    // The registrar with the options, started; false (the test ends) when it did not start.
    void startRegistrar(const qor::test::kamailio_registrar_options& options = {})
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
        ASSERT_FALSE(modules.empty());
        folder.write("kamailio.cfg", qor::test::kamailio_registrar_config(modules, kamailio.port(), folder, options));
        QOR_START_PEER(kamailio);
        started = true;
    }
    void storeAccount(const std::string& user, const Values& more = {})
    {
        Values values = {{"username", user},    {"password", "wonderland"},
                         {"host", "127.0.0.1"}, {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                         {"transport", "udp"},  {"icm", "keepAwake"}};
        for (const auto& [key, value] : more) {
            auto known =
                std::find_if(values.begin(), values.end(), [&](const auto& entry) { return entry.first == key; });
            if (known != values.end())
                known->second = value;
            else
                values.emplace_back(key, value);
        }
        storeAccountIn(*engine.context.getSettings(), "a1", values, {});
    }
    AgentBase* start(CollectionUnderTest& agents)
    {
        agents.updateAgent(qor::string("a1"));
        return agents.findAgent("a1");
    }
    bool reaches(AgentBase& agent, AgentState state)
    {
        return qor::message_loop::run_until([&] { return agent.getCurrentState() == state; }, 10000);
    }
    // Until the registrar has logged this many REGISTERs of the user.
    bool logs(size_t count, const std::string& user)
    {
        return qor::message_loop::run_until([&] { return registerLines(kamailio.output(), user).size() >= count; },
                                            10000);
    }
    std::string savedChild(const char* name)
    {
        const qor::xml::tree* account = engine.context.getSettings()->findAccount("a1");
        return account ? text(account->children.get("sipRegistrationState").children.get(name).text) : "<none>";
    }

    qor::test::temp_folder folder;
    // The folder of a second registrar.
    qor::test::temp_folder target;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    bool started = false;
    PeerEngine engine;
};

TEST_F(AgentPeers, DigestRegistersOneContactAndARestartGoesOnWithTheSavedCallId)
{
    startRegistrar();
    if (!started)
        return;
    storeAccount("alice");
    std::string callId;
    int64_t seqNo = 0;
    {
        CollectionUnderTest agents(engine.context);
        AgentBase* agent = start(agents);
        ASSERT_NE(agent, nullptr);
        ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output();
        const std::vector<std::string> lines = registerLines(kamailio.output(), "alice");
        ASSERT_EQ(lines.size(), 2u) << "challenged once, then saved";
        EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "rinstance", true));
        callId = savedChild("callId");
        EXPECT_EQ(field(lines[1], "callid"), callId);
    }
    const size_t before = registerLines(kamailio.output(), "alice").size();
    // Read at the restart: the exit's unregistration may have saved a later one meanwhile.
    seqNo = std::stoll(savedChild("seqNo"));

    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output();
    // The new agent's REGISTERs, above the first's, whose unregistration may be logged among them. The new one may
    // take the saved binding away (Expires 0) before it registers.
    std::vector<std::string> lines;
    const std::vector<std::string> all = registerLines(kamailio.output(), "alice");
    for (size_t i = before; i < all.size(); ++i)
        if (std::stoll(field(all[i], "cseq")) >= seqNo + 100)
            lines.push_back(all[i]);
    ASSERT_FALSE(lines.empty()) << kamailio.output();
    EXPECT_EQ(field(lines.front(), "callid"), callId) << lines.front();
    EXPECT_EQ(std::stoll(field(lines.front(), "cseq")), seqNo + 100) << kamailio.output();
    EXPECT_NE(field(lines.back(), "expires"), "0") << kamailio.output();
    EXPECT_EQ(field(lines.back(), "callid"), callId);
    const std::optional<std::string> dump = qor::test::kamailio_location_dump(folder.path("ctl"), "Address:", true);
    ASSERT_TRUE(dump) << qor::test::kamcmd(folder, "ul.dump");
    EXPECT_EQ(dump->find("Address:"), dump->rfind("Address:")) << "one contact: " << *dump;
}

TEST_F(AgentPeers, AnIntervalTooBriefIsRaisedToTheRegistrarsFloor)
{
    startRegistrar({.min_expires = 60});
    if (!started)
        return;
    storeAccount("alice", {{"expires", "30"}});
    CollectionUnderTest agents(engine.context);
    std::vector<std::string> errors;
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    agent->notifications().onRegistrationError = [&errors](const AgentId&, const qor::error& error) {
        errors.push_back(text(error.message));
    };
    ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output();
    const std::vector<std::string> lines = registerLines(kamailio.output(), "alice");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(field(lines.front(), "expires"), "30");
    EXPECT_EQ(field(lines.back(), "expires"), "60");
    EXPECT_TRUE(errors.empty());
}

TEST_F(AgentPeers, RefusedCredentialsStopAfterTwoRegistersUntilTheAccountIsFixed)
{
    startRegistrar();
    if (!started)
        return;
    for (const std::string user : {"alice", "proxied"}) {
        SCOPED_TRACE(user);
        storeAccount(user, {{"password", "wrong"}});
        const size_t before = registerLines(kamailio.output(), user).size();
        CollectionUnderTest agents(engine.context);
        AgentBase* agent = start(agents);
        ASSERT_NE(agent, nullptr);
        ASSERT_TRUE(reaches(*agent, AgentState::Unauthorized)) << stateName(agent->getCurrentState()).data() << "\n"
                                                               << kamailio.output();
        // The reconnect table would have sent one after 500 ms.
        qor::message_loop::run_for(3000);
        EXPECT_EQ(registerLines(kamailio.output(), user).size() - before, 2u) << kamailio.output();

        storeAccount(user);
        agents.updateAgent(qor::string("a1"));
        ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output();
    }
}

TEST_F(AgentPeers, AForbiddenServerIsReportedOnceAndTriedAgain)
{
    startRegistrar();
    if (!started)
        return;
    storeAccount("forbid");
    CollectionUnderTest agents(engine.context);
    std::vector<std::string> errors;
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    agent->notifications().onRegistrationError = [&errors](const AgentId& id, const qor::error& error) {
        errors.push_back(text(id) + " " + text(error.domain) + " " + std::to_string(error.code) + " " +
                         text(error.details));
    };
    ASSERT_TRUE(logs(2, "forbid")) << kamailio.output();
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "a1 SIP 3 Forbidden SIP server");
    ASSERT_TRUE(qor::message_loop::run_until([&] { return errors.size() >= 2; }, 10000));
    EXPECT_LE(errors.size(), registerLines(kamailio.output(), "forbid").size()) << "once per refusal";
}

TEST_F(AgentPeers, AfterAnOutageOverTcpTheAgentReconnectsUntilTheRegistrarIsBack)
{
    startRegistrar({.tcp = true});
    if (!started)
        return;
    storeAccount("alice", {{"transport", "tcp"}});
    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output();

    // Stopped by its pid: the connection goes, and so does the registration.
    kamailio.stop();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return agent->getCurrentState() != AgentState::Registered; }, 10000));
    // The same configuration and port again; the agent's next reconnect finds it.
    qor::test::peer::settings again = qor::test::kamailio_peer(folder);
    again.ports = 0;
    again.ready = qor::test::peer::at_once();
    qor::test::peer restarted{again};
    ASSERT_TRUE(restarted.start());
    ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << restarted.output();
    EXPECT_FALSE(registerLines(restarted.output(), "alice").empty()) << restarted.output();
}

TEST_F(AgentPeers, ARedirectMovesTheNextRegisterToTheMaddrHost)
{
    // A registrar on 127.0.0.2, at a port of its own as other runs may hold the standard one, which redirects
    // "redir" to itself again.
    qor::test::peer::settings settings = qor::test::kamailio_peer(target);
    settings.ready = qor::test::peer::at_once();
    qor::test::peer second{settings};
    const std::string moved = "127.0.0.2:" + std::to_string(second.port());
    startRegistrar({.redirect_maddr = moved});
    if (!started)
        return;
    target.write("kamailio.cfg",
                 listeningAt(qor::test::kamailio_registrar_config(qor::test::kamailio_module_folder(target, "ctl.so"),
                                                                  second.port(), target, {.redirect_maddr = moved}),
                             second.port(), moved));
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return second.output().find("127.0.0.2]:" + std::to_string(second.port())) != std::string::npos; },
        10000))
        << second.output();

    storeAccount("redir");
    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !registerLines(second.output(), "redir").empty(); }, 10000))
        << kamailio.output() << second.output();
    EXPECT_EQ(text(agent->getAccount().property("proxy")), moved);
    const qor::xml::tree* stored = engine.context.getSettings()->findAccount("a1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->children.get("proxy").text), moved);
    // Sent to itself again, the account cannot change: a failure, tried again on the reconnect table.
    ASSERT_TRUE(reaches(*agent, AgentState::Error));
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return registerLines(second.output(), "redir").size() >= 2; }, 10000))
        << second.output();
}

TEST_F(AgentPeers, OverTcpARegistrarThatGoesIsLeftForTheNextServiceTarget)
{
    // example.test's registrars by priority: ours first, then the second, both on 127.0.0.1.
    qor::test::peer second{qor::test::kamailio_peer(target)};
    startRegistrar({.tcp = true});
    if (!started)
        return;
    target.write("kamailio.cfg",
                 qor::test::kamailio_registrar_config(qor::test::kamailio_module_folder(target, "ctl.so"),
                                                      second.port(), target, {.tcp = true}));
    QOR_START_PEER(second);
    std::string zone = "  module-config: \"iterator\"\n  local-zone: \".\" refuse\n"
                       "  local-zone: \"example.test.\" static\n";
    for (const auto& [priority, port, host] : {std::tuple{10, kamailio.port(), "sip1"}, {20, second.port(), "sip2"}})
        zone += "  local-data: \"_sip._tcp.example.test. 300 IN SRV " + std::to_string(priority) + " 0 " +
                std::to_string(port) + " " + host + ".example.test.\"\n  local-data: \"" + host +
                ".example.test. 300 IN A 127.0.0.1\"\n";
    qor::test::temp_folder names;
    const uint16_t dnsPort = qor::test::free_port();
    qor::test::peer unbound{qor::test::unbound_peer(names, dnsPort, zone)};
    QOR_START_PEER(unbound);
    const qor::network::address server = qor::network::address::parse("127.0.0.1", dnsPort);
    engine.side.communicator.set_dns_servers(qor::array_const_ref<qor::network::address>(&server, 1));

    // Refreshes within seconds: 4 % of the granted 300 s, less a random 5 to 20 s.
    storeAccount("alice",
                 {{"host", "example.test"}, {"proxy", ""}, {"transport", "tcp"}, {"expiresRefreshFactor", "4"}});
    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output() << second.output() << unbound.output();
    EXPECT_FALSE(registerLines(kamailio.output(), "alice").empty()) << kamailio.output();
    EXPECT_TRUE(registerLines(second.output(), "alice").empty()) << second.output();

    // Stopped by its pid, the first refuses every connection: the next attempt registers at the second.
    kamailio.stop();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return agent->getCurrentState() != AgentState::Registered; }, 10000));
    ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << second.output();
    EXPECT_FALSE(registerLines(second.output(), "alice").empty()) << second.output();
    EXPECT_TRUE(qor::test::kamailio_location_shows(target, "alice", true)) << qor::test::kamcmd(target, "ul.dump");

    // The first back on its port: the refreshes stay with the second.
    qor::test::peer::settings again = qor::test::kamailio_peer(folder);
    again.ports = 0;
    again.ready = qor::test::peer::prints("tcp: 127\\.0\\.0\\.1 ");
    qor::test::peer restarted{again};
    ASSERT_TRUE(restarted.start());
    const size_t before = registerLines(second.output(), "alice").size();
    bool left = false;
    // Two refreshes: the first was answered before the second went. Each comes 6 to 7 s after the last answer,
    // so two take 12 to 14 s, and a loaded machine more.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            left |= agent->getCurrentState() != AgentState::Registered;
            return registerLines(second.output(), "alice").size() >= before + 2;
        },
        30000))
        << second.output();
    EXPECT_FALSE(left);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered);
    EXPECT_TRUE(registerLines(restarted.output(), "alice").empty()) << restarted.output();
    EXPECT_TRUE(qor::test::kamailio_location_shows(target, "alice", true)) << qor::test::kamcmd(target, "ul.dump");
}

TEST_F(AgentPeers, RegistrarsRedirectingToEachOtherAreFollowedThreeTimesThenTheAttemptFails)
{
    // Two registrars that send every REGISTER to each other.
    qor::test::peer second{qor::test::kamailio_peer(target)};
    startRegistrar({.always_redirect = true, .redirect_maddr = "127.0.0.1:" + std::to_string(second.port())});
    if (!started)
        return;
    target.write("kamailio.cfg",
                 qor::test::kamailio_registrar_config(
                     qor::test::kamailio_module_folder(target, "ctl.so"), second.port(), target,
                     {.always_redirect = true, .redirect_maddr = "127.0.0.1:" + std::to_string(kamailio.port())}));
    QOR_START_PEER(second);
    const qor_test::incident_recorder incidents;
    storeAccount("alice");
    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    // Each redirect followed passes through the Error state too: the refusal is the event to wait for.
    std::vector<std::string> reasons;
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            reasons.clear();
            for (const qor_test::logged_entry& entry : incidents.entries())
                if (entry.message == "Agent: registrar's redirect not followed")
                    reasons.push_back(entry.attribute("Reason"));
            return !reasons.empty();
        },
        10000))
        << kamailio.output() << second.output();
    EXPECT_EQ(reasons, std::vector<std::string>{"too many redirects"});
    EXPECT_EQ(agent->getCurrentState(), AgentState::Error);
    const std::string moved = "127.0.0.1:" + std::to_string(second.port());
    EXPECT_EQ(text(agent->getAccount().property("proxy")), moved);
    EXPECT_EQ(registerLines(second.output(), "alice").size(), 2u) << second.output();

    // The reconnect table's next attempt goes where the third redirect led, and is refused again.
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return registerLines(second.output(), "alice").size() >= 3; }, 10000))
        << second.output();
    EXPECT_EQ(registerLines(kamailio.output(), "alice").size(), 2u) << kamailio.output();
    EXPECT_EQ(text(agent->getAccount().property("proxy")), moved);
    const qor::xml::tree* stored = engine.context.getSettings()->findAccount("a1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->children.get("proxy").text), moved);
}

TEST_F(AgentPeers, ACallMadeWhileRegisteringGoesOutOnlyOnceRegistered)
{
    startRegistrar({.relay = true});
    if (!started)
        return;
    qor::test::temp_folder callee;
    qor::test::peer uas{qor::test::sipp_scenario(
        callee, "uas",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"busy\">\n<recv request=\"INVITE\"/>\n"
        "<send><![CDATA[\n\nSIP/2.0 486 Busy "
        "Here\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
        "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n<recv request=\"ACK\"/>\n</scenario>\n",
        1)};
    QOR_START_PEER(uas);
    storeAccount("alice", {{"requiresRegistrationForOutgoingCalls", "1"}});
    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(agent->getCurrentState(), AgentState::Registered);
    AgentBase::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = qor::string("a1");
    event->addRemoteUser(Softphone::EventHistory::test::userAt(
        qor::string(test::ref("sip:uas@127.0.0.1:" + std::to_string(uas.port())))));
    qor::auto_ptr<Call::Base> call = agent->makeCall(event, {});
    auto* delayed = dynamic_cast<Call::SipDelayed*>(call.get());
    ASSERT_NE(delayed, nullptr);
    engine.context.callRepository->byEvent.emplace_back(event.get(), call.get());

    // Made when the registration's notification comes, not before.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            EXPECT_TRUE(delayed->protocolCall() == nullptr || agent->getCurrentState() == AgentState::Registered);
            return delayed->protocolCall() != nullptr;
        },
        10000))
        << kamailio.output();
    ASSERT_TRUE(qor::message_loop::run_until([&] { return uas.wait_exit(std::chrono::milliseconds(0)) == 0; }, 10000))
        << uas.output() << callee.read("uas-errors.log") << kamailio.output();
    const std::string output = kamailio.output();
    EXPECT_LT(output.rfind("REGISTER user=[alice]"), output.find("REQUEST INVITE")) << output;
    engine.context.callRepository->byEvent.clear();
}

TEST_F(AgentPeers, ABusyLocalPortGivesARegistrationFromAnotherPortOnce)
{
    startRegistrar();
    if (!started)
        return;
    storeAccount("alice");
    PreferenceKeys::Settings& settings = *engine.context.getSettings();
    Account account(Softphone::Account::Xml(*settings.findAccount("a1")), settings);
    const uint16_t port = account.makeSipSettings()->optional.transport.local_address.port;
    ASSERT_NE(port, 0) << "a UDP account without a configured port takes one of its own";
    const int busy = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(::bind(busy, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    CollectionUnderTest agents(engine.context);
    AgentBase* agent = start(agents);
    ASSERT_NE(agent, nullptr);
    const bool registered = reaches(*agent, AgentState::Registered);
    ::close(busy);
    ASSERT_TRUE(registered) << kamailio.output();
    // The port was not one the account asked for: the transport takes another at once.
    const std::vector<std::string> lines = registerLines(kamailio.output(), "alice");
    ASSERT_EQ(lines.size(), 2u) << kamailio.output();
    for (const std::string& line : lines)
        EXPECT_NE(field(line, "from"), "127.0.0.1:" + std::to_string(port)) << line;
}

TEST_F(AgentPeers, TheAgentUnregistersWhenItGoes)
{
    startRegistrar();
    if (!started)
        return;
    storeAccount("alice");
    {
        CollectionUnderTest agents(engine.context);
        AgentBase* agent = start(agents);
        ASSERT_NE(agent, nullptr);
        ASSERT_TRUE(reaches(*agent, AgentState::Registered)) << kamailio.output();
        EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", true));
    }
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            const std::vector<std::string> lines = registerLines(kamailio.output(), "alice");
            return !lines.empty() && field(lines.back(), "expires") == "0";
        },
        10000))
        << kamailio.output();
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", false)) << qor::test::kamcmd(folder, "ul.dump");
}
} // namespace

namespace
{
// Inside the phone's namespace that the test below made: the agent registers at the registrar (the argument is
// its control socket and port), the test hands two interface changes to the collection, and the output says
// "registered <1|0>", "ignored <Can Ignore>" per change and "moved <1|0>" once the registrar holds the new Contact.
TEST(AgentNetnsProbe, Run)
{
    const char* argument = std::getenv("QOR_NETNS_ARGUMENT");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!std::getenv("QOR_NETNS_PROBE") || !argument || !output)
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    std::istringstream words(argument);
    std::string control;
    uint16_t port = 0;
    words >> control >> port;
    std::ofstream out(output);
    PeerEngine engine;
    // Reachable over the namespace's cables, whatever the platform's look at them says.
    engine.context.reachability = 2;
    storeAccountIn(*engine.context.getSettings(), "a1",
                   {{"username", "alice"},
                    {"password", "wonderland"},
                    {"host", "192.0.2.1"},
                    {"proxy", "192.0.2.1:" + std::to_string(port)},
                    {"transport", "udp"},
                    {"icm", "keepAwake"}},
                   {});
    CollectionUnderTest agents(engine.context);
    agents.updateAgent(qor::string("a1"));
    AgentBase* agent = agents.findAgent("a1");
    ASSERT_NE(agent, nullptr);
    out << "registered "
        << qor::message_loop::run_until([&] { return agent->getCurrentState() == AgentState::Registered; }, 10000)
        << std::endl;

    qor_test::incident_recorder incidents;
    // The interfaces changed as the command says, handed over as the platform's watcher would.
    auto change = [&](const std::vector<std::string>& command) {
        incidents.clear();
        ASSERT_EQ(qor::test::run_program(command), 0);
        agents.networkParametersChanged(Softphone::Network::Type::WiFi,
                                        engine.side.communicator.interface_detector()->do_get_all_interfaces());
        std::string ignored = "<none>";
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.message == "UserAgent<Sip>::networkParametersChanged")
                ignored = entry.attribute("Can Ignore");
        out << "ignored " << ignored << std::endl;
    };
    change({"ip", "addr", "add", "10.77.0.7/24", "dev", "wan1"});
    change({"ip", "addr", "del", "198.51.100.7/24", "dev", "wan0"});
    // The registrar asked now and then while the loop runs.
    auto asked = std::chrono::steady_clock::now();
    out << "moved "
        << qor::message_loop::run_until(
               [&] {
                   if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(200))
                       return false;
                   asked = std::chrono::steady_clock::now();
                   return qor::test::kamcmd(control, "ul.dump").find("@203.0.113.7:") != std::string::npos;
               },
               10000)
        << std::endl;
}

TEST(AgentNetworkChangePeers, AnUnrelatedAddressChangesNothingAndTheLostOneRegistersFromTheOther)
{
    qor_test::test_namespace phone;
    qor_test::test_namespace servers;
    QOR_REQUIRE_NAMESPACE(phone);
    QOR_REQUIRE_NAMESPACE(servers);
    // Two ways to the registrar at 192.0.2.1, the first preferred.
    ASSERT_TRUE(phone.link_to(servers, "wan0", "198.51.100.7/24", "srv0", "198.51.100.1/24"));
    ASSERT_TRUE(phone.link_to(servers, "wan1", "203.0.113.7/24", "srv1", "203.0.113.1/24"));
    ASSERT_TRUE(servers.run({"ip", "addr", "add", "192.0.2.1/32", "dev", "lo"}));
    ASSERT_TRUE(phone.run({"ip", "route", "add", "192.0.2.1", "via", "198.51.100.1", "metric", "10"}));
    ASSERT_TRUE(phone.run({"ip", "route", "add", "192.0.2.1", "via", "203.0.113.1", "metric", "20"}));

    const qor::test::temp_folder folder;
    qor::test::peer::settings settings = qor::test::kamailio_peer(folder);
    settings.launcher = servers.launcher();
    settings.ready = qor::test::peer::prints("udp: 192\\.0\\.2\\.1 ");
    qor::test::peer kamailio{settings};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
    ASSERT_FALSE(modules.empty());
    const std::string address = "192.0.2.1:" + std::to_string(kamailio.port());
    folder.write("kamailio.cfg", listeningAt(qor::test::kamailio_registrar_config(modules, kamailio.port(), folder),
                                             kamailio.port(), address));
    QOR_START_PEER(kamailio);

    const std::vector<std::string> lines = qor_test::lines_of(
        phone.probe("move", folder.path("ctl") + " " + std::to_string(kamailio.port()), folder, "AgentNetnsProbe.Run"));
    EXPECT_EQ(lines, (std::vector<std::string>{"registered 1", "ignored Yes", "ignored No", "moved 1"}))
        << kamailio.output();
    // Challenged and saved from the first address, then nothing more from it.
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (const std::string& line : registerLines(kamailio.output(), "alice")) {
        const std::string from = field(line, "from");
        (from.rfind("198.51.100.7:", 0) == 0 ? first : second).push_back(line);
    }
    EXPECT_EQ(first.size(), 2u) << kamailio.output();
    // From the other one: the old Contact taken away, the new one registered.
    bool registered = false;
    for (const std::string& line : second) {
        EXPECT_EQ(field(line, "from").rfind("203.0.113.7:", 0), 0u) << line;
        registered |=
            field(line, "expires") != "0" && field(line, "contact").find("@203.0.113.7:") != std::string::npos;
    }
    EXPECT_TRUE(registered) << kamailio.output();
}
} // namespace
