// The call panel over the SDK of the engine's test kit with scripted calls and a manual engine clock: which buttons
// each state shows, enables and selects, the hold button's time-out, the status line, the energy bars, the party's
// picture or initials and their sizes, the copy of the number, the mute button, the diversion line and the
// audio-route menu.
#include "CallScreensTestSupport.h"
#include "ContactPictureTestSupport.h"

#include "EngineBridge/SoftphoneDelegate.h"
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_time.h"

#include "CallScreens/CallParticipantWidget.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ActionButton.h"
#include "Widgets/CallActionButton.h"
#include "Widgets/PortraitLabel.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using softphone_test::child;
using softphone_test::ScreenCall;
namespace State = Call::State;
using namespace std::chrono_literals;

// Folder prefix that bar() completes with a file name, for instance audio_input_3_bars.svg, before
// the theme's resources turn it into a path.
const QString energyBars = QStringLiteral(":/Images/Resources/Images/CallProgress/EnergyBars/");

// Tests script a held call, build a panel over its event and then call refresh() by hand after
// each change to the script. What they check therefore does not hang on the panel's own timer
// ticking at the right moment.
class CallParticipantWidgetTest : public ::testing::Test
{
protected:
    // The panel comes back neither refreshed nor shown, because several tests check what
    // construction, refresh() and show() each do on their own. The unique_ptr lets a test destroy
    // the panel midway.
    std::unique_ptr<CallParticipantWidget> panelOf(ScreenCall& call)
    {
        return std::make_unique<CallParticipantWidget>(call.event());
    }
    // Writes into the running engine's settings, so a later refresh() of an existing panel can
    // pick up the new value. A value stays until it is overwritten, also across the rows of one
    // test.
    void setPreference(const char* key, const char* value) { engine.sdk.engine.settings().setValue(key, value); }
    // isHidden() reports a widget's own hidden flag, so this also works for children of a panel
    // that was never shown, where isVisible() would be false throughout. A null widget counts as
    // not shown.
    static bool shown(const QWidget* widget) { return widget && !widget->isHidden(); }
    // The enabled state is read from the inner button named "actionButton", not from the call
    // action button around it. Mouse clicks in the tests below go to the same inner button for
    // that reason.
    static bool actionEnabled(const QWidget& button)
    {
        return child<ActionButton>(button, "actionButton")->isEnabled();
    }
    // Selection is a dynamic property. If it was never set, property() returns an invalid variant,
    // which toBool() turns into false, so an untouched button reads as not selected.
    static bool actionSelected(const QWidget& button)
    {
        return child<ActionButton>(button, "actionButton")->property("selected").toBool();
    }
    // Builds the expected picture through the same resource lookup that themes the icons, so the
    // comparison is by pixels and holds for whichever theme is loaded. For example bar("output",
    // 4) loads audio_output_4_bars.svg.
    static QImage bar(const char* direction, int count)
    {
        return QImage(Resources::instance().iconPath(
            energyBars + QStringLiteral("audio_%1_%2_bars.svg").arg(QLatin1String(direction)).arg(count)));
    }

    // Declared before the engine so that the application object exists before anything of Qt's
    // widgets is made and is destroyed after it.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine;
};

// Checks the buttons state by state, each row with a fresh call and a fresh panel, so nothing
// carries over from one state's panel to the next. End and mute must be there in every row; only
// the end button's tool tip changes, from rejecting an unanswered incoming call to ending any
// other.
TEST_F(CallParticipantWidgetTest, EachStateShowsItsButtonsAndTheUnansweredCallOffersRejection)
{
    struct Row
    {
        const char* name;
        State::Type state;
        // Null stands for a row that does not care about forwarding; the loop then writes "off".
        const char* adhocForwarding;
        // Audio route, answer, forward, ignore, hold.
        std::vector<bool> visible;
        // Compared for every row, also where the hold button is hidden, so a hidden button's
        // enabled state is pinned too.
        bool holdEnabled;
        const char* endKey;
    };
    // The forward button needs both an incoming ringing call and the value "On" or "1"; "yes" does
    // not count. An ignored call loses the ignore button but can still be answered. An answered
    // call that is not yet established already shows the hold button, but disabled.
    const std::vector<Row> rows = {
        {"ringing", State::IncomingRinging, nullptr, {false, true, false, true, false}, true, "reject_call"},
        {"ringing, forwarding On", State::IncomingRinging, "On", {false, true, true, true, false}, true, "reject_call"},
        {"ringing, forwarding 1", State::IncomingRinging, "1", {false, true, true, true, false}, true, "reject_call"},
        {"ringing, forwarding yes",
         State::IncomingRinging,
         "yes",
         {false, true, false, true, false},
         true,
         "reject_call"},
        {"ignored", State::IncomingIgnored, nullptr, {false, true, false, false, false}, true, "reject_call"},
        {"trying in", State::IncomingTrying, nullptr, {false, true, false, true, false}, true, "reject_call"},
        {"answered", State::IncomingAnswered, nullptr, {true, false, false, false, true}, false, "end_call"},
        {"trying", State::Trying, nullptr, {true, false, false, false, false}, true, "end_call"},
        {"ringing out", State::Ringing, nullptr, {true, false, false, false, false}, true, "end_call"},
        {"established", State::Established, nullptr, {true, false, false, false, true}, true, "end_call"},
        {"terminated", State::Terminated, nullptr, {true, false, false, false, false}, true, "end_call"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written for every row, since the engine is shared by all of them: without the "off", the
        // value "yes" of an earlier row would still stand for the later ones.
        setPreference("adhocForwarding", row.adhocForwarding ? row.adhocForwarding : "off");
        // The row's name doubles as the group id, which keeps the calls of all rows in groups of
        // their own. Five seconds since the answer is beyond the default hold time-out of 1 s, so
        // whether hold is enabled depends on the state alone.
        ScreenCall& call = engine.hold("sip:bob@example.com", row.name, row.state, "Bob", 5);
        const auto panel = panelOf(call);
        panel->refresh();
        const std::vector<bool> visible = {
            shown(child(*panel, "audioRouteButton")), shown(child(*panel, "answerCallActionButton")),
            shown(child(*panel, "forwardCallActionButton")), shown(child(*panel, "ignoreCallActionButton")),
            shown(child(*panel, "holdCallActionButton"))};
        // Comparing whole vectors makes a failure print all five flags at once, in the order audio
        // route, answer, forward, ignore, hold.
        EXPECT_EQ(visible, row.visible);
        EXPECT_TRUE(shown(child(*panel, "endCallActionButton")));
        EXPECT_TRUE(shown(child(*panel, "muteButton")));
        EXPECT_EQ(actionEnabled(*child(*panel, "holdCallActionButton")), row.holdEnabled);
        EXPECT_EQ(child(*panel, "endCallActionButton")->toolTip(), GuiTranslate::translate(row.endKey));
        // The expected text comes from the function that makes status texts, so this proves only
        // that the label carries it. The exact form of a duration is pinned in the status line's
        // own test.
        EXPECT_EQ(child<QLabel>(*panel, "callStateOrDuration")->text(), CallUtils::callStatusText(call.event()));
    }
}

// Walks one call through growing age and changing time-outs. The button is enabled once the
// seconds since the answer reach the time-out: 0.5 is below 1, 1.5 is above it, 1.5 is below 5,
// and 1.5 is above 0.
TEST_F(CallParticipantWidgetTest, TheHoldButtonWaitsForItsTimeOutAndIsSelectedWhileEitherSideHolds)
{
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 0.5);
    const auto panel = panelOf(call);
    QWidget& hold = *child(*panel, "holdCallActionButton");
    panel->refresh();
    EXPECT_FALSE(actionEnabled(hold)) << "0.5 s of the default 1 s";
    // Moves the engine's manual clock from 0.5 s to 1.5 s after the answer without any real
    // waiting. The button changes only with the refresh that follows.
    engine.advance(1000ms);
    panel->refresh();
    EXPECT_TRUE(actionEnabled(hold));

    setPreference("holdBtnTimeout", "5");
    panel->refresh();
    EXPECT_FALSE(actionEnabled(hold)) << "1.5 s of 5";
    setPreference("holdBtnTimeout", "abc");
    panel->refresh();
    EXPECT_TRUE(actionEnabled(hold)) << "a time-out that is no number counts as 0";

    EXPECT_FALSE(actionSelected(hold));
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "remote");
        // Starts each pass from the default hold states, so that exactly one side holds after the
        // next assignment and the selection can only come from that side.
        call.holdState = {};
        (local ? call.holdState.local : call.holdState.remote) = Call::HoldStates::held;
        panel->refresh();
        EXPECT_TRUE(actionSelected(hold));
        // Both sides go back to active, which must clear the selection again: the button mirrors
        // the call's state and does not remember that it was selected.
        call.holdState.local = call.holdState.remote = Call::HoldStates::active;
        panel->refresh();
        EXPECT_FALSE(actionSelected(hold));
    }
}

// Covers two sources of the status line: the time since the answer for an established call, and
// the target's name once a transfer has been offered, which wins over the duration.
TEST_F(CallParticipantWidgetTest, TheStatusLineCountsFromTheAnswerAndAnOfferedTransferNamesItsTarget)
{
    struct Row
    {
        double ago;
        const char* text;
    };
    // 65 s are 1 minute and 5 seconds, so "1:05"; 3725 s are 3600 + 2 * 60 + 5, so "1:02:05"; 7 s
    // give "0:07". Hours appear only when there are any, the leading unit is not padded, and the
    // units after it take two digits.
    for (const Row& row : {Row{65, "1:05"}, Row{3725, "1:02:05"}, Row{7, "0:07"}}) {
        SCOPED_TRACE(row.text);
        ScreenCall& call = engine.hold("sip:bob@example.com", row.text, State::Established, "Bob", row.ago);
        const auto panel = panelOf(call);
        panel->refresh();
        EXPECT_EQ(child<QLabel>(*panel, "callStateOrDuration")->text(), QString::fromLatin1(row.text));
    }

    ScreenCall& call = engine.hold("sip:bob@example.com", "g2", State::Ringing, "Bob");
    const auto panel = panelOf(call);
    // This first refresh sees a ringing call and hides the hold button. That hidden button is what
    // the checks after the second refresh rely on.
    panel->refresh();
    call.offer = Softphone::test::callEvent("sip:carol@example.com");
    call.offer->remoteUsers[0].displayName = "Carol";
    // The state changes together with the offer. Without the offer an established call would show
    // the hold button, so its staying hidden proves that a refresh with an offered transfer leaves
    // the buttons alone.
    call.current = State::Established;
    panel->refresh();
    EXPECT_EQ(child<QLabel>(*panel, "callStateOrDuration")->text(),
              GuiTranslate::translate("transfer_to_1", {QStringLiteral("Carol")}));
    EXPECT_TRUE(child(*panel, "holdCallActionButton")->isHidden()) << "the buttons stay as the last refresh left them";
    // An established call normally runs the panel's timer; with the transfer offered it has not
    // been started.
    EXPECT_FALSE(panel->findChild<QTimer*>()->isActive());
}

// Drives both bars with the same level, then follows the timer and the bars through the call's
// later states. The bars are compared as images, so a swapped direction or a wrong count both
// fail.
TEST_F(CallParticipantWidgetTest, TheEnergyBarsCountTheLevelsLogarithmicallyWhileTheCallIsEstablished)
{
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    const auto panel = panelOf(call);
    QLabel& incoming = *child<QLabel>(*panel, "incomingAudioEnergyBar");
    QLabel& outgoing = *child<QLabel>(*panel, "outgoingAudioEnergyBar");
    struct Row
    {
        double level;
        int bars;
    };
    // The steps lie at 0.000001, 0.0001 and 1, and a level exactly on a step already gets the
    // higher count: 0.00000099 gives 0 bars and 0.000001 gives 2. In between the count holds, as
    // 0.0001 and 0.5 both give 3. A level as large as 20000 falls back to 0 instead of staying at
    // 4.
    for (const Row& row : {Row{0.00000099, 0}, Row{0.000001, 2}, Row{0.00005, 2}, Row{0.0001, 3}, Row{0.5, 3},
                           Row{1, 4}, Row{20000, 0}}) {
        SCOPED_TRACE(row.level);
        call.incoming = row.level;
        call.outgoing = row.level;
        panel->refresh();
        EXPECT_TRUE(shown(&incoming));
        EXPECT_TRUE(shown(&outgoing));
        EXPECT_EQ(incoming.pixmap().toImage(), bar("input", row.bars));
        EXPECT_EQ(outgoing.pixmap().toImage(), bar("output", row.bars));
    }
    auto* timer = panel->findChild<QTimer*>();
    // Stops the test here if the panel has no timer, since the next lines dereference it.
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 250);
    // The timer's tick reads the levels again.
    call.incoming = 1;
    // Emits the timer's signal at once instead of waiting 250 ms. The direct connection runs the
    // panel's reaction before the call returns, so the bar can be compared on the next line.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(incoming.pixmap().toImage(), bar("input", 4));

    // Answered but not yet established: the bars must disappear again, although they were visible
    // a moment ago.
    call.current = State::IncomingAnswered;
    panel->refresh();
    EXPECT_TRUE(incoming.isHidden());
    EXPECT_TRUE(outgoing.isHidden());
    call.current = State::Terminated;
    panel->refresh();
    EXPECT_FALSE(timer->isActive()) << "a final state stops the timer";
    EXPECT_TRUE(child(*panel, "holdCallActionButton")->isHidden());

    // A call the engine does not hold leaves the bars as they were, though its state reads Terminated.
    CallParticipantWidget gone(Softphone::test::callEvent("sip:carol@example.com", "g9"));
    // The event of group g9 was made without handing a call to the engine, so the panel has an
    // event but the engine has nothing to look up for it.
    QLabel& goneBar = *child<QLabel>(gone, "incomingAudioEnergyBar");
    EXPECT_TRUE(goneBar.isHidden()) << "hidden until the first established refresh";
    // Made visible by hand, so that the bar still being visible after refresh() shows that the
    // refresh did not touch it. For a held call that is not established the same refresh hides the
    // bar, as checked above.
    goneBar.show();
    gone.refresh();
    EXPECT_TRUE(shown(&goneBar));
}

// The initials disc and the avatar exclude each other: every row expects exactly one of them. The
// number label stays "12345" whatever the name is.
TEST_F(CallParticipantWidgetTest, APartyWithoutPictureShowsItsInitialsOnADiscAndANumberTheThemedAvatar)
{
    struct Row
    {
        const char* name;
        bool initials;
    };
    // A plus sign and a space are enough for "+420 123" to be treated as a name with initials,
    // while plain digits or an empty name get the avatar.
    for (const Row& row : {Row{"Anna Bell", true}, Row{"+420 123", true}, Row{"12345", false}, Row{"", false}}) {
        SCOPED_TRACE(row.name);
        ScreenCall& call = engine.hold("12345", row.name, State::IncomingRinging, row.name);
        const auto panel = panelOf(call);
        // Fixes the side at 192 pixels, from which the disc's expected radius of 96 follows.
        panel->applyScreenHeight(1080);
        panel->refresh();
        QWidget& disc = *child(*panel, "contactInitialsContainerWidget");
        EXPECT_EQ(shown(&disc), row.initials);
        EXPECT_EQ(shown(child(*panel, "contactAvatar")), !row.initials);
        EXPECT_EQ(child<QLabel>(*panel, "contactTitleLabel")->text(), QString::fromUtf8(row.name));
        EXPECT_EQ(child<QLabel>(*panel, "contactNumberLabel")->text(), QStringLiteral("12345"));
        if (row.initials) {
            EXPECT_EQ(child<QLabel>(*panel, "contactInitialsLabel")->text(),
                      ContactUtils::initials(QString::fromUtf8(row.name)));
            // The pair holds the colour of the letters first and the colour of the disc second. It
            // is derived from the call's own remote user, so the test does not depend on which
            // colours that user happens to get.
            const QPair<QString, QString> colors =
                ContactUtils::initialsColorsOfRemoteUser(*call.event()->firstRemoteUser());
            EXPECT_EQ(disc.styleSheet(),
                      QStringLiteral("background-color: %1; color: %1; border-radius: 96px;").arg(colors.second));
            // Only the end of the label's style sheet is pinned, so whatever stands before the
            // colour may change freely.
            EXPECT_TRUE(child<QLabel>(*panel, "contactInitialsLabel")
                            ->styleSheet()
                            .endsWith(QStringLiteral("color: %1;").arg(colors.first)));
        } else {
            // The picture loads when the panel is shown, cut to a circle with transparent corners.
            auto* avatar = child<QLabel>(*panel, "contactAvatar");
            // Emptied so that a picture found after show() must have been loaded by showing the
            // panel.
            avatar->setPixmap(QPixmap());
            panel->show();
            const QImage picture = avatar->pixmap().toImage();
            ASSERT_FALSE(picture.isNull());
            EXPECT_EQ(picture.size(), QSize(192, 192));
            // The corner lies about 136 pixels from the centre of a circle with radius 96, so it
            // must be fully transparent.
            EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
        }
    }
}

// A party with a portrait gets neither initials nor the themed avatar, even though "Anna Bell"
// alone would give initials. Loading is bound to showing the panel: refresh() decides which widget
// is visible, show() fills in the picture.
TEST_F(CallParticipantWidgetTest, AQuickDialPortraitLoadsWhenThePanelIsShownAsACircle)
{
    // The storage has to be created before it can be fetched; the check after it stops the test if
    // there is none.
    engine.sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = engine.sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    qor::xml::tree record = softphone_test::quickDialRecord("sip:anna@example.com");
    // Deliberately not square, so that a 192 by 192 result requires the picture to be fitted to
    // the circle and not just passed through.
    QImage red(300, 200, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString portrait = softphone_test::givePortrait(*quickDial, record, red);
    ASSERT_FALSE(portrait.isEmpty());
    // Written before the call is held and the panel is built, so that any lookup of the party
    // already finds this order.
    PreferenceStorage().writeString("contactMatchOrder", "qd");

    ScreenCall& call = engine.hold("sip:anna@example.com", "g1", State::Established, "Anna Bell", 5);
    // The remote user carries the id of the quick dial record, which is how the panel gets from
    // the call to the portrait.
    call.event()->remoteUsers[0].quickDialRecordId = "q1";
    const auto panel = panelOf(call);
    panel->applyScreenHeight(1080);
    panel->refresh();
    EXPECT_TRUE(child(*panel, "contactInitialsContainerWidget")->isHidden()) << "a picture before the initials";
    auto* avatar = child<QLabel>(*panel, "contactAvatar");
    EXPECT_FALSE(avatar->isHidden());
    // Drops whatever the avatar may hold after the refresh; the picture checked below can then
    // only come from show().
    avatar->setPixmap(QPixmap());
    EXPECT_TRUE(avatar->pixmap().isNull()) << "not loaded before the panel shows";
    panel->show();
    const QImage shown = avatar->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(192, 192));
    // The centre of the 192 pixel square. QColor made from a pixel value ignores the alpha
    // channel, so this compares the colour alone; transparency is checked separately at the
    // corner.
    EXPECT_EQ(QColor(shown.pixel(96, 96)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0) << "cut to a circle";
}

// The panel is refreshed once and then only resized, so each new height must update the sizes and
// the disc's style sheet without another refresh.
TEST_F(CallParticipantWidgetTest, ThePictureIs128PixelsBelow720AndTheDiscsRadiusHalfItsWidth)
{
    ScreenCall& call = engine.hold("sip:anna@example.com", "g1", State::IncomingRinging, "Anna Bell");
    const auto panel = panelOf(call);
    panel->refresh();
    struct Row
    {
        int height;
        int side;
    };
    // 719 and 720 pin the boundary: 720 itself already gets the large picture. The radius follows
    // as 128 / 2 = 64 and 192 / 2 = 96, which keeps the disc round at both sizes.
    for (const Row& row : {Row{700, 128}, Row{719, 128}, Row{720, 192}, Row{1080, 192}}) {
        SCOPED_TRACE(row.height);
        panel->applyScreenHeight(row.height);
        for (const char* name : {"contactInitialsContainerWidget", "contactAvatar", "frame"}) {
            // Minimum and maximum are both pinned, because only the two together keep a layout
            // from stretching or squeezing the widget.
            EXPECT_EQ(child(*panel, name)->minimumSize(), QSize(row.side, row.side)) << name;
            EXPECT_EQ(child(*panel, name)->maximumSize(), QSize(row.side, row.side)) << name;
        }
        EXPECT_TRUE(child(*panel, "contactInitialsContainerWidget")
                        ->styleSheet()
                        .endsWith(QStringLiteral("border-radius: %1px;").arg(row.side / 2)));
    }
}

// Only the right button on the number label copies; the other button and the other label must
// leave the clipboard alone. The tool tip comes a little after the copy, which is why the panel
// may be gone by then.
TEST_F(CallParticipantWidgetTest, ARightClickOnTheNumberCopiesItAndTellsSoUnlessThePanelIsGone)
{
    ScreenCall& call = engine.hold("+420123456", "g1", State::Established, "Bob", 5);
    auto panel = panelOf(call);
    panel->refresh();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QLabel& number = *child<QLabel>(*panel, "contactNumberLabel");
    QClipboard& clipboard = *QGuiApplication::clipboard();
    struct Row
    {
        const char* name;
        QWidget* target;
        Qt::MouseButton button;
        bool copies;
    };
    for (const Row& row : {Row{"left on the number", &number, Qt::LeftButton, false},
                           Row{"right elsewhere", child(*panel, "callStateOrDuration"), Qt::RightButton, false},
                           Row{"right on the number", &number, Qt::RightButton, true}}) {
        SCOPED_TRACE(row.name);
        // Gives every row a known content, so that a row which must not copy is recognised by
        // "before" still being there.
        clipboard.setText(QStringLiteral("before"));
        QToolTip::hideText();
        QTest::mouseClick(row.target, row.button);
        EXPECT_EQ(clipboard.text(), row.copies ? number.text() : QStringLiteral("before"));
        // Waits out the delay before the tool tip. Rows that copy nothing wait as well, otherwise
        // a tip that came late would go unnoticed.
        QTest::qWait(200);
        EXPECT_EQ(QToolTip::isVisible(), row.copies);
        if (row.copies) {
            EXPECT_EQ(QToolTip::text(), GuiTranslate::translate("copied_to_clipboard"));
        }
    }
    EXPECT_EQ(number.text(), QStringLiteral("+420123456"));

    // Replaced within the delay: the timer goes with the panel.
    QToolTip::hideText();
    QTest::mouseClick(&number, Qt::RightButton);
    // Destroys the panel before the event loop runs again, so the pending tool tip has not yet
    // appeared. The wait that follows gives a leftover timer its chance to fire and fail the test.
    panel.reset();
    QTest::qWait(200);
    EXPECT_FALSE(QToolTip::isVisible());
}

// The button has two ways to change: a click, which goes to the engine and comes back, and a
// report from elsewhere. Both must end in the same selection and tool tip.
TEST_F(CallParticipantWidgetTest, TheMuteButtonTogglesTheMicrophoneAndFollowsEveryMuteReport)
{
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    const auto panel = panelOf(call);
    auto* mute = child<QWidget>(*panel, "muteButton");
    // Checked without any refresh: construction alone sets the button's first state and tool tip.
    EXPECT_FALSE(mute->property("selected").toBool());
    EXPECT_EQ(mute->toolTip(), GuiTranslate::translate("mute_call"));
    panel->show();
    QTest::mouseClick(mute, Qt::LeftButton);
    // The last journal entry is the request that reached the engine; its final number is the new
    // state, 1 for muted and 0 for not muted.
    EXPECT_EQ(engine.sdk.handler->journal.back(), "mute 2 1");
    EXPECT_TRUE(engine.controller->isMuted(Softphone::Microphone::Physical));
    EXPECT_TRUE(mute->property("selected").toBool());
    EXPECT_EQ(mute->toolTip(), GuiTranslate::translate("unmute_call"));
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_EQ(engine.sdk.handler->journal.back(), "mute 2 0");
    EXPECT_FALSE(mute->property("selected").toBool());

    // Another screen or a headset mutes: the bridge tells every mute delegate, whatever the kind.
    for (const Softphone::Microphone::Type kind : {Softphone::Microphone::Physical, Softphone::Microphone::Simulated}) {
        // Calls the bridge directly, without a click or a change in the controller, so the button
        // can only be reacting to the report.
        SoftphoneDelegate::instance().onMuteChanged(kind, true);
        EXPECT_TRUE(mute->property("selected").toBool());
        EXPECT_EQ(mute->toolTip(), GuiTranslate::translate("unmute_call"));
        SoftphoneDelegate::instance().onMuteChanged(kind, false);
        EXPECT_FALSE(mute->property("selected").toBool());
    }

    // A panel made while muted starts selected.
    engine.controller->setMicrophone(Softphone::Microphone::Physical, true);
    // Built after the microphone was muted and never refreshed, so the selection must come from
    // the state read at construction.
    const auto later = panelOf(call);
    EXPECT_TRUE(child<QWidget>(*later, "muteButton")->property("selected").toBool());
}

// Separates what the panel does itself from what it only announces: answering leads to a request
// to the main window, while ending, holding and splitting are signals carrying the call event.
TEST_F(CallParticipantWidgetTest, TheActionButtonsActOnTheCallOrTellTheScreen)
{
    ScreenCall& trying = engine.hold("sip:bob@example.com", "g1", State::IncomingTrying, "Bob");
    const auto early = panelOf(trying);
    early->refresh();
    early->show();
    // Emptied so that an empty journal after the click means that this click asked nothing of the
    // engine.
    engine.sdk.handler->journal.clear();
    // The answer button is visible for a call that is still trying, so the click does arrive; it
    // is the handler that must refuse to act on it.
    QTest::mouseClick(child(*child(*early, "answerCallActionButton"), "actionButton"), Qt::LeftButton);
    EXPECT_TRUE(engine.sdk.handler->journal.empty()) << "not answerable before it rings";
    EXPECT_TRUE(engine.mainWindow.requests.isEmpty());

    ScreenCall& ringing = engine.hold("sip:carol@example.com", "g2", State::IncomingRinging, "Carol");
    const auto panel = panelOf(ringing);
    panel->refresh();
    panel->show();
    QTest::mouseClick(child(*child(*panel, "ignoreCallActionButton"), "actionButton"), Qt::LeftButton);
    EXPECT_EQ(engine.sdk.calls().findOrDummy(*ringing.event()).state(), ringing.state());
    QTest::mouseClick(child(*child(*panel, "answerCallActionButton"), "actionButton"), Qt::LeftButton);
    ASSERT_FALSE(engine.mainWindow.requests.isEmpty());
    EXPECT_TRUE(engine.mainWindow.requests.last().startsWith(QStringLiteral("showCallProgressForCallGroup")));

    // Set up only now, after ignoring and answering, so each spy counts the one action that
    // belongs to it.
    QSignalSpy ends(panel.get(), &CallParticipantWidget::callParticipantOnEndCall);
    QSignalSpy holds(panel.get(), &CallParticipantWidget::callParticipantOnHoldCall);
    QSignalSpy splits(panel.get(), &CallParticipantWidget::callParticipantOnSplitCall);
    QTest::mouseClick(child(*child(*panel, "endCallActionButton"), "actionButton"), Qt::LeftButton);
    QTest::mouseClick(child(*child(*panel, "holdCallActionButton"), "actionButton"), Qt::LeftButton);
    panel->on_splitParticipantFromConferenceButton_clicked();
    for (QSignalSpy* spy : {&ends, &holds, &splits}) {
        ASSERT_EQ(spy->size(), 1);
        // Compares the pointers, since receivers need the very event the panel was made with and
        // not an equal one.
        EXPECT_EQ(spy->at(0).at(0).value<Call::CallEventPointer>().get(), ringing.event().get());
    }

    // Without a call nothing acts.
    CallParticipantWidget empty({});
    QSignalSpy none(&empty, &CallParticipantWidget::callParticipantOnEndCall);
    empty.refresh();
    empty.onEndCallActionButtonClicked();
    EXPECT_EQ(none.size(), 0);
}

// The same call with the same header is shown under two accounts, so only the account's setting
// can explain the difference.
TEST_F(CallParticipantWidgetTest, TheDiversionLineShowsOnlyWhereTheAccountAllowsTheHeader)
{
    engine.sdk.addAccount("a2", {{"allowDiversionHeader", "1"}});
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::IncomingRinging, "Bob");
    call.event()->attributes.setText("Diversion", "<sip:desk@example.com>;reason=no-answer");
    const auto panel = panelOf(call);
    QLabel& diversion = *child<QLabel>(*panel, "callDiversionHeader");
    panel->refresh();
    EXPECT_TRUE(diversion.isHidden()) << "a1 does not allow the header";
    // Only the event's account changes. The panel has to look the setting up again on each refresh
    // for the line to appear.
    call.event()->accountId = "a2";
    panel->refresh();
    EXPECT_FALSE(diversion.isHidden());
    EXPECT_EQ(diversion.text(), QStringLiteral("<sip:desk@example.com>;reason=no-answer"));
}

// Lists outputs and inputs in two sections, each below a disabled title and with the device in use
// checked, then follows the choices into the preferences.
TEST_F(CallParticipantWidgetTest, TheAudioRouteMenuListsTheDevicesAndStoresTheChoice)
{
    auto device = [](const char* uid, const char* name, int32_t capability) {
        Softphone::AudioDevice made;
        made.uid = uid;
        made.displayName = name;
        made.capability = capability;
        return made;
    };
    engine.controller->devices.devices = {device("sink.a", "Speakers A", Softphone::AudioDevice::CanPlay),
                                          device("sink.b", "Speakers B", Softphone::AudioDevice::CanPlay),
                                          device("source.m", "Microphone M", Softphone::AudioDevice::CanRecord)};
    // The devices in use are copies of list entries: "Speakers B" and "Microphone M". They are the
    // two entries expected to be checked.
    engine.controller->output = engine.controller->devices.devices[1];
    engine.controller->input = engine.controller->devices.devices[2];
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    const auto panel = panelOf(call);
    panel->refresh();
    panel->show();
    QWidget& route = *child(*panel, "audioRouteButton");
    EXPECT_EQ(route.toolTip(), GuiTranslate::translate("select_audio_route"));
    // The menu has to open without blocking, because the test goes on to inspect and trigger its
    // entries after the click returns.
    QTest::mouseClick(&route, Qt::LeftButton);
    auto* menu = child<QMenu>(route, "audioRouteSelectionMenu");
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> entries;
    // Flattens each entry to a string, with "-" for a separator and " off" or " checked" as
    // suffixes, so one comparison covers order, texts and states.
    for (QAction* action : menu->actions())
        entries.push_back(action->isSeparator() ? "-"
                                                : action->text().toStdString() + (action->isEnabled() ? "" : " off") +
                                                      (action->isChecked() ? " checked" : ""));
    EXPECT_EQ(entries, (std::vector<std::string>{
                           GuiTranslate::translate("speaker").toStdString() + " off", "Speakers A",
                           "Speakers B checked", "-", GuiTranslate::translate("microphone").toStdString() + " off",
                           "Microphone M checked", "-", GuiTranslate::translate("sound_settings").toStdString()}));

    // Index 1 is "Speakers A", as index 0 is the section's title. Both the id and the name must be
    // stored.
    menu->actions().at(1)->trigger();
    PreferenceStorage preferences;
    EXPECT_EQ(Softphone::test::text(preferences.readString("preferredOutputDeviceUid")), "sink.a");
    EXPECT_EQ(Softphone::test::text(preferences.readString("preferredOutputDeviceName")), "Speakers A");
    // Index 5 is "Microphone M", counted past the separator at 3 and the second title at 4. It is
    // already the device in use, and choosing it must store it all the same.
    menu->actions().at(5)->trigger();
    EXPECT_EQ(Softphone::test::text(preferences.readString("preferredInputDeviceUid")), "source.m");
    engine.mainWindow.requests.clear();
    // Triggers the disabled title; Qt does not emit triggered for a disabled action.
    menu->actions().at(0)->trigger();
    EXPECT_TRUE(engine.mainWindow.requests.isEmpty()) << "a section title does nothing";
    menu->actions().last()->trigger();
    EXPECT_EQ(engine.mainWindow.requests, QStringList{QStringLiteral("showSettingsScreen Sound 0")});
}
} // namespace
