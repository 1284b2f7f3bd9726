// SMS over IP against kamailio on 127.0.0.1 as the service centre: it logs what it reads of each RP-DATA we
// send, accepts the MESSAGE and acknowledges the RP-DATA in a MESSAGE of its own.
#include "Sip_TestAgent.h"
#include "Sip_TestPeerCall.h"

#include "sipua/Sip_TextMessageManager.h"
#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sms.h"
#include "qor_test_sms_dissect.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::OutgoingTextMessage;
using State = OutgoingTextMessage::State;

std::string centreConfig(const std::string& modules, uint16_t ourPort)
{
    const std::string us = "sip:alice@127.0.0.1:" + std::to_string(ourPort);
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\nmpath=\"" + modules +
           "/\"\nloadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"smsops.so\"\nloadmodule \"uac.so\"\n"
           "modparam(\"uac\", \"restore_mode\", \"none\")\n"
           "request_route {\n"
           "    if (is_method(\"MESSAGE\") && isRPDATA()) {\n"
           "        xlog(\"L_INFO\", \"RPDATA rp=[$rpdata(reference)] tp=[$tpdu(reference)] "
           "destination=[$tpdu(destination)] validity=[$tpdu(validity)] mp=[$tpdu(mp_id)] "
           "part=[$tpdu(mp_part_num)]/[$tpdu(mp_parts)] text=[$tpdu(payload)]\\n\");\n"
           "        sl_send_reply(\"202\", \"Accepted\");\n"
           "        $uac_req(method) = \"MESSAGE\";\n"
           "        $uac_req(ruri) = \"" +
           us + "\";\n        $uac_req(furi) = \"sip:centre@127.0.0.1\";\n        $uac_req(turi) = \"" + us +
           "\";\n        $uac_req(hdrs) = \"Content-Type: application/vnd.3gpp.sms\\r\\n\";\n"
           "        $uac_req(body) = $smsack;\n        uac_req_send();\n        exit;\n    }\n"
           "    sl_send_reply(\"200\", \"OK\");\n}\n";
}

TEST(SipUmtsSmsPeers, KamailioCentreAcknowledgesEveryFragment)
{
    qor::test::temp_folder scratch;
    ASSERT_TRUE(scratch.valid());
    qor::test::peer::settings settings = qor::test::kamailio_peer(scratch, 64, 8);
    settings.command.insert(settings.command.end(), {"-l", "udp:127.0.0.1:{port}"});
    qor::test::peer kamailio(settings);
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(scratch, "smsops.so");
    ASSERT_FALSE(modules.empty()) << "dpkg -L kamailio lists no smsops module";
    const uint16_t ourPort = qor::test::free_port();
    scratch.write("kamailio.cfg", centreConfig(modules, ourPort));
    QOR_START_PEER(kamailio);

    qor::auto_ptr<Sip::Settings> account = Sip::Test::Callee::settingsFor(ourPort, kamailio.port());
    account->optional.allowMessage = true;
    account->optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
    const std::string centre = "sip:+447785016005@127.0.0.1:" + std::to_string(kamailio.port());
    account->optional.shortMessageService.serviceCentreUri =
        qor::string(qor::array_const_ref<char>(centre.data(), int32_t(centre.size())));
    account->optional.shortMessageService.serviceCentreNumber = "+447785016005";
    account->optional.shortMessageService.requestStatusReport = false;
    Sip::Test::PeerUserAgent side(std::move(account));

    const std::string text = std::string(153, 'A') + std::string(153, 'B') + "CCC";
    qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
    message->Contact.scheme = "tel";
    message->Contact.userName = "+4915123456789";
    message->setText(qor::charset::kind::utf_8, qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                     qor::charset::kind::utf_8);
    qor::auto_ptr<OutgoingTextMessage> outgoing =
        side.ua.textMessageManager().createOutgoingTextMessage(std::move(message), {});
    ASSERT_TRUE(qor::message_loop::run_until([&] { return outgoing->state() != State::Trying; }, 15000))
        << kamailio.output();
    EXPECT_EQ(outgoing->state(), State::Delivered) << kamailio.output();
    for (int i = 0; i < 3; ++i) {
        const std::string expected = "RPDATA rp=[" + std::to_string(i) + "] tp=[" + std::to_string(i) +
                                     "] destination=[4915123456789] validity=[169] mp=[0] part=[" +
                                     std::to_string(i + 1) + "]/[3]";
        EXPECT_NE(kamailio.output().find(expected), std::string::npos) << expected << "\n" << kamailio.output();
    }
    EXPECT_NE(kamailio.output().find("text=[CCC]"), std::string::npos) << kamailio.output();
}

// Every unit we send, as tshark reads it: three RP-MO-DATA fragments of one text, an RP-ACK and an RP-ERROR.
TEST(SipUmtsSmsPeers, TsharkDecodesEveryUnitWeSend)
{
    qor::test::peer tshark({.command = {"tshark"}, .package = "tshark"});
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    qor::auto_ptr<Sip::Settings> account = Sip::Test::proxiedAliceSettings();
    account->optional.allowMessage = true;
    account->optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
    account->optional.shortMessageService.serviceCentreUri = "sip:+447785016005@ims.example.com";
    account->optional.shortMessageService.serviceCentreNumber = "+447785016005";
    account->optional.shortMessageService.requestStatusReport = true;
    Sip::Test::Agent agent(std::move(account));
    Sip::TextMessageManager manager(*agent);
    Sip::Test::Peer peer;
    const auto deliver = [&](const std::string& body) {
        ASSERT_TRUE(agent.deliverRequestText(peer.request("MESSAGE", "", body, "application/vnd.3gpp.sms")));
        agent.run();
    };

    const std::string text = std::string(153, 'A') + std::string(153, 'B') + "CCC";
    qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
    message->Contact.userName = "+4915123456789";
    message->setText(qor::charset::kind::utf_8, qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                     qor::charset::kind::utf_8);
    qor::auto_ptr<OutgoingTextMessage> outgoing = manager.createOutgoingTextMessage(std::move(message), {});
    for (int i = 0; i < 3; ++i) {
        agent.run();
        deliver(std::string{char(3), char(i)});
    }
    EXPECT_EQ(outgoing->state(), State::Delivered);
    const qor::test::sms::byte_vector deliverUnit = qor::test::sms::bytes(qor::test::sms::deliver_fixture);
    std::string rpData = std::string{char(1), char(9), char(3), char(0x91), char(0x44), char(0xF7), char(0)};
    rpData.push_back(char(deliverUnit.size()));
    rpData.append(deliverUnit.begin(), deliverUnit.end());
    deliver(rpData);
    deliver(std::string{char(1), char(10), char(3), char(0x91), char(0x44), char(0xF7), char(0), char(3), char(4),
                        char(0), char(0)});

    std::vector<std::string> datagrams;
    for (const qor::xml::tree* sent : agent.sentWith("MESSAGE")) {
        const qor::array_const_ref<char> body = sent->children.get("Body").text;
        datagrams.push_back(qor::test::sms::sip_message(std::string(body.data(), size_t(body.size())), "centre"));
    }
    const std::vector<std::string> lines = qor::test::sms::dissect(
        datagrams, {"gsm_a.rp.msg_type", "gsm_a.rp.rp_message_reference", "gsm_a.rp.cause", "gsm_sms.tp-mr",
                    "gsm_sms.tp-srr", "gsm_sms.vp.validity_period", "gsm_sms.udh.mm.msg_id", "gsm_sms.udh.mm.msg_part",
                    "gsm_sms.udh.mm.msg_parts", "gsm_sms.sms_text", "_ws.malformed"});
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[size_t(i)]);
        const std::string head =
            "0x00|0x0" + std::to_string(i) + "||" + std::to_string(i) + "|" + (i == 2 ? "1" : "0") + "|";
        EXPECT_EQ(lines[size_t(i)].rfind(head, 0), 0u);
        EXPECT_NE(lines[size_t(i)].find("|0|" + std::to_string(i + 1) + "|3|"), std::string::npos);
        EXPECT_NE(lines[size_t(i)].find(i == 0   ? std::string(153, 'A')
                                        : i == 1 ? std::string(153, 'B')
                                                 : "CCC"),
                  std::string::npos);
        EXPECT_EQ(lines[size_t(i)].back(), '|');
    }
    EXPECT_EQ(lines[3].rfind("0x02|0x09|", 0), 0u) << lines[3];
    EXPECT_EQ(lines[3].back(), '|') << lines[3];
    EXPECT_EQ(lines[4].rfind("0x04|0x0a|", 0), 0u) << lines[4];
    EXPECT_EQ(lines[4].back(), '|') << lines[4];
}
} // namespace
