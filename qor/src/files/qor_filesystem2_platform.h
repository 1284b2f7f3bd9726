// Files and folders over POSIX descriptors: open, read, write, size, times, folders, copy, move, remove, listing.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

// Native paths are UTF-8 texts in POSIX form (path::to_native); a text holding a NUL unit is refused.
// Path operations given a result slot report every failure there; without one they raise
// posix::platform_exception. Operations on an open descriptor always raise on failure.
namespace qor::filesystem2::file
{
// Opens with O_CLOEXEC. Folders are refused as access denied. Files the call creates get mode 0600.
// The sharing bits are honoured between descriptors opened here; other openers are not held to them.
auto_generic_handle open(array_const_ref<char> native_path, int32_t open_mode, open_result::value* result = nullptr);
// Closes and empties the holder: 0 when the close succeeded, 1 when it failed.
int32_t close(auto_generic_handle& handle) noexcept;

// Both loop until the count is done; a read stops early only at the end of the file.
int32_t read(int handle, void* buffer, int32_t count);
int32_t write(int handle, const void* bytes, int32_t count);
int64_t get_position(int handle);
int64_t set_position(int handle, int64_t offset);
int64_t seek_from_current(int handle, int64_t distance);
int64_t seek_from_end(int handle, int64_t distance);
int64_t get_size(int handle);
// Data and metadata to disk.
void flush(int handle);
// Cuts the file at the current position.
void set_end_of_file(int handle);

// Opens with "open existing, read, others may read and write"; never raises.
size_result size_of(array_const_ref<char> native_path) noexcept;
size_result size_of(const path& file_path) noexcept;
// An empty handle with result success when the remembered time is not 0 and the file still has it;
// otherwise opens and, on success, remembers the file's time.
auto_generic_handle open_if_modified(array_const_ref<char> native_path, int32_t open_mode, int64_t& last_modified,
                                     open_result::value* result = nullptr);
} // namespace qor::filesystem2::file

namespace qor::filesystem2
{
// Unix microseconds of the last change of a file or folder; 0 when it cannot be read. Never raises.
int64_t last_modified(array_const_ref<char> native_path) noexcept;
int64_t last_modified(const path& file_path) noexcept;
// Sets the last-write time only. Raises "Timestamp overflow" for a time before 1601 or beyond the file-time range.
bool set_last_modified(array_const_ref<char> native_path, int64_t microseconds);
bool set_last_modified(const path& file_path, int64_t microseconds);

enum class entry_type : int32_t
{
    error = 0,
    not_found = 1,
    file = 2,
    folder = 3,
};
// Follows symbolic links.
entry_type get_entry_type(array_const_ref<char> native_path) noexcept;
// Whether a failure of the file layer says that nothing is at the path: the name is missing, or a part of the
// path before it is missing or is not a folder.
bool is_not_found(const error_code& failure) noexcept;

struct create_folder_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        not_found = 2,
        already_exists = 3,
        access_denied = 4,
    };
};
struct create_folders_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        access_denied = 2,
    };
};
// Of copy and move.
struct transfer_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        not_found = 2,
        already_exists = 3,
        access_denied = 4,
        sharing_violation = 5,
    };
};
struct remove_file_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        not_found = 2,
        access_denied = 3,
        sharing_violation = 4,
    };
};
struct remove_folder_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        not_found = 2,
        not_empty = 3,
        access_denied = 4,
        sharing_violation = 5,
    };
};

// Folders the layer creates get mode 0700. An existing folder fails with already_exists.
void create_folder(array_const_ref<char> native_path, create_folder_result::value* result = nullptr);
// Every missing level, the last component included; the root is never created.
void create_folders(const path& folder_path, create_folders_result::value* result = nullptr);
// Every level but the last component.
void create_parent_folders(const path& file_path, create_folders_result::value* result = nullptr);
// Any non-zero overwrite replaces an existing destination; copying a file onto itself is refused.
void copy(array_const_ref<char> source, array_const_ref<char> destination, int32_t overwrite,
          transfer_result::value* result = nullptr);
// Only overwrite 1 replaces an existing destination. A file is copied across file systems, flushed and
// the source removed (without replacing, the copy takes the destination's name only once it is whole); the
// destination's folder is flushed after the rename.
void move(array_const_ref<char> source, array_const_ref<char> destination, int32_t overwrite,
          transfer_result::value* result = nullptr);
// A rename on one file system that replaces the destination, leaving the folder's flush to the caller: for a run of
// files made durable together afterwards (`sync_file_system`, `flush_folder`). A move across file systems fails.
void rename_unflushed(array_const_ref<char> source, array_const_ref<char> destination,
                      transfer_result::value* result = nullptr);
// Makes the folder's entries durable (created, renamed and removed names); false when that failed.
bool flush_folder(array_const_ref<char> native_path) noexcept;
// Makes everything written to the file system that holds the path durable, in one call; false when that failed.
bool sync_file_system(array_const_ref<char> native_path) noexcept;
// Removes a file or a symbolic link itself, never its target.
void remove_file(array_const_ref<char> native_path, remove_file_result::value* result = nullptr);
void remove_folder(array_const_ref<char> native_path, remove_folder_result::value* result = nullptr);
} // namespace qor::filesystem2

namespace qor::filesystem2::folder
{
struct entry
{
    enum kind_value : int32_t
    {
        // Also every symbolic link, whatever it points at.
        file = 1,
        folder = 2,
    };

    int32_t kind = file;
    // The name on disk read as UTF-8; malformed bytes show as U+FFFD.
    wstring name;
    // Bytes of a file; 0 for folders and links.
    int64_t size = 0;
};

struct list_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        not_found = 2,
        access_denied = 3,
    };
};

// Listings include "." and ".."; the order is the system's. An empty filter accepts every entry.
// Entries gathered before a failure stay in the result.
array<entry> list(const path& folder_path, const callback<bool(const entry&)>& filter,
                  list_result::value* result = nullptr);

enum remove_entry_action : int32_t
{
    // Leave the entry.
    keep = 0,
    // A file: delete it. A folder: delete everything below it without asking, then the folder.
    remove = 1,
    // A folder: ask again for each entry inside, keep the folder.
    descend = 2,
    // A folder: ask for each entry inside, then remove the folder when it is empty.
    descend_and_remove = 3,
};

using remove_decision = callback<remove_entry_action(const path&, const entry&)>;

// Walks below the folder, which itself stays, asking the callback (empty: remove everything) for
// each entry with its full path. Returns the number of failures: refused deletions (an entry that
// is already gone is none), unknown answers and 2 or 3 for a file. Symbolic links are never
// followed; a link is a file, and a folder path that names a link is refused as one failure. A
// missing folder gives 0, an empty path 1. Any depth is walked with a bounded number of descriptors.
int32_t remove_recursively(const path& folder_path, const remove_decision& decide);
} // namespace qor::filesystem2::folder
