// The Cisco registration against a real registrar on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"
#include "Sip_TestRegistration.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::IRegistration;
using Sip::Test::PeerAgent;
using State = IRegistration::State;
using Sip::RegistrationCisco;

// A server whose first REGISTER of a Call-ID gets `first`, every later one 200 with the Contact echoed; the
// token REFER, on a Call-ID of its own, gets `refer`. The refusals are 500: the transport takes a 503 to a
// REGISTER for a failed address and reports the channel disconnected instead.
std::string serverScenario(const std::string& first, const std::string& refer)
{
    // SIPp fills the [last_...] keywords from the message it has just received, so the answer
    // matches its request whatever Call-ID and CSeq came. The tag is built from process id and
    // call number and so stays the same within one Call-ID.
    const std::string head = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                             "[last_Call-ID:]\n[last_CSeq:]\n";
    const std::string ok = "SIP/2.0 200 OK\n" + head + "[last_Contact:];expires=120\nContent-Length: 0\n\n";
    // "200" takes the accepting answer with its Contact; another code, say "500", becomes "SIP/2.0
    // 500 Refused" without Contact or expiry.
    const std::string firstAnswer =
        first == "200" ? ok : "SIP/2.0 " + first + " Refused\n" + head + "Content-Length: 0\n\n";
    std::string referAnswer = "SIP/2.0 " + refer + " Answer\n" + head;
    if (refer == "486")
        referAnswer += "Retry-After: 1\n";
    referAnswer += "Content-Length: 0\n\n";
    // SIPp runs the scenario from the top for a new Call-ID, so the first message picks the
    // branch. The optional REGISTER has to stand before the mandatory REFER, or a REGISTER would
    // count as unexpected. After its first answer a REGISTER call stays in "loop", where
    // refreshes, pings and unregistrations alike get the 200.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"cisco server\">\n"
           "<recv request=\"REGISTER\" optional=\"true\" next=\"register\"/>\n"
           "<recv request=\"REFER\" next=\"refer\"/>\n"
           "<label id=\"register\"/>\n<send><![CDATA[\n\n" +
           firstAnswer +
           "]]></send>\n"
           "<label id=\"loop\"/>\n<recv request=\"REGISTER\"/>\n"
           "<send next=\"loop\"><![CDATA[\n\n" +
           ok +
           "]]></send>\n"
           "<label id=\"refer\"/>\n<send><![CDATA[\n\n" +
           referAnswer + "]]></send>\n</scenario>\n";
}

qor::network::address local(uint16_t port)
{
    qor::network::address address = qor::network::address::parse("127.0.0.1");
    address.port = port;
    return address;
}

TEST(SipRegistrationCiscoPeers, SippServersWalkPingAndFallBack)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer first(qor::test::sipp_scenario(folder, "server0", serverScenario("500", "202")));
    QOR_REQUIRE_PEER_PROGRAM(first);
    // The 500 meets the selection walk. The later ping comes on the same Call-ID, lands in the
    // loop and gets 200, so this server can still become the standby.
    qor::test::peer second(qor::test::sipp_scenario(folder, "server1", serverScenario("500", "503")));
    qor::test::peer third(qor::test::sipp_scenario(folder, "server2", serverScenario("200", "486")));
    QOR_START_PEER(first);
    QOR_START_PEER(second);
    QOR_START_PEER(third);

    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    settings->optional.capabilities.set(IRegistration::ciscoDeviceModelTag, {});
    const uint16_t flags = Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter;
    // The account's own route set is server 0; the redundant sets pushed below follow as 1 and 2,
    // the indexes compared at the end.
    Sip::RouteSet::append(settings->routeSet, local(first.port()), "udp", flags);
    for (const qor::test::peer* server : {&second, &third}) {
        qor::xml::trees routes;
        Sip::RouteSet::append(routes, local(server->port()), "udp", flags);
        settings->optional.cisco.redundantRouteSets.push_back(routes);
    }
    Sip::Settings::Cisco& cisco = settings->optional.cisco;
    // The pauses are cut to 300 ms so that several of them fit into the 10000 ms the loop is given
    // below.
    cisco.pauseBetweenActiveServerSelectionCyclesInMilliseconds = 300;
    cisco.pauseBetweenStandbyServerSelectionCyclesInMilliseconds = 300;
    cisco.pauseBetweenStandbyServerVerificationCyclesInMilliseconds = 300;
    cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds = 300;
    PeerAgent side(std::move(settings));
    IRegistration::Holder holder(*side.agent);
    // The cast is unchecked: the settings above must have made the agent hand out a
    // RegistrationCisco.
    RegistrationCisco& registration = static_cast<RegistrationCisco&>(*holder.registration);
    registration.registerWithServer();
    // Each server the account was registered with, in order.
    std::vector<int32_t> actives;
    // The condition also samples: it runs between turns of the loop and adds the active server
    // when it differs from the last one noted, so none, none, 2, 2, 0 is kept as none, 2, 0.
    const bool settled = qor::message_loop::run_until(
        [&] {
            if (actives.empty() || actives.back() != registration.activeServer())
                actives.push_back(registration.activeServer());
            // Server 0 being active is not enough, since its standby is found by a ping sent after
            // the REGISTER succeeded.
            return registration.activeServer() == 0 && registration.standbyServer() == 1 &&
                   registration.realState() == State::Registered;
        },
        10000);
    std::string seen;
    for (int32_t index : actives)
        seen += std::to_string(index) + " ";
    ASSERT_TRUE(settled) << seen << Sip::Test::text_of(RegistrationCisco::nameOf(registration.controllerState())) << " "
                         << Sip::Test::text_of(IRegistration::stateName(registration.realState())) << " "
                         << registration.standbyServer() << "\n"
                         << first.output() << second.output() << third.output();
    // The first two refused, the third took it; the first granted a token, and the second became the standby.
    EXPECT_EQ(actives, (std::vector<int32_t>{RegistrationCisco::none, 2, 0}));
    EXPECT_EQ(registration.controllerState(), RegistrationCisco::ControllerState::Idle);
    EXPECT_GT(registration.actualExpires(), 0);
}

TEST(SipRegistrationCiscoPeers, KamailioChallengesTheRegisterAndRegistersIt)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "auth.so");
    ASSERT_FALSE(modules.empty());
    // The configuration needs the peer's port, so it is written after the peer was made, and
    // before the start, when Kamailio reads it.
    folder.write("kamailio.cfg", qor::test::kamailio_auth_config(modules, kamailio.port(), "wonderland", "MD5"));
    QOR_START_PEER(kamailio);

    // Both rounds use the same running registrar with a fresh agent. The second password does not
    // match the configured one, so the answer to the credentials is another 401.
    for (const char* password : {"wonderland", "looking-glass"}) {
        SCOPED_TRACE(password);
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), password);
        settings->optional.capabilities.set(IRegistration::ciscoDeviceModelTag, {});
        PeerAgent side(std::move(settings));
        IRegistration::Holder holder(*side.agent);
        ASSERT_TRUE(holder.registration);
        IRegistration& registration = *holder.registration;
        registration.registerWithServer();
        const bool right = std::string(password) == "wonderland";
        const State expected = right ? State::Registered : State::Unauthorized;
        ASSERT_TRUE(qor::message_loop::run_until([&] { return registration.realState() == expected; }, 10000))
            << kamailio.output();
        EXPECT_EQ(registration.state(), expected);
        // Only the three digits are compared, as the phrase after them is the server's own text.
        EXPECT_EQ(Sip::Test::text_of(registration.lastResponseCodeAndPhrase()).substr(0, 3), right ? "200" : "401");
        if (right) {
            // The registrar's Contact carries our rinstance and the asked 300 s.
            EXPECT_GT(registration.actualExpires(), 290000);
            EXPECT_LE(registration.actualExpires(), 300000);
            // The agent's own flag may follow the registration's state a little later; the loop
            // runs up to another second only if it is not set yet.
            EXPECT_TRUE(side.agent->isRegistered() ||
                        qor::message_loop::run_until([&] { return side.agent->isRegistered(); }, 1000));
            // The right password's round ends by removing its binding, so the round with the wrong
            // one starts with none left at the registrar.
            registration.unregisterFromServer();
            ASSERT_TRUE(
                qor::message_loop::run_until([&] { return registration.realState() == State::NotRegistered; }, 10000))
                << kamailio.output();
        }
    }
}
} // namespace
