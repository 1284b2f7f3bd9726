/*
 * Writes events, streams and drafts to SQLite and keeps the summary of each touched stream, its
 * newest visible event and unread count, in step with the event rows. A save opens a nested
 * transaction, runs its statements in order and rolls back through a local fail helper when one of
 * them fails. An event saved on its own refreshes its stream's summary at once; inside a caller's
 * transaction the stream key goes into mDeferredSummaries, which commitTransaction() works off and
 * rollbackTransaction() drops. refreshStreamSummary() may hand its unread count to the next call
 * through mKeptUnread, which can spare a COUNT query.
 */
#include "EventHistory/EventHistory_SqlStorage.h"

#include "core/qor_array_set.h"
#include "text/qor_dialable_address.h"

namespace Softphone::EventHistory
{
namespace
{
SqlValue text(qor::array_const_ref<char> value)
{
    return SqlValue(qor::string(value));
}

SqlValue integer(int64_t value)
{
    return SqlValue(value);
}

// Addresses are kept in their dialable form, so that one party written two ways
// is one row.
qor::string dialable(qor::array_const_ref<char> address)
{
    return qor::dialable_address::parse(address).text();
}

// The two states that call for a write. Records in any other state are passed over by the save
// loops.
bool isUnsaved(StorageState state) noexcept
{
    return state == StorageState::newRecord || state == StorageState::modified;
}

// "?,?,...,?" for the count, for IN lists of bound values.
qor::string placeholders(int32_t count)
{
    // A count of 3 gives "?,?,?" and a count of 0 gives an empty string, so callers leave out the
    // whole IN clause when they have nothing to list.
    qor::string out;
    for (int32_t i = 0; i < count; ++i)
        out.append(i == 0 ? "?" : ",?");
    return out;
}
} // namespace

bool SqlStorage::beginTransaction()
{
    // mDatabase is tested first, so without a database the base class is not called and the result
    // is false.
    return mDatabase && BaseSqliteStorage::beginTransaction();
}

bool SqlStorage::commitTransaction()
{
    // The summaries of the streams the transaction's saves touched, once each, with what it leaves.
    const qor::array_set<qor::string> deferred = std::move(mDeferredSummaries);
    mDeferredSummaries.clear();
    // Runs ahead of the base commit, so that the summary rows land in the same transaction as the
    // events they sum up. The loop walks a local set, which leaves the member empty and free for
    // new keys.
    for (const qor::string& key : deferred)
        refreshStreamSummary(key);
    return mDatabase && BaseSqliteStorage::commitTransaction();
}

bool SqlStorage::rollbackTransaction()
{
    // The event rows go back to what they were, so the waiting refreshes have nothing left to do.
    mDeferredSummaries.clear();
    return mDatabase && BaseSqliteStorage::rollbackTransaction();
}

bool SqlStorage::saveEvent(Event& event)
{
    // A removed event counts as saved. Without this, the update below would find no row and the
    // insert after it would bring the event back.
    if (event.storageState() == StorageState::removed || event.storageState() == StorageState::beingRemoved)
        return true;
    if (!mDatabase)
        return false;
    // Unread means newer than the stream's last-seen time: with 100 last seen, an event at 100 is
    // read and one at 101 is unread. It stays false when no stream is found for the key.
    bool unread = false;
    if (event.countsAsUnread())
        if (const StreamPointer stream = EventStream::get(event.streamKey))
            unread = event.timestamp > stream->lastSeenTimestamp;
    // Inside the caller's transaction each stream's summary waits for the commit, not for every save.
    const bool deferSummary = inTransaction();
    // The question above has to come before this call, because it is about the caller's
    // transaction and not the one opened here.
    if (!beginNested())
        return false;
    bool wrote = false;
    uint32_t id = event.eventId();
    const auto fail = [&] {
        rollbackNested();
        return false;
    };
    // Taken once for the event's own row. Remote users and attachments carry their own states and
    // are checked separately further down, so they can be written even when this is false.
    const bool eventUnsaved = isUnsaved(event.storageState());
    if (eventUnsaved) {
        const SqlValue sender = text(dialable(event.sender));
        int64_t changed = 0;
        // A known id is tried as an update first. If id 7 has no row, changed stays 0 and the
        // insert below uses 7 again; id 0 skips the update and lets SQLite choose the id.
        if (id != 0 && !run(updateEvent,
                            {text(event.streamKey), SqlValue(event.timestamp), integer(int64_t(event.eventType())),
                             integer(int64_t(event.direction)), text(event.accountId), sender, integer(unread),
                             integer(event.hidden), integer(id)},
                            &changed))
            return fail();
        const bool inserted = id == 0 || changed == 0;
        if (inserted) {
            if (!run(insertEvent, {id == 0 ? SqlValue() : integer(id), text(event.streamKey), SqlValue(event.timestamp),
                                   integer(int64_t(event.eventType())), integer(int64_t(event.direction)),
                                   text(event.accountId), sender, integer(unread), integer(event.hidden)}))
                return fail();
        }
        // A known id may have older child rows. Attributes are deleted outright, since all of them
        // are inserted again below, while users and attachments lose only the rows the event no
        // longer holds. If the table has A, B and C and the event has A and B, only C goes.
        if (id != 0) {
            if (!run(deleteEventAttributes, {integer(id)}))
                return fail();
            // Bound values follow the order of the question marks: the event id first, then one
            // entry for each listed item.
            qor::array<SqlValue> values{integer(id)};
            qor::string users("DELETE FROM RemoteUsers WHERE eventId=?");
            // With no remote users the NOT IN part is left off, and the statement deletes all user
            // rows of the event.
            if (!event.remoteUsers.empty()) {
                users.append(" AND transportUri NOT IN(").append(placeholders(event.remoteUsers.size())).append(")");
                // The address must have the same dialable form that is stored below, or the row of
                // a user still in the event would not match and would be deleted.
                for (const RemoteUser& user : event.remoteUsers)
                    values.push_back(text(dialable(user.transportUri)));
            }
            qor::array<SqlValue> attachmentValues{integer(id)};
            qor::string attachments("DELETE FROM EventAttachments WHERE eventId=?");
            int32_t stored = 0;
            // An attachment with id 0 has no row yet, so it is not listed here and is inserted
            // further down. If none has an id, all attachment rows of the event are deleted.
            for (const Event::Attachment& attachment : event.attachments)
                if (attachment.id != 0) {
                    attachmentValues.push_back(integer(attachment.id));
                    ++stored;
                }
            if (stored > 0)
                attachments.append(" AND eventAttachmentId NOT IN(").append(placeholders(stored)).append(")");
            if (!execute(users, values) || !execute(attachments, attachmentValues))
                return fail();
        } else {
            // Must be read before the attribute inserts, as any later insert can change the last
            // row id.
            id = uint32_t(sqlite3_last_insert_rowid(mDatabase));
        }
        for (const auto& entry : event.attributes)
            if (!run(insertEventAttribute,
                     {integer(id), text(entry.key), integer(entry.value.type), text(entry.value.value)}))
                return fail();
        wrote = true;
        // Handed on only for a new row, where the unread count can grow by at most one. After an
        // update the row's earlier share in the count is not known, so the refresh gets null and
        // counts again.
        const UnreadRow row{unread, event.hidden, event.timestamp};
        if (!deferSummary)
            refreshStreamSummary(event.streamKey, inserted ? &row : nullptr, true);
        else if (!mDeferredSummaries.contains(qor::array_const_ref<char>(event.streamKey)))
            mDeferredSummaries.insert(event.streamKey);
    }
    for (const RemoteUser& user : event.remoteUsers) {
        if (!isUnsaved(user.storageState))
            continue;
        const SqlValue transport = text(dialable(user.transportUri));
        // The row is replaced and its old attributes deleted before the current ones are inserted,
        // so attributes dropped from the user do not linger.
        if (!run(replaceRemoteUser,
                 {integer(id), text(user.genericUri), transport, text(user.displayName), text(user.contactLabel),
                  integer(int64_t(user.status)), text(user.externalId), text(user.contactId), text(user.contactSource),
                  text(user.quickDialRecordId), text(user.buddyUri), SqlValue(user.timeSent),
                  SqlValue(user.timeDelivered), SqlValue(user.timeRead)}) ||
            !run(deleteRemoteUserAttributes, {integer(id), transport}))
            return fail();
        for (const auto& entry : user.attributes)
            if (!run(insertRemoteUserAttribute,
                     {integer(id), transport, text(entry.key), integer(entry.value.type), text(entry.value.value)}))
                return fail();
        wrote = true;
    }
    for (Event::Attachment& attachment : event.attachments) {
        if (!isUnsaved(attachment.storageState))
            continue;
        if (attachment.id != 0) {
            if (!run(replaceAttachment, {integer(attachment.id), integer(id), integer(attachment.status)}) ||
                !run(deleteAttachmentAttributes, {integer(attachment.id)}))
                return fail();
        } else {
            if (!run(insertAttachment, {integer(id), integer(attachment.status)}))
                return fail();
            // The new id goes back into the caller's attachment, which the attribute rows below
            // refer to and a later save uses to replace this row.
            attachment.id = int32_t(sqlite3_last_insert_rowid(mDatabase));
        }
        for (const auto& entry : attachment.attributes)
            if (!run(insertAttachmentAttribute,
                     {integer(attachment.id), text(entry.key), integer(entry.value.type), text(entry.value.value)}))
                return fail();
        wrote = true;
    }
    commitNested();
    // The event takes its id and stored state only after the last statement. A save that fails
    // earlier leaves it unsaved, so it can be tried again.
    event.setEventId(id);
    event.markStored();
    // An event with nothing unsaved gets this far without a write, and then no change is recorded
    // for it.
    if (wrote)
        recordEventChange(id);
    commitChange();
    return true;
}

bool SqlStorage::saveStream(EventStream& stream)
{
    // Decides whether the refresh below may keep its unread count. Inside a caller's transaction a
    // later rollback could undo the rows that were counted.
    const bool ownTransaction = !inTransaction();
    if (!mDatabase || !beginNested())
        return false;
    const auto fail = [&] {
        rollbackNested();
        return false;
    };
    const SqlValue key = text(stream.streamKey());
    // The insert comes first so that the update has a row to work on. Parties and attributes are
    // deleted as a whole and written anew below, whatever their previous content.
    if (!run(insertStream, {key, SqlValue(stream.lastEventTimestamp)}) ||
        !run(updateStreamState, {integer(stream.isOpen), SqlValue(stream.lastSeenTimestamp), key}) ||
        !run(markStreamRead, {SqlValue(stream.lastSeenTimestamp + 0.0001), key}) || !run(deleteStreamParties, {key}) ||
        !run(deleteStreamAttributes, {key}))
        return fail();
    for (const StreamParty& party : stream.parties) {
        if (!run(insertStreamParty,
                 {key, text(party.genericUri), text(party.currentTransportUri), text(party.displayName),
                  text(party.contactLabel), text(party.externalId), text(party.contactId), text(party.contactSource),
                  text(party.quickDialRecordId), text(party.buddyUri)}))
            return fail();
        // Read before the party's attributes are inserted, since those inserts can move the last
        // row id.
        const int64_t partyId = sqlite3_last_insert_rowid(mDatabase);
        for (const auto& entry : party.attributes)
            if (!run(insertStreamPartyAttribute,
                     {integer(partyId), text(entry.key), integer(entry.value.type), text(entry.value.value)}))
                return fail();
    }
    for (const auto& entry : stream.attributes)
        if (!run(insertStreamAttribute, {key, text(entry.key), integer(entry.value.type), text(entry.value.value)}))
            return fail();
    // Comes after the statements above so that the count sees their effect. No event was inserted
    // here, hence the null.
    if (!refreshStreamSummary(stream.streamKey(), nullptr, ownTransaction))
        return fail();
    if (!commitNested())
        return false;
    recordStreamsChanged();
    recordStreamChange(stream.streamKey());
    // Has to follow the refresh, which may call markModified() on the live stream for this key
    // when its newest event changed.
    stream.markStored();
    commitChange();
    return true;
}

// Finds the newest visible event and the unread count, writes both to the stream's row and copies
// them to the live stream if one is loaded. Pass inserted only when the caller has just added that
// one event row, and keep only when the count may be reused by the next refresh. Returns false
// when a statement fails.
bool SqlStorage::refreshStreamSummary(qor::array_const_ref<char> streamKey, const UnreadRow* inserted, bool keep)
{
    watchEventRows();
    // The kept count is taken out and the member reset at once, so an early return leaves nothing
    // kept. Only the end of a successful refresh puts one back.
    const KeptUnread kept = std::move(mKeptUnread);
    mKeptUnread = {};
    const SqlValue key = text(streamKey);
    // A loaded stream's own values take precedence; the table is read only when none is loaded. A
    // missing row or a NULL column counts as 0.
    EventStream* live = EventStream::findLive(streamKey);
    double lastSeen = 0;
    int64_t oldCount = 0;
    if (live) {
        lastSeen = live->lastSeenTimestamp;
        oldCount = live->unreadCount;
    } else if (!execute("SELECT lastSeenTimestamp, unreadCount FROM Streams "
                        "WHERE streamKey=?",
                        {key}, [&](SqlRow row) {
                            lastSeen = row[0] ? std::strtod(row[0], nullptr) : 0;
                            oldCount = row[1] ? std::strtoll(row[1], nullptr, 10) : 0;
                            return false;
                        })) {
        return false;
    }
    // Both stay 0 when the stream has no visible event, and a newest of 0 selects the clearing
    // branch below.
    int64_t newestId = 0;
    double newest = 0;
    if (!execute("SELECT eventId,timestamp FROM Events WHERE streamKey=? AND "
                 "hidden=0 ORDER BY timestamp DESC LIMIT 1",
                 {key}, [&](SqlRow row) {
                     newestId = row[0] ? std::strtoll(row[0], nullptr, 10) : 0;
                     newest = row[1] ? std::strtod(row[1], nullptr) : 0;
                     return false;
                 }))
        return false;
    int64_t newCount = 0;
    int64_t version = -1;
    if (newest != 0) {
        const SqlValue values[] = {key, SqlValue(lastSeen)};
        // The kept count holds while no event row changed since it was made, but for the one inserted, whose row
        // the count's condition is asked of, counted from the same last-seen time, and no other connection wrote.
        const int64_t changedRows = mEventRowChanges - kept.eventRowChanges;
        bool holds = kept.count >= 0 && kept.count == oldCount && kept.lastSeen == lastSeen &&
                     qor::array_const_ref<char>(kept.streamKey) == streamKey &&
                     (changedRows == 0 || (changedRows == 1 && inserted));
        // Asked for only when the kept count could be used or a new one is to be kept. A negative
        // version rules out both.
        if (holds || keep)
            version = dataVersionNow();
        holds = holds && version >= 0 && version == kept.dataVersion;
        if (holds)
            newCount = kept.count +
                       (changedRows == 1 && inserted->unread && !inserted->hidden && inserted->timestamp > lastSeen);
        // The COUNT runs only when the kept count does not hold; the summary update runs either
        // way.
        if ((!holds && !queryInteger("SELECT COUNT(*) FROM Events WHERE streamKey=? AND "
                                     "unread = 1 AND hidden = 0 AND timestamp > ?",
                                     values, newCount)) ||
            !run(updateStreamSummary, {newestId == 0 ? SqlValue() : integer(newestId), SqlValue(newest),
                                       SqlValue(lastSeen), integer(newCount), key}))
            return false;
        if (live) {
            live->lastEventTimestamp = newest;
            // Only a different newest event marks the live stream modified. A change in the count
            // or timestamp alone does not.
            if (live->lastEventId != uint32_t(newestId)) {
                live->lastEventId = uint32_t(newestId);
                live->markModified();
            }
            live->unreadCount = int32_t(newCount);
        }
    } else {
        // No visible event is left, so the summary is cleared and the new count stays 0.
        if (!run(clearStreamSummary, {key}))
            return false;
        if (live) {
            if (live->lastEventId != 0) {
                live->lastEventId = 0;
                live->markModified();
            }
            live->unreadCount = 0;
        }
    }
    // A transaction of the operation's own that rolls back forgets it again.
    if (keep && newest != 0 && version >= 0)
        mKeptUnread = {qor::string(streamKey), lastSeen, newCount, mEventRowChanges, version};
    recordStreamChange(streamKey);
    // Compared with the count from before this refresh, so going from 4 to 4 announces nothing.
    if (newCount != oldCount)
        announceUnreadChanged(streamKey);
    return true;
}

// Replaces the draft of a stream: the old row with the same key is deleted and a new one inserted
// with its children, all in one nested transaction.
bool SqlStorage::saveDraft(Event& draft)
{
    if (!mDatabase || !beginNested())
        return false;
    const auto fail = [&] {
        rollbackNested();
        return false;
    };
    // Drafts without a stream share the NULL key, so saving one replaces the last. They need IS
    // NULL, because in SQL a comparison with = NULL matches no row.
    const bool keyless = draft.streamKey.empty();
    const SqlValue key = keyless ? SqlValue() : text(draft.streamKey);
    if (!(keyless ? execute("DELETE FROM Drafts WHERE streamKey IS NULL")
                  : execute("DELETE FROM Drafts WHERE streamKey=?", {key})))
        return fail();
    const SqlValue row[] = {key,
                            SqlValue(draft.timestamp),
                            integer(int64_t(draft.eventType())),
                            integer(int64_t(draft.direction)),
                            text(draft.accountId),
                            text(dialable(draft.sender))};
    if (!execute("INSERT INTO Drafts "
                 "(eventId,streamKey,timestamp,eventType,direction,accountId,sender) "
                 "VALUES(NULL,?,?,?,?,?,?)",
                 row))
        return fail();
    // Each save gives the draft a fresh row id, which the child rows below refer to. It is not
    // written back to the draft.
    const int64_t id = sqlite3_last_insert_rowid(mDatabase);
    for (const auto& entry : draft.attributes) {
        const SqlValue values[] = {integer(id), text(entry.key), integer(entry.value.type), text(entry.value.value)};
        if (!execute("INSERT INTO DraftAttributes(eventId,key,type,value) "
                     "VALUES(?,?,?,?)",
                     values))
            return fail();
    }
    // Storage states are not consulted here as they are in saveEvent(): the draft's row is new, so
    // each user and attachment has to be written under its id.
    for (const RemoteUser& user : draft.remoteUsers) {
        const SqlValue values[] = {integer(id),
                                   text(user.genericUri),
                                   text(dialable(user.transportUri)),
                                   text(user.displayName),
                                   text(user.contactLabel),
                                   integer(int64_t(user.status)),
                                   text(user.externalId),
                                   text(user.contactId),
                                   text(user.contactSource),
                                   text(user.quickDialRecordId),
                                   text(user.buddyUri),
                                   SqlValue(user.timeSent),
                                   SqlValue(user.timeDelivered),
                                   SqlValue(user.timeRead)};
        if (!execute("INSERT INTO "
                     "DraftRemoteUsers(eventId,genericUri,transportUri,displayName,"
                     "contactLabel,status,"
                     "externalId,contactId,contactSource,quickDialRecordId,"
                     "buddyUri,timeSent,timeDelivered,timeRead) "
                     "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     values))
            return fail();
    }
    for (Event::Attachment& attachment : draft.attachments) {
        // An attachment that already has an id keeps it; otherwise SQLite assigns one, which is
        // stored back for the attribute rows and later saves.
        if (attachment.id != 0) {
            const SqlValue values[] = {integer(attachment.id), integer(id), integer(attachment.status)};
            if (!execute("INSERT INTO DraftEventAttachments(eventAttachmentId, "
                         "eventId, status) VALUES(?, ?, ?)",
                         values))
                return fail();
        } else {
            const SqlValue values[] = {integer(id), integer(attachment.status)};
            if (!execute("INSERT INTO DraftEventAttachments(eventId, status) VALUES(?, ?)", values))
                return fail();
            attachment.id = int32_t(sqlite3_last_insert_rowid(mDatabase));
        }
        for (const auto& entry : attachment.attributes) {
            const SqlValue values[] = {integer(attachment.id), text(entry.key), integer(entry.value.type),
                                       text(entry.value.value)};
            if (!execute("INSERT INTO "
                         "DraftEventAttachmentAttributes(eventAttachmentId,key,type,"
                         "value) "
                         "VALUES(?,?,?,?)",
                         values))
                return fail();
        }
    }
    commitNested();
    return true;
}
} // namespace Softphone::EventHistory
