// The least host of the call screen over the scripted engine: the main window's refresh timer follows the live
// calls, and the dial-pad tab shows the group it is asked for or a new one as the window's content, until the screen
// asks to be closed; its dial keypad follows the tab's screen, and a number the keypad hands over for a message opens
// a conversation.
#include "CallScreensTestSupport.h"

#include "CallScreens/CallProgressScreen.h"
#include "Contacts/DialKeypad.h"
#include "MainWindow/DialPadTabView.h"
#include "Widgets/NumberEdit.h"

#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace
{
using Softphone::test::text;
using softphone_test::CallScreenTest;
using softphone_test::ScreenCall;
namespace State = Call::State;

using DialPadTabViewTest = CallScreenTest;

TEST_F(DialPadTabViewTest, TheRefreshTimerRunsWhileAnyCallIsLive)
{
    QTimer& refresh = *mainWindow.callRefreshTimer();
    EXPECT_EQ(refresh.interval(), 1000);
    EXPECT_FALSE(refresh.isActive());

    ScreenCall& first = call("Anna", "g1", State::IncomingRinging);
    SoftphoneDelegate::instance().onCallRepositoryChanged();
    EXPECT_TRUE(refresh.isActive()) << "a live call appeared";

    ScreenCall& second = call("Carl", "g2");
    report(first, State::Terminated);
    EXPECT_TRUE(refresh.isActive()) << "one call is still live";
    report(second, State::Busy);
    EXPECT_FALSE(refresh.isActive()) << "none is live";
}

TEST_F(DialPadTabViewTest, TheTabIsTheWindowsPageWhileItsScreenShowsAGroup)
{
    DialPadTabView& tab = *mainWindow.dialPadTabView();
    CallProgressScreen& screen = *tab.callProgressScreen();
    ScreenCall& ringing = call("Anna", "g1", State::IncomingRinging);
    mainWindow.showPage(MainApplicationScreen::HistoryPage);
    EXPECT_FALSE(tab.isVisibleTo(&mainWindow));

    mainWindow.showCallProgressForCallGroup(QStringLiteral("g1"));
    EXPECT_EQ(mainWindow.currentPage(), MainApplicationScreen::DialPadPage);
    EXPECT_TRUE(tab.isVisibleTo(&mainWindow));
    EXPECT_EQ(text(screen.callGroupId()), "g1");
    EXPECT_TRUE(tab.showsCallScreen());

    // The group's last live call ends: the screen asks to be closed and the keypad stays, in the window's pages.
    report(ringing, State::IncomingMissed);
    EXPECT_EQ(mainWindow.currentPage(), MainApplicationScreen::DialPadPage);
    EXPECT_FALSE(tab.showsCallScreen());
    EXPECT_EQ(tab.parent(), mainWindow.tabViewContainer());
    EXPECT_TRUE(screen.callGroupId().empty());
}

TEST_F(DialPadTabViewTest, ANewGroupOnARepositoryChangeIsShownUnlessItOnlyHoldsAnsweredCallsBesideAShownOne)
{
    DialPadTabView& tab = *mainWindow.dialPadTabView();
    CallProgressScreen& screen = *tab.callProgressScreen();
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();

    call("Anna", "g1");
    bridge.onCallRepositoryChanged();
    EXPECT_EQ(text(screen.callGroupId()), "g1") << "nothing was shown";

    call("Carl", "g2", State::IncomingRinging);
    bridge.onCallRepositoryChanged();
    EXPECT_EQ(text(screen.callGroupId()), "g2") << "a new incoming call";

    call("Dora", "g3");
    bridge.onCallRepositoryChanged();
    EXPECT_EQ(text(screen.callGroupId()), "g2") << "an answered call split off stays in the background";

    call("Egon", "g4", State::Trying);
    bridge.onCallRepositoryChanged();
    EXPECT_EQ(text(screen.callGroupId()), "g4") << "a call being placed";

    // Asking for the shown group again keeps its configuration.
    int configured = 0;
    QObject::connect(&screen, &CallProgressScreen::onConfiguredForCallGroup, [&configured] { ++configured; });
    mainWindow.showCallProgressForCallGroup(QStringLiteral("g4"));
    EXPECT_EQ(configured, 0);
    mainWindow.showCallProgressForCallGroup(QStringLiteral("g1"));
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(text(screen.callGroupId()), "g1");
}
TEST_F(DialPadTabViewTest, TheTabsKeypadFollowsItsScreenAndItsMessageButtonOpensAConversation)
{
    sdk.addAccount("a1");
    DialPadTabView& tab = *mainWindow.dialPadTabView();
    DialKeypad* keypad = tab.dialKeypad();
    ASSERT_NE(keypad, nullptr);
    EXPECT_TRUE(tab.isAncestorOf(keypad));

    mainWindow.show();
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    const int height = tab.screen()->geometry().height();
    const QSize key = height >= 720 ? QSize(100, 56) : QSize(67, 37);
    EXPECT_EQ(softphone_test::child<QPushButton>(*keypad, "button_1")->minimumSize(), key) << height;

    mainWindow.requests.clear();
    QTest::keyClicks(softphone_test::child<NumberEdit>(*keypad, "number_edit"), QStringLiteral("sip:dave@example.com"));
    QTest::mouseClick(softphone_test::child<QPushButton>(*keypad, "button_message"), Qt::LeftButton);
    EXPECT_EQ(mainWindow.requests, QStringList{"showStreamForEvent single:sip:dave@example.com"});
}
} // namespace
