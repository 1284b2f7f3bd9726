// The call user agent over the standard transport against SIPp on 127.0.0.1: its OPTIONS answered with what we
// accept, and its INVITE cancelled while ringing, the CANCEL answered first.
#include "Sip_TestPeerCall.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include "sipua/Sip_IncomingCall.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::IncomingCall;
using Sip::Test::Callee;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uac\">\n" + steps + "</scenario>\n";
}

// SIPp's request outside any dialog; one fixed branch, so that its CANCEL and ACK name the INVITE's transaction.
std::string uacRequest(const std::string& method, const std::string& extra, const std::string& body = "")
{
    return "<send><![CDATA[\n\n" + method + " sip:alice@[remote_ip]:[remote_port] SIP/2.0\n" +
           "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-uac-[call_number]\n"
           "From: <sip:uac@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 " +
           method + "\nMax-Forwards: 70\n" + extra + "Content-Length: [len]\n\n" + body + "]]></send>\n";
}

TEST(SipUserAgentPeers, SippOptionsWithFeatureTagsGets200AcceptingSdp)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const uint16_t port = qor::test::free_port();
    Callee us(port);
    qor::test::peer uac(Sip::Test::sippCalling(
        folder,
        scenario(uacRequest("OPTIONS", "Contact: <sip:uac@[local_ip]:[local_port]>;audio;"
                                       "+sip.instance=\"<urn:uuid:00000000-0000-0000-0000-0000000000c0>\"\n") +
                 "<recv response=\"200\">\n<action><ereg regexp=\"application/sdp\" search_in=\"hdr\" "
                 "header=\"Accept:\" check_it=\"true\" assign_to=\"accept\"/></action>\n</recv>\n"
                 "<Reference variables=\"accept\"/>\n"),
        port));
    QOR_REQUIRE_PEER_PROGRAM(uac);
    QOR_START_PEER(uac);
    Sip::Test::expectPassed(uac, folder, "uac");
}

TEST(SipUserAgentPeers, SippCancelsItsInviteAfterOur180)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const uint16_t port = qor::test::free_port();
    Callee us(port);
    const std::string offer = "v=0\no=uac 1 1 IN IP[local_ip_type] [local_ip]\ns=-\nc=IN IP[media_ip_type] "
                              "[media_ip]\nt=0 0\nm=audio [media_port] RTP/AVP 0\n";
    qor::test::peer uac(Sip::Test::sippCalling(
        folder,
        scenario(
            uacRequest("INVITE", "Contact: <sip:uac@[local_ip]:[local_port]>\nContent-Type: application/sdp\n", offer) +
            "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" + uacRequest("CANCEL", "") +
            // The CANCEL is answered before the INVITE (RFC 3261, section 9.2): SIPp fails on any other order.
            "<recv response=\"200\"/>\n<recv response=\"487\"/>\n" + uacRequest("ACK", "")),
        port));
    QOR_REQUIRE_PEER_PROGRAM(uac);
    QOR_START_PEER(uac);

    IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << uac.output();
    incoming->ringing();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return incoming->state() == IncomingCall::State::Cancelled; }, 10000))
        << uac.output();
    Sip::Test::expectPassed(uac, folder, "uac");
}
} // namespace
