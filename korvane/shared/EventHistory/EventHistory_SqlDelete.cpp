/*
 * Deletes streams, events, drafts and attachment rows from the history database, and moves events
 * between streams. The SQL runs first, and live objects are touched only after it succeeded. Where
 * the live side must know what went, ids or keys are read before the rows change; otherwise live
 * objects are checked against what the tables still hold. deleteAllEvents, deleteMatchingEvents,
 * deleteEvents and renameStreamKey work between beginNested and commitNested, so a statement
 * failing halfway is rolled back.
 */
#include "EventHistory/EventHistory_LiveRecords.h"
#include "EventHistory/EventHistory_SqlStorage.h"

#include "Softphone/Softphone_ContainedFiles.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_array_set.h"
#include "core/qor_integer_text.h"

#include <cstdint>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

SqlValue text(view value)
{
    return SqlValue(qor::string(value));
}

// A filter of the one stream.
StreamFilter onlyStream(view streamKey)
{
    // The key goes in as a list of one. An empty streamKeys list would add no condition in
    // streamFilterSql, and the sum would then run over all streams.
    StreamFilter filter;
    filter.streamKeys.push_back(qor::string(streamKey));
    return filter;
}

bool collectKeys(qor::array_set<qor::string>& out, SqlRow row)
{
    // A null streamKey is passed over, so events without a stream lead to no summary refresh.
    if (row.size() > 0 && row[0] && !out.contains(view(row[0])))
        out.insert(qor::string(row[0]));
    return true;
}

bool collectIds(qor::array_set<uint32_t>& out, SqlRow row)
{
    int32_t id = 0;
    if (row.size() > 0 && row[0] && qor::parse_int32(id, view(row[0])))
        out.insert(uint32_t(id));
    return true;
}
} // namespace

// Removes the live events for which gone returns true. New records are passed over because no row
// of theirs can have been deleted, and removed ones because they were dealt with before. The
// registry is cleaned once, after the walk.
template <typename Gone>
void SqlStorage::removeLiveEvents(Gone gone)
{
    // Held, so that a listener letting an event go does not end the walk.
    for (const EventPointer<Event>& event : liveEvents()) {
        const StorageState state = event->storageState();
        if (state != StorageState::newRecord && state != StorageState::removed && gone(*event))
            removeLiveEvent(*event);
    }
    Event::dropRemovedFromRegistry();
}

bool SqlStorage::deleteEventStream(view streamKey)
{
    if (!mDatabase)
        return false;
    const StreamFilter filter = onlyStream(streamKey);
    const uint32_t unreadBefore = sumUnread(filter);
    // Deleting the Streams row takes the stream's events with it, so their ids are read first;
    // afterwards no query could tell which live events went.
    qor::array_set<uint32_t> ids;
    if (!execute("SELECT eventId FROM Events WHERE streamKey=?", {text(streamKey)},
                 [&ids](SqlRow row) { return collectIds(ids, row); }) ||
        !execute("DELETE FROM Streams WHERE streamKey=?", {text(streamKey)}))
        return false;
    recordStreamChange(streamKey);
    if (EventStream* live = EventStream::findLive(streamKey))
        live->markRemoved(true);
    removeLiveEvents([&ids](const Event& event) { return ids.contains(event.eventId()); });
    recordStreamsChanged();
    ensureLegacyCallsStream();
    commitChange();
    // The change is announced only when the stored sum really moved, so deleting a stream without
    // unread events stays silent.
    if (sumUnread(filter) != unreadBefore)
        announceUnreadChanged(streamKey);
    return true;
}

// The filter can reach many streams and their keys are not collected. Live objects are therefore
// compared with the tables afterwards, and the unread change is announced with an empty key
// instead of one stream's.
bool SqlStorage::deleteStreams(const StreamFilter& filter)
{
    if (!mDatabase)
        return false;
    const uint32_t unreadBefore = sumUnread(filter);
    SqlWhere where;
    // Without the party lookup the condition would reach streams that it excludes: nothing is deleted.
    if (!streamFilterSql(filter, "Streams.", where) ||
        !execute(qor::string("DELETE FROM Streams WHERE ").append(where.text), where.values))
        return false;
    markRemovedEventStreams();
    markRemovedEvents();
    recordStreamsChanged();
    ensureLegacyCallsStream();
    commitChange();
    if (sumUnread(filter) != unreadBefore)
        announceUnreadChanged({});
    return true;
}

bool SqlStorage::deleteAllEvents()
{
    if (!mDatabase)
        return false;
    const uint32_t unreadBefore = sumUnread({});
    if (!beginNested())
        return false;
    // Every stream with its events, and the rows of the attachment files that no event names any more, in one
    // transaction; the draft without a stream key has no Streams row to go with, and keeps its files. A value that
    // names no file of the running engine's folders stays listed for the orphan removal at the next start.
    const Engine* engine = Engine::current();
    // Without a running engine the root is empty. The orphan search is then skipped and no file is
    // touched, but the streams are deleted all the same.
    const qor::string root = engine ? Folders::storageRoot(engine->getApplicationId()).to_native() : qor::string();
    qor::array<OrphanAttachment> orphans;
    qor::array<qor::string> files;
    // The search follows the deletion inside the same transaction, so it also finds rows whose
    // last reference went with the streams.
    bool done = execute("DELETE FROM Streams") && (root.empty() || findOrphanAttachments(orphans, INT32_MAX));
    // The first failed DELETE clears done and ends the loop, and the rollback below brings back
    // the streams and the rows already deleted. No file is gone by then, as the paths are only
    // collected here.
    for (int32_t i = 0; done && i < orphans.size(); ++i) {
        const OrphanAttachment& orphan = orphans[i];
        qor::string file = Event::Attachment::pathFromValue(Attribute{orphan.type, orphan.value}).to_native();
        if (file.empty())
            continue;
        done = execute("DELETE FROM Attachments WHERE type=? AND value=? AND refCount=0",
                       {int64_t(orphan.type), text(orphan.value)});
        files.push_back(std::move(file));
    }
    if (!done || !commitNested()) {
        rollbackNested();
        return false;
    }
    forgetStoredLiveRecords();
    // Only once the rows are gone for good: a file stays as long as an event may name it. The values come from
    // message data: only files inside the engine's storage are removed.
    for (const qor::string& file : files)
        ContainedFiles::removeInside(root, file);
    if (sumUnread({}) != unreadBefore)
        announceUnreadChanged({});
    return true;
}

// Used once the tables were emptied or replaced as a whole. Unlike markRemovedEvents it asks no
// table, so a stored live event goes even if a row with its id exists in the new content. Events
// that are still new records stay, because removeLiveEvents passes them over.
void SqlStorage::forgetStoredLiveRecords()
{
    for (const StreamPointer& stream : liveStreams())
        stream->markRemoved(false);
    dropRemovedStreams();
    removeLiveEvents([](const Event&) { return true; });
    recordAllEventsDeleted();
    recordStreamsChanged();
    ensureLegacyCallsStream();
    commitChange();
}

bool SqlStorage::deleteMatchingEvents(const EventFilter& filter)
{
    if (!mDatabase || !beginNested())
        return false;
    // The prefix is the table name itself, so the same conditions fit the SELECT and the DELETE,
    // neither of which uses an alias.
    const SqlWhere where = eventFilterSql(filter, "Events.");
    qor::array_set<qor::string> keys;
    if (!execute(qor::string("SELECT streamKey FROM Events WHERE ").append(where.text).append(" GROUP BY streamKey"),
                 where.values, [&keys](SqlRow row) { return collectKeys(keys, row); }) ||
        !execute(qor::string("DELETE FROM Events WHERE ").append(where.text), where.values)) {
        rollbackNested();
        return false;
    }
    commitNested();
    markRemovedEvents();
    recordStreamsChanged();
    // No stream is deleted here, only its summary is worked out again. If two matching events were
    // in stream A and one in B, the set holds A and B and each is refreshed once.
    for (const qor::string& key : keys)
        refreshStreamSummary(key);
    commitChange();
    return true;
}

bool SqlStorage::deleteEvents(const qor::array_set<uint32_t>& eventIds)
{
    if (eventIds.empty())
        return true;
    if (!mDatabase || !beginNested())
        return false;
    // One text such as [3,7] serves both statements as a single bound value, so their SQL is the
    // same for any number of ids.
    const SqlValue ids(jsonList(qor::array_const_ref<uint32_t>(eventIds)));
    qor::array_set<qor::string> keys;
    if (!execute("SELECT streamKey FROM Events WHERE eventId IN (SELECT value FROM json_each(?)) GROUP BY streamKey",
                 {ids}, [&keys](SqlRow row) { return collectKeys(keys, row); }) ||
        !execute("DELETE FROM Events WHERE eventId IN (SELECT value FROM json_each(?))", {ids}) || !commitNested()) {
        rollbackNested();
        return false;
    }
    for (uint32_t id : eventIds)
        recordEventChange(id);
    removeLiveEvents([&eventIds](const Event& event) { return eventIds.contains(event.eventId()); });
    commitChange();
    for (const qor::string& key : keys)
        refreshStreamSummary(key);
    return true;
}

void SqlStorage::markRemovedEventStreams()
{
    qor::array<StreamPointer> live = liveStreams();
    qor::array<qor::string> keys;
    for (const StreamPointer& stream : live)
        if (stream->storageState() != StorageState::removed)
            keys.push_back(stream->streamKey());
    if (keys.empty())
        return;
    qor::array_set<qor::string> found;
    // A failed check leaves the live streams for a later one.
    if (!execute("SELECT streamKey FROM Streams WHERE streamKey IN (SELECT value FROM json_each(?))",
                 {SqlValue(jsonList(keys))}, [&found](SqlRow row) { return collectKeys(found, row); }))
        return;
    for (const StreamPointer& stream : live)
        if (!found.contains(view(stream->streamKey())))
            stream->markRemoved(false);
    dropRemovedStreams();
}

void SqlStorage::markRemovedEvents()
{
    // The states left out here are the ones that removeLiveEvents leaves out as well. If the two
    // tests differed, an event that was not asked about would be missing from found and be removed
    // although its row exists.
    qor::array<uint32_t> ids;
    for (const EventPointer<Event>& event : liveEvents())
        if (event->storageState() != StorageState::newRecord && event->storageState() != StorageState::removed)
            ids.push_back(event->eventId());
    if (ids.empty())
        return;
    qor::array_set<uint32_t> found;
    if (!execute("SELECT eventId FROM Events WHERE eventId IN (SELECT value FROM json_each(?))",
                 {SqlValue(jsonList(ids))}, [&found](SqlRow row) { return collectIds(found, row); }))
        return;
    removeLiveEvents([&found](const Event& event) { return !found.contains(event.eventId()); });
}

bool SqlStorage::renameStreamKey(view from, view to)
{
    // Equal keys must end here: the UPDATE would change nothing, and the DELETE for from would
    // then take the very stream that holds the events.
    if (from == to || !mDatabase || !beginNested())
        return false;
    // The events need the row of `to` already; the row of `from` takes its parties, draft and attributes with it.
    if (!execute("UPDATE Events SET streamKey=? WHERE streamKey=?", {text(to), text(from)}) ||
        !execute("DELETE FROM Streams WHERE streamKey=?", {text(from)}) ||
        !execute("UPDATE StreamAttributes SET streamKey=? WHERE streamKey=?", {text(to), text(from)}) ||
        !commitNested()) {
        rollbackNested();
        return false;
    }
    for (const EventPointer<Event>& event : liveEvents())
        if (event->streamKey == from)
            event->streamKey = qor::string(to);
    recordMove(from, to);
    // A live target takes over the old stream's attributes before the old object is marked
    // removed, and counts as modified only if there was something to take over.
    if (EventStream* old = EventStream::findLive(from)) {
        if (EventStream* target = EventStream::findLive(to)) {
            for (const auto& entry : old->attributes)
                target->attributes.set(entry.key, entry.value);
            if (!old->attributes.empty())
                target->markModified();
        }
        old->markRemoved(true);
    }
    recordStreamsChanged();
    commitChange();
    return true;
}

bool SqlStorage::moveEventToStream(EventPointer<Event> event, view streamKey)
{
    if (!event || !mDatabase)
        return false;
    // A copy, because event->streamKey is overwritten below while the old key is still needed for
    // the summary and the DELETE.
    const qor::string from = event->streamKey;
    // Fetched before the move and held, so that its lastEventId can be read after
    // refreshStreamSummary(from). A 0 there means that no event is left, and the stream goes too.
    const StreamPointer old = EventStream::get(from);
    if (from == streamKey || !beginNested())
        return false;
    if (!execute("UPDATE Events SET streamKey=? WHERE eventId=?",
                 {text(streamKey), SqlValue(int64_t(event->eventId()))}) ||
        !commitNested()) {
        rollbackNested();
        return false;
    }
    event->streamKey = qor::string(streamKey);
    recordEventChange(event->eventId());
    recordMove(from, streamKey);
    refreshStreamSummary(streamKey);
    refreshStreamSummary(from);
    if (old && old->lastEventId == 0) {
        // The move itself stays committed; only the emptied stream could not go.
        if (!execute("DELETE FROM Streams WHERE streamKey=?", {text(from)}))
            return false;
        old->markRemoved(true);
        ensureLegacyCallsStream();
    }
    commitChange();
    return true;
}

bool SqlStorage::findOrphanAttachments(qor::array<OrphanAttachment>& out, int32_t limit)
{
    // Filled aside and moved over at the end, so a failed query leaves out as it was. A row whose
    // type is null or no number is skipped, while a null value is listed as empty text.
    qor::array<OrphanAttachment> found;
    if (!execute("SELECT type, value FROM Attachments WHERE refCount=0 LIMIT ?", {int64_t(limit)},
                 [&found](SqlRow row) {
                     int32_t type = 0;
                     if (row.size() >= 2 && row[0] && qor::parse_int32(type, view(row[0])))
                         found.push_back({type, qor::string(row[1] ? row[1] : "")});
                     return true;
                 }))
        return false;
    out = std::move(found);
    return true;
}

// The refCount test repeats that of the listing: a row that gained a reference since then stays,
// and the result is false. The change count is read only after a successful DELETE, since it would
// otherwise belong to an earlier statement.
bool SqlStorage::deleteOrphanAttachment(int32_t type, view value)
{
    // Only a row that went counts, so that a caller removing what it listed comes to an end.
    return execute("DELETE FROM Attachments WHERE type=? AND value=? AND refCount=0", {int64_t(type), text(value)}) &&
           sqlite3_changes(mDatabase) > 0;
}

bool SqlStorage::deleteOrphanAttachments()
{
    // Takes only the rows; the files they name are not touched.
    return execute("DELETE FROM Attachments WHERE refCount=0");
}

bool SqlStorage::deleteDraft(const qor::optional<qor::string>& streamKey)
{
    // An absent key and an empty one both mean the draft without a stream. Its column is NULL,
    // which streamKey=? could not match, because in SQL a comparison with NULL is never true.
    if (!streamKey || streamKey->empty())
        return execute("DELETE FROM Drafts WHERE streamKey IS NULL");
    return execute("DELETE FROM Drafts WHERE streamKey=?", {SqlValue(*streamKey)});
}
} // namespace Softphone::EventHistory
