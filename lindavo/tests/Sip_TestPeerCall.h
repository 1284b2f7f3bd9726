// An agent over the standard transport that real peers on 127.0.0.1 call: it listens on a chosen port and runs
// the call user agent's handlers.
#pragma once

#include "Sip_TestCall.h"
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace Sip::Test
{
// A UDP socket on 127.0.0.1 that takes whatever comes, so that our agent's first request binds its channel.
struct Sink
{
    Sink()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { ::close(fd); }

    int fd = -1;
    uint16_t port = 0;
};

// Our call user agent listening on 127.0.0.1 at `port`, its channel bound by an OPTIONS to the sink, its
// incoming calls taken as they are announced.
struct Callee
{
    explicit Callee(uint16_t port) : side(settingsFor(port, sink.port)), calls(side.ua)
    {
        optionsId = Sip::Test::writeRequest(*side.agent, "OPTIONS", options);
        qor::message_loop::run_for(50);
    }
    static qor::auto_ptr<Sip::Settings> settingsFor(uint16_t port, uint16_t sinkPort)
    {
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
        qor::network::address next = qor::network::address::parse("127.0.0.1");
        next.port = sinkPort;
        Sip::RouteSet::append(settings->routeSet, next, "udp", 0);
        settings->optional.transport.local_address = qor::network::address::parse("127.0.0.1");
        settings->optional.transport.local_address.port = port;
        return settings;
    }
    IncomingCall* awaitIncoming()
    {
        if (!qor::message_loop::run_until([&] { return !calls.incoming.empty(); }, 10000))
            return nullptr;
        return calls.incoming.back().get();
    }
    static bool awaitState(const Call& call, Call::State state)
    {
        return qor::message_loop::run_until([&] { return call.state() == state; }, 10000);
    }

    Sink sink;
    PeerUserAgent side;
    Sip::Test::IncomingCalls calls;
    Sip::Test::Outcomes options;
    qor::auto_ptr<Sip::Shared::ClientRequestId> optionsId;
};

// SIPp on the scenario for one call, sending to us at the port.
inline qor::test::peer::settings sippCalling(const qor::test::temp_folder& folder, const std::string& xml,
                                             uint16_t port)
{
    qor::test::peer::settings settings = qor::test::sipp_scenario(folder, "uac", xml, 1);
    settings.command.push_back("127.0.0.1:" + std::to_string(port));
    return settings;
}

// Our side keeps running until SIPp has ended its scenario, which must pass.
inline void expectPassed(qor::test::peer& sipp, const qor::test::temp_folder& folder, const std::string& name)
{
    for (int i = 0; i < 500 && sipp.wait_exit(std::chrono::milliseconds(0)) == -1; ++i)
        qor::message_loop::run_for(20);
    EXPECT_EQ(sipp.wait_exit(std::chrono::seconds(10)), 0) << sipp.output() << folder.read(name + "-errors.log");
}

// The pieces of the SIPp scenarios that call us or that we call.
namespace Sipp
{
// The variables are the ones the steps assign and never read, which SIPp asks to be named; none: "".
inline std::string scenario(const std::string& steps, const std::string& variables)
{
    const std::string reference = variables.empty() ? "" : "<Reference variables=\"" + variables + "\"/>\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone\">\n" + steps + reference +
           "</scenario>\n";
}

inline std::string send(const std::string& message)
{
    return "<send><![CDATA[\n\n" + message + "]]></send>\n";
}

// An answer to the request received last; the head is the rest of its header lines.
inline std::string answer(const std::string& statusLine, const std::string& head = "Content-Length: 0\n\n")
{
    return send(statusLine + "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n" + head);
}

inline const std::string audioSdp =
    "Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\n"
    "o=sipp 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 6000 RTP/AVP 0\n";

// SIPp's INVITE to alice from the user, in the dialog of the Call-ID and SIPp's tag number.
inline std::string invite(const std::string& user, const std::string& tag, const std::string& callId,
                          const std::string& headers = "")
{
    return send("INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
                "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                "From: <sip:" +
                user + "@[local_ip]:[local_port]>;tag=[pid]SIPpTag" + tag +
                "[call_number]\nTo: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: " + callId +
                "\nCSeq: 1 INVITE\nContact: <sip:" + user + "@[local_ip]:[local_port]>\nMax-Forwards: 70\n" + headers +
                audioSdp) +
           "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n";
}

// SIPp's request in the dialog of the Call-ID, after the response to its INVITE.
inline std::string inDialog(const std::string& method, const std::string& callId, const std::string& cseq,
                            const std::string& rest = "Content-Length: 0\n\n")
{
    return send(method +
                " [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                "[last_From:]\n[last_To:]\nCall-ID: " +
                callId + "\nCSeq: " + cseq + " " + method + "\nMax-Forwards: 70\n" + rest);
}

// A received message whose part matches the expression, else SIPp fails the call (`inverse`: the other way).
inline std::string received(const std::string& what, const std::string& expression, const std::string& part,
                            const std::string& variable, bool inverse = false)
{
    const std::string where = part == "body" ? "search_in=\"body\"" : "search_in=\"hdr\" header=\"" + part + "\"";
    return "<recv " + what + "><action><ereg regexp=\"" + expression + "\" " + where + " " +
           (inverse ? "check_it_inverse" : "check_it") + "=\"true\" assign_to=\"" + variable + "\"/></action></recv>\n";
}
} // namespace Sipp
} // namespace Sip::Test
