// The event history kept in one SQLite database file, plain or encrypted page
// by page.
#pragma once

#include "EventHistory/EventHistory_Storage.h"
#include "Softphone/Softphone_BaseSqliteStorage.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>
#include <initializer_list>

namespace Softphone::EventHistory
{
// A WHERE text with the values of its "?" in order.
struct SqlWhere
{
    qor::string text{"(1=1)"};
    qor::array<SqlValue> values;
};

// The engine's history database: opens or makes the file, brings older layouts
// up to date, and reads and writes the records. Main thread only; owned by the
// context. Usable whether or not the database opened: without one every
// operation answers its failure value.
class SqlStorage final : public Storage, private BaseSqliteStorage
{
public:
    // `key` empty: a plain file; otherwise the file is encrypted with it. A file
    // that cannot be opened or brought up to date is moved aside (with its
    // journal) and a new empty one is made in its place. `temporaryFolder`: the
    // engine's (`Folders::temp`), where SQLite's temporary files go; empty leaves
    // SQLite's own choice.
    SqlStorage(const qor::filesystem2::path& path, bool useLegacyStream, bool transactionsEnabled,
               qor::array_const_ref<char> key, const qor::filesystem2::path& temporaryFolder = {});
    ~SqlStorage() override;

    bool hasDatabase() const noexcept { return mDatabase != nullptr; }
    // Statements run since construction, for tests of the batch loading.
    int64_t statementsRun() const noexcept { return mStatementsRun; }

    // Column texts: integers within 32 bits that parse whole, else 0; reals; NULL
    // reads as 0.
    static int32_t parseInteger(const char* text) noexcept;
    static double parseReal(const char* text) noexcept;

    bool queryEvents(EventQueryResult& out, const EventFilter& filter, const EventQueryBounds& bounds) override;
    uint32_t countEventsInRange(const EventFilter& filter, const EventQueryBounds& bounds) override;
    bool saveEvent(Event& event) override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    uint32_t countEvents(const EventFilter& filter) override;
    uint32_t sumUnread(const StreamFilter& filter) override;
    bool renameStreamKey(qor::array_const_ref<char> from, qor::array_const_ref<char> to) override;
    bool queryStreams(StreamQueryResult& out, const StreamFilter& filter, const StreamQueryBounds& bounds) override;
    bool saveStream(EventStream& stream) override;
    bool moveEventToStream(EventPointer<Event> event, qor::array_const_ref<char> streamKey) override;
    uint32_t countStreams(const StreamFilter& filter) override;
    bool deleteEventStream(qor::array_const_ref<char> streamKey) override;
    bool deleteStreams(const StreamFilter& filter) override;
    bool deleteAllEvents() override;
    bool deleteMatchingEvents(const EventFilter& filter) override;
    bool deleteEvents(const qor::array_set<uint32_t>& eventIds) override;
    bool findOrphanAttachments(qor::array<OrphanAttachment>& out, int32_t limit) override;
    bool deleteOrphanAttachment(int32_t type, qor::array_const_ref<char> value) override;
    bool deleteOrphanAttachments() override;
    EventPointer<Event> loadDraft(const qor::optional<qor::string>& streamKey) override;
    bool loadAllDrafts(EventQueryResult& out) override;
    bool saveDraft(Event& draft) override;
    bool deleteDraft(const qor::optional<qor::string>& streamKey) override;
    bool distinctValues(qor::array<qor::string>& out, const EventFilter& filter,
                        qor::array_const_ref<char> column) override;

    // The whole history as the bytes of a plain database file, copied page by page from this connection into
    // memory, so that no plain copy of an encrypted history touches the disk; false without a database, inside a
    // transaction, or when the copy failed.
    bool takeImage(qor::array<unsigned char>& out);
    // Replaces the whole history by a database image in one transaction of this connection, plain or encrypted as
    // the file is, brings its layout up to date and lets every stored live event and stream go as removed. False
    // for an image that is no sound history or when the copy failed; the history is then as it was.
    bool replaceWithImage(qor::array_const_ref<unsigned char> image);

private:
    // The cached statements, prepared on first use.
    enum Slot : int32_t
    {
        updateEvent,
        markStreamRead,
        updateStreamState,
        updateStreamSummary,
        clearStreamSummary,
        insertEvent,
        insertEventAttribute,
        insertRemoteUserAttribute,
        insertAttachmentAttribute,
        replaceRemoteUser,
        insertAttachment,
        insertStream,
        insertStreamAttribute,
        insertStreamParty,
        insertStreamPartyAttribute,
        deleteEventAttributes,
        deleteRemoteUserAttributes,
        deleteAttachmentAttributes,
        deleteStreamParties,
        deleteStreamAttributes,
        replaceAttachment,
        dataVersion,
        slotCount,
    };

    // Prepares the database at the path: open, foreign keys, schema. False leaves
    // no connection.
    bool openAndPrepare();
    bool createSchema();
    bool hasColumn(const char* table, const char* column);
    // Moves the unusable file and its journal aside and makes a new empty
    // database; false leaves none.
    bool recreateDatabase();
    void ensureLegacyCallsStream();

    void finalizeStatements() noexcept;
    // The slot's statement, prepared on first use; null when it cannot be.
    sqlite3_stmt* statementOf(Slot slot);
    // One step of a cached statement with the values; the rows it changed in
    // `changes`.
    bool run(Slot slot, std::initializer_list<SqlValue> values, int64_t* changes = nullptr);
    // The first column of a COUNT statement, answered from the counts kept since
    // the database last changed when it was asked before.
    bool countRows(const qor::string& sql, qor::array_const_ref<SqlValue> values, int64_t& out);
    // What the unread count reads of an event's row.
    struct UnreadRow
    {
        bool unread;
        bool hidden;
        double timestamp;
    };
    // Brings the stream's row and live object up to date with its events. The unread count kept by the refresh
    // before, where it still holds, is taken as it is, or with `inserted`, the row of the one event the operation
    // added, added to it, instead of counting the stream's unread events again. `keep`: the refresh runs in a
    // transaction of its operation's own, whose count is kept for the next one.
    bool refreshStreamSummary(qor::array_const_ref<char> streamKey, const UnreadRow* inserted = nullptr,
                              bool keep = false);
    // The file's data version, which another connection's commit moves; -1 when it cannot be read.
    int64_t dataVersionNow();
    // Counts the changes of event rows on the connection and forgets the kept unread count when a transaction
    // rolls back; once per connection.
    void watchEventRows();
    static void onRowChanged(void* storage, int operation, const char* database, const char* table, sqlite3_int64 row);
    static void onRollback(void* storage);
    // After a delete: the live streams and events whose rows are gone are removed and leave their registries; a
    // failed check leaves them for a later one.
    void markRemovedEventStreams();
    void markRemovedEvents();
    // Every stored live stream and event is removed and leaves its registry, as after deleting everything.
    void forgetStoredLiveRecords();
    // Every stored live event that `gone` picks goes through the removal, then leaves the registry.
    template <typename Gone>
    void removeLiveEvents(Gone gone);

    // The WHERE texts of the filters, columns written with the prefix. A stream
    // filter whose party lookup fails gives false.
    SqlWhere eventFilterSql(const EventFilter& filter, qor::array_const_ref<char> prefix);
    bool streamFilterSql(const StreamFilter& filter, qor::array_const_ref<char> prefix, SqlWhere& where);
    void appendEventBounds(SqlWhere& where, const EventQueryBounds& bounds);
    // A JSON array, bound as one value and read back with json_each, for lists of
    // any length.
    static qor::string jsonList(qor::array_const_ref<qor::string> texts);
    static qor::string jsonList(qor::array_const_ref<uint32_t> ids);

    // A new event of the row (eventId, streamKey, timestamp, eventType,
    // direction, accountId, sender, hidden); null for a type the history does not
    // make.
    static EventPointer<Event> eventFromRow(SqlRow row);
    // Attributes, remote users (with their attributes for events) and attachments
    // of the entries not already loaded, one statement a table; drafts carry
    // their row ids beside the entries.
    bool loadEventRows(EventQueryResult& result, const qor::array<uint32_t>* rowIds, bool drafts, bool withAttachments);
    void loadEventParts(EventQueryResult& result);
    void loadStreamParts(StreamQueryResult& result);
    bool readDrafts(EventQueryResult& out, const qor::optional<qor::string>& streamKey, bool all);

    // A count and the statement that gave it. The counts hold while neither this
    // connection changed a row (its total of changes) nor another one committed
    // (the file's data version); a first page of a long stream would otherwise
    // count all its events on every read.
    struct KeptCount
    {
        qor::string sql;
        qor::array<SqlValue> values;
        int64_t count = 0;
    };
    qor::array<KeptCount> mKeptCounts;
    int64_t mKeptChanges = -1;
    int64_t mKeptDataVersion = -1;

    // A stream's unread count, the last-seen time it was counted from, and the state of the database then: the
    // event rows' changes on this connection and the file's data version, which another connection's commit moves.
    struct KeptUnread
    {
        qor::string streamKey;
        double lastSeen = 0;
        int64_t count = -1;
        int64_t eventRowChanges = 0;
        int64_t dataVersion = -1;
    };
    KeptUnread mKeptUnread;
    int64_t mEventRowChanges = 0;
    sqlite3* mWatchedDatabase = nullptr;

    // The streams whose summaries the open transaction's saves left for its commit.
    qor::array_set<qor::string> mDeferredSummaries;
    qor::filesystem2::path mPath;
    // One prepared statement per slot, finalized by the destructor.
    sqlite3_stmt* mStatements[slotCount] = {};
};
} // namespace Softphone::EventHistory
