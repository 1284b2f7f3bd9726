#include "EventHistory/EventHistory_LegacyImporter.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array_map.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_platform.h"

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

view column(SqlRow row, int32_t index) noexcept
{
    return index < row.size() && row[index] ? view(row[index]) : view();
}

int32_t integerColumn(SqlRow row, int32_t index) noexcept
{
    int32_t value = 0;
    return qor::parse_int32(value, column(row, index)) ? value : 0;
}

int64_t rowidColumn(SqlRow row) noexcept
{
    return qor::parse_int64_or_zero(column(row, 0));
}

double dateColumn(SqlRow row, int32_t index) noexcept
{
    qor::convert::parsed_number number;
    qor::convert::text_to_double(number, column(row, index));
    return number.value;
}

// The lowest of the eleven result bits that is set; 0 without one.
int32_t callResultOf(int32_t word) noexcept
{
    for (int32_t bit = 0; bit <= 10; ++bit)
        if (word & (1 << bit))
            return 1 << bit;
    return 0;
}

DeliveryStatus deliveryStatusOf(int32_t old) noexcept
{
    switch (old) {
    case 1:
        return DeliveryStatus::sending;
    case 2:
        return DeliveryStatus::failed;
    case 3:
        return DeliveryStatus::sent;
    case 4:
        return DeliveryStatus::delivered;
    case 5:
        return DeliveryStatus::read;
    default:
        return DeliveryStatus::notHandled;
    }
}

// A JSON array of the numbers, bound as one value and read with json_each.
template <typename Each>
qor::string jsonNumbers(int32_t count, Each each)
{
    qor::string out("[");
    for (int32_t index = 0; index < count; ++index)
        qor::append_decimal(out.append(index == 0 ? "" : ","), each(index));
    return out.append("]");
}

qor::filesystem2::path joined(const qor::filesystem2::path& folder, view name)
{
    qor::string text;
    folder.format_utf8(text, folder.components.size());
    if (!text.empty() && text[text.size() - 1] != '/')
        text.push_back('/');
    qor::filesystem2::path out;
    out.parse_utf8(text.append(name));
    return out;
}

bool samePath(const qor::filesystem2::path& a, const qor::filesystem2::path& b)
{
    qor::string first;
    qor::string second;
    a.format_utf8(first, a.components.size());
    b.format_utf8(second, b.components.size());
    return view::equals_nocase(first, second);
}
} // namespace

LegacyImporter::LegacyImporter(Storage& storage, const qor::filesystem2::path& recordingsFolder,
                               const qor::filesystem2::path& oldRecordingsFolder)
    : BaseSqliteStorage(true),
      mStorage(storage),
      mRecordingsFolder(recordingsFolder),
      mOldRecordingsFolder(oldRecordingsFolder)
{
}

LegacyImporter::LegacyImporter(Storage& storage) : BaseSqliteStorage(true), mStorage(storage) {}

LegacyImporter::~LegacyImporter() = default;

bool LegacyImporter::open(view nativePath)
{
    return BaseSqliteStorage::open(nativePath, false);
}

int64_t LegacyImporter::countCalls()
{
    int64_t count = 0;
    return queryInteger("SELECT COUNT(*) FROM CallRecords", {}, count) ? count : -1;
}

int64_t LegacyImporter::countMessages()
{
    int64_t count = 0;
    return queryInteger("SELECT COUNT(*) FROM SMSHistory2", {}, count) ? count : -1;
}

int64_t LegacyImporter::importCalls(int32_t limit)
{
    return runBatch(&LegacyImporter::importCallBatch, limit);
}

int64_t LegacyImporter::importMessages(int32_t limit)
{
    // A batch of messages that all lack recipients says nothing about the older ones below it.
    for (;;) {
        const int32_t skipped = mSkippedRows.size();
        const int64_t imported = runBatch(&LegacyImporter::importMessageBatch, limit);
        if (imported != 0 || mSkippedRows.size() == skipped)
            return imported;
    }
}

int64_t LegacyImporter::runBatch(int64_t (LegacyImporter::*batch)(int32_t), int32_t limit)
{
    // The storage commits first, so a crash between the two commits imports the batch again instead of losing it.
    if (!beginTransaction())
        return -1;
    if (!mStorage.beginTransaction()) {
        rollbackTransaction();
        return -1;
    }
    const int64_t imported = (this->*batch)(limit);
    if (imported < 0 || !mStorage.commitTransaction()) {
        mStorage.rollbackTransaction();
        rollbackTransaction();
        return -1;
    }
    if (!commitTransaction()) {
        rollbackTransaction();
        return -1;
    }
    return imported;
}

int64_t LegacyImporter::importCallBatch(int32_t limit)
{
    StreamFilter filter;
    filter.streamKeys.push_back("legacy:calls");
    StreamQueryBounds bounds;
    bounds.order = SortOrder::descending;
    StreamQueryResult streams;
    // Without the one stream the storage files old calls in, nothing is imported and the rows stay waiting.
    if (!mStorage.queryStreams(streams, filter, bounds) || streams.entries.size() != 1)
        return -1;
    const StreamPointer stream = streams.entries[0].stream;

    qor::array<Pending> rows;
    if (!execute("SELECT rowid, recordId, callee, title, callDate, direction, duration, result, contactId "
                 "FROM CallRecords ORDER BY callDate DESC LIMIT ?",
                 {int64_t(limit)}, [&rows](SqlRow row) {
                     RemoteUser user;
                     user.displayName = qor::string(column(row, 3));
                     user.transportUri = qor::string(column(row, 2));
                     const double date = dateColumn(row, 4);
                     user.timeSent = user.timeDelivered = user.timeRead = date;
                     user.contactId = qor::string(column(row, 8));
                     user.contactSource = "ab";
                     EventPointer<Event> event = Event::create(EventType::call, std::move(user));
                     event->timestamp = date;
                     if (integerColumn(row, 5) == 1) {
                         event->direction = Direction::incoming;
                         event->sender = qor::string(column(row, 2));
                     } else {
                         event->direction = Direction::outgoing;
                     }
                     event->attributes.setText("callDuration", column(row, 6));
                     event->attributes.setText("callResult",
                                               qor::to_string(callResultOf(integerColumn(row, 7) & 0xFFFF)));
                     Event::ensureStream(event);
                     const int32_t id = integerColumn(row, 1);
                     event->properties["recordId"].as_int64() = id;
                     rows.push_back({std::move(event), rowidColumn(row), id});
                     return true;
                 }))
        return -1;
    if (rows.empty())
        return 0;
    if (!readDetails("SELECT recordId, key, value FROM CallRecordAttributes "
                     "WHERE recordId IN (SELECT value FROM json_each(?))",
                     rows,
                     [this](Event& event, SqlRow row) { addCallAttribute(event, column(row, 1), column(row, 2)); }))
        return -1;
    // An event the storage could not write keeps its old row.
    for (const Pending& pending : rows)
        if (!mStorage.saveEvent(*pending.event))
            return -1;
    if (!mCallsStreamSeen) {
        // The imported calls were seen in the old release.
        stream->markSeen(qor::time::absolute_time::now());
        mStorage.saveStream(*stream);
        mCallsStreamSeen = true;
    }
    return deleteRows("CallRecords", rows) ? rows.size() : -1;
}

void LegacyImporter::addCallAttribute(Event& event, view key, view value)
{
    if (key == "accountId") {
        event.accountId = qor::string(value);
        return;
    }
    event.markModified();
    if (key != "recording") {
        event.attributes.setText(key, value);
        return;
    }
    const qor::string name = qor::formatted("%{}.wav", value);
    const qor::filesystem2::path target = joined(mRecordingsFolder, name);
    const qor::filesystem2::path source = joined(mOldRecordingsFolder, name);
    qor::filesystem2::transfer_result::value moved = qor::filesystem2::transfer_result::success;
    if (!samePath(target, source)) {
        qor::filesystem2::create_parent_folders(target);
        qor::filesystem2::move(source.to_native(), target.to_native(), 1, &moved);
    }
    if (moved == qor::filesystem2::transfer_result::success)
        event.attributes.set(qor::string(key), Attribute{Attribute::attachmentFile | Attribute::placeholders,
                                                         qor::formatted("%recording(%{})%", value)});
    else
        event.removeAttribute(key);
}

int64_t LegacyImporter::importMessageBatch(int32_t limit)
{
    qor::array<Pending> rows;
    const qor::string skipped = jsonNumbers(mSkippedRows.size(), [this](int32_t index) { return mSkippedRows[index]; });
    if (!execute("SELECT h.rowid, h.messageId, h.sentDate, h.direction, h.status, h.body, recipients, h.accountId, "
                 "unread FROM SMSHistory2 h WHERE h.rowid NOT IN (SELECT value FROM json_each(?)) "
                 "ORDER BY sentDate DESC LIMIT ?",
                 {skipped, int64_t(limit)}, [&rows](SqlRow row) {
                     EventPointer<Event> event = Event::create(EventType::message);
                     event->timestamp = dateColumn(row, 2);
                     event->direction = integerColumn(row, 3) == 1 ? Direction::incoming : Direction::outgoing;
                     event->accountId = qor::string(column(row, 7));
                     event->attributes.setText("body", column(row, 5));
                     const int32_t id = integerColumn(row, 1);
                     event->properties["messageId"].as_int64() = id;
                     event->properties["recipients"] = qor::json::value(qor::string(column(row, 6)));
                     event->properties["unread"].as_int64() = integerColumn(row, 8);
                     // The id as the old row wrote it, for the report of messages left behind.
                     event->properties["messageIdText"] = qor::json::value(qor::string(column(row, 1)));
                     rows.push_back({std::move(event), rowidColumn(row), id});
                     return true;
                 }))
        return -1;
    // A failed recipient query would pass the messages off as ones without recipients.
    if (!rows.empty() &&
        !readDetails("SELECT messageId, recipient, recipientName, recipientId, status, externalMessageId, sentDate, "
                     "deliveredDate, readDate FROM SMSRecipients2 WHERE messageId IN (SELECT value FROM json_each(?))",
                     rows, [](Event& event, SqlRow row) {
                         RemoteUser user;
                         user.transportUri = qor::string(column(row, 1));
                         user.displayName = qor::string(column(row, 2));
                         if (integerColumn(row, 3) != 0) {
                             user.contactId = qor::string(column(row, 3));
                             user.contactSource = "ab";
                         }
                         user.externalId = qor::string(column(row, 5));
                         user.timeSent = dateColumn(row, 6);
                         user.timeDelivered = dateColumn(row, 7);
                         user.timeRead = dateColumn(row, 8);
                         user.status = deliveryStatusOf(integerColumn(row, 4));
                         event.addRemoteUser(std::move(user));
                     }))
        return -1;
    qor::array<Pending> kept;
    for (Pending& pending : rows) {
        if (!pending.event->remoteUsers.empty()) {
            kept.push_back(std::move(pending));
            continue;
        }
        mSkippedRows.push_back(pending.rowid);
        mWithoutRecipients.push_back(pending.event->properties.get("messageIdText").get_string());
    }
    // Each conversation of the batch is held and written once, before its events, as it stands after them all.
    qor::array_map<qor::string, StreamPointer> streams;
    for (const Pending& pending : kept) {
        Event& event = *pending.event;
        if (event.direction == Direction::incoming) {
            event.sender = event.firstTransportUri();
            event.markModified();
        }
        StreamPointer stream;
        if (event.remoteUsers.size() == 1) {
            StreamParty party = StreamParty::fromRemoteUser(event.remoteUsers[0]);
            StreamParty::matchContact(party, event.accountId);
            stream = EventStream::getForParty(party, true);
        } else {
            stream = EventStream::getForRecipients(event.properties.get("recipients").get_string(), true);
            if (stream) {
                stream->parties.clear();
                stream->markModified();
                for (const RemoteUser& user : event.remoteUsers) {
                    StreamParty party = StreamParty::fromRemoteUser(user);
                    StreamParty::matchContact(party, event.accountId);
                    stream->addParty(std::move(party));
                }
            }
        }
        if (stream) {
            event.streamKey = stream->streamKey();
            streams.set(stream->streamKey(), stream);
        }
        if (event.properties.get("unread").get_int64() == 0)
            if (const StreamPointer seen = EventStream::get(event.streamKey)) {
                if (event.timestamp > seen->lastSeenTimestamp)
                    seen->markSeen(event.timestamp);
                streams.set(seen->streamKey(), seen);
            }
        event.updateMessageResult();
    }
    for (const auto& entry : streams)
        mStorage.saveStream(*entry.value);
    for (const Pending& pending : kept)
        if (!mStorage.saveEvent(*pending.event))
            return -1;
    return deleteRows("SMSHistory2", kept) ? kept.size() : -1;
}

bool LegacyImporter::readDetails(const char* sql, const qor::array<Pending>& rows,
                                 const qor::callback<void(Event&, SqlRow)>& onRow)
{
    // An id may stand for several rows (malformed ids all read as 0): each of them gets the details.
    qor::array_map<int32_t, qor::array<int32_t>> byId;
    for (int32_t index = 0; index < rows.size(); ++index) {
        if (auto* entry = byId.find_entry(rows[index].id))
            entry->value.push_back(index);
        else
            byId.set(rows[index].id, qor::array<int32_t>{index});
    }
    const qor::string ids = jsonNumbers(byId.size(), [&byId](int32_t index) { return int64_t(byId.at(index).key); });
    return execute(sql, {ids}, [&](SqlRow row) {
        if (const auto* entry = byId.find_entry(integerColumn(row, 0)))
            for (int32_t index : entry->value)
                onRow(*rows[index].event, row);
        return true;
    });
}

bool LegacyImporter::deleteRows(const char* table, const qor::array<Pending>& rows)
{
    if (rows.empty())
        return true;
    // By rowid: an id that does not read as a number would otherwise never leave, and be imported again and again.
    const qor::string rowids = jsonNumbers(rows.size(), [&rows](int32_t index) { return rows[index].rowid; });
    return execute(qor::formatted("DELETE FROM %{} WHERE rowid IN (SELECT value FROM json_each(?))", table), {rowids});
}
} // namespace Softphone::EventHistory
