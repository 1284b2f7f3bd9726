// SMS over IP against kamailio on 127.0.0.1 as the service centre: it logs what it reads of each RP-DATA we
// send, accepts the MESSAGE and acknowledges the RP-DATA in a MESSAGE of its own; a one-part text comes back to us
// as an SMS-DELIVER.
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

#include <optional>
#include <string>
#include <vector>

namespace
{
using Sip::OutgoingTextMessage;
using State = OutgoingTextMessage::State;

// kamailio on 127.0.0.1 as the account's service centre.
class SipUmtsSmsCentrePeers : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mScratch.valid());
        QOR_REQUIRE_PEER_PROGRAM(mKamailio);
        const std::string modules = qor::test::kamailio_module_folder(mScratch, "smsops.so");
        ASSERT_FALSE(modules.empty()) << "dpkg -L kamailio lists no smsops module";
        const uint16_t ourPort = qor::test::free_port();
        mScratch.write("kamailio.cfg", qor::test::kamailio_sms_centre_config(modules, "sip:alice@127.0.0.1:" +
                                                                                          std::to_string(ourPort)));
        QOR_START_PEER(mKamailio);

        qor::auto_ptr<Sip::Settings> account = Sip::Test::Callee::settingsFor(ourPort, mKamailio.port());
        account->optional.allowMessage = true;
        account->optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
        const std::string centre = "sip:+447785016005@127.0.0.1:" + std::to_string(mKamailio.port());
        account->optional.shortMessageService.serviceCentreUri =
            qor::string(qor::array_const_ref<char>(centre.data(), int32_t(centre.size())));
        account->optional.shortMessageService.serviceCentreNumber = "+447785016005";
        account->optional.shortMessageService.requestStatusReport = false;
        mSide.emplace(std::move(account));
    }

    // The text sent to "+4915123456789", once the centre settled it.
    qor::auto_ptr<OutgoingTextMessage> send(const std::string& text)
    {
        qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
        message->Contact.scheme = "tel";
        message->Contact.userName = "+4915123456789";
        message->setText(qor::charset::kind::utf_8, qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                         qor::charset::kind::utf_8);
        qor::auto_ptr<OutgoingTextMessage> outgoing =
            mSide->ua.textMessageManager().createOutgoingTextMessage(std::move(message), {});
        EXPECT_TRUE(qor::message_loop::run_until([&] { return outgoing->state() != State::Trying; }, 15000))
            << mKamailio.output();
        return outgoing;
    }

    qor::test::temp_folder mScratch;
    qor::test::peer mKamailio{centreSettings(mScratch)};
    std::optional<Sip::Test::PeerUserAgent> mSide;

private:
    static qor::test::peer::settings centreSettings(const qor::test::temp_folder& scratch)
    {
        qor::test::peer::settings settings = qor::test::kamailio_peer(scratch, 64, 8);
        settings.command.insert(settings.command.end(), {"-l", "udp:127.0.0.1:{port}"});
        return settings;
    }
};

TEST_F(SipUmtsSmsCentrePeers, AcknowledgesEveryFragment)
{
    const qor::auto_ptr<OutgoingTextMessage> outgoing = send(std::string(153, 'A') + std::string(153, 'B') + "CCC");
    EXPECT_EQ(outgoing->state(), State::Delivered) << mKamailio.output();
    for (int i = 0; i < 3; ++i) {
        const std::string expected = "RPDATA rp=[" + std::to_string(i) + "] tp=[" + std::to_string(i) +
                                     "] destination=[4915123456789] validity=[169] mp=[0] part=[" +
                                     std::to_string(i + 1) + "]/[3]";
        EXPECT_NE(mKamailio.output().find(expected), std::string::npos) << expected << "\n" << mKamailio.output();
    }
    EXPECT_NE(mKamailio.output().find("text=[CCC]"), std::string::npos) << mKamailio.output();
}

// The centre's SMS-DELIVER is acknowledged with an RP-ACK carrying its reference and handed up as a text.
TEST_F(SipUmtsSmsCentrePeers, DeliversAOnePartTextToUs)
{
    const qor::auto_ptr<OutgoingTextMessage> outgoing = send("Hello centre");
    EXPECT_EQ(outgoing->state(), State::Delivered) << mKamailio.output();
    Sip::TextMessageManager& manager = mSide->ua.textMessageManager();
    ASSERT_TRUE(qor::message_loop::run_until([&] { return manager.queuedMessageCount() > 0; }, 15000))
        << mKamailio.output();
    const qor::auto_ptr<Sip::TextMessage> received = manager.takeMessage();
    EXPECT_EQ(Sip::Test::text_of(received->Contact.scheme), "tel");
    EXPECT_EQ(Sip::Test::text_of(received->Contact.userName), "+4915123456789");
    EXPECT_EQ(Sip::Test::text_of(received->Body), "Hello centre");
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return mKamailio.output().find("OTHER body=[020741020000]") != std::string::npos; }, 15000))
        << mKamailio.output();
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
