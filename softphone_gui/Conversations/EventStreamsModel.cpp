/*
 * Turns the conversations of the event history into the rows of a Qt list model and works out
 * per-conversation facts such as the newest event and the unread count. A reload runs one query
 * for the conversations, newest first, and for calls and messages another for the keys that have
 * visible events of that type. Which rows exist and their order stay fixed until the next reload,
 * while counts for calls and messages are queried afresh on each call. An unavailable history
 * gives empty lists and zeros, not errors. The work belongs on the GUI thread, which
 * checkGuiThread checks.
 */
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_array_set.h"
#include "core/qor_format.h"
#include "core/qor_thread_check.h"
#include "core/qor_time.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEvent.h"
#include "Utils/QtText.h"

#include <QCoreApplication>
#include <QThread>

namespace
{
namespace EventHistory = Softphone::EventHistory;

constexpr uint32_t callType = uint32_t(EventHistory::EventType::call);
constexpr uint32_t messageType = uint32_t(EventHistory::EventType::message);
// What countEventsInRange answers when the database fails.
constexpr uint32_t failedCount = 0xFFFFFFFFu;

Softphone::Instance* sdk()
{
    return Softphone::Implementation::instance();
}

EventHistory::Storage* storage()
{
    Softphone::Instance* root = sdk();
    // Looked up on each call rather than kept, so callers must handle null whenever the instance
    // or its context holder is absent.
    return root && root->contextHolder ? root->contextHolder->context().getEventHistoryStorage() : nullptr;
}

// The conversation's visible events of the type.
EventHistory::EventFilter visibleEvents(const EventStream::StreamPointer& stream, uint32_t type)
{
    // The stream must not be null here; callers test it first.
    EventHistory::EventFilter filter;
    filter.streamKey = stream->streamKey();
    filter.eventType = type;
    filter.hidden = false;
    return filter;
}

bool hasVisibleEvents(const EventStream::StreamPointer& stream, uint32_t type)
{
    EventHistory::Storage* history = storage();
    // The order of the tests matters: visibleEvents dereferences the stream, so the null check has
    // to come before it.
    return stream && history && history->countEvents(visibleEvents(stream, type)) > 0;
}

// Every conversation of the history but those of the filter, newest last event first.
qor::array<EventHistory::StreamQueryEntry> queryStreams(const EventHistory::StreamFilter& filter)
{
    Softphone::Instance* root = sdk();
    EventHistory::StreamQueryResult found;
    EventHistory::StreamQueryBounds bounds;
    bounds.order = EventHistory::SortOrder::descending;
    if (!root || !root->events || !root->events->queryStreams(found, filter, bounds))
        return {};
    // A member of a local is not moved implicitly on return, so without std::move the whole array
    // would be copied.
    return std::move(found.entries);
}

// The keys of the conversations with visible events of the type, in one query of the history (a count per
// conversation would cost a statement each).
qor::array_set<qor::string> streamsWithVisibleEvents(uint32_t type)
{
    qor::array_set<qor::string> keys;
    EventHistory::Storage* history = storage();
    EventHistory::EventFilter filter;
    filter.eventType = type;
    filter.hidden = false;
    qor::array<qor::string> found;
    if (history && history->distinctValues(found, filter, "streamKey"))
        for (qor::string& key : found)
            keys.insert(std::move(key));
    // Also empty when the query fails. A calls list then shows no rows, and a messages list only
    // the conversations in compose mode.
    return keys;
}

qor::array_const_ref<char> keyOf(const EventStream& entry)
{
    return entry.stream ? qor::array_const_ref<char>(entry.stream->streamKey()) : qor::array_const_ref<char>();
}
} // namespace

EventStream::EventStream(StreamPointer conversation, EventStreamType listType)
    : stream(std::move(conversation)), type(listType)
{
    // Reads the member, because the parameter has already been moved from. Without a conversation,
    // lastEventTime keeps its default.
    if (stream)
        lastEventTime =
            localDateTimeOfHistoryTime(stream->lastEventTimestamp, qor::formatted("stream %{}", stream->streamKey()));
}

// For All this is the id stored with the conversation. For calls and messages it costs a query
// each time: descending order with a limit of 1 gives the newest visible event of the type. 0
// means there is none or the query failed.
uint32_t EventStream::lastEventId() const
{
    EventStreamUtils::checkGuiThread("EventStream::lastEventId");
    if (!stream)
        return 0;
    if (type == EventStreamType::All)
        return stream->lastEventId;
    if (type != EventStreamType::Calls && type != EventStreamType::Messages)
        return 0;
    Softphone::Instance* root = sdk();
    EventHistory::EventQueryBounds bounds;
    bounds.limit = 1;
    bounds.order = EventHistory::SortOrder::descending;
    EventHistory::EventQueryResult found;
    if (!root || !root->events ||
        !root->events->queryEvents(
            found, visibleEvents(stream, uint32_t(type == EventStreamType::Calls ? callType : messageType)), bounds) ||
        found.entries.empty())
        return 0;
    return found.entries[0].event->eventId();
}

bool EventStream::hasCallEvents() const
{
    EventStreamUtils::checkGuiThread("EventStream::hasCallEvents");
    return hasVisibleEvents(stream, callType);
}

bool EventStream::hasMessageEvents() const
{
    EventStreamUtils::checkGuiThread("EventStream::hasMessageEvents");
    return hasVisibleEvents(stream, messageType);
}

QString EventStream::streamKey() const
{
    return QtText::fromUtf8(keyOf(*this));
}

// Compares keys only, so entries of different list types are equal when they hold the same
// conversation, and two entries without one are equal too.
bool operator==(const EventStream& a, const EventStream& b) noexcept
{
    return keyOf(a) == keyOf(b);
}

// Orders by last event time, oldest first, with a missing conversation counting as 0. This does
// not agree with ==: two conversations with different keys that both ended at 100 are neither less
// than each other nor equal.
bool operator<(const EventStream& a, const EventStream& b) noexcept
{
    return (a.stream ? a.stream->lastEventTimestamp : 0) < (b.stream ? b.stream->lastEventTimestamp : 0);
}

namespace EventStreamUtils
{
int unreadCount(const EventStream::StreamPointer& stream, EventStreamType type)
{
    checkGuiThread("EventStreamUtils::unreadCount");
    if (!stream)
        return 0;
    if (type == EventStreamType::All)
        return stream->unreadCount;
    EventHistory::Storage* history = storage();
    if (!history || (type != EventStreamType::Calls && type != EventStreamType::Messages))
        return 0;
    EventHistory::EventFilter filter = visibleEvents(stream, type == EventStreamType::Calls ? callType : messageType);
    // Only visible, incoming, unread events later than the last seen time count, so marking a
    // conversation seen affects more than the unread flag.
    filter.timestampAfter = stream->lastSeenTimestamp;
    filter.directionMask = uint32_t(EventHistory::Direction::incoming);
    filter.unread = true;
    EventHistory::EventQueryBounds bounds;
    bounds.order = EventHistory::SortOrder::descending;
    // The failure value must be caught before the cast: as an int it would become -1, and
    // totalUnreadCount would add 3, -1 and 2 to 4 instead of 5.
    const uint32_t count = history->countEventsInRange(filter, bounds);
    // A failed count is no unread event.
    return count == failedCount ? 0 : int(count);
}

int totalUnreadCount(EventStreamType type)
{
    checkGuiThread("EventStreamUtils::totalUnreadCount");
    int total = 0;
    // The empty filter excludes nothing, so the total also takes in the "legacy:calls"
    // conversation that the lists leave out.
    for (const EventHistory::StreamQueryEntry& entry : queryStreams({}))
        total += unreadCount(entry.stream, type);
    return total;
}

void markRead(const EventStream::StreamPointer& stream)
{
    checkGuiThread("EventStreamUtils::markRead");
    if (!stream)
        return;
    // Marking comes before storing, so that the stored conversation includes the mark.
    stream->markSeen(qor::time::absolute_time::now());
    stream->store();
}

void markAllRead()
{
    checkGuiThread("EventStreamUtils::markAllRead");
    for (const EventHistory::StreamQueryEntry& entry : queryStreams({}))
        markRead(entry.stream);
}

void checkGuiThread([[maybe_unused]] const char* call)
{
    // Fails as well when no application object exists yet, since there is then no GUI thread to
    // compare with.
    QOR_THREAD_CHECK(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
                     call, "the GUI thread");
}
} // namespace EventStreamUtils

EventStreamsModel::EventStreamsModel(EventStreamType type, QObject* parent) : QAbstractListModel(parent), mType(type)
{
    // Fills the rows without reset signals, as no view can be attached during construction.
    reload();
}

int EventStreamsModel::rowCount(const QModelIndex& parent) const
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::rowCount");
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : int(mEntries.size());
}

QVariant EventStreamsModel::data(const QModelIndex& index, int role) const
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::data");
    if (!index.isValid() || role != Qt::UserRole || index.row() < 0 || index.row() >= mEntries.size())
        return {};
    return QVariant::fromValue(mEntries[index.row()]);
}

// Sends no model signals. Once views are attached, go through refresh, or they keep indexes to
// rows that are gone.
void EventStreamsModel::reload()
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::reload");
    mEntries.clear();
    EventHistory::StreamFilter filter;
    filter.excludedStreamKeys.push_back(qor::string("legacy:calls"));
    if (mType != EventStreamType::All && mType != EventStreamType::Calls && mType != EventStreamType::Messages)
        return;
    // All takes every conversation, so it skips this query.
    const qor::array_set<qor::string> withEvents =
        mType == EventStreamType::All
            ? qor::array_set<qor::string>()
            : streamsWithVisibleEvents(mType == EventStreamType::Calls ? callType : messageType);
    for (EventHistory::StreamQueryEntry& found : queryStreams(filter)) {
        if (!found.stream)
            continue;
        // Calls and messages: the conversations with visible events of the type; messages also those in compose
        // mode.
        const bool listed =
            mType == EventStreamType::All || withEvents.contains(found.stream->streamKey()) ||
            (mType == EventStreamType::Messages && found.stream->attributes.contains("StreamInComposeMode"));
        // The pointer is moved out only after the checks above have used it.
        if (listed)
            mEntries.push_back(EventStream(std::move(found.stream), mType));
    }
}

void EventStreamsModel::refresh()
{
    // The rows must change between these two calls. A reset invalidates the views' indexes and
    // selection, so the caller has to select its row again.
    beginResetModel();
    reload();
    endResetModel();
}

const EventStream& EventStreamsModel::entryAt(int row) const
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::entryAt");
    // The row must be in range, as it is not checked here. The reference lasts only until the next
    // reload; entryForStream returns a copy that outlives it.
    return mEntries[row];
}

bool EventStreamsModel::containsStream(qor::array_const_ref<char> key) const
{
    return indexOfStream(key) >= 0;
}

int EventStreamsModel::indexOfStream(qor::array_const_ref<char> key) const
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::indexOfStream");
    for (int row = 0; row < mEntries.size(); ++row)
        if (keyOf(mEntries[row]) == key)
            return row;
    return -1;
}

EventStream EventStreamsModel::entryForStream(qor::array_const_ref<char> key) const
{
    const int row = indexOfStream(key);
    // An unknown key gives an entry whose stream is null, which callers should test.
    return row < 0 ? EventStream() : mEntries[row];
}

QList<EventStream> EventStreamsModel::entriesWithNumber(qor::array_const_ref<char> uri) const
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::entriesWithNumber");
    // Each matching party adds its entry, so a conversation with the number in two parties appears
    // twice.
    QList<EventStream> out;
    for (const EventStream& entry : mEntries)
        if (entry.stream)
            for (const EventHistory::StreamParty& party : entry.stream->parties)
                if (qor::array_const_ref<char>(party.currentTransportUri) == uri)
                    out.push_back(entry);
    return out;
}

bool EventStreamsModel::refreshStreamKeys()
{
    EventStreamUtils::checkGuiThread("EventStreamsModel::refreshStreamKeys");
    EventHistory::Storage* history = storage();
    // The loop does not stop at the first changed key, so every listed conversation is rematched.
    // The rows are not reloaded here; true tells the caller that at least one key moved.
    bool moved = false;
    for (const EventStream& entry : mEntries)
        if (history && entry.stream && history->rematchStreamParties(keyOf(entry)) != keyOf(entry))
            moved = true;
    return moved;
}
