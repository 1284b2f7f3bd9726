// The engine around the agents on the platform's sockets and clock, for the tests against real peers on
// 127.0.0.1; the application starts active.
#pragma once

#include "Registrator_TestEngine.h"
#include "Sip_TestPeerAgent.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"

#include "core/qor_message_loop.h"

#include <cstdint>
#include <string>

namespace Registrator::test
{
// Kamailio's UDP registrar on the port with its control socket in the folder, for reading its bindings;
// empty when the modules are not found.
inline std::string controlledRegistrarConfig(const qor::test::temp_folder& folder, uint16_t port)
{
    const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
    return modules.empty() ? modules
                           : qor::test::with_kamailio_control(
                                 qor::test::kamailio_udp_registrar_config(modules, port, false), folder);
}

// SIPp's call from the caller's user through the proxy to alice, with the extra header lines ("Name: value\n"),
// ended by 486, which it acknowledges; `check` goes inside the 486's receive, `after` at the scenario's end.
inline std::string declinedCallScenario(uint16_t proxyPort, const std::string& caller, const std::string& headers,
                                        const std::string& check = "", const std::string& after = "")
{
    const std::string target = "sip:alice@127.0.0.1:" + std::to_string(proxyPort);
    const std::string head = " " + target +
                             " SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-call\n"
                             "From: <sip:" +
                             caller + "@127.0.0.1:[local_port]>;tag=[pid]SIPpTag00[call_number]\nTo: <" + target;
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"declined call\">\n"
           "<send retrans=\"500\"><![CDATA[\n\nINVITE" +
           head + ">\nCall-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:" + caller +
           "@[local_ip]:[local_port]>\nMax-Forwards: 70\n" + headers +
           "Content-Type: application/sdp\nContent-Length: [len]\n\n"
           "v=0\no=- 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
           "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n]]></send>\n"
           "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
           "<recv response=\"486\">" +
           check + "</recv>\n<send><![CDATA[\n\nACK" + head +
           ">[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n" +
           after + "</scenario>\n";
}

// kamailio as registrar and record-routing proxy, then baresip with its control socket connected: the peers of the
// engine's calls through the proxy. A fatal failure or a skip tells the caller to stop.
inline void startProxyAndBaresip(const qor::test::temp_folder& folder, qor::test::peer& kamailio,
                                 qor::test::baresip_peer& baresip)
{
    ASSERT_TRUE(folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
}

// The phones' platform is the tests' fake media unless one is given.
struct PeerEngine
{
    explicit PeerEngine(Siphone::Platform platform = siphone_test::Phone::platform())
        : side(Sip::Test::PeerAgent::EnvironmentOnly()),
          phones(&side.communicator, side.dispatcher, std::move(platform)),
          context(folder.root(), &phones, &side.communicator)
    {
        EXPECT_TRUE(context.init());
        context.setApplicationFlags(false, false, true);
    }
    ~PeerEngine() { qor::message_loop::run_for(100); }

    // Alice's account at a registrar on 127.0.0.1 and the port, over UDP, with the incoming-calls mode and any
    // further values.
    void storeRegistrarAccount(const std::string& id, uint16_t port, const std::string& icm, const Values& more = {})
    {
        Values values{{"username", "alice"},
                      {"host", "127.0.0.1"},
                      {"proxy", "127.0.0.1:" + std::to_string(port)},
                      {"transport", "udp"},
                      {"icm", icm}};
        values.insert(values.end(), more.begin(), more.end());
        storeAccountIn(*context.getSettings(), id, values, {});
    }
    // The collection's agent for the stored account, once it has registered; null when it has no agent or has
    // not registered within 10 s.
    static AgentBase* registeredAgent(Agents& agents, const std::string& id)
    {
        agents.updateAgent(qor::string(test::ref(id)));
        AgentBase* agent = agents.findAgent(test::ref(id));
        const bool registered = agent && qor::message_loop::run_until(
                                             [&] { return agent->getCurrentState() == AgentState::Registered; }, 10000);
        return registered ? agent : nullptr;
    }

    qor::test::temp_folder folder;
    // The engine's data, cache and temporary folders are the test's own, so that tests running side by side
    // never share a file there.
    EngineUserData userData{folder};
    WithoutRelayClient withoutRelayClient;
    Sip::Test::PeerAgent side;
    Siphone::Shared phones;
    TestContext context;
};
} // namespace Registrator::test
