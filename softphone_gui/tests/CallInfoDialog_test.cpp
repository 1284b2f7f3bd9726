// The call information window over the SDK of the engine's test kit with scripted calls: the rows from the
// statistics, codecs, network, account and state, the party's picture or initials, and when it closes.
#include "CallScreensTestSupport.h"

#include "EngineBridge/SoftphoneDelegate.h"
#include "Logging/Logging_Facility.h"

#include "CallScreens/CallInfoDialog.h"
#include "EngineLogSink.h"
#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

#include <string>
#include <vector>

namespace
{
using softphone_test::child;
using softphone_test::ScreenCall;
namespace State = Call::State;

// The dialog takes its data from scripted calls of the engine and is driven without an event loop:
// tests change a call's fields, then fire the timer, call refresh() or send a state change.
// Members are declared in dependency order, so the dialog is destroyed before the timer and engine
// it uses.
class CallInfoDialogTest : public ::testing::Test
{
protected:
    CallInfoDialogTest()
    {
        Logging::setEnabled(true);
        // The shared pointer takes ownership of the sink here; the raw member stays only for
        // reading the log and must not be deleted.
        engine.sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    }
    // This body runs before the members are destroyed, so the sink is replaced while the engine
    // still lives.
    ~CallInfoDialogTest() override { Logging::setCustomSink({}); }

    std::string value(const char* name) const { return child<QLabel>(dialog, name)->text().toStdString(); }
    // The order here is the order of the texts in Row::rows: stars, jitter, loss, round trip.
    std::vector<std::string> statistics() const
    {
        return {value("signalStrengthIndicator"), value("jitterIndicator"), value("packetLossIndicator"),
                value("roundTripTimeIndicator")};
    }

    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
    // Never started: the tests emit its timeout themselves, so each update happens at a known
    // point.
    QTimer timer;
    CallInfoDialog dialog{&timer, nullptr};
};

TEST_F(CallInfoDialogTest, TheStatisticsGiveTheStarsJitterLossAndRoundTrip)
{
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    dialog.configureForCallGroup("g1");
    struct Row
    {
        int32_t loss;
        int64_t jitterMicroseconds;
        int32_t roundTrip;
        std::vector<std::string> rows;
    };
    // Jitter comes in microseconds and is cut, not rounded, to milliseconds: 999999 reads "999
    // ms". Both 1200000 of jitter and a round trip of -1 read "N/A", and such a jitter leaves the
    // stars at five. Loss and jitter each lower the stars: 30 % loss with no jitter gives one, and
    // so does 999 ms with no loss.
    const std::vector<Row> rows = {
        {0, 20000, 45, {"*****", "20 ms", "0 %", "45 ms"}},  {0, 30000, 0, {"*****", "30 ms", "0 %", "0 ms"}},
        {0, 150000, 45, {"****", "150 ms", "0 %", "45 ms"}}, {5, 200000, 45, {"***", "200 ms", "5 %", "45 ms"}},
        {5, 300000, 45, {"**", "300 ms", "5 %", "45 ms"}},   {30, 0, 45, {"*", "0 ms", "30 %", "45 ms"}},
        {0, 20000, -1, {"*****", "20 ms", "0 %", "N/A"}},    {0, 1200000, 45, {"*****", "N/A", "0 %", "45 ms"}},
        {0, 999999, 45, {"*", "999 ms", "0 %", "45 ms"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rows[1] + " " + row.rows[2]);
        call.stats.packetLoss = row.loss;
        call.stats.networkJitter = row.jitterMicroseconds;
        call.stats.lastRoundTrip = row.roundTrip;
        // QTimer's timeout is a private signal that outside code can't emit directly, so it is
        // invoked by name. The direct connection runs it before the call returns, and the labels
        // can be read on the next line.
        QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
        EXPECT_EQ(statistics(), row.rows);
    }
}

TEST_F(CallInfoDialogTest, TheCodecsNetworkAccountAndStateRowsNameWhatTheCallUses)
{
    ScreenCall& call = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    auto stream = [](bool active, const char* first, const char* second, const char* firstName,
                     const char* secondName) {
        Call::CodecInfo::Half half;
        // Only the active flag, the two codecs and their names are set; the other fields keep
        // their defaults.
        half.sending = active;
        half.codecs[0] = first;
        half.codecs[1] = second;
        half.displayNames[0] = firstName;
        half.displayNames[1] = secondName;
        return half;
    };
    struct Row
    {
        Call::CodecInfo::Half audio;
        Call::CodecInfo::Half video;
        const char* text;
    };
    const Call::CodecInfo::Half idle;
    // An equal pair is named once, a differing one is joined by a slash: "8" and "9" give "G.711
    // A/G.722". Video follows audio with no separator, hence "G.722H.264". Idle audio reads "---"
    // even before a video name, while idle video adds nothing.
    for (const Row& row :
         {Row{stream(true, "8", "8", "G.711 A", "G.711 A"), idle, "G.711 A"},
          Row{stream(true, "8", "9", "G.711 A", "G.722"), idle, "G.711 A/G.722"},
          Row{stream(true, "9", "9", "G.722", "G.722"), stream(true, "96", "96", "H.264", "H.264"), "G.722H.264"},
          Row{idle, stream(true, "96", "97", "H.264", "VP8"), "---H.264/VP8"}, Row{idle, idle, "---"}}) {
        SCOPED_TRACE(row.text);
        call.codecs.audio = row.audio;
        call.codecs.video = row.video;
        // Configuring the same group again makes the dialog read the changed codecs.
        dialog.configureForCallGroup("g1");
        EXPECT_EQ(value("codecsIndicator"), row.text);
    }

    call.network.interfaceName = "eth0";
    dialog.refresh();
    EXPECT_EQ(value("networkIndicator"), "eth0");
    // The label takes precedence over the interface name, which is shown only while the label is
    // empty.
    call.network.interfaceLabel = "Office LAN";
    dialog.refresh();
    EXPECT_EQ(value("networkIndicator"), "Office LAN");

    // An account with an empty title gives an empty row; the dashes are kept for having no account
    // at all.
    EXPECT_EQ(value("accountIndicator"), "") << "a1 has no title";

    // The expected text comes from callStateText itself, so the loop proves only that the row
    // follows that function; the two checks after it pin actual results.
    for (int32_t state = 0; state <= 17; ++state) {
        SCOPED_TRACE(state);
        call.current = State::Type(state);
        dialog.refresh();
        EXPECT_EQ(value("callStateIndicator"), CallUtils::callStateText(state).toStdString());
    }
    EXPECT_EQ(CallUtils::callStateText(15), CallUtils::callStateText(4));
    // The loop left the call in state 17, so this is the text of that state.
    EXPECT_EQ(value("callStateIndicator"), "!!!");
}

// The engine without accounts at first.
struct CallInfoAccountTest : ::testing::Test
{
    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine{false};
    QTimer timer;
    CallInfoDialog dialog{&timer, nullptr};
};

TEST_F(CallInfoAccountTest, TheAccountRowShowsTheFirstAccountsTitleAndDashesWithoutAccounts)
{
    engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    dialog.configureForCallGroup("g1");
    EXPECT_EQ(child<QLabel>(dialog, "accountIndicator")->text(), QStringLiteral("---"));
    // The account arrives after the dialog was configured; a refresh alone must pick it up.
    engine.sdk.addAccount("a1", {{"title", "Office line"}});
    dialog.refresh();
    EXPECT_EQ(child<QLabel>(dialog, "accountIndicator")->text(), QStringLiteral("Office line"));
    EXPECT_EQ(child<QLabel>(dialog, "accountLabel")->text(), GuiTranslate::translate("account"));
    EXPECT_EQ(child<QLabel>(dialog, "roundTripTimeLossLabel")->text(), GuiTranslate::translate("round_trip_time"));
}

TEST_F(CallInfoDialogTest, ItClosesWhenItsGroupsCallEndsOrTheGroupIsGoneAndTellsItsVisibility)
{
    ScreenCall& mine = engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5);
    ScreenCall& other = engine.hold("sip:carol@example.com", "g2", State::Established, "Carol", 5);
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    // The spy has to be attached before show(), or the first change would be missed.
    QSignalSpy visibility(&dialog, &CallInfoDialog::visibilityChanged);
    dialog.configureForCallGroup("g1");
    dialog.show();
    bridge.onCallStateChanged(other.event(), State::Terminated);
    EXPECT_TRUE(dialog.isVisible()) << "another group's call";
    bridge.onCallStateChanged(mine.event(), State::Established);
    EXPECT_TRUE(dialog.isVisible()) << "not a final state";
    bridge.onCallStateChanged(mine.event(), State::Terminated);
    EXPECT_FALSE(dialog.isVisible());
    // One signal for the showing and one for the closing; the two state changes that left the
    // window open add none. The assertion also guards the indexing below.
    ASSERT_EQ(visibility.size(), 2);
    EXPECT_TRUE(visibility.at(0).at(0).toBool());
    EXPECT_FALSE(visibility.at(1).at(0).toBool());

    // Without a call in the group the statistics rows read "---" and the others keep their texts; the ticks go on
    // while the window is hidden.
    mine.stats.networkJitter = 20000;
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(value("jitterIndicator"), "20 ms");
    const std::string name = value("contactTitleLabel");
    dialog.configureForCallGroup("gone");
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(value("jitterIndicator"), "---");
    EXPECT_EQ(value("packetLossIndicator"), "---");
    EXPECT_EQ(value("roundTripTimeIndicator"), "---");
    // The stars aren't blanked with the other three rows: they stay from the tick that read 20 ms.
    EXPECT_EQ(value("signalStrengthIndicator"), "*****");
    EXPECT_EQ(value("contactTitleLabel"), name);

    // A group the engine no longer has closes the window at the next state change, with a line in the log.
    dialog.show();
    // The changed call belongs to g2, so a change of any call makes the dialog check that its own
    // group still exists.
    bridge.onCallStateChanged(other.event(), State::Established);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(sink->logged("Call Group Doesn't"),
              std::vector<std::string>{"Call Group Doesn't Doesn't Exists In Repository Anymore"});
}

TEST_F(CallInfoDialogTest, AConferenceShowsItsFirstCallAndAnyOfItsCallsEndingClosesIt)
{
    ScreenCall& first = engine.hold("sip:bob@example.com", "conf", State::Established, "Bob", 5);
    ScreenCall& second = engine.hold("sip:carol@example.com", "conf", State::Established, "Carol", 5);
    // The test asks which call comes first instead of assuming the order in which they were added.
    const Call::CallEventPointer shown = CallUtils::firstCallOfGroup("conf");
    ASSERT_TRUE(shown);
    dialog.configureForCallGroup("conf");
    EXPECT_EQ(value("contactTitleLabel"), Softphone::test::text(shown->firstRemoteUser()->displayName));
    EXPECT_EQ(dialog.windowTitle().toStdString(), value("contactTitleLabel"));
    dialog.show();
    ScreenCall& other = shown.get() == first.event().get() ? second : first;
    // The ending call is the one not shown, and Busy counts as final just as Terminated does.
    SoftphoneDelegate::instance().onCallStateChanged(other.event(), State::Busy);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(CallInfoDialogTest, APartyWithoutPictureShowsInitialsOnAnEightyPixelDiscOrTheAvatarInsideIt)
{
    ScreenCall& named = engine.hold("sip:jane@example.com", "g1", State::Established, "Jane Roe", 5);
    dialog.configureForCallGroup("g1");
    // The dialog is never shown here, so isVisible() would be false for every child; isHidden()
    // tells the explicit choice.
    EXPECT_FALSE(child(dialog, "contactInitialsContainerWidget")->isHidden());
    EXPECT_TRUE(child(dialog, "contactAvatar")->isHidden());
    EXPECT_EQ(value("contactInitialsLabel"), "JR");
    const QPair<QString, QString> colors = ContactUtils::initialsColorsOfRemoteUser(*named.event()->firstRemoteUser());
    // The radius of 40 is half the 80 pixel side, which turns the square into a disc.
    EXPECT_EQ(child(dialog, "contactInitialsContainerWidget")->styleSheet(),
              QStringLiteral("background-color: %1; color: %1; border-radius: 40px;").arg(colors.second));
    EXPECT_EQ(child(dialog, "contactInitialsContainerWidget")->size(), QSize(80, 80));
    EXPECT_EQ(value("contactNumberLabel"), "sip:jane@example.com");

    // A display name of digits gets the avatar instead of initials.
    engine.hold("+420123", "g2", State::Established, "420123", 5);
    dialog.configureForCallGroup("g2");
    EXPECT_TRUE(child(dialog, "contactInitialsContainerWidget")->isHidden());
    EXPECT_FALSE(child(dialog, "contactAvatar")->isHidden());
    const QImage picture = child<QLabel>(dialog, "contactAvatar")->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_LE(picture.width(), 80);
    EXPECT_LE(picture.height(), 80);
    // Scaling keeps the proportions, so one side reaches 80 and the other may be shorter.
    EXPECT_TRUE(picture.width() == 80 || picture.height() == 80) << "scaled to fit";
    EXPECT_EQ(value("contactNumberLabel"), "+420123");
    EXPECT_EQ(value("callStateOrDuration"), "0:05");
}
} // namespace
