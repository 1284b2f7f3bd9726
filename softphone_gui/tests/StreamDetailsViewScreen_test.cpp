// The conversation view over a real history, offscreen: its form, binding and rebinding, the header and its busy
// lamp, the modes, the history's change reports, scrolling and the scroll-to-bottom button, the call button, the
// right click, the arrow keys, the current conversation's deletion and the view's destruction.
#include "BlfTestSupport.h"
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "Contacts/ContactAddEditForm.h"
#include "Conversations/EmojiWidget.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "Conversations/StreamEventsDelegate.h"
#include "DesktopUpdater/ScrollToBottomWidget.h"
#include "EngineBridge/ApplicationInterface.h"
#include "EngineBridge/DelegateRegistry.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"
#include "Widgets/ElidedLabel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using EventHistory::EventType;

// Each test fills a history, binds a view to one of its conversations with setEventStream, and
// then plays the user with mouse, key and scroll bar, or the engine by calling onEventsChanged and
// onBlfStatusChanged by hand. The outcome is read from widgets found by object name, from the
// list's model and from its delegate. Where layout or scrolling has to finish first, settle runs
// the event loop. This lookup records a failure for an unknown name but still returns null, so a
// caller that uses the result directly depends on the name being right.
template <typename T = QWidget>
T* child(QWidget* widget, const char* name)
{
    T* found = widget->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Visibility is asked relative to the given widget, so the answer is meaningful even while that
// widget itself has not been shown or is already closed.
bool shown(QWidget* widget, const char* name)
{
    return child(widget, name)->isVisibleTo(widget);
}

class StreamDetailsViewScreenTest : public ::testing::Test
{
protected:
    // Written before a test makes its view and emptied in the destructor, so the setting does not
    // carry over to later tests.
    StreamDetailsViewScreenTest() { PreferenceStorage().writeString("showSmsTab", "always"); }
    ~StreamDetailsViewScreenTest() override { PreferenceStorage().writeString("showSmsTab", ""); }

    // A view of the mode, shown at the size.
    std::unique_ptr<StreamDetailsViewScreen> view(EventStreamType mode, QSize size = QSize(816, 610))
    {
        auto made = std::make_unique<StreamDetailsViewScreen>(mode);
        made->resize(size);
        made->show();
        // Not a fatal check, because the function has to return the view.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        return made;
    }
    EventStream entryOf(const EventPointer& event, EventStreamType type = EventStreamType::All)
    {
        // Makes a new entry from the stored key with each call, so a test can hand the view the
        // same conversation in a different entry object.
        return EventStream(history.stream(event->streamKey.c_str()), type);
    }
    // Messages of the party, one a minute, as many as asked.
    EventPointer messages(const std::string& party, int count, double start = 1000)
    {
        // Three messages from 1000 get the times 1000, 1060 and 1120, and the newest is returned.
        // A count of zero returns null, which entryOf must not be given.
        EventPointer last;
        for (int i = 0; i < count; ++i) {
            last = history.message(party, Direction::incoming, start + 60 * i);
            const std::string body = "message " + std::to_string(i);
            last->attributes.setText("body", qor::array_const_ref<char>(body.data(), int32_t(body.size())));
            // Stored after the body is set, so the history holds the text as well.
            last->store();
        }
        return last;
    }
    static QListView* list(QWidget* screen) { return child<QListView>(screen, "streamEventsListView"); }
    static QScrollBar* scrollBar(QWidget* screen) { return list(screen)->verticalScrollBar(); }
    // Found by type and without recording a failure, so a test has to check the pointer itself
    // before it relies on it.
    static ScrollToBottomWidget* button(QWidget* screen) { return screen->findChild<ScrollToBottomWidget*>(); }
    static StreamEventsModel* model(QWidget* screen) { return qobject_cast<StreamEventsModel*>(list(screen)->model()); }
    static void settle()
    {
        // Handling one batch of events can queue further ones, such as a layout followed by a
        // paint, so a single pass may not be enough.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // Made over the settings, which point at it until it goes.
    std::unique_ptr<PreferenceKeys::Key<bool>> blfKey;
    // Has to stay below blfKey: members are destroyed in reverse order, so the history goes first,
    // while the key its settings point at still exists.
    History history;
};

TEST_F(StreamDetailsViewScreenTest, TheFormIsBuiltWithItsDelegateAndHiddenParts)
{
    StreamDetailsViewScreen screen(EventStreamType::All);
    EXPECT_EQ(screen.objectName(), QStringLiteral("StreamDetailsViewScreen"));
    // The results are dropped on purpose: child records a failure with the name of each part it
    // cannot find.
    for (const char* name :
         {"StreamEventsTopBar", "contactAvatar", "blfStatusIndicator", "streamTitleLabel", "streamNumbersLabel",
          "callButton", "historyButton", "deleteButton", "player_container", "emojiContainer", "attachmentsWidget",
          "attachmentsScrollWidget", "StreamEventsComposeBar", "messageToSendTextField", "addAttachmentsButton",
          "addEmoticonButton", "addVoiceMessageButton", "sendMessageButton", "stopVoiceMessageRecordingButton"})
        child(&screen, name);
    EXPECT_NE(dynamic_cast<StreamEventsDelegate*>(list(&screen)->itemDelegate()), nullptr);
    EXPECT_FALSE(shown(&screen, "player_container"));
    EXPECT_FALSE(shown(&screen, "attachmentsWidget"));
    EXPECT_EQ(child(&screen, "sendMessageButton")->toolTip(), QStringLiteral("Send"));
    EXPECT_EQ(child(&screen, "stopVoiceMessageRecordingButton")->toolTip(), QStringLiteral("Stop"));
    ASSERT_NE(button(&screen), nullptr);
    EXPECT_EQ(button(&screen)->size(), QSize(60, 60));
    EXPECT_TRUE(button(&screen)->isHidden());
    // The constructor alone has to register the view, as nothing is bound or shown here. The
    // registry is asked for the address of the base part, hence the cast.
    EXPECT_TRUE(DelegateRegistry::of<EventHistoryDelegate>().contains(static_cast<EventHistoryDelegate*>(&screen)));
    EXPECT_EQ(screen.streamItem(), nullptr);
}

TEST_F(StreamDetailsViewScreenTest, BindingShowsTheHeaderAndSelectingItAgainOnlyRefreshesIt)
{
    const EventPointer last = messages("sip:bob.lee@example.com", 3);
    auto screen = view(EventStreamType::All);
    // A model reset stands for a full load of the list. The spy is attached before the first
    // binding, so that binding is the one counted.
    QSignalSpy resets(model(screen.get()), &QAbstractItemModel::modelReset);
    EventStream entry = entryOf(last);
    screen->setEventStream(entry);
    EXPECT_EQ(resets.size(), 1);
    // Three messages and at least one separator make four rows or more.
    EXPECT_GT(model(screen.get())->rowCount(), 3) << "the messages under a date separator";
    EXPECT_EQ(child<ElidedLabel>(screen.get(), "streamTitleLabel")->fullText(), entry.displayName());
    EXPECT_EQ(child<ElidedLabel>(screen.get(), "streamNumbersLabel")->fullText(), entry.numbers());
    EXPECT_TRUE(shown(screen.get(), "contactInitialsContainerWidget"));
    EXPECT_FALSE(shown(screen.get(), "contactAvatar"));
    EXPECT_EQ(child<QLabel>(screen.get(), "contactInitialsLabel")->text(), entry.initials());
    EXPECT_TRUE(shown(screen.get(), "StreamEventsComposeBar"));

    // Only the name changes, not the conversation. The title has to follow while the reset count
    // stays at 1.
    entry.stream->attributes.setText("name", "Robert");
    screen->setEventStream(entryOf(last));
    EXPECT_EQ(resets.size(), 1) << "the same conversation is not loaded again";
    EXPECT_EQ(child<ElidedLabel>(screen.get(), "streamTitleLabel")->fullText(), QStringLiteral("Robert"));

    screen->refreshStreamInfo();
    EXPECT_EQ(resets.size(), 1);

    // Another party means another stream key, so this binding does load the list and brings the
    // count to 2.
    const EventPointer other = messages("sip:carl@example.com", 1);
    screen->setEventStream(entryOf(other));
    EXPECT_EQ(resets.size(), 2);
}

TEST_F(StreamDetailsViewScreenTest, TheCallsModeHidesTheComposerAndEndsAtTheTop)
{
    for (int i = 0; i < 30; ++i)
        history.call("sip:dora@example.com", Direction::incoming, 1000 + 60 * i, 2);
    // At 9000 this is the newest of the 31 calls, as the loop's last one is at 1000 + 60 x 29 =
    // 2740.
    const EventPointer last = history.call("sip:dora@example.com", Direction::outgoing, 9000);
    auto screen = view(EventStreamType::Calls, QSize(816, 400));
    screen->setEventStream(entryOf(last, EventStreamType::Calls));
    settle();
    EXPECT_FALSE(shown(screen.get(), "StreamEventsComposeBar"));
    EXPECT_EQ(model(screen.get())->filter(), EventsType::AllCalls);
    QScrollBar* bar = scrollBar(screen.get());
    // If all rows fitted, minimum and maximum would be equal and the check of the position below
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->minimum()) << "the newest calls on top";
    // Even at the far end from the newest calls the button must stay hidden in this mode, unlike
    // in the message list, where scrolling away brings it up.
    bar->setValue(bar->maximum());
    settle();
    EXPECT_TRUE(button(screen.get())->isHidden());
}

TEST_F(StreamDetailsViewScreenTest, ChangeReportsOfOtherStreamsOrAnUnchangedCounterAreIgnored)
{
    const EventPointer last = messages("sip:erin@example.com", 2);
    auto screen = view(EventStreamType::Messages);
    screen->setEventStream(entryOf(last, EventStreamType::Messages));
    StreamEventsModel* rows = model(screen.get());
    const int before = rows->rowCount();

    // Stored but not yet reported: the row count stays as it was until a report that concerns this
    // stream arrives.
    const EventPointer added = history.message("sip:erin@example.com", Direction::incoming, 5000);
    const qor::array_set<qor::string> elsewhere = {qor::string("single:sip:someone@else")};
    screen->onEventsChanged({added->eventId()}, elsewhere);
    EXPECT_EQ(rows->rowCount(), before) << "only other streams named";

    screen->onEventsChanged({added->eventId()}, {});
    // Exactly one more row, so the message joined the existing date separator and brought no
    // second one.
    EXPECT_EQ(rows->rowCount(), before + 1) << "an empty set concerns every stream";

    // Nothing was stored under this id, so the conversation's event counter is the same as at the
    // last report.
    screen->onEventsChanged({added->eventId() + 100}, {});
    EXPECT_EQ(rows->rowCount(), before + 1) << "the counter did not move";

    // A deleted event's rows go.
    ASSERT_TRUE(history.sdk.root->events->deleteEvents(qor::array_set<uint32_t>{added->eventId()}));
    // The report names an id the history no longer holds, and the count has to return from before
    // + 1 to before.
    screen->onEventsChanged({added->eventId()}, {});
    EXPECT_EQ(rows->rowCount(), before);
}

TEST_F(StreamDetailsViewScreenTest, ANewEventIsFollowedOnlyFromTheEndOfAVisibleList)
{
    const EventPointer last = messages("sip:fay@example.com", 30);
    auto screen = view(EventStreamType::Messages, QSize(816, 500));
    const EventStream entry = entryOf(last, EventStreamType::Messages);
    // Marks everything as seen before the binding. With unread messages the view would open on the
    // first of them and not at the end.
    entry.stream->markSeen(last->timestamp);
    screen->setEventStream(entry);
    settle();
    QScrollBar* bar = scrollBar(screen.get());
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), bar->maximum()) << "nothing unread: the end";
    EXPECT_TRUE(button(screen.get())->isHidden());

    const EventPointer first = history.message("sip:fay@example.com", Direction::incoming, 9000);
    screen->onEventsChanged({first->eventId()}, {});
    settle();
    // The maximum is read again after the new row has made the list longer, so equality means the
    // view moved along with it.
    EXPECT_EQ(bar->value(), bar->maximum()) << "followed";

    bar->setValue(0);
    settle();
    ASSERT_FALSE(button(screen.get())->isHidden());
    const QRect area = list(screen.get())->geometry();
    // The button is 60 wide, so an offset of 90 leaves 30 pixels to the list's edge. In a list at
    // x 0 with a width of 816 it starts at 726 and ends at 786. The same holds for the height.
    EXPECT_EQ(button(screen.get())->pos(), QPoint(area.x() + area.width() - 90, area.y() + area.height() - 90));
    // Taken as a starting value, so the check below measures only what the second message adds.
    const int unread = button(screen.get())->unreadCount();
    const EventPointer second = history.message("sip:fay@example.com", Direction::incoming, 9100);
    screen->onEventsChanged({second->eventId()}, {});
    settle();
    EXPECT_EQ(bar->value(), 0) << "scrolled up: not followed";
    EXPECT_EQ(button(screen.get())->unreadCount(), unread + 1);

    // The button floats over the list at a computed position, so it has to be placed again when
    // the view changes size.
    screen->resize(700, 450);
    settle();
    const QRect moved = list(screen.get())->geometry();
    EXPECT_EQ(button(screen.get())->pos(), QPoint(moved.x() + moved.width() - 90, moved.y() + moved.height() - 90));

    // The click goes to the button inside the floating widget, not to the widget around it.
    QTest::mouseClick(button(screen.get())->findChild<QAbstractButton*>(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(button(screen.get())->isHidden()) << "the click reached the end";
}

TEST_F(StreamDetailsViewScreenTest, ABindingOpensOnTheFirstUnreadRow)
{
    EventPointer seen;
    // These 20 messages run from 1000 to 2140 and the four unread ones from 5000 to 5180, so
    // marking the stream seen at 2140 puts the boundary between the two groups.
    for (int i = 0; i < 20; ++i)
        seen = history.message("sip:gil@example.com", Direction::incoming, 1000 + 60 * i);
    EventPointer newest;
    for (int i = 0; i < 4; ++i)
        newest = history.message("sip:gil@example.com", Direction::incoming, 5000 + 60 * i);
    EventStream entry = entryOf(newest);
    entry.stream->markSeen(seen->timestamp);
    entry.stream->unreadCount = 4;
    auto screen = view(EventStreamType::All, QSize(816, 420));
    screen->setEventStream(entry);
    settle();
    // Showing rows moves the last-seen time on, so the unread divider marks where the unread rows began.
    StreamEventsModel* rows = model(screen.get());
    int firstUnread = 0;
    // Stops at the divider, and the step after the loop moves to the first unread row. Without a
    // divider the index ends at rowCount + 1 and the check below fails before the index is used.
    while (firstUnread < rows->rowCount() && rows->rowInfo(firstUnread).text != QStringLiteral("Unread messages"))
        ++firstUnread;
    ++firstUnread;
    ASSERT_LT(firstUnread, rows->rowCount());
    const QRect shownArea = list(screen.get())->viewport()->rect();
    // The whole rectangle of the row has to lie in the viewport, so a row cut off at an edge does
    // not pass.
    EXPECT_TRUE(shownArea.contains(list(screen.get())->visualRect(rows->index(firstUnread))));
    EXPECT_NE(scrollBar(screen.get())->value(), scrollBar(screen.get())->maximum()) << "not the end";
}

TEST_F(StreamDetailsViewScreenTest, OnlyAWidthChangeDropsTheRowsAndTheirSizes)
{
    const EventPointer last = messages("sip:hana@example.com", 5);
    auto screen = view(EventStreamType::All);
    screen->setEventStream(entryOf(last));
    settle();
    auto* delegate = dynamic_cast<StreamEventsDelegate*>(list(screen.get())->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // A QPointer turns null when its widget is deleted, which lets the test tell a kept row from a
    // dropped one without touching freed memory.
    const auto rowWidget = [&] {
        const qor::array<RecyclingListDelegate::WidgetPointer> rows =
            delegate->activeWidgetsForKey(qor::string("IncomingMessageEventWidget"));
        return rows.empty() ? QPointer<QWidget>() : QPointer<QWidget>(rows[0].get());
    };
    const QPointer<QWidget> before = rowWidget();
    ASSERT_FALSE(before.isNull());
    screen->resize(screen->width(), screen->height() - 40);
    settle();
    EXPECT_FALSE(before.isNull()) << "a height change keeps the rows";
    EXPECT_EQ(rowWidget(), before);
    // Only the width differs from the step before, so the loss of the row can be put down to it.
    screen->resize(screen->width() - 40, screen->height());
    settle();
    EXPECT_TRUE(before.isNull()) << "a width change drops them";
    // The sizes were measured again for the new width. With a viewport of 600 the cached width
    // would be 450.
    EXPECT_EQ(delegate->sizeCache().value(0).width, list(screen.get())->viewport()->width() - 150);
}

TEST_F(StreamDetailsViewScreenTest, TheHeadersBusyLampFollowsTheLastEventsFirstRemoteUser)
{
    softphone_test::WatchedExtension extension(history.sdk);
    const EventPointer call = history.call("123", Direction::incoming, 1000);
    auto screen = view(EventStreamType::All);
    QWidget* lamp = child(screen.get(), "blfStatusIndicator");
    // The extension already rings before the binding, so a lamp that does not show it proves that
    // the setting is respected.
    extension.notify({"d1 early recipient"});
    screen->setEventStream(entryOf(call));
    EXPECT_FALSE(lamp->property("ringing").toBool()) << "busy lamp off";

    blfKey = softphone_test::enableBlf(history.sdk);
    // The view is told by hand after each change, here of the setting and below of the extension's
    // state, and reads the state anew.
    screen->onBlfStatusChanged();
    EXPECT_TRUE(lamp->property("ringing").toBool());
    extension.notify({"d1 confirmed recipient"});
    screen->onBlfStatusChanged();
    EXPECT_TRUE(lamp->property("established").toBool());
    // An empty notice means that no dialog is left, which turns the lamp from established to idle.
    extension.notify({});
    screen->onBlfStatusChanged();
    EXPECT_TRUE(lamp->property("idle").toBool());

    // Without an active account nothing is asked: idle however the extension rings.
    extension.notify({"d2 early recipient"});
    history.sdk.root->registration->setActiveAccountId({});
    screen->onBlfStatusChanged();
    EXPECT_FALSE(lamp->property("ringing").toBool());
    EXPECT_TRUE(lamp->property("idle").toBool());
}

TEST_F(StreamDetailsViewScreenTest, ARightClickCopiesTheNumbersAndSaysSoLater)
{
    const EventPointer last = messages("sip:ivy@example.com", 1);
    auto screen = view(EventStreamType::All);
    // A known text, so that the comparison below cannot pass on something left in the clipboard
    // earlier.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    screen->setEventStream(entryOf(last));
    QTest::mouseClick(screen.get(), Qt::RightButton, {}, QPoint(300, 300));
    // With empty numbers the next comparison could pass although nothing useful was copied.
    ASSERT_FALSE(entryOf(last).numbers().isEmpty());
    EXPECT_EQ(QApplication::clipboard()->text(), entryOf(last).numbers());
    EXPECT_FALSE(QToolTip::isVisible()) << "not before 100 ms";
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Number copied to clipboard"));
    // Hidden again so that the tooltip does not stay up for the rest of the run.
    QToolTip::hideText();

    // Unbound, the empty numbers are copied too.
    StreamDetailsViewScreen empty(EventStreamType::All);
    QTest::mouseClick(&empty, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    // Uses the bound view while the clipboard is empty, so a copy made by the left click would
    // show up as text.
    QTest::mouseClick(screen.get(), Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty()) << "a left click copies nothing";
}

TEST_F(StreamDetailsViewScreenTest, TheArrowKeysMoveThePickersGroupUnlessShifted)
{
    StreamDetailsViewScreen screen(EventStreamType::All);
    // Joins the names of the picker's widgets marked as selected. Comparing these strings spares
    // the test from fixing which group comes first.
    const auto selected = [&] {
        std::string names;
        for (QWidget* group : screen.findChild<EmojiWidget*>()->findChildren<QWidget*>())
            if (group->property("selected").toBool())
                names += group->objectName().toStdString() + " ";
        return names;
    };
    const std::string start = selected();
    // The view acts on the release of a key, so no press is sent.
    QTest::keyRelease(&screen, Qt::Key_Right);
    const std::string next = selected();
    EXPECT_NE(next, start);
    QTest::keyRelease(&screen, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selected(), next);
    // Back at the start, which also shows that the shifted key did not move the selection
    // unnoticed.
    QTest::keyRelease(&screen, Qt::Key_Left);
    EXPECT_EQ(selected(), start);
}

TEST_F(StreamDetailsViewScreenTest, QuickDialKeepsOneFormPrefilled)
{
    const EventPointer last = messages("sip:jon@example.com", 1);
    auto screen = view(EventStreamType::All);
    const EventStream entry = entryOf(last);
    screen->setEventStream(entry);
    ASSERT_TRUE(QMetaObject::invokeMethod(screen.get(), "addContactToQuickDial"));
    ASSERT_TRUE(QMetaObject::invokeMethod(screen.get(), "addContactToQuickDial"));
    std::vector<ContactAddEditForm*> forms;
    // The form is a window of its own and is searched among the top-level widgets. That list
    // includes hidden windows, so the first form must be gone and not merely closed.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<ContactAddEditForm*>(top))
            forms.push_back(form);
    ASSERT_EQ(forms.size(), 1u) << "the second form replaced the first";
    EXPECT_TRUE(forms[0]->isVisible());
    EXPECT_EQ(child<QLineEdit>(forms[0], "displayNameTextField")->text(), entry.displayName());
    EXPECT_EQ(child<QLineEdit>(forms[0], "uriTextField")->text(), entry.numbers());
}

TEST_F(StreamDetailsViewScreenTest, TheCallButtonDialsTheNumbersWithTheTapAction)
{
    MainApplicationScreen window;
    Softphone::ApplicationInterface application{&window};
    PreferenceStorage().writeString("dialActionOnTap", "voiceCall");
    StreamDetailsViewScreen unbound(EventStreamType::All);
    // Emptied first, so that the checks count only what the clicks below hand to the engine.
    history.sdk.handler->handed.clear();
    child<QAbstractButton>(&unbound, "callButton")->click();
    EXPECT_TRUE(history.sdk.handler->handed.empty()) << "no conversation, no numbers";

    const EventPointer last = messages("sip:max@example.com", 1);
    auto screen = view(EventStreamType::All);
    const EventStream entry = entryOf(last);
    screen->setEventStream(entry);
    child<QAbstractButton>(screen.get(), "callButton")->click();
    ASSERT_EQ(history.sdk.handler->handed.size(), 1u);
    const EventHistory::RemoteUser* dialled = history.sdk.handler->handed[0]->firstRemoteUser();
    ASSERT_NE(dialled, nullptr);
    // The numbers are searched for within the URI and not compared with it, because the URI may
    // carry more around them.
    EXPECT_NE(QtText::fromUtf8(dialled->transportUri).indexOf(entry.numbers()), -1)
        << Softphone::test::text(dialled->transportUri);
}

TEST_F(StreamDetailsViewScreenTest, AReportOfEveryEventDeletedReloadsTheList)
{
    const EventPointer last = messages("sip:nia@example.com", 3);
    auto screen = view(EventStreamType::All);
    screen->setEventStream(entryOf(last));
    // Attached after the binding, so the load made by the binding is not counted.
    QSignalSpy resets(model(screen.get()), &QAbstractItemModel::modelReset);
    ASSERT_GT(model(screen.get())->rowCount(), 0);
    ASSERT_TRUE(history.sdk.root->events->deleteAllStreams());
    // No ids and no keys together report that everything went. With an id, as in the test of the
    // change reports, the empty key set only means that every stream is concerned.
    screen->onEventsChanged({}, {});
    EXPECT_EQ(resets.size(), 1);
    // The date separator has to go along with the messages, otherwise one row would remain.
    EXPECT_EQ(model(screen.get())->rowCount(), 0);
}

TEST_F(StreamDetailsViewScreenTest, TheDeletedCurrentStreamUnbindsAndCloses)
{
    const EventPointer last = messages("sip:kim@example.com", 1);
    auto screen = view(EventStreamType::All);
    screen->setEventStream(entryOf(last));
    // Makes sure there is a binding to lose, as an unbound view returns null here from the start.
    ASSERT_NE(screen->streamItem(), nullptr);
    // Called directly while the history still holds the message, so the unbinding follows from
    // this call and not from a missing stream.
    screen->onCurrentStreamDeleted();
    EXPECT_EQ(screen->streamItem(), nullptr);
    EXPECT_FALSE(screen->isVisible());
    // Asked relative to the closed view, so the answer is about the emoji panel's own state and
    // not about its parent being hidden.
    EXPECT_FALSE(shown(screen.get(), "emojiContainer"));
}

} // namespace
