// The shared SIP user agent over the standard transport and the platform's sockets, for tests against real
// peers on 127.0.0.1.
#pragma once

#include "Sip_TestAgent.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <string>
#include <vector>

namespace Sip::Test
{
// The agent over the standard transport and the platform's sockets, routed to the peer on 127.0.0.1.
struct PeerAgent
{
    explicit PeerAgent(qor::auto_ptr<Settings> settings)
        : agent(new Shared(communicator, global, std::move(settings), "Peer"))
    {
    }
    // Only the environment: the owner puts an agent built over it into `agent`.
    struct EnvironmentOnly
    {};
    explicit PeerAgent(EnvironmentOnly) {}

    // The loop runs in real time until the outcome holds a result or the patience is spent.
    bool await(const Outcomes& outcomes, size_t count = 1)
    {
        return qor::message_loop::run_until([&] { return outcomes.responses.size() + outcomes.errors.size() >= count; },
                                            10000);
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    Sip::Global global;
    Shared::Reference agent;
};

// The codes of the responses, then "error" for each error.
inline std::vector<std::string> codesOf(const Outcomes& outcomes)
{
    std::vector<std::string> out;
    for (const Outcomes::Response& response : outcomes.responses)
        out.push_back(response.code);
    for (size_t i = 0; i < outcomes.errors.size(); ++i)
        out.push_back("error");
    return out;
}

// The peer's registrar learns the user's Contact at 127.0.0.1 on the port, for a user agent that cannot
// register itself (or one that listens apart from the agent that registers); the codes that came back.
inline std::vector<std::string> registerUserAt(PeerAgent& side, const char* user, uint16_t port)
{
    qor::auto_ptr<qor::xml::tree> request = dialogRequest(*side.agent, "REGISTER");
    (*request)["Headers"]["To"]["Uri"].attributes["user"] = qor::array_const_ref<char>(user);
    (*request)["Headers"]["Call-ID"].text = side.agent->newCallId();
    qor::xml::tree& contact = (*request)["Headers"]["Contact-List"];
    contact.children.clear();
    qor::xml::tree& uri = contact["Contact"]["Uri"];
    uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
    uri.attributes["user"] = qor::array_const_ref<char>(user);
    uri.attributes["host"] = qor::array_const_ref<char>("127.0.0.1");
    uri.attributes["port"] = qor::array_const_ref<char>(std::to_string(port).c_str());
    Outcomes registered;
    qor::auto_ptr<Shared::ClientRequestId> id = side.agent->writeClientRequest(
        side.agent->currentRouteSet(), std::move(request), Shared::SequenceSource([] { return 1u; }),
        registered.onResponse(), registered.onError());
    side.await(registered);
    return codesOf(registered);
}

inline std::vector<std::string> registerBobAt(PeerAgent& side, uint16_t port)
{
    return registerUserAt(side, "bob", port);
}

inline qor::auto_ptr<Settings> peerSettings(uint16_t port, const char* password)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    qor::network::address peer = qor::network::address::parse("127.0.0.1");
    peer.port = port;
    RouteSet::append(settings->routeSet, peer, "udp", RouteSet::outboundProxy | RouteSet::looseRouter);
    settings->proxyUserName = "alice";
    settings->proxyPassword = password;
    return settings;
}

// Alice at 127.0.0.1 itself, everything sent to the peer's port, for servers that take her domain as their own.
inline qor::auto_ptr<Settings> localPeerSettings(uint16_t port)
{
    qor::auto_ptr<Settings> settings = peerSettings(port, "");
    settings->domain = "127.0.0.1";
    return settings;
}
} // namespace Sip::Test
