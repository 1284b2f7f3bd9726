// The contact row against real peers: alice's account, with bob's number on her busy-lamp list, subscribes at
// kamailio as the dialog-event server; dave's baresip calls bob's, which rings without answering. The row turns to
// "Ringing" with its pick-up button and raises one notification offering "Pick up" on a private session bus's
// notification server; dave's cancel brings the row back to off call.
#include "AssembledEngineTestSupport.h"
#include "NotificationBusTestSupport.h"

#include "Registrator/Registrator_DialogInfo.h"

#include "Contacts/ContactItemWidget.h"
#include "Contacts/ContactsViewScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include <functional>
#include <string>

namespace
{
// Alice's watch list and the lamp look-up both take this address, and the contact's JSON below
// spells it out again, so the two spellings must stay equal for the row to follow the same number.
const char* const bobUri = "sip:bob@127.0.0.1";

// Turns the engine's loop and Qt's events until the condition holds; whether it came within the time.
bool turnUntil(const std::function<bool()>& condition, int milliseconds = 15000)
{
    // Qt's events are turned inside the condition, for at most 10 ms each time, so widgets and the
    // bus keep moving while the engine's loop waits.
    return qor::message_loop::run_until(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        },
        milliseconds);
}

TEST(ContactItemWidgetPeers, ARingingWatchedNumberOffersThePickUpOnTheRowAndInANotification)
{
    // Locals go in reverse order, so the application and the loop, declared first, outlive the
    // peers, the bus, the engine and the widgets.
    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_presence_peer(folder)};
    // Manual answering keeps the call ringing until dave hangs up. With regint=0 bob does not
    // register; his port goes into kamailio's configuration instead.
    qor::test::baresip_peer bob{{.account = "<sip:bob@127.0.0.1>;regint=0", .answer_mode = "manual"}};
    qor::test::baresip_peer dave{{.account = "<sip:dave@127.0.0.1>;regint=0"}};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_PEER_PROGRAM(bob.program);
    // The configuration needs both ports and must be written before kamailio starts. When it can't
    // be, a local run skips, but a CI run fails, so the gap does not go unnoticed there.
    if (!qor::test::write_kamailio_dialog_config(folder, kamailio.port(), bob.program.port())) {
        if (qor::test::under_ci())
            FAIL() << qor::test::kamailio_presence_missing;
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    }
    QOR_START_PEER(kamailio);
    QOR_START_PEER(bob.program);
    ASSERT_TRUE(bob.connect_control());
    QOR_START_PEER(dave.program);
    ASSERT_TRUE(dave.connect_control());
    notification_test::NotificationBus bus;
    ASSERT_TRUE(bus.start());
    // Only a pointer is installed and the bus object keeps the service, so the last line of the
    // test uninstalls it before the bus goes.
    Notification::ToastService::install(bus.service.get());

    softphone_test::AssembledEngine engine;
    ASSERT_TRUE(engine.start());
    PreferenceStorage().writeBool("enableBlf", true);
    PreferenceStorage().writeString("incomingCallDisplayMode", "all");
    ASSERT_TRUE(softphone_test::saveAlice(*engine.root, *engine.context, kamailio.port(),
                                          "<callPickupPrefix>**</callPickupPrefix><blf><entry><uri>" +
                                              std::string(bobUri) + "</uri></entry></blf>"));
    const auto lamp = [&] {
        return engine.root->registration->dialogInfo(engine.root->registration->accountIdAt(0), bobUri).state;
    };
    // Waiting for the off-call state shows that the subscription has delivered before the row is
    // made. The row then starts from idle and meets the ringing as a change.
    ASSERT_TRUE(turnUntil([&] { return lamp() == Registrator::BlfState::Idle; })) << kamailio.output();

    ContactsViewScreen screen;
    ContactItemWidget row(&screen);
    Contact contact;
    ASSERT_TRUE(contact.data.parse(R"({"src": "a", "contactId": "b1", "displayName": "Bob Stone",
                                       "uri": "sip:bob@127.0.0.1"})"));
    row.setContact(contact);
    QWidget* indicator = row.findChild<QWidget*>(QStringLiteral("blfStatusIndicator"));
    QWidget* pickUp = row.findChild<QWidget*>(QStringLiteral("callPickupContainerWidget"));
    ASSERT_TRUE(indicator && pickUp);
    EXPECT_TRUE(indicator->property("idle").toBool());

    // The call goes to kamailio's port rather than bob's own, so that the server has a dialog to
    // report.
    dave.command("dial", "sip:bob@127.0.0.1:" + std::to_string(kamailio.port()));
    ASSERT_TRUE(turnUntil([&] {
        // The signal is sent by hand on each turn to make the row read the state again. However
        // many turns it takes, the test expects one notification.
        emit screen.blfStatusChanged();
        return indicator->property("ringing").toBool();
    })) << kamailio.output()
        << bob.program.output();
    // The row is never shown, so isVisible() would be false for its children; isVisibleTo() asks
    // whether the button would appear if the row did.
    EXPECT_TRUE(pickUp->isVisibleTo(&row));
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("blfStatusLabel"))->text(), QStringLiteral("Ringing"));
    const std::vector<notification_test::Notified> shown = bus.notified(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("Ringing"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Bob Stone is ringing"));
    EXPECT_TRUE(shown[0].actions.contains(QStringLiteral("Pick up"))) << shown[0].actions.join(',').toStdString();

    dave.command("hangup");
    EXPECT_TRUE(turnUntil([&] {
        emit screen.blfStatusChanged();
        return indicator->property("idle").toBool();
    })) << kamailio.output();
    EXPECT_FALSE(pickUp->isVisibleTo(&row));
    notification_test::settle();
    // Counted again after the cancel: ringing and going back to off call together raised a single
    // Notify.
    EXPECT_EQ(bus.calls(QStringLiteral("Notify")).size(), 1u);
    Notification::ToastService::install(nullptr);
}
} // namespace
