// The XMPP send step: the recipient's address made by the account, the chat message handed to the agent with the
// event's body, the job's id on the recipients, and the job's one completion message.
#include "Messaging_TestXmppTransport.h"
#include "Registrator_TestAccount.h"

#include "Account/Registrator_Account.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "xmpp/Xmpp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::EventHistory::MessageResult;
using Softphone::Messaging::test::XmppTransport;
using State = Xmpp::OutgoingTextMessage::State;

TEST(XmppRecipientAddress, ANumberGoesToTheAccountsDomainAndAJidKeepsItsOwn)
{
    Registrator::test::Globals globals;
    const Registrator::Account account = globals.account({{"host", "example.org"}});
    NumberRewriting::Rewriter rules;
    rules.appendRule().actions.push_back({NumberRewriting::Rewriter::prepend, "9", {}});
    const struct
    {
        const char* recipient;
        const char* node;
        const char* domain;
        const char* resource;
    } cases[] = {
        {"12345", "912345", "example.org", ""},
        {"+1 (555) 0100", "9+15550100", "example.org", ""},
        {"xmpp:bob@example.com", "bob", "example.com", ""},
        {"bob@example.com/phone", "bob", "example.com", "phone"},
        {"carol", "carol", "example.org", ""},
        {"xmpp:carol@", "carol", "example.org", ""},
        {"dave@/desk", "dave", "example.org", "desk"},
    };
    for (const auto& c : cases) {
        const Xmpp::Jid jid = account.makeJid(rules, qor::dialable_address::parse(c.recipient));
        EXPECT_EQ(text(jid.node), c.node) << c.recipient;
        EXPECT_EQ(text(jid.domain), c.domain) << c.recipient;
        EXPECT_EQ(text(jid.resource), c.resource) << c.recipient;
    }
    // The domain is the account's host without its port.
    const Registrator::Account withPort = globals.account({{"host", "example.org:5223"}});
    for (const char* recipient : {"12345", "carol", "xmpp:carol@"})
        EXPECT_EQ(text(withPort.makeJid(rules, qor::dialable_address::parse(recipient)).domain), "example.org")
            << recipient;
}

using XmppSendStep = XmppTransport;

TEST_F(XmppSendStep, AnEventWithoutBodySendsAnEmptyChatMessage)
{
    Registrator::AgentBase::MessageEventPointer message = outgoing({"12345"});
    message->removeAttribute("body");
    ASSERT_TRUE(transport->sendMessage(message));
    ASSERT_TRUE(xmpp().messageInFlight());
    const Xmpp::TextMessage& stanza = xmpp().messageInFlight()->content();
    EXPECT_EQ(stanza.type, Xmpp::MessageType::Chat);
    EXPECT_TRUE(stanza.body.empty());
    const std::string node = text(agent->rewriteDialTarget(qor::dialable_address::parse("12345")));
    EXPECT_EQ(inFlightTo(), node + "@example.org");
    EXPECT_EQ(text(message->remoteUsers[0].externalId), inFlightId());
}

TEST_F(XmppSendStep, OneCompletionMessageRunsTheResultHandlerOnce)
{
    Registrator::AgentBase::MessageEventPointer message =
        outgoing({"xmpp:bob@example.com", "xmpp:carol@example.com", "xmpp:dave@example.com"});
    ASSERT_TRUE(transport->sendMessage(message));
    // An open state re-arms the job: the new completion message stands in for the one that ran.
    xmpp().messageInFlight()->stateChanged.notify();
    engine.run();
    ASSERT_TRUE(xmpp().messageInFlight()->stateChanged.waiting());
    // The send's completion runs the handler once: one more recipient, and a new completion message armed.
    xmpp().messageInFlight()->setState(State::Sent);
    engine.run();
    EXPECT_EQ(inFlightTo(), "carol@example.com") << "one recipient served per completion";
    EXPECT_TRUE(xmpp().messageInFlight()->stateChanged.waiting());
    EXPECT_EQ(text(message->remoteUsers[1].externalId), inFlightId());
}
} // namespace
