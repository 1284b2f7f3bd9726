// The compact call window over the scripted engine: the party's initials or custom avatar, the quick-dial portrait
// that arrives later, the end button, closing when a call of its group ends or the group goes, the mute button
// without a bar, and the main window's list of open windows, which raises an open one and outlives none of them.
#include "CallScreensTestSupport.h"
#include "ContactPictureTestSupport.h"
#include "qor_test_sockets.h"

#include "CallScreens/CallProgressDialog.h"
#include "CallScreens/CallProgressScreen.h"
#include "MainWindow/DialPadTabView.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/ContactUtils.h"
#include "Utils/WidgetUtils.h"

#include <QImage>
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

// Drives the compact window through scripted calls, delegate notifications and slots invoked by
// name, and reads the outcome back from child widgets found by object name. A group id links the
// two sides: call() puts a party into a group and configureForCallGroup binds a dialog to it.
// Where Qt defers a deletion, the tests deliver it by hand and watch the window through a
// QPointer. The helper below records a missing child as a non-fatal failure and returns null, so
// the name of the child is in the output before the caller uses the result.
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
    // One letter from each word of the display name: "Anna Bell" gives "AB".
    EXPECT_EQ(part<QLabel>(dialog, "contactInitialsLabel")->text(), QStringLiteral("AB"));
    QWidget* disc = part(dialog, "contactInitialsContainerWidget");
    EXPECT_FALSE(disc->isHidden());
    EXPECT_TRUE(part(dialog, "contactAvatar")->isHidden());
    // The expected colour is asked of the helper for this very party, so the test holds for any
    // palette. The second colour of the pair fills both places of the disc's style.
    const QPair<QString, QString> colours = ContactUtils::initialsColorsOfRemoteUser(named.event()->remoteUsers[0]);
    EXPECT_EQ(disc->styleSheet(),
              QStringLiteral("background-color: %1; color: %1; border-radius: 96px;").arg(colours.second));
    // An empty avatar path goes with the visible disc, a set path with the visible avatar label;
    // the two widgets exclude each other.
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
    // On the heap, because WA_DeleteOnClose makes Qt delete the window itself; a window on the
    // stack would be destroyed twice.
    auto* dialog = new CallProgressDialog(&mainWindow, &timer);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CallProgressDialog> alive(dialog);
    dialog->configureForCallGroup("conf");
    dialog->show();
    QMetaObject::invokeMethod(dialog, "on_endCallButton_clicked", Qt::DirectConnection);
    // The ringing call is hung up too, not rejected as the call screen does with a single ringing
    // call. Only the last journal entry counts here.
    for (ScreenCall* each : {&established, &ringing})
        EXPECT_EQ(each->journal.back(), "hangup CallProgressDialog hangup button pressed");
    // Closing with WA_DeleteOnClose ends in deleteLater, and no event loop runs in the test, so
    // without this line the window would still exist at the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "closed and deleted";
}

TEST_F(CallProgressDialogTest, AnyCallOfTheGroupEndingOrTheGroupGoingClosesTheWindow)
{
    ScreenCall& first = call("Anna", "conf");
    // Stays live, so the closing below cannot be put down to an empty group.
    call("Carl", "conf");
    CallProgressDialog dialog(&mainWindow, &timer);
    dialog.configureForCallGroup("conf");
    dialog.show();
    report(first, State::Terminated);
    EXPECT_FALSE(dialog.isVisible()) << "even with another live call";

    call("Dora", "g2");
    CallProgressDialog gone(&mainWindow, &timer);
    // No call was put into this group, which stands for one that has gone. The window stays open
    // until the change of the repository is announced; Dora's call in g2 belongs to another group
    // and does not keep it.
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
    // Drops what the set-up requested, so that the count below covers this one mute.
    mainWindow.requests.clear();
    SoftphoneDelegate::instance().onMuteChanged(Softphone::Microphone::Type(2), true);
    EXPECT_TRUE(WidgetUtils::isSelected(part(dialog, "muteButton")));
    // The one bar is the main window's call screen's; the compact window adds none.
    EXPECT_EQ(mainWindow.requests.filter("showNotificationBar").size(), 1)
        << mainWindow.requests.join(' ').toStdString();
    // QTimer::timeout takes a private argument that keeps other classes from emitting it directly;
    // invoked by name it fires at once, and the label is filled without waiting for an interval.
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    EXPECT_FALSE(part<QLabel>(dialog, "callStateOrDuration")->text().isEmpty());
}

TEST_F(CallProgressDialogTest, TheMainWindowRaisesTheOpenWindowOfAGroupAndForgetsAClosedOne)
{
    call("Anna", "g1");
    CallProgressScreen& screen = *mainWindow.dialPadTabView()->callProgressScreen();
    // Emitted from the main window's own call screen, whose signal makes the main window open the
    // dialog.
    emit screen.callProgressSwitchToDialogLayout(&screen, "g1");
    ASSERT_EQ(mainWindow.callProgressDialogs().size(), 1);
    QPointer<CallProgressDialog> first = mainWindow.callProgressDialogs()[0];
    EXPECT_TRUE(first->isVisible());
    emit screen.callProgressSwitchToDialogLayout(&screen, "g1");
    EXPECT_EQ(mainWindow.callProgressDialogs().size(), 1) << "raised, not a second one";
    first->close();
    // Both checks come after the deferred deletion, so they leave open whether the list drops the
    // window at its closing or at its destruction.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(mainWindow.callProgressDialogs().isEmpty());
}

TEST_F(CallProgressDialogTest, AWindowThatOutlivesTheMainWindowCallsNothingOfIt)
{
    call("Anna", "g1");
    // A main window of its own, since the test destroys it halfway while the fixture's must last.
    auto main = std::make_unique<MainApplicationScreen>();
    auto* dialog = new CallProgressDialog(main.get(), &timer);
    QPointer<CallProgressDialog> alive(dialog);
    dialog->configureForCallGroup("g1");
    dialog->show();
    // Not made delete-on-close: the window stays after the main window goes, and closes later.
    main.reset();
    // A QPointer turns null when its object dies: had the main window owned this dialog as a
    // child, the reset would have deleted it.
    ASSERT_FALSE(alive.isNull());
    // The closing runs with the main window already destroyed, so a stale pointer to it would be
    // used here. The delete is needed because this dialog does not delete itself.
    dialog->close();
    delete dialog;

    // The main window's own windows close with it.
    main = std::make_unique<MainApplicationScreen>();
    CallProgressScreen& screen = *main->dialPadTabView()->callProgressScreen();
    emit screen.callProgressSwitchToDialogLayout(&screen, "g1");
    // value(0) gives null for an empty list, so a window that failed to open is reported by the
    // assertion instead of an index out of range.
    QPointer<CallProgressDialog> owned = main->callProgressDialogs().value(0);
    ASSERT_FALSE(owned.isNull());
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owned.isNull());
}

TEST_F(CallProgressDialogTest, AQuickDialChangeThatGivesThePartyAPortraitReplacesThePictureUntilTheWindowGoes)
{
    sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    PreferenceStorage().writeString("contactMatchOrder", "qd");
    qor::xml::tree record = softphone_test::quickDialRecord("sip:anna@example.com");
    ASSERT_TRUE(quickDial->applyRecord(record));
    ScreenCall& anna = call("Anna Bell", "g1");
    anna.event()->remoteUsers[0].quickDialRecordId = "q1";

    // Held by a unique_ptr so that the window can be destroyed before the last storage change.
    auto dialog = std::make_unique<CallProgressDialog>(&mainWindow, &timer);
    dialog->configureForCallGroup("g1");
    dialog->show();
    EXPECT_FALSE(part(*dialog, "contactInitialsContainerWidget")->isHidden()) << "no portrait yet";
    EXPECT_TRUE(dialog->avatarPath().isEmpty());

    // One solid colour survives scaling and cropping, so a single pixel from the middle of the
    // label is enough to recognise the portrait.
    QImage red(300, 200, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString portrait = softphone_test::givePortrait(*quickDial, record, red);
    ASSERT_FALSE(portrait.isEmpty());
    // Neither reconfigured nor refreshed: the storage's change alone.
    quickDial->postChangeNotifications();
    // Lets the posted change run before the checks; the same pair of calls is repeated once the
    // window is gone.
    qor::test::run_ready();
    EXPECT_EQ(dialog->avatarPath(), portrait);
    EXPECT_TRUE(part(*dialog, "contactInitialsContainerWidget")->isHidden());
    auto* avatar = part<QLabel>(*dialog, "contactAvatar");
    EXPECT_FALSE(avatar->isHidden());
    const QImage shown = avatar->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::red));

    // The listener leaves with the window: a change after it reaches nothing (the sanitizer would report it).
    dialog.reset();
    quickDial->postChangeNotifications();
    qor::test::run_ready();
}
} // namespace
