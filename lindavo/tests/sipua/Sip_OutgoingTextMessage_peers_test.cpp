// Outgoing text messages against a SIPp server on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessageManager.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::OutgoingTextMessage;
using State = OutgoingTextMessage::State;

// One call of the server: each of the first `redirects` MESSAGEs gets a 302 back to the server itself, the
// next one 200. The message keeps its Call-ID, so that every request belongs to that call.
std::string messageServer(int redirects, bool delivers)
{
    const std::string head = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                             "[last_Call-ID:]\n[last_CSeq:]\n";
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"message server\">\n";
    for (int i = 0; i < redirects; ++i)
        xml += "<recv request=\"MESSAGE\"/>\n<send><![CDATA[\n\nSIP/2.0 302 Moved Temporarily\n" + head +
               "Contact: <sip:bob@127.0.0.1:[local_port]>\nContent-Length: 0\n\n]]></send>\n";
    if (delivers)
        xml += "<recv request=\"MESSAGE\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n" + head +
               "X-Delivered-To: bob\nContent-Length: 0\n\n]]></send>\n";
    return xml + "</scenario>\n";
}

TEST(SipOutgoingTextMessagePeers, SippServerDeliversOrRedirects)
{
    struct Row
    {
        int redirects;
        bool delivers;
        State state;
    };
    for (const Row& row :
         {Row{0, true, State::Delivered}, Row{3, true, State::Delivered}, Row{4, false, State::Error}}) {
        SCOPED_TRACE(row.redirects);
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer sipp(qor::test::sipp_scenario(folder, "server", messageServer(row.redirects, row.delivers)));
        QOR_REQUIRE_PEER_PROGRAM(sipp);
        QOR_START_PEER(sipp);

        Sip::Test::PeerAgent side(Sip::Test::peerSettings(sipp.port(), "wonderland"));
        Sip::TextMessageManager manager(*side.agent);
        qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
        message->Contact.scheme = "sip";
        message->Contact.userName = "bob";
        message->Contact.domain = "example.com";
        message->ContentType.type = "text/plain";
        message->Body = "Hello over the wire";
        message->Headers.children.add(qor::stable_string::intern("Call-ID"),
                                      qor::stable_string::intern("peer-message-1@example.com"));
        qor::auto_ptr<OutgoingTextMessage> outgoing = manager.createOutgoingTextMessage(std::move(message), {});
        ASSERT_TRUE(qor::message_loop::run_until([&] { return outgoing->state() != State::Trying; }, 10000))
            << sipp.output();
        EXPECT_EQ(outgoing->state(), row.state) << sipp.output();
        if (row.delivers) {
            ASSERT_NE(outgoing->responseHeader("X-Delivered-To"), nullptr);
            EXPECT_EQ(Sip::Test::text_of(outgoing->responseHeader("X-Delivered-To")->text), "bob");
        } else {
            qor::array<qor::error> errors;
            outgoing->error(errors);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(Sip::Test::text_of(errors[0].message), "Too many redirections.");
        }
    }
}
} // namespace
