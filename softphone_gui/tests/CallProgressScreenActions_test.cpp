// The call screen's handlers over the scripted engine and the redirect flow: ending (the refused rejection of a call
// still trying ends it all the same), the transfers, cancelling, merging, recording, the offered transfer's answers,
// adding a call and the switch to the compact window.
#include "CallScreensTestSupport.h"

#include "CallScreens/CallProgressScreen.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"

#include <QMenu>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace
{
using Softphone::test::text;
using softphone_test::CallScreenTest;
using softphone_test::ScreenCall;
namespace State = Call::State;
using Redirect = Call::Redirection::RedirectState;
using RedirectType = Call::Redirection::RedirectType;

class CallProgressScreenActionsTest : public CallScreenTest
{
protected:
    void invoke(const char* slot)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&screen, slot, Qt::DirectConnection)) << slot;
    }

    CallProgressScreen screen{&timer};
};

TEST_F(CallProgressScreenActionsTest, EndRejectsARingingCallHangsUpAnyOtherAndEndsACallStillTryingAllTheSame)
{
    struct Row
    {
        Call::State::Type state;
        std::string last;
    };
    int round = 0;
    for (const Row& row : {Row{State::IncomingRinging, "reject 1 CallProgressScreen reject button pressed"},
                           Row{State::Established, "hangup CallProgressScreen hangup button pressed"},
                           Row{State::IncomingTrying, "hangup CallProgressScreen reject button pressed"}}) {
        SCOPED_TRACE(row.state);
        const std::string group = "g" + std::to_string(++round);
        ScreenCall& shown = call("Anna", group.c_str(), row.state);
        screen.configureForCallGroup(group.c_str());
        QSignalSpy closed(&screen, &CallProgressScreen::callProgressScreenOnClose);
        const Call::CallEventPointer event = shown.event();
        QMetaObject::invokeMethod(&screen, "callParticipantOnEndCall", Qt::DirectConnection,
                                  QGenericArgument("CallEventPointer", &event));
        ASSERT_FALSE(shown.journal.empty());
        EXPECT_EQ(shown.journal.back(), row.last);
        EXPECT_EQ(closed.count(), 1);
        EXPECT_TRUE(screen.callGroupId().empty());
        endAll();
    }

    ScreenCall& first = call("Anna", "conf");
    ScreenCall& second = call("Carl", "conf", State::IncomingRinging);
    screen.configureForCallGroup("conf");
    QMetaObject::invokeMethod(&screen, "conferenceCallActionWidgetOnEndCall", Qt::DirectConnection,
                              Q_ARG(qor::string, qor::string("conf")));
    for (ScreenCall* each : {&first, &second})
        EXPECT_EQ(each->journal.back(), "hangup CallProgressScreen Conference call hangup button pressed");
}

TEST_F(CallProgressScreenActionsTest, TheTransfersFollowTheOptionsOfTheShownCall)
{
    // One established call alone: a blind transfer's source, or an attended one's.
    ScreenCall& alone = call("Anna", "g1");
    screen.configureForCallGroup("g1");
    invoke("onTransferCallButtonClicked");
    EXPECT_EQ(redirection().getType(), RedirectType::BlindTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::SourceAssigned);
    EXPECT_EQ(redirection().getSource(), alone.event());
    invoke("onCancelRedirectClicked");
    EXPECT_EQ(redirection().getState(), Redirect::Cancelled);
    invoke("onAttendedTransferCallButtonClicked");
    EXPECT_EQ(redirection().getType(), RedirectType::AttendedTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::SourceAssigned);
    invoke("onCompleteAttendedTransferButtonClicked");
    EXPECT_EQ(redirection().getState(), Redirect::SourceAssigned) << "no target: nothing";
}

TEST_F(CallProgressScreenActionsTest, AnAttendedTransferAmongThreeCallsOffersTheOthersInAMenu)
{
    call("Anna", "p1");
    call("Carl", "p2");
    ScreenCall& dora = call("Dora", "p3");
    screen.configureForCallGroup("p1");
    invoke("onAttendedTransferCallButtonClicked");
    QMenu* menu = screen.findChild<QWidget*>("attendedTransferCallButton")->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (QAction* action : menu->actions())
        names << action->text();
    names.sort();
    EXPECT_EQ(names, (QStringList{"Carl", "Dora"}));
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Dora")
            chosen = action;
    EXPECT_EQ(chosen->data().toString(), QString::number(dora.event()->eventId()));
}

TEST_F(CallProgressScreenActionsTest, MergeCancelsAnAttendedTransferBeingPreparedAndAnnouncesTheConference)
{
    ScreenCall& first = call("Anna", "g1");
    call("Carl", "g2");
    screen.configureForCallGroup("g1");
    redirection().setAttendedTransferSource(first.event());
    QSignalSpy created(&screen, &CallProgressScreen::callProgressScreenOnConfrenceCallCreated);
    invoke("onJoinCallButtonClicked");
    EXPECT_EQ(redirection().getState(), Redirect::Cancelled);
    ASSERT_EQ(created.count(), 1);
    const qor::string conference = created.at(0).at(0).value<qor::string>();
    EXPECT_EQ(conferences().callCount(conference), 2);
}

TEST_F(CallProgressScreenActionsTest, RecordOfferedTransfersAddCallAndTheCompactWindowReachTheirReceivers)
{
    ScreenCall& shown = call("Anna", "g1");
    screen.configureForCallGroup("g1");
    shown.recording = 1;
    invoke("on_recordCallButton_clicked");
    EXPECT_TRUE(WidgetUtils::isSelected(screen.findChild<QWidget*>("recordCallButton")));

    QSignalSpy accepted(&screen, &CallProgressScreen::callProgressScreenOnAcceptTransferOffered);
    QSignalSpy rejected(&screen, &CallProgressScreen::callProgressScreenOnRejectTransferOffered);
    QSignalSpy dialog(&screen, &CallProgressScreen::callProgressSwitchToDialogLayout);
    invoke("onAcceptTransferButtonClicked");
    invoke("onRejectTransferButtonClicked");
    invoke("on_switchToDialogLayoutButton_clicked");
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.at(0).at(0).value<Call::CallEventPointer>(), shown.event());
    ASSERT_EQ(rejected.count(), 1);
    ASSERT_EQ(dialog.count(), 1);
    EXPECT_EQ(text(dialog.at(0).at(1).value<qor::string>()), "g1");

    mainWindow.requests.clear();
    invoke("onAddToCallButtonClicked");
    EXPECT_TRUE(mainWindow.requests.contains(
        QStringLiteral("showNotificationBar %1 group=1 timeout=-1 atBottom=0 besideSidePanel=1 showDuringCall=1")
            .arg(GuiTranslate::translate("pick_a_contact_or_use_dialpad"))))
        << mainWindow.requests.join('\n').toStdString();
}
} // namespace
