// The notification-bar request as a value (defaults, chained setters, the actions' titles and callbacks, copies)
// and its showing: refused without the engine context and during a call unless it may show then, handed on with the
// five values of the application interface's short form, and the bar of a default request and of an action without
// callback on the main window's real widgets.
#include "Interface_TestEngine.h"

#include "DesktopDevices/NotificationBarRequest.h"
#include "EngineBridge/ApplicationInterface.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/NotificationBar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace
{
using Request = NotificationBarRequest;

// The request is used here with neither an application object nor an engine, so it has to stay a
// plain value that can be built, filled and copied before either exists.
TEST(NotificationBarRequest, TheDefaultsTheSettersAndTheActionsAreThoseOfTheRequest)
{
    const Request plain;
    EXPECT_EQ(plain.autoCloseDelay(), -1);
    EXPECT_TRUE(plain.atBottom);
    EXPECT_EQ(plain.placement(), 0);
    EXPECT_TRUE(plain.showAvatar());
    EXPECT_FALSE(plain.showDuringCall);
    EXPECT_EQ(plain.category(), 0);
    EXPECT_FALSE(plain.hasAction());
    EXPECT_FALSE(plain.hasSkipAction());
    EXPECT_FALSE(plain.hasActionCallback());

    Request chained;
    // setAtBottom and setShowDuringCall are given 0 and 1 and are read back as booleans.
    Request& same = chained.setText(QStringLiteral("text"))
                        .setAutoCloseDelay(3000)
                        .setAtBottom(0)
                        .setPlacement(1)
                        .setShowDuringCall(1)
                        .setCategory(3)
                        .setAction(QStringLiteral("open"), QStringLiteral("Open"))
                        .setSkipAction(QStringLiteral("skip"), QString(), [] {});
    // Equal addresses show that the chain ended on the object it began with; a setter handing back
    // another object would lose the values set after it.
    EXPECT_EQ(&same, &chained);
    EXPECT_EQ(chained.text, QStringLiteral("text"));
    EXPECT_EQ(chained.autoCloseDelay(), 3000);
    EXPECT_FALSE(chained.atBottom);
    EXPECT_EQ(chained.placement(), 1);
    EXPECT_TRUE(chained.showDuringCall);
    EXPECT_EQ(chained.category(), 3);
    // Title and callback are judged apart: the main action has a title alone and counts as an
    // action, while the skip action has a callback but an empty title and does not.
    EXPECT_TRUE(chained.hasAction()) << "a title without a callback";
    EXPECT_FALSE(chained.hasActionCallback());
    EXPECT_FALSE(chained.hasSkipAction()) << "a callback without a title";
    EXPECT_TRUE(chained.hasSkipActionCallback());

    int ran = 0;
    Request original(QStringLiteral("original"));
    original.setAction(QStringLiteral("run"), QStringLiteral("Run"), [&ran] { ++ran; });
    const Request copy = original;
    // The copied callback still refers to the same counter, so calling it through the copy raises
    // ran from 0 to 1, and the original keeps its text and title.
    copy.action.callback();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(original.text, QStringLiteral("original"));
    EXPECT_EQ(original.action.title, QStringLiteral("Run"));
    EXPECT_EQ(copy.action.identifier, QStringLiteral("run"));
}

// A window exists but no engine does, so the refusal has to come from show() itself, before it
// reaches the window's record of requests.
TEST(NotificationBarRequest, WithoutTheEngineContextNothingIsShown)
{
    softphone_test::OffscreenApplication offscreen;
    MainApplicationScreen window;
    window.requests.clear();
    EXPECT_FALSE(Request(QStringLiteral("nothing")).show());
    EXPECT_TRUE(window.requests.isEmpty()) << "the main window is not asked";
}

// The main window over the scripted SDK with account a1.
class NotificationBarRequestShowTest : public ::testing::Test
{
protected:
    // The record is cleared last, so that a test reads just the entries it caused and not those of
    // the set-up.
    NotificationBarRequestShowTest()
    {
        sdk.addAccount("a1");
        window.resize(1000, 600);
        window.show();
        window.requests.clear();
    }

    // The order of these members matters: widgets need a living application object, and
    // destruction in reverse order takes the window down first, then the engine, then the
    // application.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen window;
};

TEST_F(NotificationBarRequestShowTest, DuringACallOnlyARequestThatMayShowThenIsShown)
{
    sdk.hold(new Call::test::ScriptedCall(Softphone::test::callEvent("sip:bob@example.com"), "a1",
                                          Call::State::Established));
    // Both requests meet the same established call and differ, apart from their text, in
    // setShowDuringCall, so the refusal can be put down to that flag.
    EXPECT_FALSE(Request(QStringLiteral("quiet")).show());
    EXPECT_TRUE(Request(QStringLiteral("call")).setShowDuringCall(1).show());
}

TEST_F(NotificationBarRequestShowTest, TheShortFormHandsItsValuesOnInTheirOrder)
{
    ASSERT_TRUE(Softphone::ApplicationInterface::instance());
    // The values come out by name in the record: 2 as the group, 4000 as the timeout, false as
    // atBottom=0.
    EXPECT_TRUE(Softphone::ApplicationInterface::instance()->showNotificationBar(QStringLiteral("short"), 2, 4000,
                                                                                 false, 1, true));
    // last() must not be called on an empty list, hence the assertion that stops the test first.
    ASSERT_FALSE(window.requests.isEmpty());
    EXPECT_EQ(window.requests.last(),
              QStringLiteral("showNotificationBar short group=2 timeout=4000 atBottom=0 besideSidePanel=1 "
                             "showDuringCall=1"));
}

TEST_F(NotificationBarRequestShowTest, ADefaultBarSitsAtTheBottomWithTheAvatarAndAnUncalledActionDoesNothing)
{
    ASSERT_TRUE(Request(QStringLiteral("plain")).show());
    NotificationBar* bar = window.notificationBar();
    ASSERT_TRUE(bar);
    // The y axis grows downwards, so a centre beyond half the height lies in the lower half.
    EXPECT_GT(bar->geometry().center().y(), window.height() / 2);
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        EXPECT_TRUE(button->isHidden()) << button->objectName().toStdString();

    ASSERT_TRUE(Request(QStringLiteral("titled")).setAction(QStringLiteral("a"), QStringLiteral("Act")).show());
    // The bar is fetched again because showing a request replaces the bar and deletes the one
    // before; the old pointer would dangle.
    bar = window.notificationBar();
    QPushButton* action = bar->findChild<QPushButton*>(QStringLiteral("actionButton"));
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->isHidden());
    EXPECT_EQ(action->text(), QStringLiteral("Act"));
    QTest::mouseClick(action, Qt::LeftButton);
    // The one entry is that of show(); the click on an action without a callback must add no
    // further one.
    EXPECT_TRUE(window.requests.filter(QStringLiteral("titled")).size() == 1);
}
} // namespace
