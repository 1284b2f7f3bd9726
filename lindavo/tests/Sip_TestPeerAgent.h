// The shared SIP user agent over the standard transport and the platform's sockets, for tests against real
// peers on 127.0.0.1.
#pragma once

#include "Sip_TestAgent.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"

namespace Sip::Test
{
// The agent over the standard transport and the platform's sockets, routed to the peer on 127.0.0.1.
struct PeerAgent
{
    explicit PeerAgent(qor::auto_ptr<Settings> settings)
        : agent(new Shared(communicator, global, std::move(settings), "Peer"))
    {
    }

    // The loop runs in real time until the outcome holds a result or the patience is spent.
    bool await(const Outcomes& outcomes, size_t count = 1)
    {
        return qor::message_loop::run_until([&] { return outcomes.responses.size() + outcomes.errors.size() >= count; },
                                            10000);
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    Sip::Global global;
    Shared::Reference agent;
};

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

} // namespace Sip::Test
