// SMS over IP against kamailio on 127.0.0.1 as the service centre: it logs what it reads of each RP-DATA we
// send, accepts the MESSAGE and acknowledges the RP-DATA in a MESSAGE of its own.
#include "Sip_TestPeerCall.h"

#include "sipua/Sip_TextMessageManager.h"
#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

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
    account->optional.shortMessageService.serviceCentreUri =
        "sip:+447785016005@127.0.0.1:" + std::to_string(kamailio.port());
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
} // namespace
