/*
 * Brings history left in older database files into the present storage, then tidies attachments
 * and recording references. Calls and messages are imported in batches, and a file that could not
 * be finished stays for another run. After that, files of orphaned attachments are deleted,
 * recording values are rewritten to the present path form, and the storage drops its remaining
 * orphans. The steps can be repeated, since imported files are gone and converted references are
 * recognised.
 */
#include "Context/Softphone_Context.h"

#include "EventHistory/EventHistory_LegacyImporter.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_ContainedFiles.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_platform.h"

namespace Softphone
{
namespace
{
constexpr int32_t importBatch = 100;
constexpr int32_t orphanBatch = 50;
// The "/" in this form is what marks a recording value as already converted; a form without it
// would be converted again by the code below.
constexpr const char* recordingFormat = "%recording(external)%/%{}.wav";

bool contains(qor::array_const_ref<char> text, qor::array_const_ref<char> needle) noexcept
{
    for (int32_t index = 0; index + needle.size() <= text.size(); ++index)
        if (text.slice(index, needle.size()) == needle)
            return true;
    return false;
}

// The characters between the first "(" and the first ")" after it; the whole text without a "(".
qor::array_const_ref<char> recordingName(qor::array_const_ref<char> value) noexcept
{
    // "%recording(abc)%" gives "abc". When the ")" is missing, the name runs to the end of the
    // text.
    int32_t open = 0;
    while (open < value.size() && value[open] != '(')
        ++open;
    if (open == value.size())
        return value;
    int32_t close = open + 1;
    while (close < value.size() && value[close] != ')')
        ++close;
    return value.slice(open + 1, close - open - 1);
}

bool exists(const qor::filesystem2::path& file) noexcept
{
    return qor::filesystem2::get_entry_type(file.to_native()) != qor::filesystem2::entry_type::not_found;
}

// Imports the database batch by batch; the file goes only once its importer reports nothing left, so that a
// locked, damaged or half-imported history is kept for the next start.
template <typename Count, typename Step>
void importLegacyFile(qor::auto_ptr<EventHistory::LegacyImporter> importer, const qor::filesystem2::path& file,
                      const char* logLine, Count count, Step step)
{
    if (!exists(file))
        return;
    // Stays -1 when there is no importer or the file does not open, which leads to the branch that
    // keeps the file.
    int64_t result = -1;
    qor::array<qor::string> withoutRecipients;
    if (importer && importer->open(file.to_native())) {
        // A negative count skips both the log line and the loop. In the loop the result of a step
        // replaces the count: 0 means finished, a negative value ends the loop as a failure, and a
        // positive one asks for another batch.
        result = (importer.get()->*count)();
        if (result >= 0)
            Logging::log(qor::formatted(logLine, result));
        // Every batch that imported deleted its rows, so the loop comes to an end.
        while (result > 0)
            result = (importer.get()->*step)(importBatch);
        // Has to be fetched before the reset below destroys the importer.
        withoutRecipients = importer->messagesWithoutRecipients();
    }
    // The connection closes before its file goes.
    importer.reset();
    // The loop leaves no positive value, so this is the failure case. A database with nothing to
    // import arrives here with 0 and is removed like an imported one.
    if (result != 0) {
        Incident::report("Old history kept for a later import", qor::incident::level::info,
                         qor::formatted("%{}: cannot be read or imported", file.to_native()));
        return;
    }
    // These messages do not keep the file: their ids are reported and the database is deleted all
    // the same.
    if (!withoutRecipients.empty()) {
        qor::string ids;
        for (const qor::string& id : withoutRecipients)
            ids.append(ids.empty() ? "" : ",").append(id);
        Incident::report("Old messages without recipients not imported", qor::incident::level::info,
                         qor::formatted("%{}: %{} messages: %{}", file.to_native(), withoutRecipients.size(), ids));
    }
    qor::filesystem2::remove_file(file.to_native(), nullptr);
}
} // namespace

// Without a storage the result is null, which importLegacyFile treats like a file that cannot be
// opened.
qor::auto_ptr<EventHistory::LegacyImporter> PlatformContext::createLegacyHistoryImporter()
{
    EventHistory::Storage* storage = getEventHistoryStorage();
    // The platform keeps no older recordings folder: no recording file moves.
    return storage ? qor::auto_ptr<EventHistory::LegacyImporter>(new EventHistory::LegacyImporter(*storage, {}, {}))
                   : qor::auto_ptr<EventHistory::LegacyImporter>();
}

void Context::migrateSmsHistory()
{
    EventHistory::Storage* storage = getEventHistoryStorage();
    if (!mSettings || !storage)
        return;
    // With the storage type "empty" the old databases are neither imported nor deleted; the
    // tidying below still runs.
    if (PreferenceKeys::keyValue(*mSettings, "historyStorageType") != "empty") {
        const qor::filesystem2::path data = Folders::data(mApplicationId);
        importLegacyFile(createLegacyHistoryImporter(), data / u"callhistory.db",
                         "Call Migration: %{} calls to migrate\n", &EventHistory::LegacyImporter::countCalls,
                         &EventHistory::LegacyImporter::importCalls);
        importLegacyFile(qor::auto_ptr<EventHistory::LegacyImporter>(new EventHistory::LegacyImporter(*storage)),
                         data / u"smshistory.db", "Message Migration: %{} messages to migrate\n",
                         &EventHistory::LegacyImporter::countMessages, &EventHistory::LegacyImporter::importMessages);
    }
    // This goes first because the paths of the files are known from the orphan rows: were the rows
    // deleted earlier, the files could no longer be found.
    removeOrphanAttachmentFiles(*storage);
    migrateRecordingReferences(*storage);
    storage->deleteOrphanAttachments();
}

// Fetches orphans in batches of 50 until none are left, the query fails or a batch removes no row.
// Deleted rows make room for the next ones, so the query needs no offset.
void Context::removeOrphanAttachmentFiles(EventHistory::Storage& storage)
{
    const qor::string root = Folders::storageRoot(mApplicationId).to_native();
    for (;;) {
        qor::array<EventHistory::OrphanAttachment> orphans;
        if (!storage.findOrphanAttachments(orphans, orphanBatch) || orphans.empty())
            return;
        int32_t removed = 0;
        for (const EventHistory::OrphanAttachment& orphan : orphans) {
            // Changes go to a copy, since the row is deleted by its original value.
            qor::string text = orphan.value;
            // An old reference without a path is first put into the present form:
            // "%recording(abc)%" becomes "%recording(external)%/abc.wav", which can then be
            // expanded to a file path.
            if (contains(text, "%recording(") && !contains(text, "/"))
                text = qor::formatted(recordingFormat, recordingName(orphan.value));
            const qor::string path = expandPathPlaceholders(text, uint32_t(orphan.type));
            // A stored path comes from message data: only files inside the storage are deleted.
            if (contains(path, "/"))
                ContainedFiles::removeInside(root, path);
            // The count is of rows, not files: a row is dropped even when its value led to no
            // file.
            if (storage.deleteOrphanAttachment(orphan.type, orphan.value))
                ++removed;
        }
        // A storage that cannot remove its rows would list them again for ever.
        if (removed == 0)
            return;
    }
}

// Rewrites old recording values of stored events to the path form, once per installation. The
// caller has made sure that mSettings exists.
void Context::migrateRecordingReferences(EventHistory::Storage& storage)
{
    qor::xml::tree& history = mSettings->getOrCreateSpecific("migration")["history"];
    if (isMigrationDone(history, "m20181003"))
        return;
    EventHistory::EventFilter filter;
    filter.withAttributes.push_back({qor::string("recording"), {}});
    EventHistory::EventQueryResult found;
    // A failed query returns without setting the mark, so the migration is tried again on the next
    // call.
    if (!storage.queryEvents(found, filter, {}))
        return;
    {
        for (const EventHistory::EventQueryEntry& entry : found.entries) {
            EventHistory::Event& event = *entry.event;
            // Values with a "/" already have a path. Skipping them lets a run that was cut short
            // start over without converting anything twice.
            const qor::string value = event.attributes.text("recording");
            if (contains(value, "/"))
                continue;
            event.attributes.set(
                qor::string("recording"),
                EventHistory::Attribute{EventHistory::Attribute::attachmentFile | EventHistory::Attribute::placeholders,
                                        qor::formatted(recordingFormat, recordingName(value))});
            event.markModified();
            storage.saveEvent(event);
        }
    }
    // Set after the loop, so an interrupted run is not taken for a finished one; it is also set
    // when no event needed a change.
    markMigrationDone(mSettings->getOrCreateSpecific("migration")["history"], "m20181003");
}
} // namespace Softphone
