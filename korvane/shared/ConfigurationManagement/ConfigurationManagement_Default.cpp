/*
 * Saves chosen parts of the application's data into one encrypted SQLite file and puts such a file
 * back. backup() gathers its input on the loop thread, then start() runs the slow writing on a
 * worker, whose result is posted back to finish(), which calls one of the two callbacks. Restoring
 * takes three calls in order: setRestorePath(), openRestoreFile() and, once its success callback
 * has come, restore(), which applies the opened file on the calling thread. A set mChannel marks a
 * running operation, and the public operations refuse while it is set. The worker uses raw
 * pointers to objects this class owns, so those stay alive until finish() or until the destructor
 * has joined the thread.
 */
#include "ConfigurationManagement/ConfigurationManagement_Default.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Softphone/Softphone_ContainedFiles.h"
#include "Softphone/Softphone_Incident.h"
#include "core/qor_array_set.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_sqlite_encrypted_vfs.h"
#include "files/qor_filesystem2_platform.h"

#include <atomic>
#include <utility>

namespace ConfigurationManagement
{
namespace fs = qor::filesystem2;
using view = qor::array_const_ref<char>;

namespace
{
// Files move between their file and their blob in pieces of this size.
constexpr int32_t chunkSize = 10240;
// SQLite's I/O error, the result of a file that cannot be read or written.
constexpr int ioError = SQLITE_IOERR;

// The order is a contract: entry 0 is the settings document and entries 1 to 3 match ruleSets 0 to
// 2, so index 1 of ruleSets, countryCodes, is stored as APP_CONFIGURATIONS_CC_REWRITER.
// BackupJob::documents uses the same indexes, and restoring looks the documents up by these names.
constexpr const char* documentTypes[] = {"APP_CONFIGURATIONS", "APP_CONFIGURATIONS_REWRITER",
                                         "APP_CONFIGURATIONS_CC_REWRITER", "APP_CONFIGURATIONS_INCOMING_CALL_REWRITER"};
constexpr const char* historyType = "APP_CALLEVENTHISTORY";
constexpr Host::Rules ruleSets[] = {Host::Rules::numbers, Host::Rules::countryCodes, Host::Rules::incomingCalls};

// A prepared statement, finalised on every path.
struct Statement
{
    sqlite3_stmt* statement = nullptr;
    Statement(sqlite3* db, const char* sql)
    {
        // A failed prepare leaves the object false, and callers test that before they bind
        // anything. Finalising a null statement does nothing, so the destructor needs no check.
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const noexcept { return statement != nullptr; }
};

// The view points into SQLite's own memory and ends with the next step or the finalising of the
// statement, so a caller that needs the text longer must copy it. NULL comes back as an empty
// view.
view columnText(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length, because fetching may convert the value and so change
    // its byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? view(text, sqlite3_column_bytes(statement, column)) : view();
}

qor::array_const_ref<unsigned char> columnBlob(sqlite3_stmt* statement, int column)
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both arrive as
    // an empty array.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
    return bytes ? qor::array_const_ref<unsigned char>(bytes, sqlite3_column_bytes(statement, column))
                 : qor::array_const_ref<unsigned char>();
}

// A name that stays one file inside its folder: not empty, no separator, NUL or parent step.
bool isPlainName(view name) noexcept
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

qor::string joined(const fs::path& folder, view name)
{
    return qor::string(folder.to_native()).append("/").append(name);
}

// Each layer gets a name of its own, so that layers of two operations never meet in SQLite's list.
std::atomic<uint32_t> layerCount{0};
} // namespace

// A backup file and the encrypting layer it was opened through; the connection closes before the layer goes.
struct Default::OpenFile
{
    qor::sqlite::encrypted_vfs layer;
    qor::string layerName;
    sqlite3* db = nullptr;

    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // The destructor's body runs before the members are destroyed, which is what puts the closing
    // of the connection ahead of the end of the layer.
    ~OpenFile() { close(); }

    // Has to succeed before open(), since SQLite finds the layer by its registered name. The
    // counter returns its old value, so the first layer of the process is "confidential:1".
    bool makeLayer(view password)
    {
        layerName = qor::formatted("confidential:%{}", layerCount.fetch_add(1) + 1);
        layer = qor::sqlite::encrypted_vfs::create(password, layerName);
        return !layer.empty() && layer.register_vfs() == SQLITE_OK;
    }
    bool open(const qor::string& path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &db, flags, layerName.c_str()) == SQLITE_OK)
            return true;
        // SQLite usually hands out a connection even when opening fails, and that one has to be
        // closed too. Closing resets db to null, so the destructor's second close does nothing.
        close();
        return false;
    }
    void close() noexcept
    {
        sqlite3_close_v2(db);
        db = nullptr;
    }
    // Rows of a query are stepped through and dropped, so a SELECT run here still reads the file;
    // openRestoreFile() relies on that.
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// A file of the backup: how its text becomes a path (1: a quick-dial picture), the text, and its native path.
struct FileRow
{
    // Any value other than 1 sends the text through Host::expandPath when restoring; history files
    // keep the default 0.
    int32_t expansion = 0;
    qor::string text;
    qor::string file;
};

// Everything a backup writes, gathered on the loop thread before the worker starts.
struct Default::BackupJob
{
    qor::string password;
    qor::string destination;
    qor::array<uint32_t> kinds;
    qor::string documents[4];
    qor::array<FileRow> pictures;
    // Records whether the history image could be taken. When it is false, writeKinds() fails the
    // whole backup instead of leaving the history out of it.
    bool historyTaken = false;
    qor::array<unsigned char> history;
    qor::array<FileRow> historyFiles;
};

struct Default::Channel
{
    // Set by the destructor and polled by the backup worker. No other data is handed over through
    // it, so the relaxed loads are enough.
    std::atomic<bool> stop{false};
    // Loop thread only.
    Default* owner = nullptr;
};

namespace
{
// The rows of one backup file as the worker writes them.
class Writer
{
public:
    Writer(sqlite3* db, const std::atomic<bool>& stop) noexcept : mDb(db), mStop(stop) {}

    // Type and bytes are bound without a copy (SQLITE_STATIC), so both must outlive the step; the
    // job that owns them lives longer than the worker's run.
    int insertDocument(const char* type, qor::array_const_ref<unsigned char> bytes)
    {
        Statement insert(mDb, "INSERT INTO applicationBackup(storageType, storageData) VALUES(?, ?)");
        if (!insert)
            return sqlite3_errcode(mDb);
        sqlite3_bind_text(insert.statement, 1, type, -1, SQLITE_STATIC);
        // An empty document is an empty blob, not NULL.
        sqlite3_bind_blob(insert.statement, 2, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                          bytes.size(), SQLITE_STATIC);
        return sqlite3_step(insert.statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(mDb);
    }

    // A missing file is skipped; any other that cannot be read whole fails.
    int addFile(const FileRow& row)
    {
        fs::file::open_result::value opened = fs::file::open_result::success;
        qor::auto_generic_handle file =
            fs::file::open(row.file, fs::file::mode::open_existing | fs::file::mode::read, &opened);
        if (opened == fs::file::open_result::not_found)
            return SQLITE_OK;
        if (opened != fs::file::open_result::success)
            return ioError;
        try {
            const int64_t size = fs::file::get_size(file.get());
            Statement insert(mDb, "INSERT INTO files(expansion, path, fileData) VALUES(?, ?, ?)");
            if (!insert)
                return sqlite3_errcode(mDb);
            sqlite3_bind_int(insert.statement, 1, row.expansion);
            sqlite3_bind_text(insert.statement, 2, row.text.data(), row.text.size(), SQLITE_STATIC);
            // Incremental blob writing cannot change a blob's length, so the row is first inserted
            // with zeros of the full size and then overwritten piece by piece. The whole file thus
            // never has to be held in memory.
            sqlite3_bind_zeroblob64(insert.statement, 3, sqlite3_uint64(size));
            if (sqlite3_step(insert.statement) != SQLITE_DONE)
                return sqlite3_errcode(mDb);
            sqlite3_blob* blob = nullptr;
            int result = sqlite3_blob_open(mDb, "main", "files", "fileData", sqlite3_last_insert_rowid(mDb), 1, &blob);
            // The size as opened is what is kept: a file that grows meanwhile gives its first bytes.
            unsigned char buffer[chunkSize];
            // A file of 25000 bytes is written as 10240, 10240 and 4520 bytes. An empty file skips
            // the loop and keeps its zero-length blob. The stop flag is checked before each piece,
            // so a large file does not hold up the destructor for long.
            for (int64_t offset = 0; result == SQLITE_OK && offset < size; offset += chunkSize) {
                if (mStop.load(std::memory_order_relaxed)) {
                    result = SQLITE_INTERRUPT;
                    break;
                }
                const auto count = int32_t(size - offset < chunkSize ? size - offset : chunkSize);
                // A short read means the file shrank after its size was taken; it fails the
                // backup, as the rest of the blob would stay zeros.
                if (fs::file::read(file.get(), buffer, count) != count)
                    result = ioError;
                else
                    result = sqlite3_blob_write(blob, buffer, count, int(offset));
            }
            // The blob pointer is still null when opening it failed, and closing null does
            // nothing.
            sqlite3_blob_close(blob);
            return result;
        } catch (const std::exception&) {
            return ioError;
        }
    }

private:
    sqlite3* mDb;
    const std::atomic<bool>& mStop;
};

// A view of the text without a copy; the string must stay alive and unchanged while the view is
// used.
qor::array_const_ref<unsigned char> bytesOf(const qor::string& text)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Writes the kinds into the open file in one transaction; the first failing piece ends it.
bool writeKinds(Default::BackupJob& job, Default::OpenFile& file, const std::atomic<bool>& stop)
{
    Writer writer(file.db, stop);
    if (!file.exec("BEGIN"))
        return false;
    int result = SQLITE_OK;
    // Shares result with the loops around it: once a piece has failed, later calls add nothing and
    // the first error is kept. A requested stop is turned into SQLITE_INTERRUPT and so ends the
    // backup by the same path as an error.
    const auto addAll = [&](const qor::array<FileRow>& rows) {
        for (int32_t i = 0; result == SQLITE_OK && i < rows.size(); ++i)
            result = stop.load(std::memory_order_relaxed) ? SQLITE_INTERRUPT : writer.addFile(rows[i]);
    };
    for (int32_t k = 0; result == SQLITE_OK && k < job.kinds.size(); ++k) {
        switch (job.kinds[k]) {
        case Configurations:
            for (int32_t d = 0; result == SQLITE_OK && d < 4; ++d)
                result = writer.insertDocument(documentTypes[d], bytesOf(job.documents[d]));
            break;
        case QuickDialImages:
            addAll(job.pictures);
            break;
        case CallEventHistory:
            // When the image was not taken, the error set here also keeps addAll() on the next
            // line from writing any file.
            result = job.historyTaken ? writer.insertDocument(historyType, job.history) : ioError;
            addAll(job.historyFiles);
            break;
        default:
            break;
        }
    }
    // Reached with the transaction still open after a failed piece or a failed COMMIT; both are
    // rolled back and reported as one failure.
    if (result != SQLITE_OK || !file.exec("COMMIT")) {
        file.exec("ROLLBACK");
        return false;
    }
    return true;
}

// The result is dropped because the file is often not there, as with the leftovers cleared at the
// start of a backup.
void removeQuietly(const qor::string& path)
{
    fs::remove_file_result::value removed = fs::remove_file_result::success;
    fs::remove_file(path, &removed);
}

// The backup thread's work: the part file written whole, then renamed over the destination.
bool runBackup(Default::BackupJob& job, const std::atomic<bool>& stop)
{
    const qor::string part = qor::string(job.destination).append(".part");
    const qor::string journal = qor::string(part).append("-journal");
    // What a killed backup left is never read; it starts afresh.
    removeQuietly(part);
    // SQLite takes a "-journal" file beside a database as an interrupted transaction and may roll
    // it back into that database, so an old one must go before a new part file of the same name is
    // created.
    removeQuietly(journal);
    bool written = false;
    {
        // This block ends before the move so that the connection is closed and the part file is
        // complete and released when it is renamed.
        Default::OpenFile file;
        written = file.makeLayer(job.password) &&
                  file.open(part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX) &&
                  file.exec("CREATE TABLE IF NOT EXISTS applicationBackup (storageType TEXT, storageData BLOB);") &&
                  file.exec("CREATE TABLE IF NOT EXISTS files (expansion INT, path TEXT, fileData BLOB);") &&
                  writeKinds(job, file, stop);
    }
    // The stop flag is read once more, so a backup abandoned after its last write leaves the
    // destination as it was. Until the move, an existing backup at the destination has not been
    // touched.
    if (written && !stop.load(std::memory_order_relaxed)) {
        fs::transfer_result::value moved = fs::transfer_result::success;
        fs::move(part, job.destination, 1, &moved);
        if (moved == fs::transfer_result::success)
            return true;
    }
    removeQuietly(part);
    removeQuietly(journal);
    return false;
}
} // namespace

Default::Default(qor::auto_ptr<Host> host) : mHost(std::move(host)) {}

// Clearing owner turns a result message still waiting in the loop into a no-op, and it needs no
// lock because owner belongs to the loop thread. The join must come before the members go, since
// the worker uses mBackup or mOpening. Opening a restore file does not look at the stop flag, so
// that work is waited out.
Default::~Default()
{
    if (mChannel) {
        mChannel->stop.store(true);
        mChannel->owner = nullptr;
    }
    if (mWorker)
        mWorker.join();
}

// Takes effect at the next openRestoreFile(); a file already opened, or being opened, stays the
// one it was.
void Default::setRestorePath(view path)
{
    mRestorePath = qor::string(path);
}

// Runs work on a new thread and brings its result back to the loop thread. On false nothing was
// started and neither callback will be called, so the caller must report the failure itself.
// Callers have already checked that mChannel is empty.
bool Default::start(qor::callback<void()> onSuccess, qor::callback<void()> onFailure, Work work)
{
    if (!mDispatcher)
        mDispatcher = qor::message_loop::dispatcher();
    // The last worker's result has been handled by now, so its thread is at its end and this wait
    // is short.
    if (mWorker)
        mWorker.join();
    qor::shared_ptr<Channel> channel(new Channel);
    channel->owner = this;
    mWorker = qor::thread::try_begin([channel, dispatcher = mDispatcher, work = std::move(work)] {
        const bool success = work(channel->stop);
        // The channel is captured, not this, because the message may outlive the object. It is
        // handled in a later turn of the loop, when mChannel and the callbacks below have been
        // set.
        dispatcher->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([channel, success] {
                                                   if (channel->owner)
                                                       channel->owner->finish(success);
                                               })));
    });
    if (!mWorker)
        return false;
    mChannel = std::move(channel);
    mOnSuccess = std::move(onSuccess);
    mOnFailure = std::move(onFailure);
    return true;
}

// All state is cleared before the callback runs, so the callback may start the next operation or
// call restore() directly. Both callbacks are moved out first, since a new start() would overwrite
// them, and no member is used after the call.
void Default::finish(bool success)
{
    mChannel = {};
    mBackup.reset();
    // mOpening is set just for openRestoreFile(), so a finished backup leaves mOpened alone. After
    // a failed opening the reset below closes the file.
    if (success && mOpening)
        mOpened = std::move(mOpening);
    mOpening.reset();
    qor::callback<void()> chosen = std::move(success ? mOnSuccess : mOnFailure);
    mOnSuccess = {};
    mOnFailure = {};
    if (chosen)
        chosen();
}

bool Default::backup(view password, const fs::path& destination, qor::array_const_ref<uint32_t> kinds,
                     qor::callback<void()> onSuccess, qor::callback<void()> onFailure)
{
    if (mChannel || destination.empty())
        return false;
    qor::auto_ptr<BackupJob> job(new BackupJob);
    job->password = qor::string(password);
    job->destination = destination.to_native();
    job->kinds.assign(kinds);
    if (!collect(*job))
        return false;
    // The worker gets a plain pointer; the job stays at the same address in mBackup until finish()
    // or the end of the object. No other code touches the job meanwhile.
    BackupJob* running = job.get();
    mBackup = std::move(job);
    if (!start(std::move(onSuccess), std::move(onFailure),
               Work([running](const std::atomic<bool>& stop) { return runBackup(*running, stop); }))) {
        mBackup.reset();
        return false;
    }
    return true;
}

// Reads the live objects on the loop thread, so that the worker has to touch just the job and the
// files on disk. False, before any thread is started, when there are no settings, even if these
// were not asked for.
bool Default::collect(BackupJob& job)
{
    PreferenceKeys::Settings* settings = mHost->settings();
    if (!settings)
        return false;
    const auto wanted = [&job](uint32_t kind) {
        for (const uint32_t k : job.kinds)
            if (k == kind)
                return true;
        return false;
    };
    if (wanted(Configurations)) {
        // Encoding puts the live account list back into the document, as a save would write it.
        settings->encodeDocument();
        qor::xml::tree document = settings->getTree();
        // Without the pictures the quick-dial section is reduced to an empty element of the same
        // name, in this copy of the document. restoreSettings() then finds no items and keeps the
        // live quick-dial list.
        if (!wanted(QuickDialImages))
            if (qor::xml::tree* quickDial = document.children.find_path("proxy", "qd"))
                *quickDial = qor::xml::tree(quickDial->name);
        job.documents[0] = document.to_string(true);
        for (int32_t i = 0; i < 3; ++i) {
            qor::xml::tree rules;
            mHost->rewriter(ruleSets[i]).save(rules);
            job.documents[i + 1] = rules.to_string(true);
        }
    }
    if (wanted(QuickDialImages))
        if (const Softphone::QuickDial::Storage* quickDial = mHost->quickDial()) {
            const fs::path folder = mHost->portraitFolder();
            for (int32_t i = 0; i < quickDial->size(); ++i) {
                const qor::stable_string portrait = Softphone::QuickDial::getPortrait(*quickDial->at(i));
                const qor::stable_string extension = Softphone::QuickDial::getPortraitExt(*quickDial->at(i));
                // Both parts are needed to name the file: portrait "ab" with extension "png" gives
                // the text "ab.png". Just this name is stored, not the folder, so restoring puts
                // the picture into the portrait folder in use at that time.
                if (portrait.empty() || extension.empty())
                    continue;
                FileRow& row = job.pictures.emplace_back();
                row.expansion = 1;
                row.text = qor::string(portrait.view()).append(".").append(extension.view());
                row.file = joined(folder, row.text);
            }
        }
    if (wanted(CallEventHistory)) {
        job.historyTaken = mHost->takeHistoryImage(job.history);
        if (Softphone::EventHistory::Storage* history = mHost->history()) {
            namespace eh = Softphone::EventHistory;
            // The stored text is the value as the history holds it, and the expanded path serves
            // only to read the file now. Restoring expands the text again, so the file lands where
            // the restored history will look for it. A value without a file on disk is skipped
            // later by addFile().
            const auto addValue = [&](const eh::Attribute& value) {
                if (value.value.empty())
                    return;
                FileRow& row = job.historyFiles.emplace_back();
                row.text = value.value;
                row.file = mHost->expandPath(value.value);
            };
            eh::EventQueryBounds newestFirst;
            newestFirst.order = eh::SortOrder::descending;
            eh::EventFilter calls;
            calls.eventType = uint32_t(eh::EventType::call);
            calls.withAttributes.push_back({qor::string("recording"), {}});
            eh::EventQueryResult found;
            if (history->queryEvents(found, calls, newestFirst))
                for (const eh::EventQueryEntry& entry : found.entries)
                    addValue(entry.event->attributes.get("recording"));
            // Every message whose attachments keep a file, not only those with a local thumbnail, so that no
            // attachment the history names is missing from the backup.
            qor::array_set<uint32_t> seen;
            for (const char* key : {"localThumb", "networkThumb", "contentPath"}) {
                eh::EventFilter messages;
                messages.eventType = uint32_t(eh::EventType::message);
                messages.withAttachmentAttributes.push_back({qor::string(key), {}});
                if (!history->queryEvents(found, messages, newestFirst))
                    continue;
                for (const eh::EventQueryEntry& entry : found.entries) {
                    // A message can match several of the three queries, but its first match
                    // already adds all three values of all its attachments. One with localThumb
                    // and contentPath is handled in the first query and skipped in the third;
                    // without this check its files would be stored twice.
                    if (seen.contains(entry.event->eventId()))
                        continue;
                    seen.insert(entry.event->eventId());
                    for (const eh::Event::Attachment& attachment : entry.event->attachments)
                        for (const char* file : {"localThumb", "networkThumb", "contentPath"})
                            addValue(attachment.attributes.get(file));
                }
            }
        }
    }
    return true;
}

// Opens and tests the file on a worker; nothing is applied until restore(). Path and password are
// copied into the work, so a later setRestorePath() cannot disturb it.
bool Default::openRestoreFile(view password, qor::callback<void()> onSuccess, qor::callback<void()> onFailure)
{
    if (mChannel || mRestorePath.empty())
        return false;
    // A file opened before and never applied goes first.
    mOpened.reset();
    mOpening = qor::auto_ptr<OpenFile>(new OpenFile);
    OpenFile* file = mOpening.get();
    const qor::string path = mRestorePath;
    const qor::string key(password);
    const bool started =
        start(std::move(onSuccess), std::move(onFailure), Work([file, path, key](const std::atomic<bool>&) {
                  // A wrong password opens the file all the same; its first read tells.
                  return file->makeLayer(key) && file->open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) &&
                         file->exec("SELECT count(*) FROM sqlite_master");
              }));
    if (!started)
        mOpening.reset();
    return started;
}

namespace
{
// The first document of the type; empty when there is none or the table cannot be read.
qor::array<unsigned char> lookUp(sqlite3* db, const char* type)
{
    qor::array<unsigned char> out;
    Statement select(db, "SELECT storageData FROM applicationBackup WHERE storageType=? LIMIT 1");
    if (!select)
        return out;
    sqlite3_bind_text(select.statement, 1, type, -1, SQLITE_STATIC);
    if (sqlite3_step(select.statement) == SQLITE_ROW)
        out.assign(columnBlob(select.statement, 0));
    return out;
}

view textOf(const qor::array<unsigned char>& bytes)
{
    return view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// -1 when the existence query cannot be made, else whether the file has the table.
int32_t hasTable(sqlite3* db, const char* name)
{
    Statement exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    if (!exists)
        return -1;
    sqlite3_bind_text(exists.statement, 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(exists.statement) == SQLITE_ROW ? 1 : 0;
}

void warnRefused(view what, view name)
{
    Softphone::Incident::report(qor::formatted("Restore skipped a file outside its folder: %{}", what),
                                qor::incident::level::warning, name);
}
} // namespace

// Applies the opened file step by step and stops at the first failure; what earlier steps applied
// stays in place. The file is taken out of mOpened and closed on return, so each attempt needs an
// openRestoreFile() of its own.
bool Default::restore()
{
    if (mChannel || !mOpened)
        return false;
    const qor::auto_ptr<OpenFile> file = std::move(mOpened);
    if (!restoreSettings(*file) || !restoreRules(*file) ||
        !restoreNamedFiles(*file, "quickDialImages", mHost->portraitFolder()))
        return false;
    const qor::array<unsigned char> history = lookUp(file->db, historyType);
    if (!history.empty() && !mHost->replaceHistoryImage(history))
        return false;
    return restoreNamedFiles(*file, "callRecordings", mHost->recordingsFolder()) && restoreFiles(*file);
}

bool Default::restoreSettings(OpenFile& file)
{
    const qor::array<unsigned char> document = lookUp(file.db, documentTypes[0]);
    if (document.empty())
        return true;
    PreferenceKeys::Settings* settings = mHost->settings();
    qor::xml::tree tree;
    if (!settings || !tree.parse(textOf(document)))
        return false;
    qor::xml::tree& items = tree["proxy"]["qd"]["items"];
    Softphone::QuickDial::Storage* quickDial = mHost->quickDial();
    if (!quickDial) {
        settings->replaceDocument(tree);
        return settings->save();
    }
    // The live list follows the restored one; a backup without items keeps the live ones.
    qor::xml::trees restored;
    // The live records must be copied before the loop below removes them. With three live records
    // and none in the backup, restored gets three copies, the list is emptied and the same three
    // are applied again.
    if (!items.children.empty())
        restored = std::move(items.children);
    else
        for (int32_t i = 0; i < quickDial->size(); ++i)
            restored.add(*std::as_const(*quickDial).at(i));
    items.children.clear();
    // The first record is removed each time because the list shrinks. The break matters: a record
    // that cannot be removed would keep the size above zero and the loop running forever.
    while (quickDial->size() > 0)
        if (!quickDial->removeRecord(std::as_const(*quickDial).at(0)->attributes.get("id").value))
            break;
    // The tree goes in with its items already taken out; the records reach the live list through
    // applyRecord() below, and the change is announced once after the last of them.
    settings->replaceDocument(tree);
    for (const qor::xml::tree& item : restored)
        quickDial->applyRecord(item);
    quickDial->postChangeNotifications();
    return settings->save();
}

// Each rule set stands alone: a set the backup does not hold keeps its live rules, while one that
// cannot be parsed or replaced ends the restore.
bool Default::restoreRules(OpenFile& file)
{
    for (int32_t i = 0; i < 3; ++i) {
        const qor::array<unsigned char> document = lookUp(file.db, documentTypes[i + 1]);
        if (document.empty())
            continue;
        qor::xml::tree rules;
        if (!rules.parse(textOf(document)))
            return false;
        NumberRewriting::PersistentRewriter& rewriter = mHost->rewriter(ruleSets[i]);
        if (!rewriter.replaceRules(rules))
            return false;
    }
    return true;
}

// Reads tables with the file name in the first column and its bytes in the second. runBackup()
// creates no such table, so its files pass straight through here. A row with a refused name is
// logged and skipped, whereas a failed write ends the restore.
bool Default::restoreNamedFiles(OpenFile& file, const char* table, const fs::path& folder)
{
    const int32_t present = hasTable(file.db, table);
    if (present <= 0)
        return true;
    Statement select(file.db, qor::formatted("SELECT * FROM %{};", table).c_str());
    if (!select)
        return false;
    while (sqlite3_step(select.statement) == SQLITE_ROW) {
        const view name = columnText(select.statement, 0);
        if (sqlite3_column_count(select.statement) < 2 || !isPlainName(name)) {
            warnRefused(table, name);
            continue;
        }
        if (!writeContained(joined(folder, name), nullptr, columnBlob(select.statement, 1)))
            return false;
    }
    return true;
}

bool Default::restoreFiles(OpenFile& file)
{
    // The row id is needed to open each blob for reading in pieces. A file without this table
    // fails here; runBackup() creates the table even when no file goes into it.
    Statement select(file.db, "SELECT ROWID,expansion,path FROM files");
    if (!select)
        return false;
    while (sqlite3_step(select.statement) == SQLITE_ROW) {
        const view text = columnText(select.statement, 2);
        qor::string path;
        if (sqlite3_column_int(select.statement, 1) == 1) {
            if (!isPlainName(text)) {
                warnRefused("files", text);
                continue;
            }
            path = joined(mHost->portraitFolder(), text);
        } else {
            // An expanded path may contain folders, so it gets no plain-name check;
            // writeContained() decides whether it lies inside the storage root.
            path = mHost->expandPath(text);
        }
        sqlite3_blob* blob = nullptr;
        const int opened = sqlite3_blob_open(file.db, "main", "files", "fileData",
                                             sqlite3_column_int64(select.statement, 0), 0, &blob);
        const bool written = opened == SQLITE_OK && writeContained(path, blob, {});
        sqlite3_blob_close(blob);
        if (!written)
            return false;
    }
    return true;
}

// Writes either the blob, in pieces, or, when blob is null, the given bytes. A path refused by
// createInside() counts as handled and returns true, so one such entry does not end the restore;
// false means the file could not be created, read or written whole.
bool Default::writeContained(const qor::string& nativePath, sqlite3_blob* blob,
                             qor::array_const_ref<unsigned char> bytes)
{
    Softphone::ContainedFiles::Created outcome = Softphone::ContainedFiles::Created::failed;
    qor::auto_generic_handle out =
        Softphone::ContainedFiles::createInside(mHost->storageRoot().to_native(), nativePath, outcome);
    if (outcome == Softphone::ContainedFiles::Created::refused) {
        warnRefused("path", nativePath);
        return true;
    }
    if (outcome != Softphone::ContainedFiles::Created::created)
        return false;
    try {
        // The result of closing is checked as well, since a write error may show up only then. An
        // empty array still creates an empty file, and so does an empty blob below.
        if (!blob)
            return fs::file::write(out.get(), bytes.data(), bytes.size()) == bytes.size() && fs::file::close(out) == 0;
        unsigned char buffer[chunkSize];
        const int size = sqlite3_blob_bytes(blob);
        for (int offset = 0; offset < size; offset += chunkSize) {
            const int count = size - offset < chunkSize ? size - offset : chunkSize;
            if (sqlite3_blob_read(blob, buffer, count, offset) != SQLITE_OK ||
                fs::file::write(out.get(), buffer, count) != count)
                return false;
        }
        fs::file::flush(out.get());
        return fs::file::close(out) == 0;
    } catch (const std::exception&) {
        return false;
    }
}
} // namespace ConfigurationManagement
