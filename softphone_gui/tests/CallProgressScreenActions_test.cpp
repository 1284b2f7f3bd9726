// The call screen's handlers over the scripted engine and the redirect flow: ending (the refused rejection of a call
// still trying ends it all the same), the transfers with their menu, cancelling, merging, splitting, recording, the
// offered transfer's answers, adding a call with and without holding it, and the switch to the compact window.
#include "CallScreensTestSupport.h"

#include "CallScreens/CallProgressDialog.h"
#include "CallScreens/CallProgressScreen.h"
#include "MainWindow/DialPadTabView.h"
#include "Utils/CallUtils.h"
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

// Runs the call screen's slots by name and judges them by the traces they leave: the journals of
// the scripted calls and handler, the redirect manager's type, state, source and target, the
// signals caught by spies, and the requests made to the main window. A test first makes its calls,
// then binds a screen to a group with configureForCallGroup, because the slots act on the shown
// group. Direct connections make the results available as soon as a slot returns. The fixture's
// own screen serves most tests; the one on splitting from the widgets takes the main window's
// screen, whose signals open compact windows.
class CallProgressScreenActionsTest : public CallScreenTest
{
protected:
    // Looking a slot up by name works whatever its access, and the assertion names a slot that no
    // longer exists instead of letting the test do nothing. A failed ASSERT_TRUE leaves just this
    // helper; the calling test goes on.
    void invoke(const char* slot)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&screen, slot, Qt::DirectConnection)) << slot;
    }

    // The menu's entry of that text.
    static QAction* entry(const QMenu& menu, const char* text)
    {
        // The first entry with exactly this text wins, so parties of one menu need distinct names.
        for (QAction* action : menu.actions())
            if (action->text() == QLatin1String(text))
                return action;
        ADD_FAILURE() << "no entry " << text;
        return nullptr;
    }

    // The timer belongs to the base class, so it is built before the screen and destroyed after
    // it.
    CallProgressScreen screen{&timer};
};

TEST_F(CallProgressScreenActionsTest, EndRejectsARingingCallHangsUpAnyOtherAndEndsACallStillTryingAllTheSame)
{
    struct Row
    {
        // The state the call is in when the user ends it, and the whole journal line expected
        // last: the command followed by its reason.
        Call::State::Type state;
        std::string last;
    };
    int round = 0;
    // The third row mixes the two others: its command is a hangup, but the reason still names the
    // reject button. The screen took the call for one to reject, was refused, and hung up with the
    // same reason.
    for (const Row& row : {Row{State::IncomingRinging, "reject 1 CallProgressScreen reject button pressed"},
                           Row{State::Established, "hangup CallProgressScreen hangup button pressed"},
                           Row{State::IncomingTrying, "hangup CallProgressScreen reject button pressed"}}) {
        SCOPED_TRACE(row.state);
        // A new group for each round, g1 to g3, since the screen forgets its group at the end of
        // the round.
        const std::string group = "g" + std::to_string(++round);
        ScreenCall& shown = call("Anna", group.c_str(), row.state);
        screen.configureForCallGroup(group.c_str());
        QSignalSpy closed(&screen, &CallProgressScreen::callProgressScreenOnClose);
        const Call::CallEventPointer event = shown.event();
        // Qt matches arguments to a slot by the spelling of the type, and the slot's has no
        // namespace, so the name is given by hand. The argument is passed as an address, hence the
        // local copy of the event that outlives the call.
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
    // This slot takes a group id instead of an event, and hangs up the ringing member as well,
    // where the single ringing call above was rejected.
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
    // Cancelling ends in Cancelled, not Inactive, and a new transfer can start from there, as the
    // next slot shows.
    invoke("onCancelRedirectClicked");
    EXPECT_EQ(redirection().getState(), Redirect::Cancelled);
    // With no other call to join, the attended transfer goes no further than naming its source.
    invoke("onAttendedTransferCallButtonClicked");
    EXPECT_EQ(redirection().getType(), RedirectType::AttendedTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::SourceAssigned);
    invoke("onCompleteAttendedTransferButtonClicked");
    EXPECT_EQ(redirection().getState(), Redirect::SourceAssigned) << "no target: nothing";
}

TEST_F(CallProgressScreenActionsTest, AnAttendedTransferAmongThreeCallsOffersTheOthersInAMenu)
{
    ScreenCall& anna = call("Anna", "p1");
    call("Carl", "p2");
    ScreenCall& dora = call("Dora", "p3");
    screen.configureForCallGroup("p1");
    // Two calls besides the shown one are candidates, so the user has to choose and nothing is
    // transferred yet.
    invoke("onAttendedTransferCallButtonClicked");
    // The menu is a child of the button, which is where the tests look for it.
    QMenu* menu = screen.findChild<QWidget*>("attendedTransferCallButton")->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (QAction* action : menu->actions())
        names << action->text();
    // Sorted, so the order of the entries is not part of the check.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Carl", "Dora"}));
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Dora")
            chosen = action;
    // The entry carries the event id, which tells calls apart even when two parties share a name.
    EXPECT_EQ(chosen->data().toString(), QString::number(dora.event()->eventId()));

    // An entry whose call ended before the choice does nothing; a live one transfers the shown call to it.
    dora.current = State::Terminated;
    // The state was changed without a report, so the entry is still in the menu and the refusal
    // must come when it is triggered. Inactive means that not even a source was assigned.
    chosen->trigger();
    EXPECT_EQ(redirection().getState(), Redirect::Inactive);
    EXPECT_TRUE(anna.journal.empty());
    entry(*menu, "Carl")->trigger();
    EXPECT_EQ(redirection().getType(), RedirectType::AttendedTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::InProgress);
    EXPECT_EQ(redirection().getSource(), anna.event());
    ASSERT_TRUE(redirection().getTarget());
    EXPECT_EQ(redirection().getTarget()->remoteUsers[0].displayName, qor::string("Carl"));
    // The command goes to the shown call, as the source, and exactly once.
    EXPECT_EQ(anna.journal, std::vector<std::string>{"attended"});
}

TEST_F(CallProgressScreenActionsTest, WithTwoEstablishedCallsTheAttendedTransferJoinsThemAtOnce)
{
    ScreenCall& anna = call("Anna", "g1");
    ScreenCall& carl = call("Carl", "g2");
    screen.configureForCallGroup("g1");
    invoke("onAttendedTransferCallButtonClicked");
    // Two calls less the shown one leave a single candidate, so there is nothing to choose and the
    // flow goes straight to InProgress.
    EXPECT_EQ(screen.findChild<QWidget*>("attendedTransferCallButton")->findChild<QMenu*>(), nullptr) << "no menu";
    EXPECT_EQ(redirection().getType(), RedirectType::AttendedTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::InProgress);
    EXPECT_EQ(redirection().getSource(), anna.event());
    EXPECT_EQ(redirection().getTarget(), carl.event());
    EXPECT_EQ(anna.journal, std::vector<std::string>{"attended"});

    // Under way, neither another transfer, a merge nor a cancel changes the flow.
    invoke("onTransferCallButtonClicked");
    invoke("onAttendedTransferCallButtonClicked");
    invoke("onJoinCallButtonClicked");
    invoke("onCancelRedirectClicked");
    // Checked once after all four slots: a second transfer would show in the source or the
    // journal, a cancel in the state.
    EXPECT_EQ(redirection().getState(), Redirect::InProgress);
    EXPECT_EQ(redirection().getSource(), anna.event());
    EXPECT_EQ(anna.journal, std::vector<std::string>{"attended"});
    // A merge into g1 would make this 2 and one into a new group 0; 1 means that Anna is still
    // there alone.
    EXPECT_EQ(conferences().callCount("g1"), 1) << "not merged";
}

TEST_F(CallProgressScreenActionsTest, MergeCancelsAnAttendedTransferBeingPreparedAndAnnouncesTheConference)
{
    ScreenCall& first = call("Anna", "g1");
    call("Carl", "g2");
    screen.configureForCallGroup("g1");
    // Set on the manager directly to stop the flow at a source without a target. The button would
    // not do: with two established calls it goes to InProgress at once, and a merge is then
    // ignored.
    redirection().setAttendedTransferSource(first.event());
    QSignalSpy created(&screen, &CallProgressScreen::callProgressScreenOnConfrenceCallCreated);
    invoke("onJoinCallButtonClicked");
    EXPECT_EQ(redirection().getState(), Redirect::Cancelled);
    ASSERT_EQ(created.count(), 1);
    // The id is taken from the signal, so the test does not presume which group the merged calls
    // end up in.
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
    // Three slots in a row against three spies: one wired to the wrong signal would show as a
    // count of 0 or 2.
    invoke("onAcceptTransferButtonClicked");
    invoke("onRejectTransferButtonClicked");
    invoke("on_switchToDialogLayoutButton_clicked");
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.at(0).at(0).value<Call::CallEventPointer>(), shown.event());
    ASSERT_EQ(rejected.count(), 1);
    ASSERT_EQ(dialog.count(), 1);
    // The group id is the second argument; the first is the screen that asks for the switch.
    EXPECT_EQ(text(dialog.at(0).at(1).value<qor::string>()), "g1");

    mainWindow.requests.clear();
    invoke("onAddToCallButtonClicked");
    // The whole request is compared, with its text fetched by key from the translator, so the
    // check does not depend on the language.
    EXPECT_TRUE(mainWindow.requests.contains(
        QStringLiteral("showNotificationBar %1 group=1 timeout=-1 atBottom=0 besideSidePanel=1 showDuringCall=1")
            .arg(GuiTranslate::translate("pick_a_contact_or_use_dialpad"))))
        << mainWindow.requests.join('\n').toStdString();
}

TEST_F(CallProgressScreenActionsTest, TheSplitMenuListsTheLiveCallsAndSplittingOneKeepsTheScreenOnTheRest)
{
    ScreenCall& anna = call("Anna", "conf");
    ScreenCall& carl = call("Carl", "conf");
    // Still a member of the group though ended, so the menu has to filter by state and not by
    // membership alone.
    call("Dora", "conf", State::Terminated);
    screen.configureForCallGroup("conf");
    invoke("onSplitCallButtonClicked");
    QMenu* menu = screen.findChild<QWidget*>("splitCallButton")->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (QAction* action : menu->actions())
        names << action->text();
    names.sort();
    EXPECT_EQ(names, (QStringList{"Anna", "Carl"})) << "the ended call is left out";

    // An entry whose call ended before the choice splits nothing.
    QAction* annaEntry = entry(*menu, "Anna");
    anna.current = State::Terminated;
    annaEntry->trigger();
    EXPECT_EQ(text(CallUtils::callGroupIdOf(anna.event())), "conf");
    // Live again, because the next step needs a call that stays in the group when Carl leaves it.
    anna.current = State::Established;

    QSignalSpy compact(&screen, &CallProgressScreen::callProgressShowCallProgressDialogForCall);
    entry(*menu, "Carl")->trigger();
    // The id of the new group is not known beforehand, so the check is that Carl's differs while
    // the screen and Anna keep theirs.
    EXPECT_NE(text(CallUtils::callGroupIdOf(carl.event())), "conf");
    EXPECT_EQ(text(screen.callGroupId()), "conf");
    EXPECT_EQ(text(CallUtils::callGroupIdOf(anna.event())), "conf");
    EXPECT_EQ(compact.count(), 0) << "the menu opens no compact window";
}

TEST_F(CallProgressScreenActionsTest, ASplitFromTheParticipantOrConferenceWidgetOpensACompactWindowForTheCall)
{
    // The fixture's own screen would not do here: the last checks look at windows which the main
    // window opens on the signal of its own screen.
    CallProgressScreen& shown = *mainWindow.dialPadTabView()->callProgressScreen();
    int round = 0;
    for (const char* slot : {"callParticipantOnSplitCall", "conferenceCallActionWidgetOnSplitCall"}) {
        SCOPED_TRACE(slot);
        const std::string group = "conf" + std::to_string(++round);
        ScreenCall& stays = call("Anna", group.c_str());
        ScreenCall& leaves = call("Carl", group.c_str());
        shown.configureForCallGroup(group.c_str());
        // Made anew in each round, so the count is 1 both times.
        QSignalSpy compact(&shown, &CallProgressScreen::callProgressShowCallProgressDialogForCall);
        const Call::CallEventPointer event = leaves.event();
        const qor::string groupId(group.c_str());
        // The participant's slot takes the event alone, the conference's the group id first and
        // then the event; the arguments must match the slot's signature or the invocation fails.
        const bool invoked =
            round == 1 ? QMetaObject::invokeMethod(&shown, slot, Qt::DirectConnection,
                                                   QGenericArgument("CallEventPointer", &event))
                       : QMetaObject::invokeMethod(&shown, slot, Qt::DirectConnection, Q_ARG(qor::string, groupId),
                                                   QGenericArgument("CallEventPointer", &event));
        ASSERT_TRUE(invoked);
        ASSERT_EQ(compact.count(), 1);
        EXPECT_EQ(compact.at(0).at(0).value<Call::CallEventPointer>(), event);
        const qor::string split = CallUtils::callGroupIdOf(event);
        EXPECT_NE(text(split), group);
        EXPECT_EQ(text(shown.callGroupId()), group) << "the screen stays on the rest";
        EXPECT_EQ(text(CallUtils::callGroupIdOf(stays.event())), group);
        // The main window opened the compact window of the split call's own group.
        ASSERT_EQ(mainWindow.callProgressDialogs().size(), round);
        EXPECT_EQ(mainWindow.callProgressDialogs().back()->callGroupId(), split);
        EXPECT_TRUE(mainWindow.callProgressDialogs().back()->isVisible());
    }
}

TEST_F(CallProgressScreenActionsTest, AddCallWithHoldOnAddCallHoldsARunningCallAndResumesNoHeldOne)
{
    // Records in order the calls announced as the one being added to. Nothing registers it in the
    // test: constructing the delegate is enough to receive them.
    struct Marked final : CallsDelegate
    {
        void onCallMarkedToAddNewCall(CallEventPointer call) override { calls.push_back(call); }
        std::vector<CallEventPointer> calls;
    } marked;
    // Off, the running call is left as it is.
    ScreenCall& running = call("Anna", "g1");
    screen.configureForCallGroup("g1");
    // Emptied just before the click, so that an entry can come from nothing else.
    sdk.handler->journal.clear();
    invoke("onAddToCallButtonClicked");
    EXPECT_TRUE(sdk.handler->journal.empty());
    ASSERT_EQ(marked.calls.size(), 1u);
    EXPECT_EQ(marked.calls[0], running.event());

    // Switched on between two clicks, with the screen left as it is: the setting counts at the
    // moment of the click.
    switchOn("holdOnAddCall");
    invoke("onAddToCallButtonClicked");
    EXPECT_EQ(sdk.handler->journal, std::vector<std::string>{"hold 1"});

    ScreenCall& held = call("Carl", "g2");
    // A plain toggle of the hold would resume this call; the empty journal below shows that adding
    // a call leaves a held one alone.
    held.holdState.local = Call::HoldStates::held;
    screen.configureForCallGroup("g2");
    sdk.handler->journal.clear();
    mainWindow.requests.clear();
    invoke("onAddToCallButtonClicked");
    EXPECT_TRUE(sdk.handler->journal.empty()) << "not resumed";
    // Three clicks, three announcements: the call is marked whether or not it was put on hold, and
    // index 2 is the click on the held one.
    ASSERT_EQ(marked.calls.size(), 3u);
    EXPECT_EQ(marked.calls[2], held.event());
    // The prompt to pick a contact appears even though no hold was needed.
    EXPECT_EQ(mainWindow.requests.filter("showNotificationBar").size(), 1);
    EXPECT_TRUE(mainWindow.requests.filter("showNotificationBar").value(0).contains(QStringLiteral("timeout=-1")));
}
} // namespace
