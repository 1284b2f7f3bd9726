// The XMPP outgoing transport over a real agent whose client a test drives: the account, the stanza in flight and
// the client's states.
#pragma once

#include "EventHistory_TestStorage.h"
#include "Registrator_TestEngine.h"

#include "Registrator/Messaging_Xmpp.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"
#include "xmpp/Xmpp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Softphone::Messaging::test
{
inline const Registrator::test::Values xmppAccount = {
    {"username", "alice"}, {"host", "example.org"}, {"password", "secret"}, {"proxy", "127.0.0.1:1"}};

// An XMPP agent logged in as far as sending goes over the test engine, its outgoing transport, and the results
// that transport reports. Runs on the test's thread; gtest owns it.
struct XmppTransport : ::testing::Test
{
    void SetUp() override
    {
        agent = std::make_unique<Registrator::XmppAgent>(engine.context, qor::array_const_ref<char>("x1"),
                                                         &engine.controller, engine.account("x1", xmppAccount),
                                                         &engine.presence);
        agent->setUpUserAgent();
        ASSERT_TRUE(agent->siphone());
        // Logged in as far as sending goes: stanzas are written, nothing fails them by itself.
        agent->siphone()->account().mState = ::Xmpp::Shared::Registered;
        transport = agent->getOutgoingMessagingTransport();
        ASSERT_TRUE(transport);
        transport->mMessageFinishedCallback = [this](OutgoingTransport::Base*,
                                                     Registrator::AgentBase::MessageEventPointer,
                                                     bool succeeded) { finished.push_back(succeeded); };
    }
    void TearDown() override
    {
        agent->siphone()->account().mState = ::Xmpp::Shared::NotRegistered;
        agent.reset();
        engine.run();
    }
    Softphone::Messaging::OutgoingTransport::Xmpp& xmpp()
    {
        return static_cast<Softphone::Messaging::OutgoingTransport::Xmpp&>(*transport);
    }
    Registrator::AgentBase::MessageEventPointer outgoing(const std::vector<const char*>& recipients,
                                                         const char* body = "hi")
    {
        Registrator::AgentBase::MessageEventPointer made = Registrator::test::FakeEventHistory::message();
        made->accountId = "x1";
        made->direction = Softphone::EventHistory::Direction::outgoing;
        made->attributes.setText("body", body);
        for (const char* recipient : recipients)
            made->addRemoteUser(Softphone::EventHistory::test::userAt(recipient));
        return made;
    }
    // The address of the stanza in flight; empty without one.
    std::string inFlightTo()
    {
        ::Xmpp::OutgoingTextMessage* message = xmpp().messageInFlight();
        return message ? Registrator::test::text(message->content().peer.full()) : std::string();
    }
    std::string inFlightId()
    {
        ::Xmpp::OutgoingTextMessage* message = xmpp().messageInFlight();
        return message ? Registrator::test::text(message->id()) : std::string();
    }
    void clientReports(::Xmpp::OutgoingTextMessage::State::Enum state)
    {
        ASSERT_TRUE(xmpp().messageInFlight());
        xmpp().messageInFlight()->setState(state);
        engine.run();
    }

    Registrator::test::Engine engine;
    std::unique_ptr<Registrator::XmppAgent> agent;
    OutgoingTransport::Base* transport = nullptr;
    std::vector<bool> finished;
};
} // namespace Softphone::Messaging::test
