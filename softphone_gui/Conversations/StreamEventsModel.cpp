/*
 * Turns the events of one conversation into a flat list of rows. A reload queries the history and
 * passes each shown event through the same steps that a single added event takes: a date separator
 * if the day changes, the unread divider if it is due, then the event's rows. Those steps meet in
 * one insertion routine that keeps the records, their index by event id and the rows together, and
 * stays silent during a reload because the model reset already covers it. Records and rows have
 * separate positions, since one message can fill several rows.
 */
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"

#include "Conversations/StreamEventCaches.h"
#include "Conversations/StreamEventsModel.h"
#include "Utils/AttachmentUtils.h"

#include <utility>

namespace
{
namespace EventHistory = Softphone::EventHistory;

using EventType = EventHistory::EventType;
using Direction = EventHistory::Direction;

// What a filter selects: an event type (0 any), a direction (0 any) and whether only missed calls.
struct FilterRule
{
    // The defaults restrict nothing, so a rule left as it is selects every event.
    EventType type = EventType::unknown;
    Direction direction = Direction::unspecified;
    bool missed = false;
};

// Both the query in `reload` and the test in `passesFilter` come from this rule, so a new filter
// is added here once and loaded and added events stay in agreement.
FilterRule ruleOf(EventsType filter)
{
    switch (filter) {
    case EventsType::AllCalls:
        return {EventType::call, Direction::unspecified, false};
    case EventsType::OutgoingCalls:
        return {EventType::call, Direction::outgoing, false};
    case EventsType::IncomingCalls:
        return {EventType::call, Direction::incoming, false};
    case EventsType::MissedCalls:
        // A missed call is an incoming call with one more condition, its call result.
        return {EventType::call, Direction::incoming, true};
    case EventsType::AllMessages:
        return {EventType::message, Direction::unspecified, false};
    case EventsType::OutgoingMessages:
        return {EventType::message, Direction::outgoing, false};
    case EventsType::IncomingMessages:
        return {EventType::message, Direction::incoming, false};
    default:
        return {};
    }
}

// The call result of a missed call.
constexpr int32_t missedCall = 2;

// `reload` and `addEvent` both ask this. An event whose removal is still under way is left out
// just like a removed one.
bool isShown(const EventHistory::Event& event)
{
    return !event.hidden && event.storageState() != EventHistory::StorageState::removed &&
           event.storageState() != EventHistory::StorageState::beingRemoved;
}

// Fills what all rows of an event share; the attachment id and the last-attachment mark keep their
// defaults until `insertEventRows` sets them.
StreamEventsRowInfo makeRowInfo(const EventHistory::Event& event)
{
    StreamEventsRowInfo row;
    switch (event.eventType()) {
    case EventType::call:
        row.kind = StreamEventsRowKind::Call;
        break;
    case EventType::message:
        // Attachments are tested first, so a message with attachments that also carries
        // "systemMessage" becomes attachment rows.
        row.kind = !event.attachments.empty()                   ? StreamEventsRowKind::MessageAttachment
                   : event.attributes.contains("systemMessage") ? StreamEventsRowKind::SystemMessage
                                                                : StreamEventsRowKind::Message;
        break;
    default:
        row.kind = StreamEventsRowKind::Other;
        break;
    }
    row.eventId = event.eventId();
    row.timestamp = event.timestamp;
    row.direction = int32_t(event.direction);
    return row;
}

// Serves date separators and the unread divider alike; the record's label makes the difference.
// The event id stays 0.
StreamEventsRowInfo separatorRow(const StreamEvent& record)
{
    StreamEventsRowInfo row;
    row.kind = StreamEventsRowKind::Separator;
    row.text = record.dateLabel();
    return row;
}
} // namespace

StreamEventsModel::StreamEventsModel(int32_t viewKind, EventsType filter, QObject* parent)
    : QAbstractListModel(parent), mViewKind(viewKind), mFilter(filter)
{
    // No stream is set yet, so this leaves the lists empty.
    reload();
}

StreamEventsModel::~StreamEventsModel() = default;

void StreamEventsModel::setStream(const EventStream& entry, EventsType filter)
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::setStream");
    mStreamEntry = entry;
    mStreamType = entry.type;
    mFilter = filter;
    // The reload swaps all rows without announcing insertions, so it has to run between these two
    // calls; views would otherwise keep indexes into the old rows.
    beginResetModel();
    reload();
    endResetModel();
}

int StreamEventsModel::rowCount(const QModelIndex& parent) const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::rowCount");
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(mRows.size());
}

QVariant StreamEventsModel::data(const QModelIndex& index, int role) const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::data");
    if (!index.isValid() || role != Qt::UserRole || index.row() < 0 || index.row() >= mRows.size())
        return {};
    return QVariant::fromValue(mRows[index.row()]);
}

// The reference points into `mRows` and holds until the rows next change; copy the record to keep
// it longer.
const StreamEventsRowInfo& StreamEventsModel::rowInfo(int row) const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::rowInfo");
    Q_ASSERT(row >= 0 && row < mRows.size());
    static const StreamEventsRowInfo none;
    return row >= 0 && row < mRows.size() ? mRows[row] : none;
}

bool StreamEventsModel::isNewestFirst() const
{
    // Depends on the order of the enum: the four call filters are the values 1 to 4 and must stay
    // adjacent.
    return mFilter >= EventsType::AllCalls && mFilter <= EventsType::MissedCalls;
}

bool StreamEventsModel::passesFilter(const EventHistory::Event& event) const
{
    const FilterRule rule = ruleOf(mFilter);
    return (rule.type == EventType::unknown || event.eventType() == rule.type) &&
           (rule.direction == Direction::unspecified || event.direction == rule.direction) &&
           (!rule.missed || event.getCallResult() == missedCall);
}

void StreamEventsModel::reload()
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::reload");
    // Cleared before the checks, so a missing stream or engine leaves an empty model and not the
    // former conversation's rows.
    mEvents.clear();
    mEventsById.clear();
    mRows.clear();
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!mStreamEntry.stream || !sdk || !sdk->events)
        return;
    EventHistory::EventFilter filter;
    filter.streamKey = mStreamEntry.stream->streamKey();
    const FilterRule rule = ruleOf(mFilter);
    // Unrestricted parts are left unset in the query.
    if (rule.type != EventType::unknown)
        filter.eventType = uint32_t(rule.type);
    if (rule.direction != Direction::unspecified)
        filter.directionMask = uint32_t(rule.direction);
    if (rule.missed) {
        EventHistory::AttributeCondition missed;
        missed.key = "callResult";
        // The text form of `missedCall`; the two must change together.
        missed.values.push_back(qor::string("2"));
        filter.withAttributes.push_back(std::move(missed));
    }
    EventHistory::EventQueryResult found;
    sdk->events->queryEvents(found, filter, EventHistory::EventQueryBounds());
    mUnreadDividerInserted = false;
    mReloading = true;
    // Room for a separator beside each event. It is no limit: the lists grow when attachments need
    // more rows.
    mEvents.reserve(found.entries.size() * 2);
    mRows.reserve(found.entries.size() * 2);
    for (EventHistory::EventQueryEntry& entry : found.entries) {
        if (!entry.event || !isShown(*entry.event))
            continue;
        // The event is moved out of the query entry, so from here on it is reached through the
        // record.
        const StreamEvent record(std::move(entry.event));
        const QDate date = record.dateTime.date();
        // The newest event shown so far: under the top separator, or last.
        if (mEvents.isEmpty() ||
            (isNewestFirst() ? mEvents.at(qMin(1, int(mEvents.size()) - 1)) : mEvents.constLast()).dateTime.date() !=
                date)
            insertDateSeparator(date);
        // Between the separator and the event's rows, so in an oldest-first list the divider
        // stands right above the first unread event and below its date.
        insertUnreadDivider(record);
        insertEventRows(record);
    }
    mReloading = false;
}

void StreamEventsModel::insertRows(int eventPosition, const StreamEvent& record, int rowPosition,
                                   const StreamEventsRowInfo* rows, int count)
{
    // Qt needs the announcement before the lists change and counts the last row in: three rows at
    // position 5 are announced as 5 to 7.
    if (!mReloading)
        beginInsertRows(QModelIndex(), rowPosition, rowPosition + count - 1);
    mEvents.insert(eventPosition, record);
    // The first record stored under an event id stays.
    if (record.event && !mEventsById.contains(record.event->eventId()))
        mEventsById.insert(record.event->eventId(), record);
    for (int index = 0; index < count; ++index)
        mRows.insert(rowPosition + index, rows[index]);
    if (!mReloading)
        endInsertRows();
}

void StreamEventsModel::insertDateSeparator(QDate date)
{
    const StreamEvent record(date);
    const bool top = isNewestFirst();
    const StreamEventsRowInfo row = separatorRow(record);
    // The same end for both lists, so that separators hold matching places among the records and
    // the rows.
    insertRows(top ? 0 : int(mEvents.size()), record, top ? 0 : int(mRows.size()), &row, 1);
}

bool StreamEventsModel::insertUnreadDivider(const StreamEvent& streamEvent)
{
    // An event stamped exactly with the last seen time counts as seen: with 100 last seen, 100
    // gets no divider and 101 does, provided it counts as unread. The flag keeps later unread
    // events from adding a second one.
    if (mViewKind == 1 || mUnreadDividerInserted || !streamEvent.event || !mStreamEntry.stream ||
        !streamEvent.event->countsAsUnread() || streamEvent.event->timestamp <= mStreamEntry.stream->lastSeenTimestamp)
        return false;
    const StreamEvent divider;
    const StreamEventsRowInfo row = separatorRow(divider);
    insertRows(int(mEvents.size()), divider, int(mRows.size()), &row, 1);
    mUnreadDividerInserted = true;
    return true;
}

void StreamEventsModel::insertEventRows(const StreamEvent& streamEvent)
{
    const EventHistory::Event& event = *streamEvent.event;
    const StreamEventsRowInfo row = makeRowInfo(event);
    // Position 1 is right under the top separator, which the callers have put in place before;
    // `qMin` covers an empty list.
    const int eventPosition = isNewestFirst() ? qMin(1, int(mEvents.size())) : int(mEvents.size());
    if (event.attachments.empty()) {
        insertRows(eventPosition, streamEvent, isNewestFirst() ? qMin(1, int(mRows.size())) : int(mRows.size()), &row,
                   1);
        return;
    }
    QList<StreamEventsRowInfo> rows;
    for (const EventHistory::Event::Attachment& attachment : event.attachments) {
        // Each attachment row starts as a copy of the shared row, so all of them carry the same
        // event id, time and direction.
        StreamEventsRowInfo attachmentRow = row;
        attachmentRow.attachmentId = uint32_t(attachment.id);
        rows.push_back(attachmentRow);
    }
    // The list is not empty here, as the case without attachments has returned. The delegate gives
    // the row marked here the room for the message text.
    rows.last().isLastAttachment = true;
    insertRows(eventPosition, streamEvent, int(mRows.size()), rows.constData(), int(rows.size()));
}

// Fetches the event by id, then applies the tests a reload applies through its query: same
// conversation, shown, and within the filter. The rows go in at the newest end without a
// comparison of times.
bool StreamEventsModel::addEvent(uint32_t eventId)
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::addEvent");
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->events || !mStreamEntry.stream)
        return false;
    qor::array<StreamEvent::EventPointer> fetched = sdk->events->eventsById({eventId});
    if (fetched.empty() || !fetched.back())
        return false;
    StreamEvent::EventPointer event = std::move(fetched.back());
    if (event->streamKey.empty() || EventHistory::EventStream::get(event->streamKey) != mStreamEntry.stream)
        return false;
    if (!isShown(*event) || !passesFilter(*event))
        return false;
    const StreamEvent record(std::move(event));
    // In a newest-first list the first record is the separator on top, in the others the last
    // record is the latest one added.
    if (mEvents.isEmpty() ||
        (isNewestFirst() ? mEvents.constFirst() : mEvents.constLast()).dateTime.date() != record.dateTime.date())
        insertDateSeparator(record.dateTime.date());
    insertUnreadDivider(record);
    insertEventRows(record);
    return true;
}

void StreamEventsModel::refreshRow(const QModelIndex& index)
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::refreshRow");
    if (!index.isValid() || index.row() >= mRows.size())
        return;
    // A copy, so the record does not depend on `mRows` while the previews are made.
    const StreamEventsRowInfo row = mRows[index.row()];
    if (row.kind == StreamEventsRowKind::MessageAttachment) {
        // Dropped before the previews are made and before the views hear of the change, so that a
        // row asking again does not find the old record.
        StreamEventAttachmentCache::instance().remove({row.eventId, row.attachmentId});
        StreamEvent record;
        if (findStreamEvent(row.eventId, record) && record.event->eventType() == EventType::message)
            AttachmentUtils::makeAttachmentPreviews(record.event, row.attachmentId);
    }
    emit dataChanged(index, index);
}

bool StreamEventsModel::isRowEventDeleted(const QModelIndex& index) const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::isRowEventDeleted");
    StreamEvent record;
    // Separators have no record and give false. Unlike `isShown`, this does not count an event
    // whose removal is still under way.
    return index.isValid() && index.row() < mRows.size() && findStreamEvent(mRows[index.row()].eventId, record) &&
           record.event->storageState() == EventHistory::StorageState::removed;
}

// Scans all rows, because one message may have several. The result is ascending, which
// `removeEventRows` relies on. Id 0 would match the separators.
QModelIndexList StreamEventsModel::indexesForEvent(uint32_t eventId) const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::indexesForEvent");
    QModelIndexList out;
    for (int row = 0; row < mRows.size(); ++row)
        if (mRows[row].eventId == eventId)
            out.push_back(index(row, 0));
    return out;
}

// Only the first and last index matter: 4, 5, 6 removes three rows, while 4 and 9 would remove
// six, so pass the adjacent rows of one event.
void StreamEventsModel::removeEventRows(const QModelIndexList& indexes)
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::removeEventRows");
    if (indexes.isEmpty())
        return;
    const int first = indexes.first().row();
    const int last = indexes.last().row();
    // Refuses indexes in descending order or beyond the list, which Qt must not be told of.
    if (first < 0 || first > last || last >= mRows.size())
        return;
    beginRemoveRows(indexes.first().parent(), first, last);
    // From the back, so that the rows still to be removed keep their numbers.
    for (int row = last; row >= first; --row)
        mRows.removeAt(row);
    endRemoveRows();
}

bool StreamEventsModel::findStreamEvent(uint32_t eventId, StreamEvent& out) const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::findStreamEvent");
    const auto found = mEventsById.constFind(eventId);
    if (found == mEventsById.constEnd())
        return false;
    // Written on success alone; otherwise the caller's record stays as it was, which for the
    // delegate is a default-made one.
    out = *found;
    return true;
}

int StreamEventsModel::lastSeenRow() const
{
    EventStreamUtils::checkGuiThread("StreamEventsModel::lastSeenRow");
    if (!mStreamEntry.stream)
        return -1;
    const double lastSeen = mStreamEntry.stream->lastSeenTimestamp;
    // Below any time from 2001 on, so the first event older than the last seen time is taken.
    double best = -1;
    int result = -1;
    for (int row = 0; row < mRows.size(); ++row) {
        const StreamEventsRowInfo& info = mRows[row];
        // Separators carry time 0 and could otherwise be chosen as an old event.
        if (info.kind == StreamEventsRowKind::Separator)
            continue;
        if (info.timestamp == lastSeen)
            return row;
        // Times are compared, not positions, so both row orders work: with 50 last seen, rows at
        // 30, 40 and 60 give the one at 40. Among rows of equal time the first wins, such as a
        // message's first attachment.
        if (lastSeen > info.timestamp && info.timestamp > best) {
            result = row;
            best = info.timestamp;
        }
    }
    return result;
}
