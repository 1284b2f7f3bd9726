// The compact call window over the scripted engine: the party's initials or custom avatar, the end button, closing
// when a call of its group ends or the group goes, the mute button without a bar, and the main window's list of open
// windows, which raises an open one and outlives none of them.
#include "CallScreensTestSupport.h"

#include "CallScreens/CallProgressDialog.h"
#include "CallScreens/CallProgressScreen.h"
#include "MainWindow/DialPadTabView.h"
#include "Utils/ContactUtils.h"
#include "Utils/WidgetUtils.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

namespace
{
using Softphone::test::text;
using softphone_test::CallScreenTest;
using softphone_test::ScreenCall;
namespace State = Call::State;

using CallProgressDialogTest = CallScreenTest;

template <class T = QWidget>
T* part(const QWidget& widget, const char* name)
{
    T* found = widget.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST_F(CallProgressDialogTest, ANamedPartyShowsItsInitialsDiscAndADigitsOnlyOneTheCustomAvatar)
{
    ScreenCall& named = call("Anna Bell", "g1");
    CallProgressDialog dialog(&mainWindow, &timer);
    dialog.configureForCallGroup("g1");
    EXPECT_EQ(dialog.size(), QSize(352, 504));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Anna Bell"));
    EXPECT_EQ(part<QLabel>(dialog, "contactInitialsLabel")->text(), QStringLiteral("AB"));
    QWidget* disc = part(dialog, "contactInitialsContainerWidget");
    EXPECT_FALSE(disc->isHidden());
    EXPECT_TRUE(part(dialog, "contactAvatar")->isHidden());
    const QPair<QString, QString> colours = ContactUtils::initialsColorsOfRemoteUser(named.event()->remoteUsers[0]);
    EXPECT_EQ(disc->styleSheet(),
              QStringLiteral("background-color: %1; color: %1; border-radius: 96px;").arg(colours.second));
    EXPECT_TRUE(dialog.avatarPath().isEmpty());

    call("0123", "g2");
    CallProgressDialog digits(&mainWindow, &timer);
    digits.configureForCallGroup("g2");
    EXPECT_EQ(digits.avatarPath(), Utils::customAvatarIcon());
    EXPECT_FALSE(part(digits, "contactAvatar")->isHidden());
    EXPECT_TRUE(part(digits, "contactInitialsContainerWidget")->isHidden());
}

TEST_F(CallProgressDialogTest, TheEndButtonHangsUpEveryCallOfTheGroupARingingOneTooAndCloses)
{
    ScreenCall& established = call("Anna", "conf");
    ScreenCall& ringing = call("Carl", "conf", State::IncomingRinging);
    auto* dialog = new CallProgressDialog(&mainWindow, &timer);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CallProgressDialog> alive(dialog);
    dialog->configureForCallGroup("conf");
    dialog->show();
    QMetaObject::invokeMethod(dialog, "on_endCallButton_clicked", Qt::DirectConnection);
    for (ScreenCall* each : {&established, &ringing})
        EXPECT_EQ(each->journal.back(), "hangup CallProgressDialog hangup button pressed");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "closed and deleted";
}

TEST_F(CallProgressDialogTest, AnyCallOfTheGroupEndingOrTheGroupGoingClosesTheWindow)
{
    ScreenCall& first = call("Anna", "conf");
    call("Carl", "conf");
    CallProgressDialog dialog(&mainWindow, &timer);
    dialog.configureForCallGroup("conf");
    dialog.show();
    report(first, State::Terminated);
    EXPECT_FALSE(dialog.isVisible()) << "even with another live call";

    call("Dora", "g2");
    CallProgressDialog gone(&mainWindow, &timer);
    gone.configureForCallGroup("vanished");
    gone.show();
    SoftphoneDelegate::instance().onCallRepositoryChanged();
    EXPECT_FALSE(gone.isVisible());
}

TEST_F(CallProgressDialogTest, AMuteElsewhereMovesTheButtonWithoutABarAndTheTimerShowsTheStatus)
{
    call("Anna", "g1");
    CallProgressDialog dialog(&mainWindow, &timer);
    dialog.configureForCallGroup("g1");
    mainWindow.requests.clear();
    SoftphoneDelegate::instance().onMuteChanged(Softphone::Microphone::Type(2), true);
    EXPECT_TRUE(WidgetUtils::isSelected(part(dialog, "muteButton")));
    // The one bar is the main window's call screen's; the compact window adds none.
    EXPECT_EQ(mainWindow.requests.filter("showNotificationBar").size(), 1)
        << mainWindow.requests.join(' ').toStdString();
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    EXPECT_FALSE(part<QLabel>(dialog, "callStateOrDuration")->text().isEmpty());
}

TEST_F(CallProgressDialogTest, TheMainWindowRaisesTheOpenWindowOfAGroupAndForgetsAClosedOne)
{
    call("Anna", "g1");
    CallProgressScreen& screen = *mainWindow.dialPadTabView()->callProgressScreen();
    emit screen.callProgressSwitchToDialogLayout(&screen, "g1");
    ASSERT_EQ(mainWindow.callProgressDialogs().size(), 1);
    QPointer<CallProgressDialog> first = mainWindow.callProgressDialogs()[0];
    EXPECT_TRUE(first->isVisible());
    emit screen.callProgressSwitchToDialogLayout(&screen, "g1");
    EXPECT_EQ(mainWindow.callProgressDialogs().size(), 1) << "raised, not a second one";
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(mainWindow.callProgressDialogs().isEmpty());
}

TEST_F(CallProgressDialogTest, AWindowThatOutlivesTheMainWindowCallsNothingOfIt)
{
    call("Anna", "g1");
    auto main = std::make_unique<MainApplicationScreen>();
    auto* dialog = new CallProgressDialog(main.get(), &timer);
    QPointer<CallProgressDialog> alive(dialog);
    dialog->configureForCallGroup("g1");
    dialog->show();
    // Not made delete-on-close: the window stays after the main window goes, and closes later.
    main.reset();
    ASSERT_FALSE(alive.isNull());
    dialog->close();
    delete dialog;

    // The main window's own windows close with it.
    main = std::make_unique<MainApplicationScreen>();
    CallProgressScreen& screen = *main->dialPadTabView()->callProgressScreen();
    emit screen.callProgressSwitchToDialogLayout(&screen, "g1");
    QPointer<CallProgressDialog> owned = main->callProgressDialogs().value(0);
    ASSERT_FALSE(owned.isNull());
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owned.isNull());
}
} // namespace
