#include "EventHistory/EventHistory_LegacyImporter.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"

namespace Softphone::EventHistory
{
namespace
{
qor::array_const_ref<char> column(SqlRow row, int32_t index) noexcept
{
    return index < row.size() && row[index] ? qor::array_const_ref<char>(row[index]) : qor::array_const_ref<char>();
}

int32_t integerColumn(SqlRow row, int32_t index) noexcept
{
    int32_t value = 0;
    return qor::parse_int32(value, column(row, index)) ? value : 0;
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

int32_t integerProperty(const Event& event, const char* name) noexcept
{
    return int32_t(event.properties.get(name).get_int64());
}
} // namespace

LegacyImporter::LegacyImporter(Storage& storage) : BaseSqliteStorage(true), mStorage(storage) {}

LegacyImporter::~LegacyImporter() = default;

bool LegacyImporter::open(qor::array_const_ref<char> nativePath)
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
    return runBatch(&LegacyImporter::importCallBatch, limit) ? countCalls() : -1;
}

int64_t LegacyImporter::importMessages(int32_t limit)
{
    return runBatch(&LegacyImporter::importMessageBatch, limit) ? countMessages() : -1;
}

bool LegacyImporter::runBatch(bool (LegacyImporter::*batch)(int32_t), int32_t limit)
{
    // One transaction in each file: the batch's events are written together, and the storage commits first, so a
    // crash between the two commits imports the batch again instead of losing it.
    if (!beginTransaction())
        return false;
    if (!mStorage.beginTransaction()) {
        rollbackTransaction();
        return false;
    }
    if (!(this->*batch)(limit) || !mStorage.commitTransaction()) {
        mStorage.rollbackTransaction();
        rollbackTransaction();
        return false;
    }
    if (!commitTransaction()) {
        rollbackTransaction();
        return false;
    }
    return true;
}

bool LegacyImporter::importCallBatch(int32_t limit)
{
    StreamFilter filter;
    filter.streamKeys.push_back("legacy:calls");
    StreamQueryBounds bounds;
    bounds.order = SortOrder::descending;
    StreamQueryResult streams;
    // Without the one stream the storage files old calls in, nothing is imported and the rows stay waiting.
    if (!mStorage.queryStreams(streams, filter, bounds) || streams.entries.size() != 1)
        return false;
    const StreamPointer stream = streams.entries[0].stream;

    qor::array<EventPointer<Event>> events;
    const bool read = execute("SELECT recordId, callee, title, callDate, direction, duration, result, contactId "
                              "FROM CallRecords ORDER BY callDate DESC LIMIT ?",
                              {int64_t(limit)}, [&events](SqlRow row) {
                                  RemoteUser user;
                                  user.displayName = qor::string(column(row, 2));
                                  user.transportUri = qor::string(column(row, 1));
                                  const double date = dateColumn(row, 3);
                                  user.timeSent = user.timeDelivered = user.timeRead = date;
                                  user.contactId = qor::string(column(row, 7));
                                  user.contactSource = "ab";
                                  user.markModified();
                                  EventPointer<Event> event = Event::create(EventType::call, std::move(user));
                                  event->timestamp = date;
                                  if (integerColumn(row, 4) == 1) {
                                      event->direction = Direction::incoming;
                                      event->sender = qor::string(column(row, 1));
                                  } else {
                                      event->direction = Direction::outgoing;
                                  }
                                  event->attributes.setText("callDuration", column(row, 5));
                                  event->attributes.setText(
                                      "callResult", qor::to_string(callResultOf(integerColumn(row, 6) & 0xFFFF)));
                                  event = Event::ensureStream(event);
                                  event->properties["recordId"].as_int64() = integerColumn(row, 0);
                                  events.push_back(std::move(event));
                                  return true;
                              });
    if (!read)
        return false;
    for (const EventPointer<Event>& event : events) {
        Event& target = *event;
        if (!execute("SELECT key, value FROM CallRecordAttributes WHERE recordId=?",
                     {int64_t(integerProperty(target, "recordId"))}, [this, &target](SqlRow row) {
                         addCallAttribute(target, column(row, 0), column(row, 1));
                         return true;
                     }))
            return false;
    }
    // An event the storage could not write keeps its old row.
    for (const EventPointer<Event>& event : events)
        if (!mStorage.saveEvent(*event))
            return false;
    if (!mCallsStreamSeen) {
        stream->markSeen(qor::time::absolute_time::now());
        mStorage.saveStream(*stream);
        mCallsStreamSeen = true;
    }
    return deleteRows("CallRecords", "recordId", events, "recordId");
}

void LegacyImporter::addCallAttribute(Event& event, qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    if (key == "accountId") {
        event.accountId = qor::string(value);
        return;
    }
    if (key == "recording")
        // The platform keeps no older recordings folder, so the file stays where the reference finds it.
        event.attributes.set(qor::string(key), Attribute{Attribute::attachmentFile | Attribute::placeholders,
                                                         qor::formatted("%recording(%{})%", value)});
    else
        event.attributes.setText(key, value);
    event.markModified();
}

bool LegacyImporter::importMessageBatch(int32_t limit)
{
    qor::array<EventPointer<Event>> events;
    const bool read = execute("SELECT h.messageId, h.sentDate, h.direction, h.status, h.body, recipients, "
                              "h.accountId, unread FROM SMSHistory2 h ORDER BY sentDate DESC LIMIT ?",
                              {int64_t(limit)}, [&events](SqlRow row) {
                                  EventPointer<Event> event = Event::create(EventType::message);
                                  event->timestamp = dateColumn(row, 1);
                                  event->direction =
                                      integerColumn(row, 2) == 1 ? Direction::incoming : Direction::outgoing;
                                  event->accountId = qor::string(column(row, 6));
                                  event->attributes.setText("body", column(row, 4));
                                  event->properties["messageId"].as_int64() = integerColumn(row, 0);
                                  event->properties["recipients"] = qor::json::value(qor::string(column(row, 5)));
                                  event->properties["unread"].as_int64() = integerColumn(row, 7);
                                  events.push_back(std::move(event));
                                  return true;
                              });
    if (!read)
        return false;
    qor::array<EventPointer<Event>> kept;
    for (const EventPointer<Event>& event : events) {
        Event& target = *event;
        // A failed recipient query leaves the message without users, and it stays waiting.
        execute("SELECT recipient, recipientName, recipientId, status, externalMessageId, sentDate, deliveredDate, "
                "readDate FROM SMSRecipients2 WHERE messageId=?",
                {int64_t(integerProperty(target, "messageId"))}, [&target](SqlRow row) {
                    RemoteUser user;
                    user.transportUri = qor::string(column(row, 0));
                    user.displayName = qor::string(column(row, 1));
                    if (integerColumn(row, 2) != 0) {
                        user.contactId = qor::string(column(row, 2));
                        user.contactSource = "ab";
                    }
                    user.externalId = qor::string(column(row, 4));
                    user.timeSent = dateColumn(row, 5);
                    user.timeDelivered = dateColumn(row, 6);
                    user.timeRead = dateColumn(row, 7);
                    user.status = deliveryStatusOf(integerColumn(row, 3));
                    target.addRemoteUser(std::move(user));
                    return true;
                });
        if (!target.remoteUsers.empty())
            kept.push_back(event);
    }
    if (kept.empty())
        return false;
    for (const EventPointer<Event>& event : kept) {
        if (event->direction == Direction::incoming) {
            event->sender = event->firstTransportUri();
            event->markModified();
        }
        StreamPointer stream;
        if (event->remoteUsers.size() == 1) {
            StreamParty party = StreamParty::fromRemoteUser(event->remoteUsers[0]);
            StreamParty::matchContact(party, event->accountId);
            stream = EventStream::getForParty(party, true);
        } else {
            stream = EventStream::getForRecipients(event->properties.get("recipients").get_string(), true);
            if (stream) {
                stream->parties.clear();
                stream->markModified();
                for (const RemoteUser& user : event->remoteUsers) {
                    StreamParty party = StreamParty::fromRemoteUser(user);
                    StreamParty::matchContact(party, event->accountId);
                    stream->addParty(std::move(party));
                }
            }
        }
        if (stream) {
            event->streamKey = stream->streamKey();
            mStorage.saveStream(*stream);
        }
        if (integerProperty(*event, "unread") == 0)
            if (const StreamPointer seen = EventStream::get(event->streamKey)) {
                if (event->timestamp > seen->lastSeenTimestamp)
                    seen->markSeen(event->timestamp);
                mStorage.saveStream(*seen);
            }
        event->updateMessageResult();
    }
    for (const EventPointer<Event>& event : kept)
        if (!mStorage.saveEvent(*event))
            return false;
    return deleteRows("SMSHistory2", "messageId", kept, "messageId");
}

bool LegacyImporter::deleteRows(const char* table, const char* idColumn, const qor::array<EventPointer<Event>>& events,
                                const char* idProperty)
{
    if (events.empty())
        return true;
    qor::string sql = qor::formatted("DELETE FROM %{} WHERE %{} IN (", table, idColumn);
    qor::array<SqlValue> ids;
    for (const EventPointer<Event>& event : events) {
        sql.append(ids.empty() ? "?" : ",?");
        ids.push_back(int64_t(integerProperty(*event, idProperty)));
    }
    sql.push_back(')');
    return execute(sql, ids);
}
} // namespace Softphone::EventHistory
