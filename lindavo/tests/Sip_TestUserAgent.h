// The call user agent over the test agent's recording transport and manual clock.
#pragma once

#include "Sip_TestAgent.h"
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_UserAgent.h"

namespace Sip::Test
{
// The agent's accessors read the user agent's own shared agent.
struct TestUserAgent : Agent
{
    explicit TestUserAgent(qor::auto_ptr<Settings> settings = aliceSettings())
        : Agent(EnvironmentOnly()), ua(communicator, &global, transport, std::move(settings), "Test")
    {
        agent = Shared::Reference(&ua.agent());
    }

    UserAgent ua;
};

// The same over the standard transport and the platform's sockets, for real peers on 127.0.0.1.
struct PeerUserAgent : PeerAgent
{
    explicit PeerUserAgent(qor::auto_ptr<Settings> settings)
        : PeerAgent(EnvironmentOnly()), ua(communicator, global, std::move(settings), "Peer")
    {
        agent = Shared::Reference(&ua.agent());
    }

    UserAgent ua;
};
} // namespace Sip::Test
