// The transferred screen and its two parties on the real widgets offscreen, over the scripted SDK and the engine's
// redirect flow: the sizes by the screen's width, the initials, the custom avatar and a contact's picture, the cut
// name, and the three-second close after a load (restarted by the next, absent without both parties or once the
// screen is gone).
#include "CallScreensTestSupport.h"
#include "ContactPictureTestSupport.h"
#include "Interface_TestEngine.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"

#include "CallScreens/CallProgressScreen.h"
#include "CallScreens/CallTransferParticipant.h"
#include "CallScreens/CallTransferredScreen.h"
#include "MainWindow/DialPadTabView.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/ContactUtils.h"
#include "Widgets/ElideLabel.h"
#include "Widgets/PortraitLabel.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using Call::test::ScriptedCall;

// The check is non-fatal: a missing child is recorded under its object name, and the null pointer
// still goes back to the caller.
template <typename Widget>
Widget* part(QWidget& widget, const char* name)
{
    Widget* found = widget.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// The corner radius of the initials disc, read from its style sheet; -1 without one.
int discRadius(CallTransferParticipant& participant)
{
    // The pattern expects exactly one space and whole pixels, so "border-radius: 96px;" gives 96.
    // A change in how the participant writes its style sheet turns the result into -1 rather than
    // a wrong radius.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("border-radius: (\\d+)px;"))
            .match(part<QWidget>(participant, "contactInitialsContainerWidget")->styleSheet());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The disc's background colour as written in the style sheet. The pattern is anchored, so the
// background must be the first declaration; otherwise the result is an empty string.
QString discBackground(CallTransferParticipant& participant)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^background-color: ([^;]+);"))
            .match(part<QWidget>(participant, "contactInitialsContainerWidget")->styleSheet());
    return match.captured(1);
}

// A party known by name and address alone. The contact id and source stay unset, so a test that
// wants a contact's picture fills them in afterwards.
Softphone::EventHistory::RemoteUser party(const char* name, const char* uri)
{
    Softphone::EventHistory::RemoteUser user;
    user.displayName = name;
    user.genericUri = uri;
    return user;
}

// The offscreen session, the embedded theme and the scripted SDK with account a1, whose redirect flow follows its
// calls.
class CallTransferredScreenTest : public ::testing::Test
{
protected:
    CallTransferredScreenTest()
    {
        // The members are built before this body runs, so the application object already exists
        // when the theme is loaded.
        Resources::instance().reload();
        sdk.addAccount("a1");
        redirection().attach(&sdk.calls());
    }
    ~CallTransferredScreenTest() override
    {
        // The body runs before the members are destroyed, so the flow lets go of the calls while
        // `sdk` still holds them.
        redirection().attach(nullptr);
        Resources::instance().clear();
    }
    static Call::Redirection::Manager& redirection() { return Softphone::Context::redirectionManager(); }
    ScriptedCall* call(const char* name, const char* uri)
    {
        Call::CallEventPointer event = Softphone::test::callEvent(uri);
        event->remoteUsers[0].displayName = name;
        return sdk.hold(new ScriptedCall(event, "a1", State::Established));
    }
    // A blind transfer of the first call to the second, under way.
    void transfer(ScriptedCall* source, ScriptedCall* target)
    {
        // The source has to come first, because completing names only the target. With a null
        // target the flow stays half made, with a source and nobody to transfer it to.
        redirection().setBlindTransferSource(source->event());
        if (target)
            redirection().completeBlindTransfer(target->event());
    }

    // Declared before `sdk` so that the application object is made first and destroyed last.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
};

// Each row runs on a fresh screen and checks both parties, so neither a size nor a picture can
// carry over from the row before.
TEST_F(CallTransferredScreenTest, ThePartiesSizesFollowTheScreensWidthAndTheirPicturesTheirNamesAndContacts)
{
    struct Row
    {
        const char* name;
        int screenWidth;
        Softphone::EventHistory::RemoteUser user;
        // The party's expected width, from which the expected picture side and disc radius are
        // worked out below.
        int partyWidth;
        bool initials;
        QString initialsText;
        QString number;
    };
    // The address "+1 555-1234" is expected without its space and dash, while a sip address is
    // shown as it stands. A name of digits yields no initials, just like an empty one, so both of
    // those rows expect the picture.
    const std::vector<Row> rows = {
        {"500 wide, a name", 500, party("Jane Roe", "sip:jane@example.com"), 200, true, "JR", "sip:jane@example.com"},
        {"800 wide, a name", 800, party("Jane Roe", "sip:jane@example.com"), 240, true, "JR", "sip:jane@example.com"},
        {"a numeric name", 800, party("5551234", "+1 555-1234"), 240, false, "", "+15551234"},
        {"no name", 500, party("", "5551234"), 200, false, "", "5551234"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallTransferredScreen screen;
        screen.resize(row.screenWidth, 596);
        screen.show();
        // The visibility checks below need a shown window, since isVisible() is false for any
        // child of a hidden one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        for (CallTransferParticipant* participant : {screen.transferredParticipant(), screen.targetParticipant()}) {
            participant->setRemoteUser(row.user);
            // Lets the pending layout and resize events run before the sizes are read.
            QApplication::processEvents();
            // The picture takes eight tenths of the party's width: 200 gives a side of 160 and a
            // radius of 80, 240 gives 192 and 96. The radius is half the side, which makes the
            // square a full circle.
            const int side = row.partyWidth * 8 / 10;
            EXPECT_EQ(participant->width(), row.partyWidth);
            EXPECT_EQ(part<QWidget>(*participant, "callTransferParticipantContainer")->width(), row.partyWidth);
            EXPECT_EQ(part<QFrame>(*participant, "avatarAndInitialsFrame")->size(), QSize(side, side));
            EXPECT_EQ(part<PortraitLabel>(*participant, "contactAvatar")->size(), QSize(side, side));
            EXPECT_EQ(part<QWidget>(*participant, "contactInitialsContainerWidget")->size(), QSize(side, side));
            EXPECT_EQ(discRadius(*participant), side / 2);
            // Disc and picture exclude each other, so this expectation and the next are exact
            // opposites.
            EXPECT_EQ(part<QWidget>(*participant, "contactInitialsContainerWidget")->isVisible(), row.initials);
            EXPECT_EQ(part<PortraitLabel>(*participant, "contactAvatar")->isVisible(), !row.initials);
            EXPECT_EQ(part<ElideLabel>(*participant, "contactTitleLabel")->text(),
                      QString::fromUtf8(row.user.displayName.data(), row.user.displayName.size()));
            EXPECT_EQ(part<ElideLabel>(*participant, "contactNumberLabel")->text(), row.number);
            if (row.initials) {
                EXPECT_EQ(part<QLabel>(*participant, "contactInitialsLabel")->text(), row.initialsText);
                // The name is written out because both rows with initials use it; a new row with
                // another name would need its own seed here. The pair holds the text colour first
                // and the background second.
                const QPair<QString, QString> colors = Resources::instance().initialsColors("Jane Roe");
                EXPECT_EQ(discBackground(*participant), colors.second) << "seeded by the name";
                EXPECT_TRUE(part<QLabel>(*participant, "contactInitialsLabel")
                                ->styleSheet()
                                .endsWith(QStringLiteral("color: %1;").arg(colors.first)));
            } else {
                // No row names a contact, so the only picture to fall back on is the custom
                // avatar.
                EXPECT_EQ(participant->picturePath(), Utils::customAvatarIcon());
                EXPECT_FALSE(part<PortraitLabel>(*participant, "contactAvatar")->pixmap().isNull());
            }
        }
    }
}

TEST_F(CallTransferredScreenTest, AResizeRecomputesTheDiscWhateverIsShownAndALongNameIsCutInsideItsParty)
{
    CallTransferredScreen screen;
    screen.resize(800, 596);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    CallTransferParticipant& participant = *screen.transferredParticipant();
    // A name of digits keeps the picture in view and the disc hidden, which is the case where a
    // skipped update of the disc would go unnoticed on screen.
    participant.setRemoteUser(party("5551234", "5551234"));
    QApplication::processEvents();
    // At 800 wide the party is 240, its side 192 and the radius 96; at 500 the party is 200, the
    // side 160 and the radius 80.
    EXPECT_EQ(discRadius(participant), 96);
    screen.resize(500, 596);
    QApplication::processEvents();
    EXPECT_EQ(discRadius(participant), 80) << "the picture is shown, the disc follows all the same";
    EXPECT_EQ(discBackground(participant), Resources::instance().initialsColors("5551234").second);

    const QString longName = QStringLiteral("Maximiliane Wilhelmina Alexandra von Hohenstein-Ettenheim");
    participant.setRemoteUser(party(longName.toUtf8().constData(), "sip:max@example.com"));
    QApplication::processEvents();
    ElideLabel* title = part<ElideLabel>(participant, "contactTitleLabel");
    EXPECT_EQ(title->elideMode(), Qt::ElideRight);
    // The label still reports the whole name. That it is cut shows only in the elide mode and in
    // the width staying within the party's 200.
    EXPECT_EQ(title->text(), longName);
    EXPECT_EQ(participant.width(), 200) << "the name does not widen its party";
    EXPECT_LE(title->width(), 200);
    EXPECT_EQ(part<ElideLabel>(participant, "contactNumberLabel")->elideMode(), Qt::ElideRight);
}

TEST_F(CallTransferredScreenTest, AContactsPictureIsShownAndReadWhenThePartyIsShown)
{
    // One solid colour, so scaling the picture cannot change what the sampled centre pixel should
    // be.
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    const softphone_test::ContactWithPicture jane(sdk, "Jane Roe", red);
    // Confirms that the contact can be found by this id and source before the widget is asked for
    // it; the user below must carry the same pair.
    ASSERT_TRUE(ContactUtils::hasAvatar({"c1", "a"}));

    Softphone::EventHistory::RemoteUser user = party("Jane Roe", "sip:jane@example.com");
    user.contactId = "c1";
    user.contactSource = "a";
    CallTransferParticipant participant;
    participant.setRemoteUser(user);
    // The path is settled as soon as the user is set, whereas the pixmap is examined only after
    // the show.
    EXPECT_EQ(participant.picturePath(), ContactUtils::contactAvatarPath({"c1", "a"}));
    participant.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&participant));
    PortraitLabel* avatar = part<PortraitLabel>(participant, "contactAvatar");
    EXPECT_TRUE(avatar->isVisible());
    // "Jane Roe" would give the initials JR, so a contact's picture takes precedence over them.
    EXPECT_FALSE(part<QWidget>(participant, "contactInitialsContainerWidget")->isVisible());
    const QImage shown = avatar->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::red))
        << "the picture, loaded on show";
}

TEST_F(CallTransferredScreenTest, ALoadWithBothPartiesClosesOnceThreeSecondsLaterAndTheNextLoadRestartsTheTime)
{
    ScriptedCall* source = call("Jane Roe", "sip:jane@example.com");
    ScriptedCall* target = call("Bob Lee", "sip:bob@example.com");
    // The flow must hold both calls before the load, which takes the parties' names and numbers
    // from it.
    transfer(source, target);
    CallTransferredScreen screen;
    QSignalSpy closed(&screen, &CallTransferredScreen::callTransferredScreenOnClose);
    QElapsedTimer clock;
    clock.start();
    screen.loadTransferParties();
    EXPECT_EQ(screen.transferredParticipant()->name(), QStringLiteral("Jane Roe"));
    EXPECT_EQ(screen.targetParticipant()->name(), QStringLiteral("Bob Lee"));
    EXPECT_EQ(screen.targetParticipant()->number(), QStringLiteral("sip:bob@example.com"));
    // The wait's limit and the elapsed time below bracket the close between 2.9 and 3.5 seconds
    // after the load.
    ASSERT_TRUE(closed.wait(3500));
    EXPECT_GE(clock.elapsed(), 2900);
    // Half a second more would reveal a second signal close behind the first.
    QTest::qWait(500);
    EXPECT_EQ(closed.count(), 1) << "once";

    // A second load a second and a half in starts the three seconds again.
    closed.clear();
    // The clock starts at the first of the two loads, so the close is due at about 4500 ms. Had
    // the second load not restarted the time, the close would come at about 3000 ms and fail the
    // 4400 ms bound below.
    clock.restart();
    screen.loadTransferParties();
    QTest::qWait(1500);
    screen.loadTransferParties();
    ASSERT_TRUE(closed.wait(3500));
    EXPECT_GE(clock.elapsed(), 1500 + 2900);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(CallTransferredScreenTest, WithoutBothPartiesNothingChangesAndAScreenGoneBeforeItsTimeSaysNothing)
{
    ScriptedCall* first = call("Jane Roe", "sip:jane@example.com");
    ScriptedCall* second = call("Bob Lee", "sip:bob@example.com");
    CallTransferredScreen screen;
    QSignalSpy closed(&screen, &CallTransferredScreen::callTransferredScreenOnClose);
    // No flow, then a source without a target.
    screen.loadTransferParties();
    transfer(first, nullptr);
    // Makes sure the next load meets a flow with a source but no target, and not simply an empty
    // flow again.
    ASSERT_TRUE(redirection().getSource());
    screen.loadTransferParties();
    // The source's name was already available, yet it is not filled in: a load takes both parties
    // or neither.
    EXPECT_TRUE(screen.transferredParticipant()->name().isEmpty());
    // One wait covers both loads, since a close started by either would fall due within it.
    EXPECT_FALSE(closed.wait(3500));

    // Completes the flow begun above, whose source is still the first call.
    redirection().completeBlindTransfer(second->event());
    auto doomed = std::make_unique<CallTransferredScreen>();
    QSignalSpy never(doomed.get(), &CallTransferredScreen::callTransferredScreenOnClose);
    doomed->loadTransferParties();
    // Proves that the load went through, so a close was pending when the screen is destroyed on
    // the next line.
    EXPECT_EQ(doomed->transferredParticipant()->name(), QStringLiteral("Jane Roe"));
    doomed.reset();
    // Keeps the event loop running past the moment the close was due, so a late callback for the
    // destroyed screen would have its chance to run.
    QTest::qWait(3500);
    EXPECT_EQ(never.count(), 0);
}
} // namespace

namespace
{
using HostTest = softphone_test::CallScreenTest;
using Call::Redirection::RedirectState;
using Call::Redirection::RedirectType;

// The dial-pad tab as the transferred screen's host: a blind transfer under way puts the screen in the call screen's
// place for three seconds, then the live group comes back or, without one, the keypad alone; a forward, another state
// or a flow without its target changes nothing.
TEST_F(HostTest, ATransferUnderWayShowsItsPartiesInTheTabForThreeSecondsThenTheCallPanelComesBack)
{
    // The reports go straight to the delegate, so the test chooses type and state independently of
    // what the flow itself holds.
    DialPadTabView& tab = *mainWindow.dialPadTabView();
    CallProgressScreen& screen = *tab.callProgressScreen();
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    softphone_test::ScreenCall& source = call("Jane Roe", "g1");
    softphone_test::ScreenCall& target = call("Bob Lee", "g2");
    mainWindow.showCallProgressForCallGroup(QStringLiteral("g1"));
    ASSERT_EQ(mainWindow.currentPage(), MainApplicationScreen::DialPadPage);

    // Nothing for states before the flow has both calls, for a forward or for another state.
    redirection().setBlindTransferSource(source.event());
    bridge.onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::InProgress);
    // The tab makes the transferred screen only when it is first needed, so null here means that
    // no report has been acted on.
    EXPECT_EQ(tab.transferredScreen(), nullptr) << "no target yet";
    redirection().completeBlindTransfer(target.event());
    // With the flow complete, the next two reports can be ignored only for their type or their
    // state, and each of them differs from the accepted report in just one of the two.
    ASSERT_EQ(redirection().getState(), RedirectState::InProgress);
    bridge.onRedirectStateChanged(RedirectType::Forward, RedirectState::InProgress);
    bridge.onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::Failed);
    EXPECT_EQ(tab.transferredScreen(), nullptr);

    bridge.onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::InProgress);
    CallTransferredScreen* transferred = tab.transferredScreen();
    ASSERT_NE(transferred, nullptr);
    EXPECT_EQ(transferred->parentWidget(), &tab);
    // Visibility is asked relative to the tab because the main window itself is never shown in
    // this test.
    EXPECT_TRUE(transferred->isVisibleTo(&tab));
    EXPECT_FALSE(screen.isVisibleTo(&tab)) << "in the call screen's place";
    EXPECT_TRUE(screen.callGroupId().empty()) << "the call screen is cleared";
    EXPECT_EQ(transferred->transferredParticipant()->name(), QStringLiteral("Jane Roe"));
    EXPECT_EQ(transferred->targetParticipant()->name(), QStringLiteral("Bob Lee"));
    EXPECT_EQ(mainWindow.currentPage(), MainApplicationScreen::DialPadPage);

    // Three seconds later the live group comes back.
    QSignalSpy closed(transferred, &CallTransferredScreen::callTransferredScreenOnClose);
    ASSERT_TRUE(closed.wait(3500));
    EXPECT_FALSE(transferred->isVisibleTo(&tab));
    EXPECT_TRUE(screen.isVisibleTo(&tab));
    // Both g1 and g2 still have a live call, so the test asks only that some group is back, not
    // which.
    EXPECT_FALSE(screen.callGroupId().empty());
    EXPECT_EQ(mainWindow.currentPage(), MainApplicationScreen::DialPadPage);

    // Once the calls are gone, the next close leaves the keypad without a call screen; the screen is made once.
    bridge.onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::Succeeded);
    // The same pointer shows that the screen is reused. A success report starts another showing as
    // well: without a new load, the close awaited below would not come.
    EXPECT_EQ(tab.transferredScreen(), transferred);
    // The calls end silently and before the close is due, so the tab finds no live group at the
    // moment it looks for one to return to.
    source.current = Call::State::Terminated;
    target.current = Call::State::Terminated;
    // The spy still holds the first close, but wait() succeeds only on a signal that arrives after
    // it is called.
    ASSERT_TRUE(closed.wait(3500));
    EXPECT_EQ(mainWindow.currentPage(), MainApplicationScreen::DialPadPage);
    EXPECT_FALSE(tab.showsCallScreen());
}
} // namespace
