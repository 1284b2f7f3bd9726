// The conversation view's history and delete menus and its single deletions, over a real history under the SDK of the
// engine's test kit, offscreen, the boxes answered through Qt Test: the entries of each view mode with and without
// messaging, where the menus pop up, the filters and what reloads, the deletions from the menu that close the view or
// keep it, and a call or message row's deletion, which drops the chosen filter.
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"

#include "Conversations/StreamDetailsViewScreen.h"
#include "MessageBoxAnswers.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/ListViewWithEvents.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using softphone_test::BoxAnswers;

// Passed with the older call, which the missed_call filter then finds.
constexpr int missed = 2;

std::string tr(const char* key, const QStringList& arguments = {})
{
    return GuiTranslate::translate(key, arguments).toStdString();
}

// Alice's conversation: two calls (the older one missed) and an incoming and an outgoing message.
class StreamDetailsHistoryTest : public ::testing::Test
{
protected:
    // All four events are with the same address, so they form one conversation, and count() starts
    // at 4: two calls and two messages. The key is copied from one of them and stands for the
    // conversation in the helpers.
    StreamDetailsHistoryTest()
    {
        setMessaging(true);
        missedCall = history.call("sip:alice@example.com", Direction::incoming, 1000, missed);
        outgoingCall = history.call("sip:alice@example.com", Direction::outgoing, 1100);
        incomingMessage = history.message("sip:alice@example.com", Direction::incoming, 1200);
        outgoingMessage = history.message("sip:alice@example.com", Direction::outgoing, 1300);
        key = missedCall->streamKey.c_str();
        history.run();
    }
    static void setMessaging(bool on) { PreferenceStorage().writeString("showSmsTab", on ? "always" : "never"); }
    // Looks the stream up by the current key at each call, so a test that changes key gets the new
    // conversation in the next view.
    EventStream entry(EventStreamType mode) { return EventStream(history.stream(key), mode); }

    // The view of the mode, shown, bound to Alice's conversation unless asked not to.
    std::unique_ptr<StreamDetailsViewScreen> view(EventStreamType mode, bool bound = true)
    {
        auto made = std::make_unique<StreamDetailsViewScreen>(mode);
        made->resize(600, 700);
        made->show();
        // Button positions and popups depend on a window that is really up, so the view is not
        // handed out before it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        if (bound)
            made->setEventStream(entry(mode));
        return made;
    }
    // The menu that the button of the view pops up; null when none.
    static QMenu* menuOf(StreamDetailsViewScreen& screen, const char* button)
    {
        // A popup left from an earlier step would be taken for the new menu below. It is closed
        // first, and its deferred deletion is delivered by hand because no event loop does it
        // here.
        if (QWidget* open = QApplication::activePopupWidget())
            open->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        screen.findChild<QAbstractButton*>(button)->click();
        // The menu must be up when click() returns, so this works for a popup that does not block.
        // It gives null if the click opened none.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Triggers the menu's entry as a click would, then closes the menu, which goes.
    static void choose(QMenu* menu, const char* textKey)
    {
        QAction* chosen = action(menu, textKey);
        // A fatal assertion leaves just this helper, and the calling test goes on.
        ASSERT_NE(chosen, nullptr) << textKey;
        // A box of the entry closes the menu, which may go while it is open.
        const QPointer<QMenu> open(menu);
        chosen->trigger();
        // The guard turns null if the menu was destroyed while the entry ran, so close() is not
        // called on a dead object.
        if (open)
            open->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static std::vector<std::string> texts(const QMenu* menu)
    {
        // Separators become "-", so a comparison covers the grouping of the entries as well as
        // their order.
        std::vector<std::string> out;
        for (const QAction* action : menu->actions())
            out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return out;
    }
    static QAction* action(const QMenu* menu, const char* textKey)
    {
        // Entries are found by their translated text, so the tests follow the language in use;
        // null means that the menu lacks the entry.
        for (QAction* candidate : menu->actions())
            if (candidate->text() == GuiTranslate::translate(textKey))
                return candidate;
        return nullptr;
    }
    static const StreamEventsModel* model(StreamDetailsViewScreen& screen)
    {
        return qobject_cast<const StreamEventsModel*>(screen.findChild<QListView*>("streamEventsListView")->model());
    }
    // The event ids of the model's event rows, in row order.
    static std::vector<uint32_t> eventRows(StreamDetailsViewScreen& screen)
    {
        std::vector<uint32_t> out;
        const StreamEventsModel* events = model(screen);
        // Rows with id 0 belong to no event and are passed over. An event that fills several rows
        // in a run is listed once: ids 0, 5, 5, 0, 7 give 5, 7.
        for (int row = 0; row < events->rowCount(); ++row)
            if (const uint32_t id = events->rowInfo(row).eventId; id && (out.empty() || out.back() != id))
                out.push_back(id);
        return out;
    }
    // Asks the engine's event store and not the view, so it tells what was really deleted. Type 0
    // sets no type filter and counts all events of the conversation.
    int count(uint32_t type = 0)
    {
        EventHistory::EventFilter filter;
        filter.streamKey = qor::string(key.c_str());
        if (type)
            filter.eventType = type;
        EventHistory::EventQueryResult found;
        EXPECT_TRUE(history.sdk.root->events->queryEvents(found, filter, EventHistory::EventQueryBounds()));
        return int(found.entries.size());
    }

    // Declared before the event pointers, and so destroyed after them, as members go in reverse
    // order.
    History history;
    EventPointer missedCall, outgoingCall, incomingMessage, outgoingMessage;
    std::string key;
};

TEST_F(StreamDetailsHistoryTest, EachModeOffersItsFiltersAndDeletionsWithAndWithoutMessaging)
{
    const std::vector<std::string> calls = {tr("all_calls"), tr("outgoing_call"), tr("incoming_call"),
                                            tr("missed_call")};
    const std::vector<std::string> messages = {tr("all_messages"), tr("outgoing_messages"), tr("incoming_messages")};
    // The first list is taken by value, so calls and messages stay unchanged for the other rows.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Messaging takes effect on two sides. In the All mode, turning it off removes the message
    // filters and delete_all_messages. In the Messages mode the filters stay and just that
    // deletion goes, which leaves a separator at the top.
    const struct
    {
        EventStreamType mode;
        bool messaging;
        std::vector<std::string> filters;
        std::vector<std::string> deletions;
    } cases[] = {
        {EventStreamType::Calls, true, calls, {tr("delete_all_calls"), "-", tr("delete_complete_history")}},
        {EventStreamType::All,
         false,
         join(calls, {"-", tr("see_all")}),
         {tr("delete_all_calls"), "-", tr("delete_thread"), "-", tr("delete_complete_history")}},
        {EventStreamType::All,
         true,
         join(join(calls, messages), {"-", tr("see_all")}),
         {tr("delete_all_messages"), tr("delete_all_calls"), "-", tr("delete_thread"), "-",
          tr("delete_complete_history")}},
        {EventStreamType::Messages, false, messages, {"-", tr("delete_complete_history")}},
        {EventStreamType::Messages, true, messages, {tr("delete_all_messages"), "-", tr("delete_complete_history")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + (c.messaging ? " with messaging" : " without"));
        // Set before the view is made, so the view and its menus both see the setting of this row.
        setMessaging(c.messaging);
        auto screen = view(c.mode);
        QMenu* filters = menuOf(*screen, "historyButton");
        ASSERT_NE(filters, nullptr);
        EXPECT_EQ(texts(filters), c.filters);
        QMenu* deletions = menuOf(*screen, "deleteButton");
        ASSERT_NE(deletions, nullptr);
        std::vector<std::string> shown = texts(deletions);
        EXPECT_EQ(shown, c.deletions);
        // Every deletion carries [kind, key, title].
        for (const QAction* item : deletions->actions())
            if (!item->isSeparator()) {
                const QVariantList values = item->data().toList();
                // Fatal, because the next lines index into the list.
                ASSERT_EQ(values.size(), 3);
                EXPECT_EQ(values[1].toString().toStdString(), key);
                EXPECT_EQ(values[2].toString(), entry(c.mode).displayName());
            }
        deletions->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(StreamDetailsHistoryTest, BothMenusPopUpAtTheButtonsBottomLeftCorner)
{
    auto screen = view(EventStreamType::All);
    for (const char* name : {"historyButton", "deleteButton"}) {
        SCOPED_TRACE(name);
        const QWidget* button = screen->findChild<QWidget*>(name);
        // A widget's pos() is in its parent's coordinates, so the parent does the mapping. A
        // button at (10, 5) with a height of 30 has its corner at (10, 35) there.
        const QPoint corner = button->parentWidget()->mapToGlobal(button->pos() + QPoint(0, button->height()));
        QMenu* menu = menuOf(*screen, name);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->pos(), corner);
        // The menu has no parent, so the view does not destroy it; closing it does, once deferred
        // deletions are delivered.
        EXPECT_EQ(menu->parent(), nullptr);
        menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(StreamDetailsHistoryTest, UnboundThereIsNoDeleteMenuAndNoFilterReloads)
{
    auto screen = view(EventStreamType::All, false);
    // Without a conversation there is none to delete, so the click opens no popup. The filter menu
    // still opens, but a choice has no events to load.
    EXPECT_EQ(menuOf(*screen, "deleteButton"), nullptr);
    QMenu* filters = menuOf(*screen, "historyButton");
    ASSERT_NE(filters, nullptr);
    QSignalSpy resets(model(*screen), &QAbstractItemModel::modelReset);
    choose(filters, "missed_call");
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(StreamDetailsHistoryTest, AFilterReloadsOnlyWhenItChangesAndShowsItsEventsAlone)
{
    auto screen = view(EventStreamType::All);
    // A reload shows as a model reset. The spy starts after the view is bound, so the first load
    // is not counted.
    QSignalSpy resets(model(*screen), &QAbstractItemModel::modelReset);
    choose(menuOf(*screen, "historyButton"), "see_all");
    EXPECT_EQ(resets.count(), 0) << "all events are shown already";

    choose(menuOf(*screen, "historyButton"), "missed_call");
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model(*screen)->filter(), EventsType::MissedCalls);
    EXPECT_EQ(eventRows(*screen), std::vector<uint32_t>{missedCall->eventId()});
    choose(menuOf(*screen, "historyButton"), "missed_call");
    // Choosing the filter that is already set leaves the count at 1.
    EXPECT_EQ(resets.count(), 1);

    choose(menuOf(*screen, "historyButton"), "all_messages");
    EXPECT_EQ(resets.count(), 2);
    std::vector<uint32_t> rows = eventRows(*screen);
    // The view's row order is not under test here. The expected list names the incoming message
    // first, as it was recorded first and is taken to have the lower id.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<uint32_t>{incomingMessage->eventId(), outgoingMessage->eventId()}));
}

TEST_F(StreamDetailsHistoryTest, DeletingARowDropsTheChosenFilterWhetherOrNotTheUserAgrees)
{
    auto screen = view(EventStreamType::All);
    // The refusal comes first, so the message is still there for the pass that deletes it.
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        // Chosen anew in both passes, since the pass before has dropped the filter.
        choose(menuOf(*screen, "historyButton"), "missed_call");
        ASSERT_EQ(model(*screen)->filter(), EventsType::MissedCalls);
        {
            BoxAnswers answers({answer});
            // Calls the slot by name, so the spelled argument types must match its signature. On
            // the same thread the call returns after the box is closed, which is why the answers
            // are in place beforehand and checked right after.
            QMetaObject::invokeMethod(screen.get(), "onDeleteEventTriggered",
                                      Q_ARG(StreamEvent, StreamEvent(incomingMessage)),
                                      Q_ARG(StreamEventsRowInfo, StreamEventsRowInfo{}));
            EXPECT_EQ(answers.shown.size(), 1u);
        }
        EXPECT_EQ(model(*screen)->filter(), EventsType::AllEvents);
    }
    // Two messages less the one deleted on "yes"; the refusal took none.
    EXPECT_EQ(count(uint32_t(EventHistory::EventType::message)), 1);
}

TEST_F(StreamDetailsHistoryTest, ACallRowAsksOnTopWhenPreferredAndDeletesOnlyOnYes)
{
    auto screen = view(EventStreamType::Calls);
    for (const char* onTop : {"on", "0"}) {
        SCOPED_TRACE(onTop);
        // Changed while the view is open, so the box has to take the preference at the time it
        // asks.
        PreferenceStorage().writeString("applicationWindowAlwaysOnTop", onTop);
        BoxAnswers answers({"no"});
        QSignalSpy resets(model(*screen), &QAbstractItemModel::modelReset);
        QMetaObject::invokeMethod(screen.get(), "onDeleteEventTriggered", Q_ARG(StreamEvent, StreamEvent(outgoingCall)),
                                  Q_ARG(StreamEventsRowInfo, StreamEventsRowInfo{}));
        // A shown box is recorded as its title and its text joined by a bar.
        EXPECT_EQ(answers.shown,
                  std::vector<std::string>{tr("delete_event") + "|" + tr("do_you_want_to_delete_this_call_event")});
        ASSERT_EQ(answers.flags.size(), 1u);
        EXPECT_EQ(answers.flags[0].testFlag(Qt::WindowStaysOnTopHint), std::string(onTop) == "on");
        // The rows are loaded again even after a refusal. The spy is new in both passes, so the
        // count is 1 and not a running total.
        EXPECT_EQ(resets.count(), 1) << "reloaded after the answer";
        EXPECT_EQ(count(uint32_t(EventHistory::EventType::call)), 2);
    }
    BoxAnswers answers({"yes"});
    QMetaObject::invokeMethod(screen.get(), "onDeleteEventTriggered", Q_ARG(StreamEvent, StreamEvent(outgoingCall)),
                              Q_ARG(StreamEventsRowInfo, StreamEventsRowInfo{}));
    // The outgoing call is gone and the missed one remains, so the deletion covers the row's event
    // and not the type.
    EXPECT_EQ(count(uint32_t(EventHistory::EventType::call)), 1);
}

TEST_F(StreamDetailsHistoryTest, DeletingTheThreadOrTheHistoryClosesTheViewAndTheRestKeepsIt)
{
    // The rows run in order on the same conversation and use up its events: 4 at first, 2 calls
    // once the messages are gone, 0 once the calls are gone too. The view is made anew for each
    // row, as the last one closes it.
    const struct
    {
        const char* entry;
        bool closes;
        int left;
    } cases[] = {
        {"delete_all_messages", false, 2},
        {"delete_all_calls", false, 0},
        {"delete_thread", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto screen = view(EventStreamType::All);
        {
            BoxAnswers answers({"yes"});
            choose(menuOf(*screen, "deleteButton"), c.entry);
            EXPECT_EQ(answers.shown.size(), 1u);
        }
        // Lets the engine finish its work on the deletion before the view and the store are looked
        // at.
        history.run();
        EXPECT_EQ(screen->isVisible(), !c.closes);
        EXPECT_EQ(screen->streamItem() == nullptr, c.closes);
        // The store is asked just where events should be left; a row with 0 relies on the checks
        // of the view.
        if (c.left) {
            EXPECT_EQ(count(), c.left);
        }
    }
    history.message("sip:alice@example.com", Direction::incoming, 2000);
    // The thread was deleted above, so the old key may no longer find a stream. It is kept if it
    // does; otherwise the key of a newly recorded message replaces it, because view() binds
    // through key.
    key = history.stream(key)
              ? key
              : std::string(history.message("sip:alice@example.com", Direction::incoming, 2100)->streamKey.c_str());
    auto screen = view(EventStreamType::All);
    {
        BoxAnswers answers({"yes"});
        choose(menuOf(*screen, "deleteButton"), "delete_complete_history");
    }
    // Closing goes together with letting go of the conversation, as for the deleted thread: the
    // view is hidden and its stream item is null.
    EXPECT_FALSE(screen->isVisible());
    EXPECT_EQ(screen->streamItem(), nullptr);
}

TEST_F(StreamDetailsHistoryTest, ADeleteEntryWithTooShortDataDoesNothing)
{
    auto screen = view(EventStreamType::All);
    QAction shortData;
    // Two values where the menu's own entries carry three: the title is missing.
    shortData.setData(QVariantList{6, QString::fromStdString(key)});
    BoxAnswers answers({"yes"});
    QMetaObject::invokeMethod(screen.get(), "onHistoryDeleteMenuItemTapped", Q_ARG(QAction*, &shortData));
    // Gives the event loop a moment, so a box that was merely queued would appear before the check
    // that none was shown.
    QTest::qWait(20);
    EXPECT_TRUE(answers.shown.empty());
    EXPECT_TRUE(screen->isVisible());
    // All four events of the fixture are still stored, although a "yes" stood ready.
    EXPECT_EQ(count(), 4);
}
} // namespace
