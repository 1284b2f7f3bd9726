// The importer of the older call and message history databases into the event history.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_BaseSqliteStorage.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Storage;

// Reads one older database ("callhistory.db" with CallRecords and CallRecordAttributes, "smshistory.db" with
// SMSHistory2 and SMSRecipients2), newest rows first, and hands them to the event-history storage in batches. Each
// batch is one transaction of the old file that deletes the rows it imported, so that what is waiting is what the
// file still holds and an interrupted import goes on where it stopped; a crash between the storage's save and the
// old file's commit imports that one batch again. Made by the engine context for one migration and owned by it;
// main thread; the storage outlives it.
class LegacyImporter : BaseSqliteStorage
{
public:
    explicit LegacyImporter(Storage& storage);
    ~LegacyImporter();

    // An existing file only, read and written; false when it cannot be opened.
    bool open(qor::array_const_ref<char> nativePath);
    // The rows still waiting; -1 when the file cannot be read (locked, damaged, or not the old schema).
    int64_t countCalls();
    int64_t countMessages();
    // One batch of at most `limit` rows; the rows still waiting afterwards, -1 when the batch failed and was
    // rolled back.
    int64_t importCalls(int32_t limit);
    int64_t importMessages(int32_t limit);

private:
    // One batch in a transaction of the old file and one of the storage; false when either was rolled back.
    bool runBatch(bool (LegacyImporter::*batch)(int32_t), int32_t limit);
    bool importCallBatch(int32_t limit);
    bool importMessageBatch(int32_t limit);
    void addCallAttribute(Event& event, qor::array_const_ref<char> key, qor::array_const_ref<char> value);
    bool deleteRows(const char* table, const char* idColumn, const qor::array<EventPointer<Event>>& events,
                    const char* idProperty);

    Storage& mStorage;
    bool mCallsStreamSeen = false;
};
} // namespace Softphone::EventHistory
