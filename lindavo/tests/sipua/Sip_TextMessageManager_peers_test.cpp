// Received MESSAGE requests from SIPp on 127.0.0.1 over the standard transport: each is answered only when the
// test takes or discards it.
#include "Sip_TestPeerCall.h"

#include "sipua/Sip_TextMessageManager.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Sip::TextMessage;
using Sip::Test::text_of;

// SIPp's MESSAGE to us with the extra headers and the body; `type` empty leaves Content-Type out.
std::string sippMessage(int cseq, const std::string& headers, const std::string& type, const std::string& body)
{
    return "<send><![CDATA[\n\nMESSAGE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: " +
           std::to_string(cseq) + " MESSAGE\nMax-Forwards: 70\n" + headers +
           (type.empty() ? "" : "Content-Type: " + type + "\n") + "Content-Length: [len]\n\n" + body + "]]></send>\n";
}

std::string scenario()
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"messages\">\n" +
           sippMessage(1, "X-Nuvel-Timestamp: 1000.5\nX-Nuvel-Timestamp-Now: 1002.0\n", "text/plain", "Hello Alice") +
           "<recv response=\"200\" timeout=\"20000\"/>\n" + sippMessage(2, "", "", "No type") +
           "<recv response=\"488\" timeout=\"20000\">\n<action><ereg regexp=\"399 .*Not wanted\" search_in=\"hdr\" "
           "header=\"Warning:\" check_it=\"true\" assign_to=\"warning\"/></action>\n</recv>\n"
           "<Reference variables=\"warning\"/>\n</scenario>\n";
}

TEST(SipTextMessageManagerPeers, SippMessagesWaitForTheOwner)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    Sip::Test::Sink sink;
    const uint16_t port = qor::test::free_port();
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::Callee::settingsFor(port, sink.port);
    settings->optional.allowMessage = true;
    Sip::Test::PeerUserAgent side(std::move(settings));
    Sip::Test::Outcomes options;
    qor::auto_ptr<Sip::Shared::ClientRequestId> optionsId = Sip::Test::writeRequest(*side.agent, "OPTIONS", options);
    qor::message_loop::run_for(50);

    qor::test::peer sipp(Sip::Test::sippCalling(folder, scenario(), port));
    QOR_REQUIRE_PEER_PROGRAM(sipp);
    QOR_START_PEER(sipp);
    Sip::TextMessageManager& manager = side.ua.textMessageManager();

    ASSERT_TRUE(qor::message_loop::run_until([&] { return manager.queuedMessageCount() == 1; }, 10000))
        << sipp.output();
    // Unanswered while queued: SIPp still waits for its 200.
    qor::message_loop::run_for(300);
    EXPECT_EQ(sipp.wait_exit(std::chrono::milliseconds(0)), -1);
    qor::auto_ptr<TextMessage> first = manager.takeMessage();
    EXPECT_EQ(text_of(first->Body), "Hello Alice");
    EXPECT_EQ(text_of(first->Nuvel.Timestamp), "1000.5");
    EXPECT_EQ(text_of(first->Nuvel.TimestampNow), "1002.0");

    ASSERT_TRUE(qor::message_loop::run_until([&] { return manager.queuedMessageCount() == 1; }, 10000))
        << sipp.output();
    manager.discardMessage("488", "Not Acceptable Here", Sip::Warning("Not wanted"), qor::xml::tree());
    Sip::Test::expectPassed(sipp, folder, "uac");
}
} // namespace
