// The rows of one conversation: its events under date separators, at most one unread divider, and one row per
// attachment of a message, chosen by an events filter.
#pragma once

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEvent.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QModelIndexList>
#include <QString>

#include <cstdint>

// The kinds of conversation rows, the values of `StreamEventsRowInfo::kind`.
namespace StreamEventsRowKind
{
enum Value : int32_t
{
    // An event of another type (a file transfer).
    Other = 0,
    // A date separator or the unread divider.
    Separator = 1,
    // A message without attachments.
    Message = 3,
    // One attachment of a message.
    MessageAttachment = 4,
    Call = 5,
    // A message without attachments that carries "systemMessage".
    SystemMessage = 10,
};
} // namespace StreamEventsRowKind

// One row as the delegate, the row widgets and the conversation view see it. A value.
struct StreamEventsRowInfo
{
    // One of `StreamEventsRowKind::Value`.
    int32_t kind = 0;
    // 0 on separators, like the three fields after it.
    uint32_t eventId = 0;
    // Seconds since 2001-01-01 00:00:00 UTC.
    double timestamp = 0;
    // 1 incoming, 2 outgoing.
    int32_t direction = 0;
    // The attachment an attachment row shows; 0 on the other rows.
    uint32_t attachmentId = 0;
    bool isLastAttachment = false;
    // The separator's text; empty on event rows.
    QString text;
};
Q_DECLARE_METATYPE(StreamEventsRowInfo)

// Which events of a conversation the rows show: 1 to 4 newest first, the others oldest first; any value beyond 7
// shows every event, as 0 does.
enum class EventsType : int32_t
{
    AllEvents = 0,
    AllCalls = 1,
    OutgoingCalls = 2,
    IncomingCalls = 3,
    MissedCalls = 4,
    AllMessages = 5,
    OutgoingMessages = 6,
    IncomingMessages = 7,
};
Q_DECLARE_METATYPE(EventsType)

// The rows of one conversation for the conversation view: its events of the filter in one query, each local day under
// a separator, at most one unread divider between two reloads, one row per attachment of a message; the view keeps
// them current through `addEvent`, `refreshRow` and `removeEventRows`. Rows reach the screen under role 256 only, as
// `StreamEventsRowInfo` values. GUI thread; owned by its conversation view.
class StreamEventsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The view's mode (0 all events, 1 calls, 2 messages; a calls view never shows the unread divider) and the
    // filter. No rows until `setStream`.
    StreamEventsModel(int32_t viewKind, EventsType filter, QObject* parent = nullptr);
    ~StreamEventsModel() override;

    // Loads the conversation's rows of the filter in one model reset.
    void setStream(const EventStream& entry, EventsType filter);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The row's record; an empty one (kind 0, ids 0) for a row outside the model, which debug builds refuse.
    const StreamEventsRowInfo& rowInfo(int row) const;
    // Filters 1 to 4.
    bool isNewestFirst() const;
    // The rows of the event appear when it belongs to the conversation and passes the filter; false otherwise.
    bool addEvent(uint32_t eventId);
    // Tells the views the row changed; an attachment's display record is dropped and its previews made first.
    void refreshRow(const QModelIndex& index);
    // The row's event was removed from the history.
    bool isRowEventDeleted(const QModelIndex& index) const;
    // Every row of the event, in row order.
    QModelIndexList indexesForEvent(uint32_t eventId) const;
    // Removes the rows from the first index's to the last's; the records of the events stay.
    void removeEventRows(const QModelIndexList& indexes);
    // The record of the event, when it has rows.
    bool findStreamEvent(uint32_t eventId, StreamEvent& out) const;
    // The row seen last: the one stamped with the conversation's last-seen time, else the newest one before it; -1
    // when none.
    int lastSeenRow() const;

    const EventStream& streamEntry() const { return mStreamEntry; }
    EventStreamType streamType() const { return mStreamType; }
    EventsType filter() const { return mFilter; }

private:
    void reload();
    // A separator of the date: on top for newest-first filters, else at the end.
    void insertDateSeparator(QDate date);
    bool insertUnreadDivider(const StreamEvent& streamEvent);
    void insertEventRows(const StreamEvent& streamEvent);
    // The events of the filter when the event passes it.
    bool passesFilter(const Softphone::EventHistory::Event& event) const;
    // Inserts the record and the rows at the positions, announced as one insertion unless a reload runs.
    void insertRows(int eventPosition, const StreamEvent& record, int rowPosition, const StreamEventsRowInfo* rows,
                    int count);

    int32_t mViewKind;
    EventsType mFilter;
    QList<StreamEvent> mEvents;
    // The records of `mEvents` that hold an event, by event id, for the rows' look-ups.
    QHash<uint32_t, StreamEvent> mEventsById;
    QList<StreamEventsRowInfo> mRows;
    EventStream mStreamEntry;
    EventStreamType mStreamType = EventStreamType::All;
    bool mUnreadDividerInserted = false;
    // A reload runs inside a model reset (or before any view), which announces no single insertion.
    bool mReloading = false;
};
