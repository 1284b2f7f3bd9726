// The application's backup and restore over the engine's settings, number rewriters, quick dial and history.
#pragma once

#include "ConfigurationManagement/ConfigurationManagement_Interface.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace PreferenceKeys
{
class Settings;
}
namespace NumberRewriting
{
class PersistentRewriter;
}
namespace Softphone::QuickDial
{
class Storage;
}
namespace Softphone::EventHistory
{
class Storage;
}

namespace ConfigurationManagement
{
// What the backup and restore reach of the engine, asked anew at each use. Called on the engine's loop thread
// only; the engine context makes it for the one instance, which owns it.
class Host
{
public:
    enum class Rules : int32_t
    {
        numbers,
        countryCodes,
        incomingCalls,
    };

    virtual ~Host() = default;
    // Null while the engine has none.
    virtual PreferenceKeys::Settings* settings() = 0;
    virtual NumberRewriting::PersistentRewriter& rewriter(Rules rules) = 0;
    virtual Softphone::QuickDial::Storage* quickDial() = 0;
    virtual Softphone::EventHistory::Storage* history() = 0;
    // The whole history as a plain database image; empty and true for a history that keeps nothing.
    virtual bool takeHistoryImage(qor::array<unsigned char>& out) = 0;
    // Replaces the whole history by the image; true for a history that keeps nothing.
    virtual bool replaceHistoryImage(qor::array_const_ref<unsigned char> image) = 0;
    // The quick-dial pictures ("qdimages" of the data folder) and the call recorder's folder.
    virtual qor::filesystem2::path portraitFolder() = 0;
    virtual qor::filesystem2::path recordingsFolder() = 0;
    // The engine's storage tree, outside which a restore writes nothing.
    virtual qor::filesystem2::path storageRoot() = 0;
    // A file value as the history stores it, its placeholders expanded: a native path.
    virtual qor::string expandPath(qor::array_const_ref<char> value) = 0;
};

// The engine's backup and restore: the backup file is an SQLite database encrypted under the password, with the
// tables "applicationBackup" (one document per storage type) and "files" (one file per row). What a backup holds is
// collected on the calling thread, so that the worker touches no engine object; it writes "<destination>.part" and
// renames it over the destination only once every kind is in. Engine loop thread, but for its own workers, which
// it joins before it goes; owned by the engine context.
class Default final : public Interface
{
public:
    explicit Default(qor::auto_ptr<Host> host);
    // Tells a running worker to stop after its current piece and waits for it; its result is never delivered.
    ~Default() override;

    void setRestorePath(qor::array_const_ref<char> path) override;
    bool backup(qor::array_const_ref<char> password, const qor::filesystem2::path& destination,
                qor::array_const_ref<uint32_t> kinds, qor::callback<void()> onSuccess,
                qor::callback<void()> onFailure) override;
    bool openRestoreFile(qor::array_const_ref<char> password, qor::callback<void()> onSuccess,
                         qor::callback<void()> onFailure) override;
    bool restore() override;

    struct BackupJob;
    struct OpenFile;
    // What a worker shares with the loop: the stop request, and the owner its result goes to while it lives.
    struct Channel;

private:
    // The worker's part: true for success; it stops early once asked to.
    using Work = qor::callback<bool(const std::atomic<bool>& stop)>;

    // Starts the worker, which posts its outcome to the loop; false when it cannot start.
    bool start(qor::callback<void()> onSuccess, qor::callback<void()> onFailure, Work work);
    void finish(bool success);
    bool collect(BackupJob& job);
    bool restoreSettings(OpenFile& file);
    bool restoreRules(OpenFile& file);
    // A table of (name, content) rows into the folder, when the file has it.
    bool restoreNamedFiles(OpenFile& file, const char* table, const qor::filesystem2::path& folder);
    bool restoreFiles(OpenFile& file);
    // Writes the blob of a "files" row, or the bytes, to the path inside the storage tree; false on an I/O
    // failure, true also for a path refused with a Warning.
    bool writeContained(const qor::string& nativePath, sqlite3_blob* blob, qor::array_const_ref<unsigned char> bytes);

    qor::auto_ptr<Host> mHost;
    qor::string mRestorePath;
    qor::callback<void()> mOnSuccess;
    qor::callback<void()> mOnFailure;
    qor::shared_ptr<qor::message::dispatcher::multi_thread_context> mDispatcher;
    // Set while an operation runs.
    qor::shared_ptr<Channel> mChannel;
    qor::thread::thread_handle mWorker;
    // Written by the worker while it runs, read here once it reported.
    qor::auto_ptr<BackupJob> mBackup;
    qor::auto_ptr<OpenFile> mOpening;
    // The file that restore applies.
    qor::auto_ptr<OpenFile> mOpened;
};
} // namespace ConfigurationManagement
