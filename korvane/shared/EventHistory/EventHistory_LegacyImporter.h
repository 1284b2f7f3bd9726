// The importer of the older call and message history databases into the event history.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_BaseSqliteStorage.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Storage;

// Reads one older database ("callhistory.db" with CallRecords and CallRecordAttributes, "smshistory.db" with
// SMSHistory2 and SMSRecipients2), newest rows first, and hands them to the event-history storage in batches. Each
// batch is one transaction of the old file that deletes the rows it read by their rowid, so that what is waiting is
// what the file still holds and an interrupted import goes on where it stopped; the storage commits the batch
// before the old file does, so a crash between the two imports that one batch again. Made by the engine context for
// one migration and owned by it; main thread; the storage outlives it.
class LegacyImporter : BaseSqliteStorage
{
public:
    // The call importer: a recording the old release kept in `oldRecordingsFolder` moves to `recordingsFolder`
    // when the two name different files (two empty folders: nothing moves).
    LegacyImporter(Storage& storage, const qor::filesystem2::path& recordingsFolder,
                   const qor::filesystem2::path& oldRecordingsFolder);
    // The message importer.
    explicit LegacyImporter(Storage& storage);
    ~LegacyImporter();

    // An existing file only, read and written; false when it cannot be opened.
    bool open(qor::array_const_ref<char> nativePath);
    // The rows still waiting; -1 when the file cannot be read (locked, damaged, or not the old schema).
    int64_t countCalls();
    int64_t countMessages();
    // One batch of at most `limit` rows: the number of events imported (> 0), 0 when nothing is left, -1 when
    // the batch failed and was rolled back in both databases (the rows stay waiting).
    int64_t importCalls(int32_t limit);
    // Messages without recipient rows are left in the file and not read again in this run; a batch of only such
    // messages goes on with the next one.
    int64_t importMessages(int32_t limit);
    // The messageId texts of the messages left without recipients in this run.
    const qor::array<qor::string>& messagesWithoutRecipients() const noexcept { return mWithoutRecipients; }

private:
    // One old row on its way: its event, its rowid and the id that its attribute or recipient rows name.
    struct Pending
    {
        EventPointer<Event> event;
        int64_t rowid = 0;
        int32_t id = 0;
    };

    // The batch in a transaction of the old file and one of the storage; -1 when either was rolled back.
    int64_t runBatch(int64_t (LegacyImporter::*batch)(int32_t), int32_t limit);
    int64_t importCallBatch(int32_t limit);
    int64_t importMessageBatch(int32_t limit);
    void addCallAttribute(Event& event, qor::array_const_ref<char> key, qor::array_const_ref<char> value);
    // The attribute or recipient rows of the pending rows' ids in one statement, each to the events of its id.
    bool readDetails(const char* sql, const qor::array<Pending>& rows,
                     const qor::callback<void(Event&, SqlRow)>& onRow);
    bool deleteRows(const char* table, const qor::array<Pending>& rows);

    Storage& mStorage;
    qor::filesystem2::path mRecordingsFolder;
    qor::filesystem2::path mOldRecordingsFolder;
    bool mCallsStreamSeen = false;
    // The rowids of the messages found without recipients, which later batches pass over.
    qor::array<int64_t> mSkippedRows;
    qor::array<qor::string> mWithoutRecipients;
};
} // namespace Softphone::EventHistory
