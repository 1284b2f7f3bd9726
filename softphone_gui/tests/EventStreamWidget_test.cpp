// The conversation list's row and its delegate over a real history: what a bound row shows, the unread counter,
// hover and selection, the busy-lamp states of a one-party conversation, the fixed row size, rebinding by key and a
// recycled row that keeps no old number.
#include "BlfTestSupport.h"
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/EventStreamWidget.h"
#include "Conversations/EventStreamsDelegate.h"
#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/EventStreamsModel.h"
#include "Widgets/ElideLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHoverEvent>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;

template <typename T = QWidget>
T* child(QWidget* widget, const char* name)
{
    T* found = widget->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

bool shown(QWidget* widget, const char* name)
{
    return child(widget, name)->isVisibleTo(widget);
}

QString title(QWidget* row)
{
    return child<QLabel>(row, "eventStreamTitleLabel")->text();
}

void hover(QWidget& widget, QEvent::Type type)
{
    QHoverEvent event(type, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
    QCoreApplication::sendEvent(&widget, &event);
}

class EventStreamWidgetTest : public ::testing::Test
{
protected:
    EventStream entryOf(const EventPointer& event, EventStreamType type = EventStreamType::All)
    {
        return EventStream(history.stream(event->streamKey.c_str()), type);
    }

    // Made over the settings, which point at it until it goes.
    std::unique_ptr<PreferenceKeys::Key<bool>> blfKey;
    History history;
    EventStreamsListViewScreen screen{EventStreamType::All};
};

TEST_F(EventStreamWidgetTest, ABoundRowShowsTheEntryAndItsUnreadCount)
{
    const EventPointer call = history.call("sip:ann.lee@example.com", Direction::incoming, 1000, 2);
    EventStream entry = entryOf(call);
    EventStreamWidget row(&screen);
    EXPECT_EQ(row.objectName(), QStringLiteral("EventStreamWidget"));
    EXPECT_EQ(row.minimumHeight(), 70);
    EXPECT_EQ(row.maximumHeight(), 70);
    EXPECT_FALSE(shown(&row, "notificationsCounter"));
    EXPECT_FALSE(shown(&row, "blfStatusViewContainer"));
    EXPECT_EQ(child<ElideLabel>(&row, "eventStreamTitleLabel")->elideMode(), Qt::ElideRight);

    entry.stream->unreadCount = 0;
    row.setEventStream(entry);
    EXPECT_EQ(row.boundStreamKey(), entry.stream->streamKey());
    EXPECT_EQ(title(&row), entry.displayName());
    EXPECT_EQ(child<QLabel>(&row, "lastEventDetailsLabel")->text(), QStringLiteral("Missed"));
    EXPECT_EQ(child<QLabel>(&row, "lastEventTimestampLabel")->text(), entry.lastEventTimeText());
    EXPECT_TRUE(shown(&row, "lastEventTypeIndicator"));
    EXPECT_FALSE(shown(&row, "groupStreamIndicator"));
    EXPECT_FALSE(shown(&row, "attatchmentIndicatorPin"));
    EXPECT_FALSE(shown(&row, "notificationsCounter")) << "no unread events";
    EXPECT_TRUE(shown(&row, "contactInitialsContainerWidget"));
    EXPECT_FALSE(shown(&row, "contactAvatar"));
    EXPECT_EQ(child<QLabel>(&row, "contactInitialsLabel")->text(), entry.initials());

    entry.stream->unreadCount = 3;
    row.setEventStream(entry);
    EXPECT_TRUE(shown(&row, "notificationsCounter"));
    EXPECT_EQ(child<QLabel>(&row, "notificationsCounter")->text(), QStringLiteral("3"));

    // A number for a name: the themed avatar; a message: no call icon.
    const EventPointer message = history.message("5551234", Direction::incoming, 2000);
    row.setEventStream(entryOf(message));
    EXPECT_TRUE(shown(&row, "contactAvatar"));
    EXPECT_FALSE(shown(&row, "contactInitialsContainerWidget"));
    EXPECT_FALSE(shown(&row, "lastEventTypeIndicator"));
}

TEST_F(EventStreamWidgetTest, HoverAndTheSelectedPropertyReachTheirSignals)
{
    EventStreamWidget row(&screen);
    row.resize(320, 70);
    QSignalSpy hovered(&row, &EventStreamWidget::hoverDetected);
    QSignalSpy selected(&row, &EventStreamWidget::isSelected);

    hover(row, QEvent::HoverEnter);
    hover(row, QEvent::HoverLeave);
    row.setProperty("selected", true);
    hover(row, QEvent::HoverLeave);
    row.setProperty("selected", false);
    row.setProperty("other", 1);

    ASSERT_EQ(hovered.size(), 3);
    EXPECT_TRUE(hovered[0][0].toBool()) << "entering";
    EXPECT_FALSE(hovered[1][0].toBool()) << "leaving an unselected row";
    EXPECT_TRUE(hovered[2][0].toBool()) << "leaving a selected row";
    ASSERT_EQ(selected.size(), 3) << "every property change tells the selection";
    EXPECT_TRUE(selected[0][0].toBool());
    EXPECT_FALSE(selected[1][0].toBool());
    EXPECT_FALSE(selected[2][0].toBool());
}

TEST_F(EventStreamWidgetTest, TheBusyLampOfAOnePartyConversationHidesTheLastEventWhileActive)
{
    softphone_test::WatchedExtension extension(history.sdk);
    const EventPointer call = history.call("123", Direction::incoming, 1000);
    EventStreamWidget row(&screen);
    row.setEventStream(entryOf(call));
    QWidget* indicator = child(&row, "blfStatusIndicator");

    // Off: the widgets keep their state from construction.
    extension.notify({"d1 early recipient"});
    emit screen.blfStatusChanged();
    EXPECT_FALSE(shown(&row, "blfStatusViewContainer"));
    EXPECT_TRUE(shown(&row, "lastEventDetailsContainer"));
    EXPECT_FALSE(indicator->property("ringing").toBool());

    blfKey = softphone_test::enableBlf(history.sdk);
    emit screen.blfStatusChanged();
    EXPECT_TRUE(indicator->property("ringing").toBool());
    EXPECT_FALSE(shown(&row, "lastEventDetailsContainer")) << "ringing";
    EXPECT_TRUE(shown(&row, "blfStatusViewContainer"));

    extension.notify({});
    emit screen.blfStatusChanged();
    EXPECT_TRUE(indicator->property("idle").toBool());
    EXPECT_TRUE(shown(&row, "lastEventDetailsContainer")) << "idle";

    extension.notify({"d2 confirmed recipient"});
    emit screen.blfStatusChanged();
    EXPECT_FALSE(shown(&row, "lastEventDetailsContainer")) << "on a call";

    // Rebound to a conversation of two parties, the row no longer asks for the number it showed before.
    EventHistory::StreamPointer pair(new EventHistory::EventStream("gen:pair"));
    for (const char* uri : {"sip:x@h", "sip:y@h"}) {
        EventHistory::StreamParty party;
        party.genericUri = uri;
        party.currentTransportUri = uri;
        pair->parties.push_back(party);
    }
    row.setEventStream(EventStream(pair, EventStreamType::All));
    EXPECT_TRUE(shown(&row, "lastEventDetailsContainer"));
}

TEST_F(EventStreamWidgetTest, TheDelegateSizesEveryRowAlikeAndRebindsOnlyTheRowsOfAKey)
{
    for (int i = 0; i < 6; ++i)
        history.message("sip:person" + std::to_string(i) + "@example.com", Direction::incoming, 1000 + i);
    EventStreamsModel model(EventStreamType::All);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 6);
    QListView view;
    EventStreamsDelegate delegate(&model, &screen);
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.resize(340, 4 * 70 + 2 * view.frameWidth());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    for (int row : {0, 3, 5})
        EXPECT_EQ(delegate.sizeHint({}, model.index(row)), QSize(320, 70));
    const qor::string key("EventStreamWidget");
    const qor::array<RecyclingListDelegate::WidgetPointer> active = delegate.activeWidgetsForKey(key);
    ASSERT_EQ(active.size(), 4);
    std::vector<QString> before;
    for (const RecyclingListDelegate::WidgetPointer& row : active)
        before.push_back(title(row.get()));
    EXPECT_EQ(before[0], model.entryAt(0).displayName());

    const EventStream second = model.entryAt(1);
    second.stream->attributes.setText("name", "Renamed");
    model.entryAt(2).stream->attributes.setText("name", "Not rebound");
    delegate.refreshStream(second);
    EXPECT_EQ(title(active[1].get()), QStringLiteral("Renamed"));
    EXPECT_EQ(title(active[0].get()), before[0]);
    EXPECT_EQ(title(active[2].get()), before[2]) << "only the rows of the key are bound again";
}
} // namespace
