// The full call screen over the scripted engine: its configuration for a group, the refresh rules that decide which
// bars and buttons show, the collapsed panel, the microphone warning and its closing when the group's calls end.
#include "CallScreensTestSupport.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "CallScreens/CallInfoDialog.h"
#include "CallScreens/CallParticipantWidget.h"
#include "CallScreens/CallProgressScreen.h"
#include "CallScreens/ConferenceCallActionWidget.h"
#include "CallScreens/DtmfKeypad.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
using Softphone::test::text;
using softphone_test::CallScreenEngine;
using softphone_test::CallScreenTest;
using softphone_test::ScreenCall;
using softphone_test::soundDevice;
namespace State = Call::State;

// The bars and buttons whose visibility the refresh decides.
const std::vector<std::string> kWatched = {
    "dtmfButtonContainer",
    "transferOfferedActionBar",
    "redirectInProgressActionBar",
    "conferencingActionBar",
    "callProgressActionBar",
    "recordCallButton",
    "switchToDialogLayoutButton",
    "completeAttendedTransferButton",
    "cancelRedirect",
    "joinCallButton",
    "splitCallButton",
    "addToCallButton",
    "attendedTransferCallButton",
    "transferCallButton",
    "acceptTransferButton",
    "rejectTransferButton",
};

// The base supplies the helpers used below, such as call, report, endAll and redirection, and the
// timer. The screen is a member of this class, so it is destroyed before the base's members, while
// the timer it was given still exists.
class CallProgressScreenTest : public CallScreenTest
{
protected:
    // Finds a widget by its object name. An unknown name fails the test but does not stop it, and
    // null is returned, so a caller that goes on must check the pointer as visible() does.
    QWidget* child(const std::string& name) const
    {
        QWidget* found = screen.findChild<QWidget*>(QString::fromStdString(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The watched widgets that would show with the screen.
    std::set<std::string> visible() const
    {
        // isVisibleTo asks whether a widget would show if the screen did, so the screen need not
        // be shown; isVisible would be false throughout. A hidden parent below the screen counts
        // as hidden too. A misspelt name fails in child() instead of passing as a hidden widget.
        std::set<std::string> names;
        for (const std::string& name : kWatched)
            if (QWidget* widget = child(name); widget && widget->isVisibleTo(&screen))
                names.insert(name);
        return names;
    }

    CallProgressScreen screen{&timer};
};

// One screen and one engine run through all rows, so a row also shows that nothing of the previous
// row's bars stays behind.
TEST_F(CallProgressScreenTest, TheRefreshShowsTheBarsAndButtonsOfTheCallsStateAndTheRedirectFlow)
{
    struct Row
    {
        const char* name;
        // Makes the calls in groups of the row's own ("g1" is shown) and acts on them once the screen shows them.
        std::function<void(const std::function<const char*(const char*)>& group)> arrange;
        // The complete set of watched widgets that show: one that is missing here must be hidden,
        // and an extra one fails the row as well.
        std::set<std::string> visible;
        // What the engine reports once the screen shows the group.
        std::function<void()> after = [] {};
    };
    // Carries the call from the last row's arrange to its after step. Both lambdas hold it by
    // reference, and the after step runs before endAll.
    ScreenCall* shown = nullptr;
    // What a lone established call shows; the sets below add to it what a second group or a
    // transfer offer brings.
    const std::set<std::string> single = {"dtmfButtonContainer",   "recordCallButton", "switchToDialogLayoutButton",
                                          "callProgressActionBar", "addToCallButton",  "attendedTransferCallButton",
                                          "transferCallButton"};
    std::set<std::string> twoGroups = single;
    twoGroups.insert({"conferencingActionBar", "joinCallButton"});
    std::set<std::string> offered = single;
    offered.insert({"transferOfferedActionBar", "acceptTransferButton", "rejectTransferButton"});
    const std::vector<Row> rows = {
        {"an incoming ringing call",
         [&](auto group) { call("Anna", group("g1"), State::IncomingRinging); },
         {"callProgressActionBar"}},
        {"one established call alone", [&](auto group) { call("Anna", group("g1")); }, single},
        {"two established single-call groups",
         [&](auto group) {
             // The calls must sit in different groups: the second group is what brings the
             // conferencing bar with joinCallButton. Two calls in one group would be a conference
             // instead.
             call("Anna", group("g1"));
             call("Carl", group("g2"));
         },
         twoGroups},
        {"an attended transfer with a target",
         [&](auto group) {
             // With a target set, completeAttendedTransferButton joins cancelRedirect, and the
             // target's own group also brings the conferencing bar. The next row has neither
             // target nor second group and loses all three, while the ordinary call bar is gone in
             // both.
             ScreenCall& source = call("Anna", group("g1"));
             ScreenCall& target = call("Carl", group("g2"));
             redirection().setAttendedTransferSource(source.event());
             redirection().setAttendedTransferTarget(target.event());
         },
         {"dtmfButtonContainer", "recordCallButton", "switchToDialogLayoutButton", "redirectInProgressActionBar",
          "completeAttendedTransferButton", "cancelRedirect", "conferencingActionBar", "joinCallButton"}},
        {"an attended transfer with only a source",
         [&](auto group) { redirection().setAttendedTransferSource(call("Anna", group("g1")).event()); },
         {"dtmfButtonContainer", "recordCallButton", "switchToDialogLayoutButton", "redirectInProgressActionBar",
          "cancelRedirect"}},
        {"a redirect in progress",
         [&](auto group) {
             ScreenCall& source = call("Anna", group("g1"));
             ScreenCall& target = call("Carl", group("g2"));
             // A blind transfer goes from source to completion in two calls, which leaves the
             // manager in progress. From then on the redirect bar, the keypad container and the
             // joining of g2 are all gone, although two groups still exist.
             redirection().setBlindTransferSource(source.event());
             redirection().completeBlindTransfer(target.event());
             // A failed ASSERT leaves just this lambda, not the test: the row would still be
             // configured and compared.
             ASSERT_EQ(redirection().getState(), Call::Redirection::RedirectState::InProgress);
         },
         {"recordCallButton", "switchToDialogLayoutButton"}},
        {"an offered transfer, kept by the refresh", [&](auto group) { shown = &call("Anna", group("g1")); }, offered,
         [&] {
             // The offer arrives through the delegate, not through the refresh. The tick after it
             // shows that a refresh, which decides the other bars anew, does not take the offer's
             // bar away.
             SoftphoneDelegate::instance().onTransferOffered(shown->event());
             screen.refreshTimerTicked();
         }},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> names;
        // Gives the groups of a row names of their own: the first row shows "g1_1", the second
        // "g1_2". A group whose calls ended in an earlier row is thus not met again.
        const std::string suffix = "_" + std::to_string(++round);
        // Returns a pointer into the stored string, so the strings must not move while the row
        // runs. A growing vector would move them and leave earlier pointers dangling.
        const auto group = [&](const char* name) { return names.emplace_back(name + suffix).c_str(); };
        // Must come before arrange, the first user of the pointers. A row stores at most three
        // names, g1 and g2 from arrange and g1 again for the configuration, so four places
        // suffice; a row that names more groups needs a larger reserve.
        names.reserve(4);
        row.arrange(group);
        // Asking for "g1" again stores a second string equal to the first, so it names the group
        // that arrange filled.
        screen.configureForCallGroup(group("g1"));
        row.after();
        EXPECT_EQ(visible(), row.visible);
        // Live calls left over would count in the next row: the source-only transfer, for example,
        // expects no joinCallButton, which a remaining g2 would bring.
        endAll();
    }
}
TEST_F(CallProgressScreenTest, NoRecordButtonWhileNorecIsOnAndTheRecordingShowsSelected)
{
    ScreenCall& established = call("Anna", "g1");
    QWidget* record = child("recordCallButton");
    screen.configureForCallGroup("g1");
    EXPECT_TRUE(record->isVisibleTo(&screen));
    EXPECT_FALSE(record->property("selected").toBool());

    // Changing the scripted call tells the screen nothing; the button follows at the next tick, so
    // a tick stands between each change and its check.
    established.recording = 1;
    screen.refreshTimerTicked();
    EXPECT_TRUE(record->property("selected").toBool()) << "recording";
    // State 2 is a recording that exists but is paused. The button must treat it like none, so a
    // test for "not zero" in the screen would fail here.
    established.recording = 2;
    screen.refreshTimerTicked();
    EXPECT_FALSE(record->property("selected").toBool()) << "paused";

    PreferenceKeys::BasicKey* norec = PreferenceKeys::findKeyByName("norec");
    ASSERT_NE(norec, nullptr);
    PreferenceKeys::setKeyOn(*norec, true);
    screen.refreshTimerTicked();
    EXPECT_FALSE(record->isVisibleTo(&screen));
    // The key is reached through free functions and not through the fixture, so it is switched
    // back here for the tests that follow. The check above is an EXPECT, so this line runs even
    // when it fails.
    PreferenceKeys::setKeyOn(*norec, false);
}

TEST_F(CallProgressScreenTest, AVanishedGroupHidesTheBarsAndDimsTheBannerUntilTheScreenIsCleared)
{
    call("Anna", "g1");
    screen.configureForCallGroup("g1");
    // No call was made in this group. The screen showed a real group first, so the bars it hides
    // now had been showing.
    screen.configureForCallGroup("gone");
    screen.refreshTimerTicked();
    // These three stay visible, but visible does not mean usable: the loop below finds the record
    // button disabled and dimmed.
    EXPECT_EQ(visible(),
              (std::set<std::string>{"dtmfButtonContainer", "recordCallButton", "switchToDialogLayoutButton"}));
    for (const char* name : {"videoCallButton", "addUserButton", "shareScreenButton", "recordCallButton"}) {
        SCOPED_TRACE(name);
        QWidget* button = child(name);
        EXPECT_FALSE(button->isEnabled());
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        // The opacity is read from the effect, so a button without one ends the test here instead
        // of crashing on the next line.
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.24);
    }
    // Clearing undoes the disabling, and the effect is set back to full opacity rather than taken
    // off the button, which is why it can still be read below.
    screen.clearScreen();
    EXPECT_TRUE(child("recordCallButton")->isEnabled());
    EXPECT_DOUBLE_EQ(qobject_cast<QGraphicsOpacityEffect*>(child("recordCallButton")->graphicsEffect())->opacity(),
                     1.0);
}

TEST_F(CallProgressScreenTest, TheCollapsedPanelHidesTheSideColumnsAndTheFullOneBringsThemBack)
{
    QWidget* left = child("widget_9");
    QWidget* right = child("widget_10");
    QLayout* bar = child("callProgressActionBar")->layout();
    screen.onCollapsedPanel(TabView::ListOnly);
    EXPECT_FALSE(left->isVisibleTo(&screen));
    EXPECT_FALSE(right->isVisibleTo(&screen));
    EXPECT_EQ(bar->spacing(), 0);
    // Sent while the panel is collapsed, where a wrong reaction would be seen: the columns would
    // come back or the spacing would leave 0.
    screen.onCollapsedPanel(TabView::Split);
    EXPECT_FALSE(left->isVisibleTo(&screen)) << "1 changes nothing";
    EXPECT_EQ(bar->spacing(), 0);
    screen.onCollapsedPanel(TabView::DetailsOnly);
    EXPECT_TRUE(left->isVisibleTo(&screen));
    EXPECT_TRUE(right->isVisibleTo(&screen));
    // The full panel must restore the spacing as well as the columns; 5 is the value the bar has
    // when it is not collapsed.
    EXPECT_EQ(bar->spacing(), 5);
}

TEST_F(CallProgressScreenTest, TheScreenClosesOnceWhenTheGroupsLastLiveCallEnds)
{
    ScreenCall& first = call("Anna", "g1");
    ScreenCall& other = call("Carl", "g2");
    // Both spies are made before the configuration, since a spy counts only what is emitted after
    // it was attached.
    QSignalSpy configured(&screen, &CallProgressScreen::onConfiguredForCallGroup);
    QSignalSpy closed(&screen, &CallProgressScreen::callProgressScreenOnClose);
    screen.configureForCallGroup("g1");
    EXPECT_EQ(configured.count(), 1);

    // Ending the other group's call first separates the two cases: a screen that closed on any
    // ended call would already count 1 here.
    report(other, State::Terminated);
    EXPECT_EQ(closed.count(), 0) << "another group's call";
    report(first, State::Terminated);
    EXPECT_EQ(closed.count(), 1);
    // The signal carries the screen itself as a QWidget pointer, so a receiver can tell which
    // widget to take away.
    EXPECT_EQ(closed.at(0).at(0).value<QWidget*>(), &screen);
    EXPECT_TRUE(screen.callGroupId().empty());
    EXPECT_EQ(visible(),
              (std::set<std::string>{"dtmfButtonContainer", "recordCallButton", "switchToDialogLayoutButton"}))
        << "the four bars hidden";
    // The same end is reported a second time. The screen's group id is already empty by now, and
    // the count must stay at 1.
    report(first, State::Terminated);
    EXPECT_EQ(closed.count(), 1) << "once";
}
TEST_F(CallProgressScreenTest, AGroupOfOneCallIsTheCallPanelAndOfMoreTheConferenceWidgetKeptWhileTheGroupStays)
{
    call("Anna", "g1");
    screen.configureForCallGroup("g1");
    ASSERT_NE(screen.participantWidget(), nullptr);
    EXPECT_EQ(screen.conferenceWidget(), nullptr);
    screen.configureForCallGroup(screen.callGroupId());
    EXPECT_NE(screen.participantWidget(), nullptr) << "rebuilt for the same group";

    // The ended call belongs to the group but must not count: conf holds three calls, two of them
    // live, so the conference shows two discs.
    call("Carl", "conf", State::Terminated);
    call("Dora", "conf");
    ScreenCall& third = call("Egon", "conf");
    screen.configureForCallGroup("conf");
    EXPECT_EQ(screen.participantWidget(), nullptr);
    ConferenceCallActionWidget* conference = screen.conferenceWidget();
    ASSERT_NE(conference, nullptr);
    EXPECT_EQ(conference->participants().size(), 2) << "a disc per live call";

    // A conference whose calls end down to one becomes the single view of that group, and the screen stays.
    QSignalSpy closed(&screen, &CallProgressScreen::callProgressScreenOnClose);
    // Takes the live calls from two to one, leaving Dora. One live call is enough to keep the
    // group id and to hold back the close signal.
    report(third, State::Terminated);
    EXPECT_EQ(text(screen.callGroupId()), "conf");
    EXPECT_EQ(closed.count(), 0);
}

TEST_F(CallProgressScreenTest, ADigitTypedDuringACallOpensTheKeypadAndAClickElsewhereClosesThePopUps)
{
    call("Anna", "g1");
    screen.resize(1003, 596);
    screen.show();
    // The key presses, clicks and isVisible checks below need a window that is really shown, and
    // the positions need a finished layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    screen.configureForCallGroup("g1");
    DtmfKeypad& keypad = *screen.dtmfKeypad();
    EXPECT_FALSE(keypad.isVisible());
    // The screen gets the key, not the keypad, which is still hidden. The release is sent
    // separately, so the check in between shows that the press alone opens it.
    QTest::keyPress(&screen, Qt::Key_5, Qt::NoModifier);
    EXPECT_TRUE(keypad.isVisible());
    QTest::keyRelease(&screen, Qt::Key_5, Qt::NoModifier);
    // Centred above the keypad button.
    QWidget* button = child("dtmfKeypadButton");
    // QRect's bottom() is the last row inside, hence the + 1. A keypad at y 400 and 100 high has
    // bottom 499, so its edge is 500 and the button must begin at 505, leaving a gap of 5.
    EXPECT_EQ(keypad.geometry().bottom() + 1, button->mapTo(&screen, QPoint(0, 0)).y() - 5);
    // The screen is 1003 wide, so its centre is x 501; a keypad 300 wide would start at 351. For a
    // keypad wider than the screen the maximum keeps its left edge at 0.
    EXPECT_EQ(keypad.x(), std::max(0, screen.rect().center().x() - keypad.width() / 2));

    // A point in the top left corner, away from the keypad and the button that opens it.
    QTest::mouseClick(&screen, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(keypad.isVisible()) << "a click elsewhere";

    QTest::mouseClick(child("callInfoButton"), Qt::LeftButton);
    EXPECT_TRUE(screen.callInfoDialog()->isVisible());
    QTest::mouseClick(&screen, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(screen.callInfoDialog()->isVisible());

    // Hiding the screen hides the pop-ups and says so.
    QSignalSpy hidden(&screen, &CallProgressScreen::callScreenHidden);
    // The keypad is opened again so that hiding the screen has a pop-up to close.
    QTest::keyPress(&screen, Qt::Key_5, Qt::NoModifier);
    QTest::keyRelease(&screen, Qt::Key_5, Qt::NoModifier);
    screen.hide();
    EXPECT_FALSE(keypad.isVisible());
    EXPECT_EQ(hidden.count(), 1);
}

TEST_F(CallProgressScreenTest, ADigitWhileTheKeypadButtonIsHiddenOpensNothing)
{
    call("Anna", "g1", State::IncomingRinging);
    // The screen has to be shown: under a hidden parent the keypad would report itself invisible
    // whatever the key did, and the check would prove nothing. The ringing call is what hides the
    // keypad's button.
    screen.show();
    screen.configureForCallGroup("g1");
    QTest::keyPress(&screen, Qt::Key_5, Qt::NoModifier);
    EXPECT_FALSE(screen.dtmfKeypad()->isVisible());
}

// The screen over an engine whose sound devices the test lists, shown on the offscreen display.
class CallProgressScreenDevicesTest : public ::testing::Test
{
protected:
    CallProgressScreenDevicesTest()
    {
        engine.hold("sip:anna@example.com", "g1", State::Established, "Anna");
        screen.resize(1003, 596);
        // Away from the origin, so that global and screen coordinates differ and a position
        // computed in the wrong ones is noticed.
        screen.move(100, 50);
    }
    // The engine's device list is the row's, and the engine says so.
    void listDevices(qor::array<Softphone::AudioDevice> devices)
    {
        // Replacing the list alone tells the screen nothing; the report that follows does. Tests
        // that write the list directly rely on this and configure the screen afterwards, which
        // reads it anew.
        engine.controller->devices.devices = std::move(devices);
        SoftphoneDelegate::instance().onAudioDevicesChanged(engine.controller->devices);
    }
    bool warningShown() const
    {
        // Asks relative to the screen, so it answers correctly before the screen is shown.
        return softphone_test::child(screen, "audioDeviceWarningContainerWidget")->isVisibleTo(&screen);
    }
    // Shows the screen and waits until its layout has placed the children.
    void showScreen()
    {
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        // Runs a pending layout at once, so the geometry read next is the final one.
        screen.layout()->activate();
    }

    static constexpr int32_t kPlays = Softphone::AudioDevice::CanPlay;
    static constexpr int32_t kRecords = Softphone::AudioDevice::CanRecord;
    const Softphone::AudioDevice speakers = soundDevice("sink.a", "Speakers", kPlays);
    const Softphone::AudioDevice microphone = soundDevice("source.m", "Microphone", kRecords);
    // The order of these members matters: widgets need the application to exist, and the screen
    // uses the engine and the timer. Being last, the screen is built after them and destroyed
    // before them.
    softphone_test::OffscreenApplication offscreen;
    CallScreenEngine engine;
    QTimer timer;
    CallProgressScreen screen{&timer};
};

TEST_F(CallProgressScreenDevicesTest, TheMicrophoneWarningShowsAboveTheBannerWhileNoDeviceCanCapture)
{
    using softphone_test::child;
    // Configured while the engine lists no device at all.
    screen.configureForCallGroup("g1");
    // Read before the screen is shown: the configuration itself decides the warning, without any
    // report of a device change.
    EXPECT_TRUE(warningShown());
    EXPECT_EQ(child<QLabel>(screen, "audioDeviceWarningLabel")->text(),
              GuiTranslate::translate("outgoing_audio_will_not_work_as_we_are_a"));
    showScreen();
    const QWidget* warning = child(screen, "audioDeviceWarningContainerWidget");
    const QWidget* banner = child(screen, "callProgressTopBanner");
    EXPECT_EQ(warning->geometry().top(), 0);
    // bottom() is the last row inside the warning: one that is 60 high at 0 ends at 59, and a
    // banner starting at 60 passes.
    EXPECT_LE(warning->geometry().bottom(), banner->geometry().top()) << "above the top banner";
    EXPECT_LE(warning->height(), 60);

    struct Row
    {
        const char* name;
        qor::array<Softphone::AudioDevice> devices;
        bool warned;
    };
    // The rows build on one another. The screen starts warned, and the reports take it through
    // warned, clear, warned and clear, so the warning is seen to go and to return.
    for (const Row& row : {
             Row{"a speaker alone", {speakers}, true},
             Row{"a microphone plugged in", {speakers, microphone}, false},
             Row{"the microphone unplugged", {}, true},
             Row{"a headset that plays and captures", {soundDevice("headset", "Headset", kPlays | kRecords)}, false},
         }) {
        SCOPED_TRACE(row.name);
        listDevices(row.devices);
        EXPECT_EQ(warningShown(), row.warned);
    }
    // The headset went unannounced: the next configuration finds no microphone.
    ASSERT_FALSE(warningShown());
    engine.controller->devices.devices = {};
    // Nothing announced the emptied list, so the warning can come back only because the
    // configuration reads the devices itself.
    screen.configureForCallGroup("g1");
    EXPECT_TRUE(warningShown()) << "configured without a microphone";
}

TEST_F(CallProgressScreenDevicesTest, TheInformationDialogOpensUnderTheButtonsRightEdgeAndFollowsTheScreen)
{
    using softphone_test::child;
    QWidget* button = child(screen, "callInfoButton");
    CallInfoDialog& dialog = *screen.callInfoDialog();
    // The dialog's top left corner: its width left of the button's bottom right corner, 5 pixels below it.
    const auto expectUnderTheButton = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(dialog.isVisible());
        // bottomRight() is the last pixel inside the button. With it at global (900, 80) and a
        // dialog 300 wide, the dialog's corner must be (600, 85).
        const QPoint corner = button->mapToGlobal(button->rect().bottomRight());
        EXPECT_EQ(dialog.geometry().topLeft(), corner + QPoint(-dialog.width(), 5));
        EXPECT_GT(dialog.geometry().top(), button->mapToGlobal(QPoint(0, 0)).y() + button->height() - 1)
            << "below the button, not over it";
    };
    // The second round puts the warning above the banner, which moves the button down; the dialog
    // must follow the button and not a fixed place.
    for (const bool withMicrophone : {true, false}) {
        SCOPED_TRACE(withMicrophone ? "no warning" : "under the microphone warning");
        // The list is set before the configuration, which reads it; no device report is sent here.
        engine.controller->devices.devices = {};
        if (withMicrophone)
            engine.controller->devices.devices.push_back(microphone);
        screen.configureForCallGroup("g1");
        showScreen();
        ASSERT_EQ(warningShown(), !withMicrophone);
        QTest::mouseClick(button, Qt::LeftButton);
        expectUnderTheButton("opened");

        // The main window moved: the screen with it, and the dialog follows when told.
        screen.move(screen.pos() + QPoint(40, 30));
        // Lets Qt deliver the pending move events before the positions are compared.
        QTest::qWait(10);
        // A widget inside a window gets no move event when that window moves, so the screen has to
        // be told. The resize below needs no such call, since the screen is notified of its own
        // size.
        screen.onApplicationWindowMoved();
        expectUnderTheButton("moved");
        screen.resize(screen.width() + 120, screen.height() + 40);
        QTest::qWait(10);
        expectUnderTheButton("resized");

        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible()) << "a second click closes it";
        // Puts the screen back to hidden, at its first place and size, so the second round starts
        // like the first and showScreen shows it anew.
        screen.hide();
        screen.move(100, 50);
        screen.resize(1003, 596);
    }
}

TEST_F(CallProgressScreenDevicesTest, TheConferencesControlsTakeTheirPicturesFromTheCallSheet)
{
    // Two live calls in one group are needed to get the conference widget; g1 keeps Anna's call
    // and serves as the other group that can be active.
    engine.hold("sip:carl@example.com", "conf", State::Established, "Carl");
    engine.hold("sip:dora@example.com", "conf", State::Established, "Dora");
    screen.configureForCallGroup("conf");
    showScreen();
    ConferenceCallActionWidget* conference = screen.conferenceWidget();
    ASSERT_NE(conference, nullptr);
    struct Row
    {
        const char* active;
        const char* button;
        const char* property;
        const char* picture;
    };
    // The hold picture depends on which group is active: while g1 is, conf is the one on hold and
    // its button offers to resume. The other two pictures are checked with conf active.
    for (const Row& row : {
             Row{"conf", "holdCallButton", "icon", "/Icons/holdCall.svg"},
             Row{"g1", "holdCallButton", "icon", "/Icons/unholdCall.svg"},
             Row{"conf", "audioRouteButton", "normalImagePath", "/CallActionBar/audioRoutePicker.svg"},
             Row{"conf", "muteButton", "normalImagePath", "/CallActionBar/microphoneUnMuted.svg"},
         }) {
        SCOPED_TRACE(std::string(row.button) + " while " + row.active + " is active");
        ASSERT_TRUE(engine.sdk.calls().setActiveGroup(row.active));
        // Changing the active group does not repaint the widget by itself here; the refresh picks
        // the state up before the picture is read.
        conference->refresh();
        // The picture is read as a property and compared by the end of its path, so the folder or
        // resource prefix in front may change.
        const QString picture = softphone_test::child(*conference, row.button)->property(row.property).toString();
        EXPECT_TRUE(picture.endsWith(QLatin1String(row.picture))) << picture.toStdString();
    }
}

TEST_F(CallProgressScreenDevicesTest, TheLayoutButtonTakesItsPicturesFromTheCallSheet)
{
    // The form makes it a themed push button, which a tool-button rule would miss: it drew as a blank square.
    screen.configureForCallGroup("g1");
    // Qt applies a style sheet's properties when a widget is polished, at the latest when it is
    // first shown, so the paths are read after this.
    showScreen();
    QWidget* button = softphone_test::child(screen, "switchToDialogLayoutButton");
    ASSERT_TRUE(button->isVisible());
    for (const auto& [property, picture] : {std::pair{"normalImagePath", "/switchToDialogLayoutButton.svg"},
                                            std::pair{"hoverImagePath", "/switchToDialogLayoutButton_Hover.svg"}}) {
        const QString path = button->property(property).toString();
        EXPECT_TRUE(path.endsWith(QLatin1String(picture))) << property << ": " << path.toStdString();
    }
}

TEST_F(CallProgressScreenDevicesTest, TheKeypadStaysCentredAboveItsButtonWhenTheScreenResizesOrTheWindowMoves)
{
    using softphone_test::child;
    // With a microphone listed the warning takes no room above the banner. It must be set before
    // the configuration reads the list.
    engine.controller->devices.devices = {microphone};
    screen.configureForCallGroup("g1");
    showScreen();
    QWidget* button = child(screen, "dtmfKeypadButton");
    DtmfKeypad& keypad = *screen.dtmfKeypad();
    const auto expectAboveTheButton = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(keypad.isVisible());
        EXPECT_EQ(keypad.x(), std::max(0, screen.rect().center().x() - keypad.width() / 2));
        // The keypad is placed in the screen's own coordinates: with the button at y 505 and a
        // keypad 100 high, y must be 400. A move of the window therefore leaves the expected
        // numbers unchanged, while a resize shifts them.
        EXPECT_EQ(keypad.y(), button->mapTo(&screen, QPoint(0, 0)).y() - keypad.height() - 5);
    };
    QTest::mouseClick(button, Qt::LeftButton);
    expectAboveTheButton("opened");
    // Both directions change, so the centre and the button's height on the screen are new and a
    // keypad left where it was would fail.
    screen.resize(screen.width() + 200, screen.height() + 60);
    QTest::qWait(10);
    expectAboveTheButton("resized");
    screen.move(screen.pos() + QPoint(40, 30));
    QTest::qWait(10);
    screen.onApplicationWindowMoved();
    expectAboveTheButton("moved");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(keypad.isVisible()) << "a second click closes it";
}
} // namespace
