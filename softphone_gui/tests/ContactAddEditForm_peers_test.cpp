// The quick-dial form over the engine as the program assembles it, against kamailio as registrar and dialog-event
// server on 127.0.0.1: a new entry saved with its busy lamp on makes alice's agent subscribe to the dialog events of
// its number, and the same entry saved with the lamp off ends that subscription, as tshark sees on the wire.
#include "AssembledEngineTestSupport.h"
#include "Sip_TestInviteWatch.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Mergeable/Mergeable_Merge.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_message_loop.h"

#include "Contacts/ContactAddEditForm.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Widgets/ThemedCheckbox.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// The method, request URI, event package, expiry and call id of each datagram to the server's port.
struct SubscribeWatch : Sip::Test::SipWatch
{
    explicit SubscribeWatch(uint16_t sipPort)
        : SipWatch(sipPort, {"sip.Method", "sip.r-uri", "sip.Event", "sip.Expires", "sip.Call-ID"}, 400, ';')
    {
    }
    // The expiries of the dialog SUBSCRIBEs of the subscription that began with a request to the URI (those within
    // its dialog go to the server's contact), in order.
    std::vector<std::string> dialogSubscriptions(const std::string& uri) const
    {
        std::vector<std::string> seen;
        std::string callId;
        std::istringstream lines(tshark.output());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, ';');)
                fields.push_back(field);
            if (fields.size() < 6 || fields[0] != port || fields[1] != "SUBSCRIBE" || fields[3] != "dialog")
                continue;
            if (callId.empty() && fields[2] == uri)
                callId = fields[5];
            if (!callId.empty() && fields[5] == callId)
                seen.push_back(fields[4]);
        }
        return seen;
    }
};

struct ContactAddEditFormPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        if (!qor::test::write_kamailio_dialog_config(folder, kamailio.port(), qor::test::free_port())) {
            if (qor::test::under_ci())
                FAIL() << qor::test::kamailio_presence_missing;
            GTEST_SKIP() << qor::test::kamailio_presence_missing;
        }
        QOR_START_PEER(kamailio);
        ASSERT_TRUE(engine.start());
        PreferenceStorage().writeBool("enableBlf", true);
        engine.context->createQuickDialStorage();
    }

    // Alice's account at the server, active; its agent made by the update.
    void addAlice()
    {
        const std::string typed = "<account id=\"a1\"><username>alice</username><host>127.0.0.1</host><proxy>"
                                  "127.0.0.1:" +
                                  std::to_string(kamailio.port()) + "</proxy><transport>udp</transport></account>";
        qor::xml::tree parsed;
        ASSERT_TRUE(parsed.parse(qor::array_const_ref<char>(typed.c_str())));
        qor::xml::tree account;
        Softphone::Mergeable::assignTagged(account, parsed, Softphone::Mergeable::Source::gui());
        const qor::optional<qor::string> saved = engine.root->registration->saveSoleAccount(account);
        ASSERT_TRUE(saved.has_value());
        engine.context->getSettings()->setActiveAccount(*saved);
        engine.root->registration->updateAll();
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_presence_peer(folder)};
    softphone_test::AssembledEngine engine;
};

TEST_F(ContactAddEditFormPeers, SavingWithTheLampOnSubscribesToTheNumbersDialogsAndWithItOffEndsTheSubscription)
{
    SubscribeWatch wire(kamailio.port());
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();
    addAlice();
    const std::string bob = "sip:bob@127.0.0.1";

    ContactAddEditForm form;
    QTest::keyClicks(form.findChild<QLineEdit*>("displayNameTextField"), QStringLiteral("Bob"));
    QTest::keyClicks(form.findChild<QLineEdit*>("uriTextField"), QString::fromStdString(bob));
    form.findChild<ThemedCheckbox*>("enableBlfSwitch")->click();
    QTest::mouseClick(form.findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_EQ(engine.context->getQuickDialStorage()->size(), 1);
    EXPECT_TRUE(qor::message_loop::run_until([&] { return !wire.dialogSubscriptions(bob).empty(); }, 15000))
        << wire.tshark.output() << kamailio.output();
    ASSERT_FALSE(wire.dialogSubscriptions(bob).empty());
    EXPECT_NE(wire.dialogSubscriptions(bob).front(), "0") << "a subscription, not its end";

    ContactAddEditForm again(*engine.context->getQuickDialStorage()->at(0));
    ThemedCheckbox* lamp = again.findChild<ThemedCheckbox*>("enableBlfSwitch");
    ASSERT_TRUE(lamp->isChecked());
    lamp->click();
    QTest::mouseClick(again.findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] {
            const std::vector<std::string> seen = wire.dialogSubscriptions(bob);
            return !seen.empty() && seen.back() == "0";
        },
        15000))
        << wire.tshark.output() << kamailio.output();
}
} // namespace
