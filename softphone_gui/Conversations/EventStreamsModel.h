// The conversations of the event history as the recents, calls and messages lists show them, with the per-list
// last event and unread counts, and marking conversations read.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "core/qor_array_ref.h"
#endif

#include <cstdint>

// The kind of a conversation list or view.
enum class EventStreamType : int32_t
{
    // Every conversation (the recents).
    All = 0,
    // Conversations with calls.
    Calls = 1,
    // Conversations with messages, or in compose mode.
    Messages = 2,
};

// One conversation as a list of the type shows it. A value; copies share the engine's conversation, and the last
// reference to go stores a modified one. The queries ask the running engine's history afresh. GUI thread.
class EventStream
{
public:
    using StreamPointer = Softphone::EventHistory::StreamPointer;

    // The empty entry: no conversation, an invalid time, type `All`.
    EventStream() = default;
    // The time of the conversation's last event in local time.
    EventStream(StreamPointer conversation, EventStreamType listType);

    // `All`: the conversation's last event; `Calls` and `Messages`: its newest visible event of that type, 0 when none.
    uint32_t lastEventId() const;
    // Visible events of the type exist.
    bool hasCallEvents() const;
    bool hasMessageEvents() const;
    // Empty for the empty entry.
    QString streamKey() const;

    // What the list rows, the conversation view and the list's menu show of the entry; empty texts (and no name
    // text) for the empty entry unless said.
    // `EventStreamUtils::displayName` of the conversation.
    QString displayName() const;
    // The conversation has parties and its display name is not digits only.
    bool hasNameText() const;
    // "--" without parties.
    QString initials() const;
    // (text colour, background colour): the first party's, else ("#515354", "#DADBDC") without parties.
    QPair<QString, QString> initialsColors() const;
    // A group's own picture, else the one party's contact or quick-dial picture; empty when none.
    QString avatarPath() const;
    // The parties' dialable addresses ("isMe" skipped among several) joined with ", ", else "No Stream Party".
    QString copyableNumbers() const;
    // The same without the fallback; a conversation without parties gives its last event's remote users.
    QString numbers() const;
    // The last event in one line: "No messages…" or "No Last Event…" without one, a call's result or direction, a
    // message's first non-empty line, "Other" for anything else.
    QString lastEventText() const;
    // The picture of the last event's call result and direction; empty when the last event is no call.
    QString callIndicatorImage() const;
    // The last event's time against now, as the rows show times.
    QString lastEventTimeText() const;

    // The same conversation key.
    friend bool operator==(const EventStream& a, const EventStream& b) noexcept;
    // The earlier last event first.
    friend bool operator<(const EventStream& a, const EventStream& b) noexcept;

    QDateTime lastEventTime;
    StreamPointer stream;
    EventStreamType type = EventStreamType::All;
};
Q_DECLARE_METATYPE(EventStream)

// The conversation functions that the lists, the view and the main window share. GUI thread; the running engine's
// history, nothing without one.
namespace EventStreamUtils
{
// The conversation's "name", else its parties' display names joined with ", " ("isMe" skipped among several), else
// "No Stream Party". The application's message notifications name conversations with it too.
QString displayName(const Softphone::EventHistory::EventStream& stream);
// The unread events of the conversation for a list type: the stored count for `All`; for the others the incoming,
// visible, unread events of the type newer than the conversation's last-seen time.
int unreadCount(const EventStream::StreamPointer& stream, EventStreamType type);
// The sum over every conversation, "legacy:calls" too.
int totalUnreadCount(EventStreamType type);
// Seen now, and stored; the lists follow through the history's change report.
void markRead(const EventStream::StreamPointer& stream);
void markAllRead();
// Ends the process in the checked builds when not called on the GUI thread; the conversation models' contract.
void checkGuiThread(const char* call);
} // namespace EventStreamUtils

// The conversations of one list type, newest last event first, "legacy:calls" left out. Rows reach the screen
// under role 256 only, as `EventStream` values. GUI thread; owned by its screen.
class EventStreamsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit EventStreamsModel(EventStreamType type, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    EventStreamType type() const { return mType; }
    // Rebuilds the entries without telling the views; `refresh` wraps it in a model reset.
    void reload();
    void refresh();

    // A row of the model (no range check).
    const EventStream& entryAt(int row) const;
    // Keys compared byte-wise, the first row wins.
    bool containsStream(qor::array_const_ref<char> key) const;
    int indexOfStream(qor::array_const_ref<char> key) const;
    // The empty entry when the key is not listed.
    EventStream entryForStream(qor::array_const_ref<char> key) const;
    // One copy for each party whose current transport URI is the text.
    QList<EventStream> entriesWithNumber(qor::array_const_ref<char> uri) const;
    // Matches every listed one-party conversation against the contacts again; true when a key would move. The
    // entries keep their keys until the caller reloads.
    bool refreshStreamKeys();

private:
    QList<EventStream> mEntries;
    EventStreamType mType;
};
