/*
 * Completes events, streams and drafts with the parts that other tables hold: attributes, remote
 * users, attachments and parties. Each table is read once for the whole batch, with the ids or
 * keys bound as one JSON list, and every row is handed to its owner by the id or key it carries.
 * Owners are read before what hangs on them, so users, attachments and parties come before their
 * own attributes. Entries marked alreadyLoaded are left as they are. Drafts pass through the same
 * loader as events, but read the tables whose names start with Draft.
 */
#include "EventHistory/EventHistory_SqlStorage.h"

#include "text/qor_dialable_address.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// The events a batch fills, by the id their rows carry; rows come ordered by
// id, so the last hit is tried first.
class EventsById
{
public:
    // rowIds, when given, runs parallel to result.entries and supplies the ids in place of the
    // events' own. Drafts need this, because readDrafts sets no id on its events. The raw pointers
    // stay valid only as long as result holds the events.
    EventsById(EventQueryResult& result, const qor::array<uint32_t>* rowIds = nullptr)
    {
        for (int32_t i = 0; i < result.entries.size(); ++i)
            if (!result.entries[i].alreadyLoaded)
                mEntries.emplace_back(rowIds ? (*rowIds)[i] : result.entries[i].event->eventId(),
                                      result.entries[i].event.get());
        // The lower_bound in find needs this order, and mIds takes its ids in the same order.
        std::sort(mEntries.begin(), mEntries.end());
        for (const auto& entry : mEntries)
            mIds.push_back(entry.first);
    }
    bool empty() const noexcept { return mEntries.empty(); }
    const qor::array<uint32_t>& ids() const noexcept { return mIds; }
    // With the ids 4, 9 and 12, rows for 4, 4 and 9 go like this: both rows for 4 hit at mLast 0,
    // the row for 9 misses there, is found by the search at index 1, and mLast moves to 1. An id
    // outside the batch gives null, and callers drop such a row.
    Event* find(const char* idText)
    {
        const uint32_t id = uint32_t(SqlStorage::parseInteger(idText));
        if (mLast < mEntries.size() && mEntries[mLast].first == id)
            return mEntries[mLast].second;
        // Paired with a null pointer the id sorts before any real entry with the same id, so the
        // search lands on that entry and not behind it.
        const auto found = std::lower_bound(mEntries.begin(), mEntries.end(), std::make_pair(id, (Event*)nullptr));
        if (found == mEntries.end() || found->first != id)
            return nullptr;
        mLast = size_t(found - mEntries.begin());
        return found->second;
    }

private:
    std::vector<std::pair<uint32_t, Event*>> mEntries;
    qor::array<uint32_t> mIds;
    size_t mLast = 0;
};

// The pointer leads into event.attachments and must be used before another attachment is added,
// since growing the array may move its elements.
Event::Attachment* attachmentOf(Event& event, const char* idText)
{
    const int32_t id = SqlStorage::parseInteger(idText);
    for (Event::Attachment& attachment : event.attachments)
        if (attachment.id == id)
            return &attachment;
    return nullptr;
}

// A NULL column arrives as a null pointer; this makes it an empty text before a string or view is
// built from it.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Reads by position in the order of remoteUserColumns, where column 0 is the event id. A column
// added or moved there has to be followed here.
RemoteUser userFromRow(SqlRow row)
{
    RemoteUser user;
    user.genericUri = orEmpty(row[1]);
    user.transportUri = orEmpty(row[2]);
    user.displayName = orEmpty(row[3]);
    user.contactLabel = orEmpty(row[4]);
    user.status = DeliveryStatus(SqlStorage::parseInteger(row[5]));
    user.externalId = orEmpty(row[6]);
    user.contactId = orEmpty(row[7]);
    user.contactSource = orEmpty(row[8]);
    user.quickDialRecordId = orEmpty(row[9]);
    user.buddyUri = orEmpty(row[10]);
    user.timeSent = SqlStorage::parseReal(row[11]);
    user.timeDelivered = SqlStorage::parseReal(row[12]);
    user.timeRead = SqlStorage::parseReal(row[13]);
    // For drafts this state remains, as readDrafts does not call markStored on what it loads.
    user.storageState = StorageState::modified;
    return user;
}

Attribute attributeFromRow(const char* type, const char* value)
{
    return Attribute{SqlStorage::parseInteger(type), qor::string(orEmpty(value))};
}

// Ends in FROM, so that the table name can follow: RemoteUsers, or DraftRemoteUsers with the
// prefix.
constexpr const char* remoteUserColumns = "SELECT "
                                          "eventId,genericUri,transportUri,displayName,contactLabel,status,"
                                          "externalId,contactId,contactSource,"
                                          "quickDialRecordId,buddyUri,timeSent,timeDelivered,timeRead FROM ";
// The ordering is what makes the first try in EventsById::find pay off; the result would be right
// without it.
constexpr const char* byEventIds = " WHERE eventId IN (SELECT value FROM json_each(?)) ORDER BY eventId";
} // namespace

// Returns false as soon as one query fails and skips the later ones, but parts already added stay
// on the events. An empty batch succeeds without a query.
bool SqlStorage::loadEventRows(EventQueryResult& result, const qor::array<uint32_t>* rowIds, bool drafts,
                               bool withAttachments)
{
    EventsById events(result, rowIds);
    if (events.empty())
        return true;
    const SqlValue ids(jsonList(events.ids()));
    const char* prefix = drafts ? "Draft" : "";
    bool ok = execute(qor::string(drafts ? "SELECT eventId,key,type,value FROM DraftAttributes"
                                         : "SELECT eventId,key,type,value FROM EventAttributes")
                          .append(byEventIds),
                      {ids}, [&](SqlRow row) {
                          if (Event* event = events.find(row[0]))
                              event->attributes.set(view(orEmpty(row[1])), attributeFromRow(row[2], row[3]));
                          return true;
                      });
    // Users have to be in place before the next query, which hangs attributes on them.
    ok = ok && execute(qor::string(remoteUserColumns).append(prefix).append("RemoteUsers").append(byEventIds), {ids},
                       [&](SqlRow row) {
                           if (Event* event = events.find(row[0]))
                               event->remoteUsers.push_back(userFromRow(row));
                           return true;
                       });
    if (!drafts)
        ok = ok && execute(qor::string("SELECT eventId,transportUri,key,value FROM "
                                       "RemoteUserAttributes")
                               .append(byEventIds),
                           {ids}, [&](SqlRow row) {
                               Event* event = events.find(row[0]);
                               if (!event)
                                   return true;
                               // Both addresses are parsed and written out again before they are
                               // compared, so that two spellings with the same parsed form match.
                               // The loop does not stop at the first hit: several users with that
                               // address all get the attribute.
                               const qor::string transport = qor::dialable_address::parse(orEmpty(row[1])).text();
                               for (RemoteUser& user : event->remoteUsers)
                                   if (qor::dialable_address::parse(user.transportUri).text() == transport)
                                       user.attributes.setText(view(orEmpty(row[2])), view(orEmpty(row[3])));
                               return true;
                           });
    if (!withAttachments)
        return ok;
    // Only id and status are read here. The attachment must exist on the event before the
    // following query looks it up by that id.
    ok = ok && execute(qor::string("SELECT eventId, eventAttachmentId, status FROM ")
                           .append(prefix)
                           .append("EventAttachments")
                           .append(byEventIds),
                       {ids}, [&](SqlRow row) {
                           if (Event* event = events.find(row[0])) {
                               Event::Attachment attachment;
                               attachment.id = parseInteger(row[1]);
                               attachment.status = parseInteger(row[2]);
                               attachment.storageState = StorageState::modified;
                               event->attachments.push_back(std::move(attachment));
                           }
                           return true;
                       });
    // Attribute rows are tied to an attachment and not to an event, so the join supplies the event
    // id. For drafts the prefix goes before both table names.
    ok = ok && execute(qor::string("SELECT a.eventId,a.eventAttachmentId,aa.key,aa.type,aa.value "
                                   "FROM ")
                           .append(prefix)
                           .append("EventAttachmentAttributes aa, ")
                           .append(prefix)
                           .append("EventAttachments a WHERE aa.eventAttachmentId = "
                                   "a.eventAttachmentId AND a.eventId "
                                   "IN (SELECT value FROM json_each(?)) ORDER BY "
                                   "a.eventId, a.eventAttachmentId"),
                       {ids}, [&](SqlRow row) {
                           if (Event* event = events.find(row[0]))
                               if (Event::Attachment* attachment = attachmentOf(*event, row[1]))
                                   attachment->attributes.set(view(orEmpty(row[2])), attributeFromRow(row[3], row[4]));
                           return true;
                       });
    return ok;
}

// markStored comes last, so that a freshly loaded event ends as stored whatever state the filling
// left it in.
void SqlStorage::loadEventParts(EventQueryResult& result)
{
    loadEventRows(result, nullptr, false, true);
    for (EventQueryEntry& entry : result.entries)
        if (!entry.alreadyLoaded)
            entry.event->markStored();
}

void SqlStorage::loadStreamParts(StreamQueryResult& result)
{
    std::vector<std::pair<qor::string, EventStream*>> streams;
    qor::array<qor::string> keys;
    for (StreamQueryEntry& entry : result.entries)
        if (!entry.alreadyLoaded) {
            streams.emplace_back(entry.stream->streamKey(), entry.stream.get());
            keys.push_back(entry.stream->streamKey());
        }
    if (streams.empty())
        return;
    // Searches linearly by key and returns null for a key outside the batch. The pointers are
    // borrowed from result, which outlives the queries.
    const auto find = [&](const char* key) -> EventStream* {
        const view text(orEmpty(key));
        for (const auto& stream : streams)
            if (stream.first == text)
                return stream.second;
        return nullptr;
    };
    const SqlValue list(jsonList(keys));
    execute("SELECT streamKey,key,type,value FROM StreamAttributes WHERE "
            "streamKey IN (SELECT value FROM json_each(?)) "
            "ORDER BY streamKey",
            {list}, [&](SqlRow row) {
                if (EventStream* stream = find(row[0]))
                    stream->attributes.set(view(orEmpty(row[1])), attributeFromRow(row[2], row[3]));
                return true;
            });
    execute("SELECT "
            "streamKey,genericUri,currentTransportUri,displayName,contactLabel,"
            "externalId,contactId,"
            "contactSource,quickDialRecordId,buddyUri FROM StreamParties WHERE "
            "streamKey IN (SELECT value FROM "
            "json_each(?)) ORDER BY streamKey",
            {list}, [&](SqlRow row) {
                EventStream* stream = find(row[0]);
                if (!stream)
                    return true;
                StreamParty party;
                party.genericUri = orEmpty(row[1]);
                party.currentTransportUri = orEmpty(row[2]);
                party.displayName = orEmpty(row[3]);
                party.contactLabel = orEmpty(row[4]);
                party.externalId = orEmpty(row[5]);
                party.contactId = orEmpty(row[6]);
                party.contactSource = orEmpty(row[7]);
                party.quickDialRecordId = orEmpty(row[8]);
                party.buddyUri = orEmpty(row[9]);
                stream->addParty(std::move(party));
                return true;
            });
    // The parties were added by the query before this one. They do not keep their streamPartyId,
    // so the row is matched to its party through the genericUri.
    execute("SELECT streamKey,genericUri,key,value FROM StreamPartyAttributes "
            "spa, StreamParties sp WHERE "
            "spa.streamPartyId = sp.streamPartyId AND streamKey IN (SELECT value "
            "FROM json_each(?)) ORDER BY "
            "streamKey, spa.streamPartyId",
            {list}, [&](SqlRow row) {
                EventStream* stream = find(row[0]);
                if (!stream)
                    return true;
                StreamParty probe;
                probe.genericUri = orEmpty(row[1]);
                const int32_t index = stream->findParty(probe);
                // An index at the end of parties means that no party matched; the attribute is
                // then dropped.
                if (index < stream->parties.size())
                    stream->parties[index].attributes.setText(view(orEmpty(row[2])), view(orEmpty(row[3])));
                return true;
            });
    for (const auto& stream : streams)
        stream.second->markStored();
}

// With all set, streamKey is ignored. Otherwise an absent or empty key asks for the draft whose
// column is NULL, the same rule as in deleteDraft.
bool SqlStorage::readDrafts(EventQueryResult& out, const qor::optional<qor::string>& streamKey, bool all)
{
    if (!mDatabase)
        return false;
    // The columns follow the order that eventFromRow expects. The constant 0 fills the place of
    // hidden, which is not read from Drafts.
    qor::string sql("SELECT "
                    "eventId,streamKey,timestamp,eventType,direction,accountId,"
                    "sender,0 FROM Drafts");
    qor::array<SqlValue> values;
    if (all)
        sql.append(" ORDER BY streamKey");
    else if (!streamKey || streamKey->empty())
        sql.append(" WHERE streamKey IS NULL");
    else {
        sql.append(" WHERE streamKey=?");
        values.push_back(SqlValue(*streamKey));
    }
    EventQueryResult result;
    qor::array<uint32_t> rowIds;
    const bool ok = execute(sql, values, [&](SqlRow row) {
        // A row of unknown event type yields no event. Its id is then not kept either, so rowIds
        // and entries stay in step, as EventsById needs.
        if (EventPointer<Event> event = eventFromRow(row)) {
            rowIds.push_back(uint32_t(parseInteger(row[0])));
            result.entries.push_back({std::move(event), false});
        }
        return true;
    });
    result.totalCount = uint32_t(result.entries.size());
    // Listed drafts come without attachments; a single one has them.
    const bool loaded = ok && loadEventRows(result, &rowIds, true, !all);
    // Handed over even after a failure, so out may hold incomplete drafts when the result is
    // false.
    out = std::move(result);
    return loaded;
}

// An empty pointer means either that there is no such draft or that reading failed; the caller
// cannot tell the two apart.
EventPointer<Event> SqlStorage::loadDraft(const qor::optional<qor::string>& streamKey)
{
    EventQueryResult result;
    if (!readDrafts(result, streamKey, false) || result.entries.empty())
        return {};
    return result.entries[0].event;
}

bool SqlStorage::loadAllDrafts(EventQueryResult& out)
{
    return readDrafts(out, {}, true);
}
} // namespace Softphone::EventHistory
