#include "EventHistory/EventHistory_SqlStorage.h"

#include "Softphone/Softphone_Incident.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_platform.h"

namespace Softphone::EventHistory
{
namespace
{
constexpr const char* legacyCallsKey = "legacy:calls";

constexpr const char* createStreams = "CREATE TABLE IF NOT EXISTS Streams (streamKey TEXT PRIMARY KEY NOT NULL, "
                                      "eventId INTEGER REFERENCES "
                                      "Events(eventId) ON DELETE SET NULL, lastEventTimestamp REAL, "
                                      "lastSeenTimestamp REAL, unreadCount INTEGER "
                                      "DEFAULT 0, isOpen INTEGER DEFAULT 1)";
constexpr const char* createEvents = "CREATE TABLE IF NOT EXISTS Events (eventId INTEGER PRIMARY KEY "
                                     "AUTOINCREMENT, streamKey TEXT NOT NULL "
                                     "REFERENCES Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, "
                                     "eventType INTEGER NOT NULL, "
                                     "direction INTEGER NOT NULL, accountId TEXT, sender TEXT, unread INTEGER "
                                     "DEFAULT 1, hidden INTEGER DEFAULT 0)";
constexpr const char* createDrafts = "CREATE TABLE IF NOT EXISTS Drafts (eventId INTEGER PRIMARY KEY "
                                     "AUTOINCREMENT, streamKey TEXT REFERENCES "
                                     "Streams(streamKey) ON DELETE CASCADE, timestamp REAL NOT NULL, eventType "
                                     "INTEGER NOT NULL, direction INTEGER "
                                     "NOT NULL, accountId TEXT, sender TEXT, UNIQUE(streamKey))";
constexpr const char* remoteUserColumns = "genericUri TEXT NOT NULL, transportUri TEXT NOT NULL, displayName TEXT, "
                                          "contactLabel TEXT, status TEXT NOT "
                                          "NULL, externalId TEXT, contactId TEXT, contactSource TEXT, "
                                          "quickDialRecordId TEXT, buddyUri TEXT, timeSent "
                                          "REAL, timeDelivered REAL, timeRead REAL, UNIQUE(eventId,transportUri))";
constexpr const char* createStreamAttributes = "CREATE TABLE IF NOT EXISTS StreamAttributes (streamKey TEXT NOT NULL "
                                               "REFERENCES Streams(streamKey) ON DELETE "
                                               "CASCADE, key TEXT NOT NULL, type INTEGER NOT NULL, value TEXT, "
                                               "UNIQUE(streamKey,key))";
constexpr const char* createStreamParties = "CREATE TABLE StreamParties (streamPartyId INTEGER PRIMARY KEY "
                                            "AUTOINCREMENT, streamKey TEXT NOT NULL "
                                            "REFERENCES Streams(streamKey) ON DELETE CASCADE, genericUri TEXT NOT "
                                            "NULL, currentTransportUri TEXT NOT NULL, "
                                            "displayName TEXT, contactLabel TEXT, externalId TEXT, contactId TEXT, "
                                            "contactSource TEXT, quickDialRecordId "
                                            "TEXT, buddyUri TEXT, UNIQUE(streamKey,genericUri))";
constexpr const char* createLaterTables[] = {
    "CREATE TABLE IF NOT EXISTS EventAttributes (eventId INTEGER REFERENCES "
    "Events(eventId) ON DELETE CASCADE, key "
    "TEXT, type INTEGER NOT NULL, value TEXT, UNIQUE(eventId,key))",
    "CREATE TABLE IF NOT EXISTS DraftAttributes (eventId INTEGER REFERENCES "
    "Drafts(eventId) ON DELETE CASCADE, key "
    "TEXT, type INTEGER NOT NULL, value TEXT, UNIQUE(eventId,key))",
    "CREATE TABLE IF NOT EXISTS RemoteUserAttributes (eventId INTEGER "
    "REFERENCES Events(eventId) ON DELETE "
    "CASCADE, transportUri TEXT, key TEXT, type INTEGER NOT NULL, value TEXT, "
    "UNIQUE(eventId,transportUri,key))",
    "CREATE TABLE IF NOT EXISTS Attachments (value TEXT NOT NULL, type INTEGER "
    "NOT NULL, refCount INTEGER DEFAULT "
    "0, UNIQUE(value,type))",
    "CREATE TABLE IF NOT EXISTS EventAttachments (eventAttachmentId INTEGER "
    "PRIMARY KEY AUTOINCREMENT, eventId "
    "INTEGER NOT NULL REFERENCES Events(eventId) ON DELETE CASCADE, status "
    "INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS DraftEventAttachments (eventAttachmentId "
    "INTEGER PRIMARY KEY AUTOINCREMENT, "
    "eventId INTEGER NOT NULL REFERENCES Drafts(eventId) ON DELETE CASCADE, "
    "status INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS EventAttachmentAttributes (eventAttachmentId "
    "INTEGER NOT NULL REFERENCES "
    "EventAttachments(eventAttachmentId) ON DELETE CASCADE, key TEXT, type "
    "INTEGER NOT NULL, value TEXT, "
    "UNIQUE(eventAttachmentId,key))",
    "CREATE TABLE IF NOT EXISTS DraftEventAttachmentAttributes "
    "(eventAttachmentId INTEGER NOT NULL REFERENCES "
    "DraftEventAttachments(eventAttachmentId) ON DELETE CASCADE, key TEXT, "
    "type INTEGER NOT NULL, value TEXT, "
    "UNIQUE(eventAttachmentId,key))",
    "CREATE TABLE IF NOT EXISTS StreamPartyAttributes (streamPartyId INTEGER "
    "NOT NULL REFERENCES "
    "StreamParties(streamPartyId) ON DELETE CASCADE, key TEXT, type INTEGER "
    "NOT NULL, value TEXT, "
    "UNIQUE(streamPartyId,key))",
};
constexpr const char* createIndexes[] = {
    "CREATE INDEX IF NOT EXISTS Events_idxStreamKey ON Events(streamKey)",
    "CREATE INDEX IF NOT EXISTS Events_idxTimestamp ON Events(timestamp)",
    "CREATE INDEX IF NOT EXISTS Streams_idxStreamKey ON Streams(streamKey)",
    "CREATE INDEX IF NOT EXISTS RemoteUsers_idxEventId ON RemoteUsers(eventId)",
    "CREATE INDEX IF NOT EXISTS DraftRemoteUsers_idxEventId ON "
    "DraftRemoteUsers(eventId)",
    "CREATE INDEX IF NOT EXISTS EventsAttributes_idxEventId ON "
    "EventAttributes(eventId)",
    "CREATE INDEX IF NOT EXISTS StreamAttributes_idxStreamKey ON "
    "StreamAttributes(streamKey)",
    "CREATE INDEX IF NOT EXISTS DraftAttributes_idxEventId ON "
    "DraftAttributes(eventId)",
    "CREATE INDEX IF NOT EXISTS RemoteUserAttributes_idxEventId ON "
    "RemoteUserAttributes(eventId)",
    "CREATE INDEX IF NOT EXISTS EventAttachments_idxEventId ON "
    "EventAttachments(eventId)",
    "CREATE INDEX IF NOT EXISTS EventAttachmentAttributes_idxEventAttachmentId "
    "ON "
    "EventAttachmentAttributes(eventAttachmentId)",
    "CREATE INDEX IF NOT EXISTS StreamPartyAttributes_idxStreamPartyId ON "
    "StreamPartyAttributes(streamPartyId)",
};
// Pages of a stream in (timestamp, eventId) order read straight from it.
constexpr const char* createStreamTimestampIndex =
    "CREATE INDEX IF NOT EXISTS Events_idxStreamTimestamp ON Events(streamKey, "
    "timestamp)";
// Messages found by a service's id (a transport or notification id) without a pass over every event.
constexpr const char* createAttributeValueIndex =
    "CREATE INDEX IF NOT EXISTS EventAttributes_idxKeyValue ON EventAttributes(key, value)";
constexpr const char* createPartialIndex = "CREATE INDEX IF NOT EXISTS Attachments_idxDeleted ON "
                                           "Attachments(refCount) WHERE refCount=0";

// The three reference-count triggers of an attribute table that can name
// attachment files.
struct TriggerNames
{
    const char* table;
    const char* onDelete;
    const char* onInsert;
    const char* onUpdate;
    // The update test with its extra pair of parentheses.
    bool wrapped;
};
constexpr TriggerNames earlyTriggers[] = {
    {"EventAttributes", "EventAttr_trgDelete", "EventAttr_trgInsert", "EventAttr_trgUpdate", true},
    {"StreamAttributes", "StreamAttr_trgDelete", "StreamtAttr_trgInsert", "StreamAttr_trgUpdate", false},
    {"DraftAttributes", "DraftAttr_trgDelete", "DraftAttr_trgInsert", "DraftAttr_trgUpdate", false},
};
constexpr TriggerNames lateTriggers[] = {
    {"EventAttachmentAttributes", "EventAttAttr_trgDelete", "EventAttAttr_trgInsert", "EventAttAttr_trgUpdate", true},
    {"DraftEventAttachmentAttributes", "DraftEventAttAttr_trgDelete", "DraftEventAttAttr_trgInsert",
     "DraftEventAttAttr_trgUpdate", true},
};

qor::string triggerStatements(const TriggerNames& names)
{
    const char* test = names.wrapped ? "(((OLD.type & 1024) != 0 OR (NEW.type & 1024) != 0))"
                                     : "((OLD.type & 1024) != 0 OR (NEW.type & 1024) != 0)";
    return qor::formatted("CREATE TRIGGER IF NOT EXISTS %{} AFTER DELETE ON %{} FOR EACH ROW  WHEN "
                          "(OLD.type & 1024) != 0 BEGIN "
                          "UPDATE Attachments SET refCount=refCount-1 WHERE value=OLD.value AND "
                          "type=OLD.type; END; "
                          "CREATE TRIGGER IF NOT EXISTS %{} AFTER INSERT ON %{} FOR EACH ROW  WHEN "
                          "(NEW.type & 1024) != 0 BEGIN "
                          "INSERT OR IGNORE INTO Attachments (value,type) "
                          "VALUES(NEW.value,NEW.type); UPDATE Attachments SET "
                          "refCount=refCount+1 WHERE value=NEW.value AND type=NEW.type; END; "
                          "CREATE TRIGGER IF NOT EXISTS %{} AFTER UPDATE ON %{} FOR EACH ROW  WHEN "
                          "%{} AND NOT (OLD.type=NEW.type AND "
                          "OLD.value=NEW.value) BEGIN UPDATE Attachments SET refCount=refCount-1 "
                          "WHERE value=OLD.value AND "
                          "type=OLD.type; UPDATE Attachments SET refCount=refCount+1 WHERE "
                          "value=NEW.value AND type=NEW.type; END; ",
                          names.onDelete, names.table, names.onInsert, names.table, names.onUpdate, names.table, test);
}

// The name's extension: the text after its last dot, empty without one.
qor::wstring extensionOf(const qor::filesystem2::path& path)
{
    if (path.components.empty())
        return {};
    const qor::wstring& name = path.components.back();
    const int32_t dot = qor::filesystem2::path::extension_position(name);
    return dot < name.size() ? qor::wstring(name, dot + 1, name.size() - dot - 1) : qor::wstring();
}

bool exists(const qor::string& nativePath)
{
    return qor::filesystem2::get_entry_type(nativePath) != qor::filesystem2::entry_type::not_found;
}
} // namespace

bool SqlStorage::openAndPrepare()
{
    mKeptCounts.clear();
    if (!open(mPath.to_native()))
        return false;
    execute("PRAGMA foreign_keys = ON");
    if (createSchema())
        return true;
    close();
    return false;
}

bool SqlStorage::recreateDatabase()
{
    close();
    const qor::string file = mPath.to_native();
    qor::filesystem2::path folder = mPath;
    if (!folder.components.empty())
        folder.components.pop_back();
    const qor::wstring extension = extensionOf(mPath);
    // The unusable history is kept: moved aside under the first free backup name,
    // with its journal, which must not be played into the new file.
    qor::string backup;
    for (int32_t n = 0; n < 10000; ++n) {
        qor::wstring name(u"eventHistoryBackup");
        if (n > 0)
            qor::format_append(name, u"-%{}", n);
        name.append(u".").append(extension);
        backup = (folder / name).to_native();
        if (!exists(backup) && !exists(qor::string(backup).append("-journal")))
            break;
        backup.clear();
    }
    bool moved = !backup.empty();
    if (moved && exists(file)) {
        qor::filesystem2::transfer_result::value result;
        qor::filesystem2::move(file, backup, 0, &result);
        moved = result == qor::filesystem2::transfer_result::success;
    }
    const qor::string journal = qor::string(file).append("-journal");
    if (moved && exists(journal)) {
        qor::filesystem2::transfer_result::value result;
        qor::filesystem2::move(journal, qor::string(backup).append("-journal"), 0, &result);
        moved = result == qor::filesystem2::transfer_result::success;
    }
    if (!moved) {
        Incident::report("The history database is unusable and could not be moved aside", qor::incident::level::error,
                         file);
        return false;
    }
    if (openAndPrepare())
        return true;
    qor::filesystem2::remove_file(file);
    return false;
}

bool SqlStorage::hasColumn(const char* table, const char* column)
{
    return sqlite3_table_column_metadata(mDatabase, nullptr, table, column, nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
}

void SqlStorage::ensureLegacyCallsStream()
{
    if (useLegacyStream())
        execute("INSERT INTO "
                "Streams(streamKey,eventId,lastEventTimestamp,lastSeenTimestamp,"
                "unreadCount) "
                "VALUES(?,NULL,0,0,0)",
                {SqlValue(qor::string(legacyCallsKey))});
}

bool SqlStorage::createSchema()
{
    // One transaction for the whole step: a layout change and the data it moves
    // land together or not at all, so a start killed half-way leaves the older
    // layout to upgrade again.
    if (!execute("BEGIN TRANSACTION"))
        return false;
    const auto fail = [this] {
        execute("ROLLBACK");
        return false;
    };
    if (!execute(createStreams) || !execute(createEvents))
        return fail();
    if (!hasColumn("Events", "hidden") && !execute("ALTER TABLE Events ADD COLUMN hidden INTEGER DEFAULT 0"))
        return fail();
    if (!execute(createDrafts) ||
        !execute(qor::string("CREATE TABLE IF NOT EXISTS RemoteUsers (eventId "
                             "INTEGER NOT NULL REFERENCES "
                             "Events(eventId) ON DELETE CASCADE, ")
                     .append(remoteUserColumns)) ||
        !execute(qor::string("CREATE TABLE IF NOT EXISTS DraftRemoteUsers "
                             "(eventId INTEGER NOT NULL REFERENCES "
                             "Drafts(eventId) ON DELETE CASCADE, ")
                     .append(remoteUserColumns)) ||
        !execute(createStreamAttributes))
        return fail();
    if (!hasColumn("StreamParties", "streamKey")) {
        if (!execute(createStreamParties))
            return fail();
    } else if (!hasColumn("StreamParties", "streamPartyId")) {
        if (execute("ALTER TABLE StreamParties ADD COLUMN quickDialRecordId TEXT"))
            execute("UPDATE StreamParties SET quickDialRecordId=CASE WHEN qdTag=0 "
                    "THEN '' else qdTag END");
        if (!execute("ALTER TABLE StreamParties RENAME TO StreamParties2") || !execute(createStreamParties) ||
            !execute("INSERT INTO StreamParties SELECT "
                     "rowid,streamKey,genericUri,currentTransportUri,displayName,"
                     "contactLabel,externalId,contactId,contactSource,"
                     "quickDialRecordId,buddyUri FROM StreamParties2") ||
            !execute("DROP TABLE StreamParties2"))
            return fail();
    }
    for (const char* statement : createLaterTables)
        if (!execute(statement))
            return fail();
    for (const char* statement : createIndexes)
        if (!execute(statement))
            return fail();
    if (sqlite3_libversion_number() > 3008000 && !execute(createPartialIndex))
        return fail();
    if (!execute(createStreamTimestampIndex) || !execute(createAttributeValueIndex))
        return fail();
    ensureLegacyCallsStream();
    for (const TriggerNames& names : earlyTriggers)
        if (!execute(triggerStatements(names)))
            return fail();
    // Operations that a restart interrupted start over.
    execute("UPDATE EventAttributes SET value=? WHERE value=? AND key=?",
            {SqlValue(int64_t(4)), SqlValue(int64_t(2)), SqlValue(qor::string("messageResult"))});
    execute("UPDATE EventAttachments SET status=? WHERE status=? OR status=?",
            {SqlValue(int64_t(6)), SqlValue(int64_t(1)), SqlValue(int64_t(5))});
    execute("UPDATE EventAttachments SET status=? WHERE status=? OR status=?",
            {SqlValue(int64_t(7)), SqlValue(int64_t(3)), SqlValue(int64_t(8))});
    execute("DELETE FROM EventAttributes WHERE key=?", {SqlValue(qor::string("msgDeleteSending"))});
    execute("DELETE FROM EventAttachmentAttributes WHERE key=?", {SqlValue(qor::string("msgAttachmentDeleteSending"))});
    for (const TriggerNames& names : lateTriggers)
        if (!execute(triggerStatements(names)))
            return fail();
    for (const char* table : {"RemoteUsers", "DraftRemoteUsers", "StreamParties"})
        execute(qor::formatted("ALTER TABLE %{} ADD COLUMN contactSource TEXT DEFAULT \"ab\"", table));
    for (const char* table : {"RemoteUsers", "DraftRemoteUsers"})
        if (execute(qor::formatted("ALTER TABLE %{} ADD COLUMN quickDialRecordId TEXT", table)))
            execute(qor::formatted("UPDATE %{} SET quickDialRecordId=CASE WHEN "
                                   "qdTag=0 THEN '' else qdTag END",
                                   table));
    if (execute("ALTER TABLE Events ADD COLUMN unread INTEGER DEFAULT 1")) {
        // The first start after the upgrade computes the unread state once.
        if (!execute("UPDATE Events SET unread = (SELECT Events.timestamp > "
                     "s.lastSeenTimestamp AND direction == ? "
                     "AND ((eventType == ? AND value & ? != 0) OR eventType != ?) "
                     "FROM Streams s LEFT JOIN "
                     "EventAttributes a ON Events.eventId = a.eventId AND a.key = "
                     "? WHERE Events.streamKey = "
                     "s.streamKey)",
                     {SqlValue(int64_t(1)), SqlValue(int64_t(1)), SqlValue(int64_t(2)), SqlValue(int64_t(1)),
                      SqlValue(qor::string("callResult"))}) ||
            !execute("UPDATE Streams SET unreadCount = (SELECT SUM(unread) FROM "
                     "Events e WHERE e.streamKey = "
                     "Streams.streamKey)"))
            return fail();
    }
    return execute("COMMIT") || fail();
}
} // namespace Softphone::EventHistory
