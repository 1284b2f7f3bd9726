// The active calls screen over the SDK of the engine's test kit with scripted calls and the rows of the list: the
// selection kept across rebuilds and reported once connected, header rows, state changes that refresh or rebuild,
// busy-lamp events, the pulse of ringing rows, the quick-dial callback, and the order of its destruction.
#include "Interface_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_message_loop.h"

#include "CallScreens/ActiveCallItemWidget.h"
#include "CallScreens/ActiveCallsDelegate.h"
#include "CallScreens/ActiveCallsModel.h"
#include "CallScreens/ActiveCallsScreen.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ElidedLabel.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::test::callEvent;
using Softphone::test::text;
namespace State = Call::State;

// Destruction order matters in this fixture. Members go in reverse order of declaration, so the
// screen goes first, then the timer it was given, the main window and the engine. Each test
// scripts calls into the engine, drives the screen directly, and reads the result from the model,
// the selection, the row widgets or signal spies.
class ActiveCallsScreenTest : public ::testing::Test
{
protected:
    // The account comes first because the scripted calls name "a1" as theirs. The window is shown
    // and exposed so that rows can be laid out and painted. A failure is recorded with
    // EXPECT_TRUE, as gtest's fatal assertions cannot be used in a constructor.
    ActiveCallsScreenTest()
    {
        sdk.addAccount("a1");
        screen = std::make_unique<ActiveCallsScreen>(refreshTimer);
        screen->resize(320, 400);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }

    // Tests keep the returned pointer and write its `current` to move the call to another state.
    // They then call reload() or onCallStateChanged() themselves, which lets them check what the
    // screen does at each of those entry points.
    Call::test::ScriptedCall* call(const char* group, State::Type state, const char* name, double timestamp)
    {
        Call::CallEventPointer event = callEvent("sip:bob@example.com", group);
        event->remoteUsers[0].displayName = name;
        event->timestamp = timestamp;
        return sdk.hold(new Call::test::ScriptedCall(event, "a1", state));
    }
    QListView* list() { return screen->listView(); }
    static void runEngineLoop()
    {
        // Keeps dispatching until a pass finds no message, so notifications posted to the engine's
        // loop have been delivered when this returns. Qt's events are not run here; paint() does
        // that.
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    ActiveCallsModel* model() { return static_cast<ActiveCallsModel*>(list()->model()); }
    // The rows laid out, then painted.
    void paint()
    {
        QApplication::processEvents();
        list()->viewport()->repaint();
    }
    // Gives null when the delegate has no active widget for the group, so tests call paint() first
    // and check the result before using it. Both casts are unchecked and rely on the list's
    // delegate and row widgets being of these types.
    ActiveCallItemWidget* rowOf(const char* group)
    {
        auto* delegate = static_cast<ActiveCallsDelegate*>(list()->itemDelegate());
        const qor::array<RecyclingListDelegate::WidgetPointer> widgets = delegate->activeWidgetsForKey(group);
        return widgets.empty() ? nullptr : static_cast<ActiveCallItemWidget*>(widgets[0].get());
    }
    // The numbers are model rows, headers included: with one header and two calls, the calls are
    // rows 1 and 2.
    std::vector<int> selectedRows()
    {
        std::vector<int> rows;
        for (const QModelIndex& index : list()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    }

    softphone_test::OffscreenApplication offscreen;
    // Made later over the settings, which point at it until they go.
    std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen mainWindow;
    // The screen is constructed with this timer, so it must be declared before the screen in order
    // to outlive it.
    QTimer refreshTimer;
    // Held by pointer so that a test can destroy the screen while the engine and the main window
    // still stand.
    std::unique_ptr<ActiveCallsScreen> screen;
};

TEST_F(ActiveCallsScreenTest, AReloadSelectsTheSelectedGroupAgainAndReportsItOnceConnected)
{
    Call::test::ScriptedCall* ending = call("g1", State::Established, "Bob", 10);
    call("g2", State::Established, "Carol", 20);
    QSignalSpy selected(screen.get(), &ActiveCallsScreen::activeCallsListViewOnActiveCallSelected);
    QSignalSpy counts(screen.get(), &ActiveCallsScreen::activeCallsListViewOnActiveCallCountChanged);
    screen->reload();
    // The signal carries the number of calls, then the number of headers. Two established calls
    // share one section, which gives 2 and 1.
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 2);
    EXPECT_EQ(counts[0][1].toInt(), 1);
    EXPECT_EQ(screen->activeCallsCount(), 2);
    EXPECT_EQ(screen->headerCount(), 1);

    // Not connected yet: a selection is not reported.
    screen->selectCallGroup("g2");
    // Row 0 is the header, g1 is row 1 and g2 is row 2. The view's selection moves even though
    // nothing is reported or stored yet.
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    EXPECT_EQ(selected.size(), 0);
    EXPECT_TRUE(screen->selectedCallGroupId().empty());

    screen->connectSelection();
    screen->selectCallGroup("g1");
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(text(selected[0][0].value<qor::string>()), "g1");
    EXPECT_EQ(text(screen->selectedCallGroupId()), "g1");

    // The rebuild drops the selection, and the reload selects the group again, reported again.
    screen->reload();
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(text(selected[1][0].value<qor::string>()), "g1");

    // Selecting a header row reports nothing and keeps the id.
    WidgetUtils::selectRow(list(), model()->index(0, 0));
    EXPECT_EQ(selected.size(), 2);
    EXPECT_EQ(text(screen->selectedCallGroupId()), "g1");

    // A silent clear tells nobody.
    screen->selectCallGroup("g2");
    ASSERT_EQ(selected.size(), 3);
    screen->clearSelectionSilently();
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_EQ(selected.size(), 3);
    // The silent clear left three reports, so this selection must bring the count to exactly four.
    screen->selectCallGroup("g1");
    EXPECT_EQ(selected.size(), 4) << "still connected after the silent clear";

    // The group ended: nothing selected after the reload, the old id kept.
    ending->current = State::Terminated;
    screen->reload();
    // g2 is still live, yet the reload does not fall back to it when the stored group is gone.
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_EQ(text(screen->selectedCallGroupId()), "g1");
    screen->setSelectedCallGroupId("g2");
    EXPECT_EQ(text(screen->selectedCallGroupId()), "g2");
    EXPECT_EQ(selected.size(), 4) << "storing an id selects nothing";
}

TEST_F(ActiveCallsScreenTest, AnsweringRefreshesTheRowInPlaceAndAnEndRebuildsAtOnce)
{
    Call::test::ScriptedCall* ringing = call("g1", State::IncomingRinging, "Bob", 10);
    Call::test::ScriptedCall* other = call("g2", State::Established, "Carol", 20);
    screen->reload();
    paint();
    const std::string incoming = GuiTranslate::translate("INCOMING").toStdString();
    // The active section stands above the incoming one although g1 has the earlier timestamp:
    // header 0, g2 at 1, header 2, g1 at 3.
    ASSERT_EQ(text(model()->itemAt(2).title), incoming);
    ActiveCallItemWidget* row = rowOf("g1");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isRinging());

    // Established without a repository change: the row keeps its section, its texts refreshed.
    ringing->current = State::Established;
    QSignalSpy counts(screen.get(), &ActiveCallsScreen::activeCallsListViewOnActiveCallCountChanged);
    screen->onCallStateChanged(State::Established);
    // No count signal means no rebuild, which is also why the `row` pointer taken earlier can
    // still be read below.
    EXPECT_EQ(counts.size(), 0);
    EXPECT_EQ(text(model()->itemAt(2).title), incoming);
    EXPECT_EQ(model()->rowOfCallGroup("g1"), 3);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("callStateOrDuration"))->text(),
              CallUtils::callStatusText(ringing->event()));

    // A call ends: rebuilt at once with the new counts.
    other->current = State::Terminated;
    // The selection is connected and g1 stored before the call ends, so a reselection would show
    // up both in the selected rows and in the spy.
    screen->connectSelection();
    QSignalSpy selected(screen.get(), &ActiveCallsScreen::activeCallsListViewOnActiveCallSelected);
    screen->setSelectedCallGroupId("g1");
    screen->onCallStateChanged(State::Terminated);
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 1);
    EXPECT_EQ(counts[0][1].toInt(), 1);
    EXPECT_EQ(model()->rowOfCallGroup("g2"), -1);
    // The rebuild reads g1's current state, Established, so it moves from row 3 under "INCOMING"
    // to row 1 under the single remaining header.
    EXPECT_EQ(model()->rowOfCallGroup("g1"), 1) << "now under the active section";
    EXPECT_TRUE(selectedRows().empty()) << "no reselection";
    EXPECT_EQ(selected.size(), 0);
}

TEST_F(ActiveCallsScreenTest, BusyLampEventsReachTheRowsOnlyWhileTheLampIsOn)
{
    QSignalSpy blf(screen.get(), &ActiveCallsScreen::blfStatusChanged);
    screen->onDialogEvent({});
    EXPECT_EQ(blf.size(), 0);
    // The key is registered with a default of false, and the write below then turns the preference
    // on. The event sent before this point was not passed on.
    enableBlf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
    PreferenceStorage().writeBool("enableBlf", true);
    screen->onDialogEvent({});
    screen->onDialogEvent({});
    // Two events give two signals, so repeated events are not merged.
    EXPECT_EQ(blf.size(), 2);
}

TEST_F(ActiveCallsScreenTest, RingingRowsPulseUntilTheLastRingingCallIsAnsweredOrEnds)
{
    Call::test::ScriptedCall* first = call("g1", State::IncomingRinging, "Bob", 10);
    Call::test::ScriptedCall* second = call("g2", State::IncomingRinging, "Carol", 20);
    screen->reload();
    screen->onCallStateChanged(State::IncomingRinging);
    EXPECT_TRUE(screen->isPulsing());
    first->current = State::Established;
    screen->onCallStateChanged(State::Established);
    EXPECT_TRUE(screen->isPulsing()) << "another call still rings";
    second->current = State::Terminated;
    screen->onCallStateChanged(State::Terminated);
    EXPECT_FALSE(screen->isPulsing());

    // The sweep: 0.99 down to 0.2 in steps of 0.079 in about ten steps, then up again to 0.99, and down again.
    EXPECT_DOUBLE_EQ(screen->opacity(), 0.99);
    screen->pulseStep();
    EXPECT_NEAR(screen->opacity(), 0.911, 1e-9);
    int steps = 1;
    // The exact comparison with 0.2 can end the loop because the sweep is held at that value
    // instead of stepping past it. The bound of 20 stops the test from hanging if it never gets
    // there.
    for (double last = screen->opacity(); screen->opacity() != 0.2 && steps < 20; ++steps) {
        screen->pulseStep();
        EXPECT_NEAR(last - screen->opacity(), 0.079, 0.079 + 1e-9) << "down by at most a step";
        EXPECT_LT(screen->opacity(), last);
        last = screen->opacity();
    }
    EXPECT_DOUBLE_EQ(screen->opacity(), 0.2) << "held at the bottom";
    // Ten steps of 0.079 cover 0.99 to 0.2 exactly on paper. Rounding may leave the tenth a hair
    // above 0.2, and an eleventh then closes the gap. The count starts at 1 for the step taken
    // before the loop.
    EXPECT_GE(steps, 10);
    EXPECT_LE(steps, 11);
    screen->pulseStep();
    // The step after the bottom already goes upwards: 0.2 + 0.079 = 0.279.
    EXPECT_NEAR(screen->opacity(), 0.279, 1e-9);
    for (steps = 1; screen->opacity() != 0.99 && steps < 20; ++steps)
        screen->pulseStep();
    EXPECT_DOUBLE_EQ(screen->opacity(), 0.99) << "held at the top";
    screen->pulseStep();
    EXPECT_NEAR(screen->opacity(), 0.911, 1e-9);

    // A ringing row takes the pulse's opacity on its next paint.
    second->current = State::IncomingRinging;
    screen->reload();
    paint();
    ActiveCallItemWidget* row = rowOf("g2");
    ASSERT_NE(row, nullptr);
    // The opacity effect sits on the details container inside the row, not on the row itself. The
    // cast is unchecked and needs that effect to be present.
    auto* effect = static_cast<QGraphicsOpacityEffect*>(
        row->findChild<QWidget*>(QStringLiteral("StreamDetailsContainerWidget"))->graphicsEffect());
    EXPECT_DOUBLE_EQ(effect->opacity(), screen->opacity());
}

TEST_F(ActiveCallsScreenTest, AQuickDialChangeReloadsTheListAndTheCallbackLeavesWithTheScreen)
{
    // The storage must exist before the screen under test is made. The fixture's own screen was
    // built without it, so the test makes a second one.
    sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    call("g1", State::Established, "Bob", 10);
    // A screen made with the storage in place.
    auto watching = std::make_unique<ActiveCallsScreen>(refreshTimer);
    QSignalSpy counts(watching.get(), &ActiveCallsScreen::activeCallsListViewOnActiveCallCountChanged);
    quickDial->postChangeNotifications();
    EXPECT_EQ(counts.size(), 0) << "through the engine's loop";
    runEngineLoop();
    // This screen was never reloaded by hand, so the one count signal and the one listed call come
    // from the notification alone.
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(watching->activeCallsCount(), 1);

    // The screen goes before the next notification is posted, so a callback left registered would
    // run on a destroyed object.
    watching.reset();
    quickDial->postChangeNotifications();
    // Nothing runs for the screen gone (the sanitizer would report it).
    runEngineLoop();
}

TEST_F(ActiveCallsScreenTest, TheScreenDeletesItsRowWidgetsWhileTheListStillStands)
{
    call("g1", State::Established, "Bob", 10);
    call("g2", State::IncomingRinging, "Carol", 20);
    screen->reload();
    paint();
    // A QPointer turns null when its object is destroyed, so the checks after the reset can ask
    // about the row and the viewport without touching freed memory. paint() has to come first,
    // since otherwise there may be no row widget to watch.
    const QPointer<ActiveCallItemWidget> row = rowOf("g1");
    ASSERT_FALSE(row.isNull());
    const QPointer<QWidget> viewport = list()->viewport();
    screen.reset();
    EXPECT_TRUE(row.isNull());
    EXPECT_TRUE(viewport.isNull());
}
} // namespace
