// Backing the application's stores up into one password-protected file, and restoring them from such a file.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace ConfigurationManagement
{
// What a backup holds; other values in a list of kinds are ignored.
enum StorageKind : uint32_t
{
    // The settings document and the three rule sets of number rewriting.
    Configurations = 0,
    // The quick-dial records' pictures.
    QuickDialImages = 1,
    // The event history with its recordings and attachment files.
    CallEventHistory = 2,
};

// The application's backup and restore: a backup is written, and a backup file opened, on a worker thread of its
// own, each reporting through exactly one of its two callbacks on the loop of the thread that made the first call;
// a restore is applied on the calling thread. One operation at a time. Called on the engine's loop thread; the
// engine context owns the one instance.
class Interface
{
public:
    virtual ~Interface() = default;

    // The backup file (UTF-8 path) that the next openRestoreFile opens.
    virtual void setRestorePath(qor::array_const_ref<char> path) = 0;
    // Collects the kinds here, writes them under the password on the worker and replaces the destination only once
    // all of them are written. False, and no callback, when another operation runs or the worker cannot start.
    virtual bool backup(qor::array_const_ref<char> password, const qor::filesystem2::path& destination,
                        qor::array_const_ref<uint32_t> kinds, qor::callback<void()> onSuccess,
                        qor::callback<void()> onFailure) = 0;
    // Opens the backup file of setRestorePath under the password on the worker; success means that restore may
    // follow. False, and no callback, when another operation runs or the worker cannot start.
    virtual bool openRestoreFile(qor::array_const_ref<char> password, qor::callback<void()> onSuccess,
                                 qor::callback<void()> onFailure) = 0;
    // Applies the opened file and closes it; true when every step succeeded, false also when no file is open. The
    // steps before a failing one stay applied.
    virtual bool restore() = 0;
};
} // namespace ConfigurationManagement
