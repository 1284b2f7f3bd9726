// The conversation list screen over a real history under the SDK of the engine's test kit, its rows behind a counting
// probe delegate: the title and pull-down by list type, choosing conversations by key, reloads that keep the choice,
// the history's change reports, busy-lamp events, quick-dial changes, the context menu's entries and actions; and over
// the engine's agents with a scripted incoming transport and activation agent: the pull-down fetch and the activation
// panel, including a screen destroyed while the agent still holds a callback.
#include "ContactPictureTestSupport.h"
#include "ConversationsTestSupport.h"
#include "EngineLogSink.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Registrator/Registrator_Agents.h"

#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "MainWindow/RecentsTabView.h"
#include "MessageBoxAnswers.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ListViewWithEvents.h"
#include "Widgets/PullDownAndRefreshWidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using softphone_test::BoxAnswers;
using view = qor::array_const_ref<char>;

constexpr int missed = 2;

// Expected texts pass through the same translation as the screen's, so the tests compare by key
// and not by one language's wording. The std::string result compares directly with the texts read
// from widgets.
std::string tr(const char* key, const QStringList& arguments = {})
{
    return GuiTranslate::translate(key, arguments).toStdString();
}

// A row of the conversation rows' size.
class ProbeRow final : public QWidget
{
public:
    // The fixed height gives each row a real rectangle in the list, which the context menu helper
    // needs in order to point at a row.
    QSize sizeHint() const override { return {320, 70}; }
};

// Counts what the screen asks of its rows: the rebinding of a conversation's rows, by key, and the releases.
class ProbeRows final : public EventStreamRowsDelegate
{
public:
    // Reading the map with operator[] yields 0 for a key that was never rebound, so a test can
    // expect zero without checking first whether the key exists.
    void refreshStream(const EventStream& stream) override { ++refreshed[stream.streamKey().toStdString()]; }
    // The call is counted and then passed on, because the base class still has to release the
    // rows.
    void clearWidgets() override
    {
        ++cleared;
        RecyclingListDelegate::clearWidgets();
    }
    std::map<std::string, int> refreshed;
    int cleared = 0;

protected:
    // A released row is taken back before a new one is made. The name in the returned pair must be
    // the one asked for here, or the recycled rows would not be found again.
    KeyedWidget createWidget(const QModelIndex&) const override
    {
        WidgetPointer made = takeRecycledWidget("probe");
        if (!made)
            made = WidgetPointer(new ProbeRow);
        return {"probe", made};
    }
};

// The screen of the type with a probe for its rows, which the test reads.
struct Probed
{
    // The screen is given a factory and not a finished delegate. The lambda keeps a plain pointer
    // to the rows for the tests and hands the ownership to the screen, so the pointer is good only
    // while the screen keeps them.
    explicit Probed(EventStreamType type)
        : screen(type, nullptr, [this](EventStreamsModel*, EventStreamsListViewScreen*) {
              auto made = std::make_unique<ProbeRows>();
              rows = made.get();
              return made;
          })
    {
        screen.resize(360, 600);
    }
    ListViewWithEvents* list() { return screen.findChild<ListViewWithEvents*>("eventStreamsListView"); }
    // The view refers to the key's characters without copying them and lasts only for this call. A
    // negative result means that the conversation is not listed.
    int rowOf(const std::string& key) { return screen.model()->indexOfStream(view(key.data(), int32_t(key.size()))); }
    // The key of the one selected row; empty when none or several.
    std::string selected()
    {
        const QModelIndexList rowsSelected = list()->selectionModel()->selectedRows();
        return rowsSelected.size() == 1 ? screen.model()->entryAt(rowsSelected[0].row()).streamKey().toStdString()
                                        : std::string();
    }
    // The context menu of the row as the user opens it; null when none opened.
    QMenu* menuOf(const std::string& key)
    {
        // The layout is brought up to date first, because after a reload the row's rectangle could
        // still be the old one or empty.
        list()->doItemsLayout();
        const QRect rect = list()->visualRect(screen.model()->index(rowOf(key)));
        // Menus from earlier calls are children of the screen too, and findChild could return one
        // of them. Deleting them makes the menu found below the new one, but it also ends every
        // QMenu and QAction pointer that an earlier call returned, so tests fetch both anew.
        for (QMenu* old : screen.findChildren<QMenu*>())
            delete old;
        screen.showContextMenu(rect.center());
        QMenu* menu = screen.findChild<QMenu*>();
        // The menu is only hidden, not deleted, so its actions can still be read and passed to the
        // screen after this returns.
        if (menu)
            menu->hide();
        return menu;
    }
    // Separators become "-", so one comparison checks the texts, their order and the grouping. A
    // doubled or trailing separator would show up as well.
    static std::vector<std::string> texts(const QMenu* menu)
    {
        std::vector<std::string> out;
        for (const QAction* action : menu->actions())
            out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return out;
    }
    // Null stands for an entry that the menu does not offer, and several tests expect exactly
    // that.
    static QAction* action(const QMenu* menu, const char* key)
    {
        for (QAction* candidate : menu->actions())
            if (candidate->text() == GuiTranslate::translate(key))
                return candidate;
        return nullptr;
    }

    // This must stay declared before the screen. Members are initialised in the order of
    // declaration, so if it came later its nullptr initialiser would run after the screen's
    // constructor and wipe out a pointer that the factory had stored by then.
    ProbeRows* rows = nullptr;
    EventStreamsListViewScreen screen;
};

// Alice (calls, one missed and unread), Bob (messages) and Carol (both), newest last; the history's reports reach the
// delegates as the engine's bridge passes them on.
class EventStreamsListViewScreenTest : public ::testing::Test
{
protected:
    // The times fix the order of the list. Carol's last event is at 3100, Bob's at 2000 and
    // Alice's at 1000, so the full list reads Carol, Bob, Alice.
    EventStreamsListViewScreenTest()
    {
        PreferenceStorage().writeString("showSmsTab", "always");
        aliceCall = history.call("sip:alice@example.com", Direction::incoming, 1000, missed);
        bobMessage = history.message("sip:bob@example.com", Direction::incoming, 2000);
        carolCall = history.call("sip:carol@example.com", Direction::outgoing, 3000);
        carolMessage = history.message("sip:carol@example.com", Direction::outgoing, 3100);
        history.run();
        // The listener is set once the seeding has been run, and it is registered under the
        // fixture's address, the same key that the destructor uses to remove it.
        storage()->mChangeListeners.set(this, [](EventHistory::Storage& changed) {
            SoftphoneDelegate::instance().onEventsChanged(changed.changedEventIds(), changed.changedStreamKeys());
        });
    }
    // The body of the destructor runs before the members are destroyed, so the storage still
    // exists here and the listener is gone before the history is taken down.
    ~EventStreamsListViewScreenTest() override { storage()->mChangeListeners.erase(this); }

    EventHistory::Storage* storage() { return history.sdk.engine.context.getEventHistoryStorage(); }
    static std::string keyOf(const EventPointer& event) { return event->streamKey.c_str(); }
    std::string alice() const { return keyOf(aliceCall); }
    std::string bob() const { return keyOf(bobMessage); }
    std::string carol() const { return keyOf(carolCall); }
    // The current transport URI of the conversation's one party, as the busy lamp names it.
    qor::string number(const std::string& key) { return history.stream(key)->parties[0].currentTransportUri; }
    EventStream entry(const std::string& key, EventStreamType type) { return EventStream(history.stream(key), type); }

    // Made by the rows that turn the busy lamp on; the settings keep their keys to their end.
    std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf;
    // Members are destroyed in reverse order. The events below are released first, then the
    // history with its engine and settings, and the busy lamp's key above comes last, as the
    // settings require.
    History history;
    EventPointer aliceCall, bobMessage, carolCall, carolMessage;
};

TEST_F(EventStreamsListViewScreenTest, EachListIsTitledByItsTypeAndHidesThePullDownWithoutAFetchingTransport)
{
    // The row counts follow from the seeding. Alice has only a call, Bob only a message and Carol
    // both, so the calls list holds Alice and Carol, the messages list Bob and Carol, and the full
    // list all three.
    const struct
    {
        EventStreamType type;
        const char* title;
        int rows;
    } cases[] = {{EventStreamType::All, "RECENTS", 3},
                 {EventStreamType::Calls, "CALLS", 2},
                 {EventStreamType::Messages, "Messages", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Probed probed(c.type);
        EXPECT_EQ(probed.screen.findChild<QLabel*>("titleLabel")->text().toStdString(), c.title);
        // This fixture sets up no incoming transport that could fetch, so each list type must hide
        // the pull-down.
        EXPECT_TRUE(probed.screen.findChild<PullDownAndRefreshWidget*>("pullDownWidget")->isHidden());
        EXPECT_FALSE(probed.screen.isPullDownEnabled());
        EXPECT_EQ(probed.screen.model()->rowCount(), c.rows);
        EXPECT_EQ(probed.list()->itemDelegate(), probed.rows);
        EXPECT_EQ(probed.list()->contextMenuPolicy(), Qt::CustomContextMenu);
        EXPECT_TRUE(probed.screen.currentStreamKey().empty());
    }
}

TEST_F(EventStreamsListViewScreenTest, ChoosingByKeySelectsAListedRowAndNamesNothingForAnUnlistedOne)
{
    Probed probed(EventStreamType::Calls);
    QSignalSpy chosen(&probed.screen, &EventStreamsListViewScreen::eventStreamsListViewOnEventStreamSelected);
    QSignalSpy resets(probed.screen.model(), &QAbstractItemModel::modelReset);

    probed.screen.selectStream(entry(alice(), EventStreamType::Calls));
    EXPECT_EQ(probed.selected(), alice());
    // A conversation that is already listed is selected without resetting the model. Only an
    // unlisted one, as Bob is below, costs a refresh.
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].value<EventStream>().streamKey().toStdString(), alice());
    // The second argument is false for an ordinary choice. It is true when the list itself chooses
    // a moved conversation again, which the test of the history's reports checks.
    EXPECT_FALSE(chosen[0][1].toBool());
    EXPECT_TRUE(probed.screen.isCurrentStream(entry(alice(), EventStreamType::Calls)));

    // Bob has no calls: the calls list refreshes once, still without him.
    probed.screen.selectStream(entry(bob(), EventStreamType::Calls));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_TRUE(probed.list()->selectionModel()->selectedRows().empty()) << "the refresh took the selection";
    ASSERT_EQ(chosen.count(), 2);
    // The signal still comes for an unlisted conversation, but with an empty entry. Listeners can
    // take that as "nothing chosen" and need not keep showing the previous conversation.
    EXPECT_FALSE(chosen[1][0].value<EventStream>().stream);
    EXPECT_FALSE(chosen[1][1].toBool());

    // A user's click names the row's entry.
    probed.screen.onItemSelected(probed.screen.model()->index(probed.rowOf(carol())));
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_EQ(chosen[2][0].value<EventStream>().streamKey().toStdString(), carol());
    EXPECT_EQ(probed.screen.currentStreamKey().c_str(), carol());
}

TEST_F(EventStreamsListViewScreenTest, AReloadReleasesTheRowsAndSelectsTheChosenConversationAgain)
{
    Probed probed(EventStreamType::All);
    probed.screen.selectStream(entry(bob(), EventStreamType::All));
    QSignalSpy reloaded(&probed.screen, &EventStreamsListViewScreen::eventStreamListReloaded);
    const int clearedBefore = probed.rows->cleared;
    // The message at 5000 is newer than Carol's at 3100, so Bob moves from row 1 to row 0. The
    // selection must therefore be restored by key, since restoring it by row number would choose
    // Carol. The history is not run here, so the one reload counted is the explicit call.
    history.message("sip:bob@example.com", Direction::incoming, 5000);
    probed.screen.reloadList();
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(probed.rows->cleared, clearedBefore + 1);
    EXPECT_EQ(probed.rowOf(bob()), 0) << "newest first";
    EXPECT_EQ(probed.selected(), bob());
    // Nothing has changed this time, yet the reload is still reported and the choice still
    // survives.
    probed.screen.reloadList();
    EXPECT_EQ(reloaded.count(), 2);
    EXPECT_EQ(probed.selected(), bob());
}

TEST_F(EventStreamsListViewScreenTest, HistoryReportsRebindOneRowOrReloadWhenConversationsComeGoOrMove)
{
    Probed probed(EventStreamType::All);
    probed.screen.selectStream(entry(carol(), EventStreamType::All));
    QSignalSpy reloaded(&probed.screen, &EventStreamsListViewScreen::eventStreamListReloaded);
    QSignalSpy chosen(&probed.screen, &EventStreamsListViewScreen::eventStreamsListViewOnEventStreamSelected);

    // Carol's last event changes: her rows are bound again, nothing reloads.
    carolMessage->attributes.setText("body", "edited");
    // The event is marked as modified before it is stored again. Its time of 3100 makes it Carol's
    // last event, the one that her row shows.
    carolMessage->markModified();
    carolMessage->store();
    history.run();
    EXPECT_EQ(probed.rows->refreshed[carol()], 1);
    EXPECT_EQ(reloaded.count(), 0);

    // An older event of Alice's changes: not her last one, no row rebound.
    const EventPointer older = history.call("sip:alice@example.com", Direction::outgoing, 900);
    // Storing the call at 900 has effects of its own. They are run off here, and the baseline for
    // Alice's row is taken afterwards, so that only the later edit is measured.
    history.run();
    reloaded.clear();
    const int aliceBound = probed.rows->refreshed[alice()];
    older->attributes.setText("note", "x");
    older->markModified();
    older->store();
    history.run();
    // The edited call at 900 is older than Alice's call at 1000. Her last event is unchanged, and
    // the count must equal the baseline.
    EXPECT_EQ(probed.rows->refreshed[alice()], aliceBound);

    // A new conversation.
    reloaded.clear();
    history.message("sip:dave@example.com", Direction::incoming, 6000);
    history.run();
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(probed.screen.model()->rowCount(), 4);

    // All of Bob's events go: his conversation is reported without events.
    reloaded.clear();
    // This message is Bob's only event, so deleting it leaves his conversation empty. The list has
    // to reload then, because a row goes and rebinding one would not be enough.
    ASSERT_TRUE(history.sdk.root->events->deleteEvents(qor::array_set<uint32_t>{bobMessage->eventId()}));
    history.run();
    EXPECT_EQ(reloaded.count(), 1);

    // The engine moves Carol's conversation: the list reloads and chooses her under the new key.
    reloaded.clear();
    chosen.clear();
    // The conversation under the new key is stored before the events are moved to it.
    EventHistory::StreamPointer(new EventHistory::EventStream("single:sip:carol2@example.com"))->store();
    ASSERT_TRUE(
        history.sdk.root->events->renameStreamKey(view(carol().c_str()), view("single:sip:carol2@example.com")));
    history.run();
    // Storing the target and renaming the key may each be reported, so the number of reloads is
    // only bounded from below. The choice, in contrast, must be announced exactly once.
    EXPECT_GE(reloaded.count(), 1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].value<EventStream>().streamKey().toStdString(), "single:sip:carol2@example.com");
    // True marks a choice that the list made by itself to follow the moved conversation. Carol was
    // chosen at the start of the test, and that choice has to carry over to the new key.
    EXPECT_TRUE(chosen[0][1].toBool());
    EXPECT_EQ(probed.screen.currentStreamKey().c_str(), std::string("single:sip:carol2@example.com"));
    EXPECT_EQ(probed.selected(), "single:sip:carol2@example.com");

    // The whole history goes.
    reloaded.clear();
    ASSERT_TRUE(storage()->deleteAllEvents());
    history.run();
    EXPECT_EQ(reloaded.count(), 1);
}

TEST_F(EventStreamsListViewScreenTest, AReportOfOnlyTheConversationOfARunningConferenceIsIgnored)
{
    Probed probed(EventStreamType::All);
    QSignalSpy reloaded(&probed.screen, &EventStreamsListViewScreen::eventStreamListReloaded);
    Call::CallEventPointer first = Softphone::test::callEvent("sip:erin@example.com", "g1");
    first->streamKey = "single:sip:erin@example.com";
    // Both calls are established on the same account and share "g1", which makes them one
    // conference. Only the first is given a stream key, and the report below names that key.
    history.sdk.hold(new Call::test::ScriptedCall(first, "a1", Call::State::Established));
    history.sdk.hold(new Call::test::ScriptedCall(Softphone::test::callEvent("sip:frank@example.com", "g1"), "a1",
                                                  Call::State::Established));
    // The report is passed to the screen directly, with no event ids and this single key, so no
    // other change can cause a reload. The key is not in the list and would otherwise count as a
    // new conversation.
    probed.screen.onEventsChanged({}, qor::array_set<qor::string>{qor::string("single:sip:erin@example.com")});
    EXPECT_EQ(reloaded.count(), 0);
    // The same key outside a conference is a new conversation.
    probed.screen.onEventsChanged({}, qor::array_set<qor::string>{qor::string("single:sip:nobody@example.com")});
    EXPECT_EQ(reloaded.count(), 1);
}

TEST_F(EventStreamsListViewScreenTest, ABusyLampEventRebindsTheRowsOfItsNumberAndTellsTheRowsOnlyWhileTheLampIsOn)
{
    // The default of false means that the first event below arrives with the lamp off.
    enableBlf = std::make_unique<PreferenceKeys::Key<bool>>(history.sdk.engine.settings(), "enableBlf", false);
    Probed probed(EventStreamType::All);
    QSignalSpy lamps(&probed.screen, &EventStreamsListViewScreen::blfStatusChanged);
    probed.screen.onDialogEvent(number(carol()));
    // Rebinding the row does not depend on the setting, while the signal to the rows does. With
    // the lamp off, Carol's row is bound once and no signal comes. With it on, Alice's event gives
    // one rebinding and the first signal.
    EXPECT_EQ(probed.rows->refreshed[carol()], 1);
    EXPECT_EQ(probed.rows->refreshed[alice()], 0);
    EXPECT_EQ(lamps.count(), 0);
    PreferenceStorage().writeString("enableBlf", "on");
    probed.screen.onDialogEvent(number(alice()));
    EXPECT_EQ(probed.rows->refreshed[alice()], 1);
    EXPECT_EQ(lamps.count(), 1);
}

TEST_F(EventStreamsListViewScreenTest, AQuickDialChangeThatMovesAKeyReloadsAndTheObserverGoesWithTheScreen)
{
    // The storage is created before any screen, so that it is there for the screen to observe.
    history.sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = history.sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    {
        // The inner block ends the screen while the quick-dial storage lives on, which sets up the
        // last notification of the test.
        Probed probed(EventStreamType::All);
        QSignalSpy reloaded(&probed.screen, &EventStreamsListViewScreen::eventStreamListReloaded);
        quickDial->postChangeNotifications();
        history.run();
        EXPECT_EQ(reloaded.count(), 0) << "every key stays";

        // A conversation stored under its address alone matches its party anew.
        const EventHistory::StreamPointer bare(new EventHistory::EventStream("single:sip:frank@example.com"));
        // The party is filled in by hand and is not matched, so the conversation keeps a key made
        // from the bare address until a quick-dial change has it matched again.
        EventHistory::StreamParty party;
        party.genericUri = "sip:frank@example.com";
        party.currentTransportUri = "sip:frank@example.com";
        bare->addParty(party);
        bare->lastEventTimestamp = 50;
        bare->store();
        history.run();
        // The conversation must be listed under its old key first. Without this check, the
        // negative row expected below would also hold for one that was never listed.
        ASSERT_GE(probed.rowOf("single:sip:frank@example.com"), 0) << "listed as it came";
        reloaded.clear();
        quickDial->postChangeNotifications();
        history.run();
        EXPECT_GE(reloaded.count(), 1);
        EXPECT_LT(probed.rowOf("single:sip:frank@example.com"), 0) << "moved to the matched key";
    }
    // The screen is gone: its callback must not run.
    quickDial->postChangeNotifications();
    // There is no expectation here because no screen is left to ask. The test shows that running
    // the notification does not reach the destroyed one.
    history.run();
}

TEST_F(EventStreamsListViewScreenTest, TheContextMenuOffersWhatTheRowAllowsAndItsActionsDoIt)
{
    Probed probed(EventStreamType::All);
    // The screen is shown and exposed first, so that the rows have real positions and the menu can
    // be opened at one of them.
    probed.screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probed.screen));

    // Alice has an unread missed call; Carol nothing unread.
    QMenu* menu = probed.menuOf(alice());
    ASSERT_NE(menu, nullptr);
    // Alice has no messages, yet "delete_all_messages" is listed. In the full list both delete
    // entries depend on the type of the list and not on what the conversation holds.
    EXPECT_EQ(Probed::texts(menu),
              (std::vector<std::string>{tr("tessaron_dial_action_copy_number"), "-", tr("contact_add"), "-",
                                        tr("mark_as_read"), tr("mark_all_read"), "-", tr("delete_all_messages"),
                                        tr("delete_all_calls"), "-", tr("delete_thread"), "-",
                                        tr("delete_complete_history")}));
    menu = probed.menuOf(carol());
    // Carol's menu lacks "mark_as_read" but keeps "mark_all_read", because the latter looks at the
    // whole list, where Alice and Bob still have unread events.
    EXPECT_EQ(Probed::texts(menu),
              (std::vector<std::string>{tr("tessaron_dial_action_copy_number"), "-", tr("contact_add"), "-",
                                        tr("mark_all_read"), "-", tr("delete_all_messages"), tr("delete_all_calls"),
                                        "-", tr("delete_thread"), "-", tr("delete_complete_history")}));

    // Copy and add contact.
    QSignalSpy creation(&probed.screen, &EventStreamsListViewScreen::contactCreationRequest);
    probed.screen.onContextMenuItemTapped(Probed::action(menu, "tessaron_dial_action_copy_number"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), entry(carol(), EventStreamType::All).copyableNumbers());
    probed.screen.onContextMenuItemTapped(Probed::action(menu, "contact_add"));
    ASSERT_EQ(creation.count(), 1);
    EXPECT_EQ(QtText::fromUtf8(creation[0][0].value<qor::string>()), entry(carol(), EventStreamType::All).numbers());

    // Alice read: Bob's message is still unread.
    menu = probed.menuOf(alice());
    // Two events are unread at the start, Alice's missed call and Bob's message. Marking Alice as
    // read leaves a total of 1, which is why the next menu drops the row's own entry and keeps the
    // one for all.
    probed.screen.onContextMenuItemTapped(Probed::action(menu, "mark_as_read"));
    EXPECT_EQ(EventStreamUtils::unreadCount(history.stream(alice()), EventStreamType::All), 0);
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::All), 1);
    // The menu is opened again because its entries are settled when it opens. The earlier menu
    // would still show the state from before the action.
    menu = probed.menuOf(alice());
    EXPECT_EQ(Probed::action(menu, "mark_as_read"), nullptr);
    ASSERT_NE(Probed::action(menu, "mark_all_read"), nullptr);

    // All read: neither entry, and no separator of theirs.
    probed.screen.onContextMenuItemTapped(Probed::action(menu, "mark_all_read"));
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::All), 0);
    // Bob's message was the last unread event. With both read entries gone, the separator of their
    // group must go too, or two dashes would follow each other in the list.
    EXPECT_EQ(Probed::texts(probed.menuOf(bob())),
              (std::vector<std::string>{tr("tessaron_dial_action_copy_number"), "-", tr("contact_add"), "-",
                                        tr("delete_all_messages"), tr("delete_all_calls"), "-", tr("delete_thread"),
                                        "-", tr("delete_complete_history")}));
}

TEST_F(EventStreamsListViewScreenTest, ANumberInQuickDialHasNoAddContactEntry)
{
    history.sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = history.sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    // Only Bob's address is stored in quick dial. Carol's is not, and her menu shows that the
    // entry is missing because of the number and not because of the list type.
    ASSERT_TRUE(quickDial->applyRecord(softphone_test::quickDialRecord("sip:bob@example.com")));
    Probed probed(EventStreamType::Messages);
    probed.screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probed.screen));
    EXPECT_EQ(Probed::action(probed.menuOf(bob()), "contact_add"), nullptr);
    EXPECT_NE(Probed::action(probed.menuOf(carol()), "contact_add"), nullptr);
    // The messages list deletes messages, not calls nor threads.
    EXPECT_EQ(Probed::action(probed.menuOf(bob()), "delete_all_calls"), nullptr);
    EXPECT_EQ(Probed::action(probed.menuOf(bob()), "delete_thread"), nullptr);
}

TEST_F(EventStreamsListViewScreenTest, DeletingTheChosenThreadTellsTheTabAndAnotherThreadDoesNot)
{
    Probed probed(EventStreamType::All);
    probed.screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probed.screen));
    probed.screen.selectStream(entry(carol(), EventStreamType::All));
    // The name is taken now because the conversation can no longer be asked for it once it has
    // been deleted.
    const QString carolName = entry(carol(), EventStreamType::All).displayName();
    QSignalSpy deleted(&probed.screen, &EventStreamsListViewScreen::eventStreamListOnCurrentStreamDeleted);
    {
        // The answers are given in advance and the boxes shown are recorded, so no box waits for a
        // user. A single recorded box proves that the deletion asks once.
        BoxAnswers answers({"yes"});
        probed.screen.onContextMenuItemTapped(Probed::action(probed.menuOf(bob()), "delete_thread"));
        EXPECT_EQ(answers.shown.size(), 1u);
    }
    EXPECT_EQ(deleted.count(), 0);
    EXPECT_FALSE(history.stream(bob()));
    {
        // Declining must leave Carol's thread in place, and the next block depends on it, since it
        // deletes the same thread with "yes".
        BoxAnswers answers({"no"});
        probed.screen.onContextMenuItemTapped(Probed::action(probed.menuOf(carol()), "delete_thread"));
    }
    EXPECT_EQ(deleted.count(), 0) << "declined";
    {
        BoxAnswers answers({"yes"});
        probed.screen.onContextMenuItemTapped(Probed::action(probed.menuOf(carol()), "delete_thread"));
        // A recorded box reads as title, bar and text. The expected text contains the thread's
        // name and a question mark that is added after the translation.
        EXPECT_EQ(answers.shown,
                  std::vector<std::string>{tr("confirmation") + "|" +
                                           tr("do_you_really_want_to_delete_the_thread", {carolName}) + "?"});
    }
    EXPECT_EQ(deleted.count(), 1);
}

TEST_F(EventStreamsListViewScreenTest, ATabShowsItsPlaceholderUntilAChoiceAndAgainOnceTheChosenThreadIsDeleted)
{
    const struct
    {
        EventStreamType type;
        const char* placeholder;
    } cases[] = {{EventStreamType::All, "select_a_chat_to_see_history_and_start"},
                 {EventStreamType::Calls, "select_an_item_to_see_history"},
                 {EventStreamType::Messages, "select_a_chat_to_see_history_and_start"}};
    // Carol is used for each type because she has both calls and messages and is therefore listed
    // in all three tabs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placeholder);
        RecentsTabView tab(c.type);
        tab.resize(900, 600);
        tab.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
        EXPECT_FALSE(tab.showsDetails());
        EXPECT_EQ(tab.placeholder()->text().toStdString(), tr(c.placeholder));
        EXPECT_EQ(tab.detailsScreen()->viewMode(), c.type);
        EXPECT_EQ(tab.detailsScreen()->parent(), tab.findChild<QStackedWidget*>());

        tab.listScreen()->selectStream(entry(carol(), c.type));
        EXPECT_TRUE(tab.showsDetails());
        ASSERT_NE(tab.detailsScreen()->streamItem(), nullptr);
        EXPECT_EQ(tab.detailsScreen()->streamItem()->streamKey().toStdString(), carol());
        // An unlisted choice names no conversation: the placeholder again.
        tab.listScreen()->selectStream(EventStream());
        EXPECT_FALSE(tab.showsDetails());
        // Carol is chosen again so that the tab shows its details before the deletion is reported.
        // Otherwise the placeholder would already be there and prove nothing.
        tab.listScreen()->selectStream(entry(carol(), c.type));
        ASSERT_TRUE(tab.showsDetails());
        // The signal is emitted by hand and no thread is deleted. This tests only the tab's
        // reaction, which is to show the placeholder and to let go of the details' conversation.
        emit tab.listScreen()->eventStreamListOnCurrentStreamDeleted();
        EXPECT_FALSE(tab.showsDetails());
        EXPECT_EQ(tab.detailsScreen()->streamItem(), nullptr);
    }
}

// An incoming transport whose business the test sets, and the factory that makes it for every account.
class ScriptedIncoming final : public Registrator::test::FakeIncomingTransport
{
public:
    using FakeIncomingTransport::FakeIncomingTransport;
    // Both answers come from fields that a test can change at any time, even while a screen
    // already uses the transport.
    bool isBusy() const override { return busy; }
    bool isFetchingSupported() const override { return fetching; }
    bool busy = false;
    bool fetching = true;
};
class ScriptedFactory final : public Registrator::test::FakeMessagingFactory
{
public:
    // The returned pointer owns the transport, and "made" only refers to it. It names the
    // transport made last and is good only while its owner keeps it.
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(const Choice&,
                                                                                Registrator::AgentBase&) override
    {
        made = new ScriptedIncoming(journal, "incoming", incoming);
        // The value is copied when the transport is made. Changing the factory's field later does
        // not alter an existing transport, so it has to be set before the agents are updated.
        made->fetching = fetching;
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(made);
    }
    ScriptedIncoming* made = nullptr;
    bool fetching = true;
};

// An activation agent whose state, request status and page the test sets.
struct ScriptedActivation final : Softphone::Messaging::ActivationAgent
{
    explicit ScriptedActivation(Softphone::Context& context)
        : ActivationAgent(context.getAgentContext(), *context.getPreferenceKeys(), {})
    {
    }
    // The fields are written without calling onChanged, so a screen that already exists does not
    // notice. Tests either set the values before building the screen or cause a report afterwards.
    void set(int32_t state, int32_t status, const char* page)
    {
        mState = ActivationState(state);
        mStatus = RequestStatus(status);
        mActivationPageUrl = page;
    }
};

// These lines are the tests' only evidence of whether a fetch started, succeeded or failed. They
// must match the logged text exactly, including its repetition and spelling.
const char* const goingLine = "MessageFetcher: Going To Fetch Messages Via MessageFetcher";
const char* const successLine = "MessageFetcher: MessageFetcher: Successfully Fetched Messages";
const char* const failureLine = "MessageFetcher: Error occured while fetching messages";

// Account a1, active, its agent's incoming transport scripted, and the SDK root over the engine.
class ListScreenAgentsTest : public ::testing::Test
{
protected:
    ListScreenAgentsTest()
    {
        Logging::setEnabled(true);
        // The shared pointer takes over the sink, and the fixture keeps only a plain pointer for
        // counting lines. That pointer is usable until the destructor takes the sink out of the
        // logging.
        Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        factory.incoming = Registrator::test::FakeMessagingFactory::http;
        // The factory is put in place before an account exists, because the transport is made when
        // the agents are updated in addAccount.
        engine.context.messaging->delegate = &factory;
    }
    ~ListScreenAgentsTest() override
    {
        // The SDK root is released first, while the engine that its context refers to is still
        // there. Only then is the custom sink removed, so lines logged during that release still
        // have a place to go.
        root = {};
        Logging::setCustomSink({});
    }
    void addAccount(bool fetching = true)
    {
        // The order matters here. The factory must know whether fetching is supported, and the
        // account must be stored and active, before updateAll makes the agents and with them the
        // transport.
        factory.fetching = fetching;
        engine.storeAccount("a1");
        engine.settings().setActiveAccount("a1");
        engine.context.getAgents()->updateAll();
        // A failed ASSERT leaves only this function, not the test that called it. The root would
        // then stay unset, though the failure is still recorded.
        ASSERT_NE(engine.context.getAgents()->getIncomingTransport("a1"), nullptr);
        root = qor::auto_ptr<Softphone::Implementation>(new Softphone::Implementation(
            qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
    }
    // The context owns the agent, and the returned reference ends when the next agent is set.
    // Tests call this before building their screens, so that each screen finds the scripted agent.
    ScriptedActivation& useActivation()
    {
        auto* made = new ScriptedActivation(engine.context);
        engine.context.setActivationAgent(qor::auto_ptr<Softphone::Messaging::ActivationAgent>(made));
        return *made;
    }
    size_t count(const std::string& line) const { return sink->logged(line).size(); }
    static PullDownAndRefreshWidget* strip(EventStreamsListViewScreen& screen)
    {
        return screen.findChild<PullDownAndRefreshWidget*>("pullDownWidget");
    }
    static ListViewWithEvents* list(EventStreamsListViewScreen& screen)
    {
        return screen.findChild<ListViewWithEvents*>("eventStreamsListView");
    }
    // Released after a pull far enough to update.
    static void release(EventStreamsListViewScreen& screen)
    {
        // The state is set directly in place of a real drag, and the end of the gesture is then
        // reported. This is the state in which onPanEnded starts a fetch.
        strip(screen)->setState(PullDownAndRefreshWidget::ReleaseToUpdate);
        screen.onPanEnded();
    }

    // The application comes first, so it outlives everything declared below it. The factory stands
    // before the engine for a similar reason, since the engine holds a plain pointer to it.
    softphone_test::OffscreenApplication offscreen;
    ScriptedFactory factory;
    Registrator::test::Engine engine;
    qor::auto_ptr<Softphone::Implementation> root;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
};

TEST_F(ListScreenAgentsTest, ReleasingThePullDownFetchesOnceAndTheCompletionPutsTheListBack)
{
    addAccount();
    EventStreamsListViewScreen screen(EventStreamType::Messages);
    EXPECT_TRUE(screen.isPullDownEnabled());
    EXPECT_FALSE(strip(screen)->isHidden());

    // The first pass reports a success and the second a failure, and both must give the list back.
    // The transport keeps its completions, so their number is 1 and then 2. Afterwards the log
    // holds two starts, one success and one failure.
    for (const bool fetched : {true, false}) {
        SCOPED_TRACE(fetched);
        release(screen);
        EXPECT_FALSE(list(screen)->isEnabled());
        EXPECT_EQ(strip(screen)->state(), PullDownAndRefreshWidget::Updating);
        ASSERT_EQ(factory.made->completions.size(), fetched ? 1u : 2u);
        // The completion is held back until the test runs it, which is what lets the lines above
        // see the list disabled and the strip updating.
        factory.made->completions.back()({fetched, 2});
        EXPECT_TRUE(list(screen)->isEnabled());
        EXPECT_EQ(strip(screen)->state(), PullDownAndRefreshWidget::Idle);
    }
    EXPECT_EQ(count(goingLine), 2u);
    EXPECT_EQ(count(successLine), 1u);
    EXPECT_EQ(count(failureLine), 1u);

    // Still fetching (the periodic fetcher's request): back without a fetch of its own.
    factory.made->busy = true;
    // The number of completions stays at 2, so the screen asked the transport for nothing. It must
    // still return to idle by itself, because no completion of its own will come to do it.
    release(screen);
    EXPECT_EQ(factory.made->completions.size(), 2u);
    EXPECT_EQ(strip(screen)->state(), PullDownAndRefreshWidget::Idle);
    EXPECT_TRUE(list(screen)->isEnabled());
    // A pull not far enough fetches nothing either.
    factory.made->busy = false;
    // The transport is free again here, so it is the state of the pull and not a running fetch
    // that prevents the request.
    strip(screen)->setState(PullDownAndRefreshWidget::PullToUpdate);
    screen.onPanEnded();
    EXPECT_EQ(factory.made->completions.size(), 2u);
    EXPECT_EQ(count(goingLine), 2u);
}

TEST_F(ListScreenAgentsTest, AScreenDestroyedWhileFetchingNeverHearsTheCompletion)
{
    addAccount();
    {
        EventStreamsListViewScreen screen(EventStreamType::All);
        release(screen);
        ASSERT_EQ(factory.made->completions.size(), 1u);
    }
    // The transport still holds the completion after the screen has gone, and running it must
    // touch nothing of that screen. The missing success line shows that the screen's handler did
    // not run.
    factory.made->completions.back()({true, 1});
    EXPECT_EQ(count(successLine), 0u);
}

TEST_F(ListScreenAgentsTest, ATransportThatCannotFetchHidesThePullDown)
{
    addAccount(false);
    EventStreamsListViewScreen screen(EventStreamType::Messages);
    EXPECT_FALSE(screen.isPullDownEnabled());
    EXPECT_TRUE(strip(screen)->isHidden());
}

TEST_F(ListScreenAgentsTest, TheActivationPanelFollowsTheAgentAndHidesForTheCallsList)
{
    addAccount();
    enum Agent
    {
        none,
        scripted
    };
    // In these rows state 2 hides the panel, and so does the calls list, even in state 1. With
    // state 1 the button cancels at status 1, offers "activate" at status 2 with a page, and
    // otherwise offers a check. State 0 has a label of its own.
    const struct
    {
        Agent agent;
        int state;
        int status;
        const char* page;
        EventStreamType type;
        bool shown;
        const char* label;
        const char* button;
        // One flag covers two widgets. The progress bar must be visible and the overlay selected
        // exactly when a check is running.
        bool busy;
    } cases[] = {
        {none, 0, 0, "", EventStreamType::All, false, nullptr, nullptr, false},
        {scripted, 2, 0, "", EventStreamType::All, false, nullptr, nullptr, false},
        {scripted, 1, 0, "https://example.com/a", EventStreamType::Calls, false, nullptr, nullptr, false},
        {scripted, 1, 1, "", EventStreamType::Messages, true, "messaging_functionality_needs_to_be_the", "cancel",
         true},
        {scripted, 1, 2, "https://example.com/a", EventStreamType::All, true, "messaging_not_activated_yet", "activate",
         false},
        {scripted, 1, 3, "", EventStreamType::Messages, true, "messaging_not_activated_yet", "check_activation_state",
         false},
        {scripted, 0, 0, "", EventStreamType::All, true, "messaging_has_not_been_enabled", "check_activation_state",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.status) + " " + std::to_string(int(c.type)));
        // The agent is replaced before the screen of this pass is built. The screen of the
        // previous pass has already been destroyed at the end of its loop body, so none is left
        // attached to the old agent.
        if (c.agent == none)
            engine.context.setActivationAgent({});
        else
            useActivation().set(c.state, c.status, c.page);
        EventStreamsListViewScreen screen(c.type);
        auto* panel = screen.findChild<QWidget*>("messageActivationContainerWidget");
        EXPECT_EQ(!panel->isHidden(), c.shown);
        // Hidden rows have null for the label and the button, so the loop must go on before these
        // are translated.
        if (!c.shown)
            continue;
        EXPECT_EQ(screen.findChild<QLabel*>("messageActivationLabel")->text().toStdString(), tr(c.label));
        EXPECT_EQ(screen.findChild<QPushButton*>("messageActivationButton")->text().toStdString(), tr(c.button));
        EXPECT_EQ(!screen.findChild<QProgressBar*>("messageActivationProgressBar")->isHidden(), c.busy);
        EXPECT_EQ(WidgetUtils::isSelected(screen.findChild<QWidget*>("messageActivationOverlayWidget")), c.busy);
    }
}

TEST_F(ListScreenAgentsTest, TheActivationButtonCancelsARunningCheckElseStartsOne)
{
    addAccount();
    ScriptedActivation& agent = useActivation();
    // These values describe a running check and are set before the screen is built, so the button
    // already reads "cancel" when it is clicked for the first time.
    agent.set(1, 1, "");
    EventStreamsListViewScreen screen(EventStreamType::Messages);
    auto* button = screen.findChild<QPushButton*>("messageActivationButton");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(agent.status(), Softphone::Messaging::ActivationAgentContextFree::Idle);
    EXPECT_EQ(button->text().toStdString(), tr("check_activation_state"));
    EXPECT_TRUE(screen.findChild<QProgressBar*>("messageActivationProgressBar")->isHidden());

    // The same button now starts a check, because the first click left the agent idle. The label
    // changes back through the agent's callback.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(agent.status(), Softphone::Messaging::ActivationAgentContextFree::Requesting);
    EXPECT_EQ(button->text().toStdString(), tr("cancel")) << "the agent's report reached the panel";
    EXPECT_EQ(screen.activationWidget(), nullptr);
}

// The agent belongs to the engine and outlives the screens; its one callback must not reach a destroyed screen.
TEST_F(ListScreenAgentsTest, TheAgentNeverCallsADestroyedScreenAndTheOtherFollowsTheSetting)
{
    addAccount();
    ScriptedActivation& agent = useActivation();
    agent.set(1, 1, "");
    EventStreamsListViewScreen first(EventStreamType::All);
    {
        // The agent has room for one callback, so the second screen's replaces the first one's.
        EventStreamsListViewScreen second(EventStreamType::Messages);
        ASSERT_FALSE(agent.onChanged.empty());
    }
    // The second screen clears the callback when it goes and does not hand it back to the first.
    // From here on the first screen hears nothing directly from the agent.
    EXPECT_TRUE(agent.onChanged.empty()) << "the last screen to set it took it back";
    // The agent's status changes, but nobody is told. The first screen keeps the text "cancel",
    // which proves that it was not called.
    agent.cancel();
    EXPECT_EQ(first.findChild<QPushButton*>("messageActivationButton")->text().toStdString(), tr("cancel"))
        << "not told by the agent";

    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view("msgActivationState"));
    ASSERT_NE(key, nullptr);
    PreferenceKeys::setKeyValue(*key, view("inactive"));
    // The changed key is a precondition for what follows: the settings report is passed on by
    // hand, and there must be a real change behind it.
    ASSERT_TRUE(PreferenceKeys::isKeyChanged(*key));
    // The fields are set silently once more, so the new label can only come from the first screen
    // reading the agent again when the settings report arrives.
    agent.set(1, 0, "");
    SoftphoneDelegate::instance().onSettingsChanged();
    EXPECT_EQ(first.findChild<QLabel*>("messageActivationLabel")->text().toStdString(),
              tr("messaging_not_activated_yet"));

    // A screen destroyed after a later one set the callback leaves the later one's in place.
    auto third = std::make_unique<EventStreamsListViewScreen>(EventStreamType::All);
    EventStreamsListViewScreen fourth(EventStreamType::Messages);
    // The third screen is held by pointer so that it can be destroyed before the fourth, although
    // it was made earlier. It must recognise that the callback is no longer its own and leave it
    // alone.
    third.reset();
    ASSERT_FALSE(agent.onChanged.empty());
    // Setting the fields alone tells nobody, and cancelling then calls the callback. The fourth
    // screen's button changes only if its callback survived the destruction of the third.
    agent.set(1, 1, "");
    agent.cancel();
    EXPECT_EQ(fourth.findChild<QPushButton*>("messageActivationButton")->text().toStdString(),
              tr("check_activation_state"));
}
} // namespace
