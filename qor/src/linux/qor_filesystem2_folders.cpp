/*
 * Carries out file and folder operations on Linux with direct system calls: creating, copying,
 * moving, removing, listing and flushing. The workers return or store an errno value, and the
 * functions that take a result pointer turn it into the outcome: the failure is reported, then
 * translated into the caller's result, or raised when no result was passed. copy() and move()
 * share copy_file(), but move() copies only when a rename would cross file systems.
 * remove_recursively() hands the tree to a walk that keeps its levels in an array instead of
 * recursing.
 */
#include "files/qor_filesystem2_platform.h"

#include "core/qor_posix_error.h"
#include "qor_filesystem2_native.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::filesystem2
{
namespace
{
using hidden::create_attempts;
using hidden::failure_attribute;
using hidden::native_path;
using hidden::open_retrying;

constexpr int32_t copy_buffer_size = 256 * 1024;

// A signal can interrupt openat() before it opens anything; that is no failure of the path, so the
// call is repeated.
int openat_retrying(int folder, const char* name, int flags) noexcept
{
    int descriptor;
    do
        descriptor = ::openat(folder, name, flags);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

void report_path_failure(qor::location where, array_const_ref<char> call, array_const_ref<char> text, int code) noexcept
{
    const failure_attribute attributes[] = {{"Path", text}};
    hidden::report_failure(where, call, attributes, code);
}

// Creates one folder with mode 0700; 0 or the errno value. Every failure is reported, an existing
// folder too, which counts as success unless the caller asks to fail on it.
int make_folder(const native_path& text, bool fail_on_existing) noexcept
{
    if (!text.valid()) {
        report_path_failure(QOR_LOCATION, "mkdir()", text.view(), EINVAL);
        return EINVAL;
    }
    if (::mkdir(text.c_str(), 0700) == 0) {
        // Reopened without following links, so that a name swapped meanwhile is not changed instead.
        const auto_generic_handle created(open_retrying(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // mkdir() takes the bits of the umask away from the mode, so a umask of 0200 would leave
        // 0500; the mode is therefore set again on the opened folder.
        if (created)
            hidden::set_mode(created.get(), 0700);
        return 0;
    }
    const int code = errno;
    report_path_failure(QOR_LOCATION, "mkdir()", text.view(), code);
    return code == EEXIST && !fail_on_existing ? 0 : code;
}

// Makes the first count components one prefix at a time: for /a/b/c and a count of 3 it tries
// "/a", "/a/b" and "/a/b/c". Folders that exist count as made, and the first real failure ends the
// loop. A count of 0 creates nothing and succeeds.
void create_chain(const path& folder_path, int32_t count, create_folders_result::value* result)
{
    string text;
    int code = 0;
    // A path without a native form is refused before anything is created; its UTF-8 text serves
    // only the report.
    if (!folder_path.has_native_form()) {
        code = EINVAL;
        folder_path.format_utf8(text, folder_path.components.size());
        report_path_failure(QOR_LOCATION, "mkdir()", text, code);
    }
    if (folder_path.root == path::root_kind::separator)
        text.push_back('/');
    for (int32_t i = 0; code == 0 && i < count; ++i) {
        if (i > 0)
            text.push_back('/');
        path::append_piece(text, folder_path.components[i]);
        code = make_folder(native_path(text), false);
    }
    if (code != 0 && !result)
        posix::raise_platform_error(code, QOR_LOCATION, "mkdir()", false);
    if (result)
        *result = code == 0 ? create_folders_result::success
                            : (code == EACCES || code == EPERM ? create_folders_result::access_denied
                                                               : create_folders_result::general_error);
}

// ENOTEMPTY comes from a rename() onto a folder that still has content, hence the same answer as
// for an existing file.
transfer_result::value transfer_result_of(int code) noexcept
{
    if (hidden::is_not_found(code))
        return transfer_result::not_found;
    if (code == EEXIST || code == ENOTEMPTY)
        return transfer_result::already_exists;
    if (hidden::is_access_denied(code))
        return transfer_result::access_denied;
    if (hidden::is_sharing_violation(code))
        return transfer_result::sharing_violation;
    return transfer_result::general_error;
}

// What a failed copy or move reports: the errno value and the call that failed.
struct failure
{
    int code = 0;
    array_const_ref<char> call;

    // Returns false so that a caller can record and fail in one expression, as in "call == 0 ||
    // failed.set(errno, name)". The name of the call is held as a view, so it has to outlive this
    // record; string literals do.
    bool set(int error, array_const_ref<char> failed_call) noexcept
    {
        code = error;
        call = failed_call;
        return false;
    }
};

// Lets the kernel copy in ranges of up to 1 GiB and falls back to read() and write() where it
// cannot. Both ways use and move the descriptors' own file offsets, so the fallback continues
// where the ranges stopped, even in the middle of a file. For a whole copy both offsets must stand
// at the start.
bool copy_data(int from, int to, failure& failed)
{
    bool whole_ranges = true;
    bool copied_any = false;
    while (whole_ranges) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (n > 0) {
            copied_any = true;
            continue;
        }
        // Some file systems report an empty file here that read() would fill.
        if (n == 0 && copied_any)
            return true;
        // These codes say that this pair of files cannot be copied in ranges, so they lead to the
        // buffer loop. EINTR simply tries again, and anything else is final.
        if (n == 0 || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
            whole_ranges = false;
        else if (errno != EINTR)
            return failed.set(errno, "copy_file_range()");
    }
    array<unsigned char> buffer;
    buffer.resize(copy_buffer_size);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), size_t(copy_buffer_size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed.set(errno, "read()");
        }
        if (n == 0)
            return true;
        // write() may take only a part: of 262144 bytes read it may store 100000, and the next
        // turn then sends the other 162144 from there.
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer.data() + done, size_t(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno and could repeat for ever, so it is turned into
            // EIO.
            if (written <= 0)
                return failed.set(written < 0 ? errno : EIO, "write()");
            done += written;
        }
    }
}

// Opens the destination of a copy: created new (mode 0600) or, when replacing, an existing file
// that is truncated only once it is known not to be the source.
auto_generic_handle open_destination(const native_path& to, bool replace, bool& created, int& code)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    auto_generic_handle handle;
    created = false;
    // When replacing, the existing file is tried first and a new one created only on ENOENT. If
    // another process creates the file between the two calls, O_EXCL answers EEXIST and the next
    // attempt opens that file; create_attempts bounds this race. Without replacing, one exclusive
    // attempt decides.
    for (int32_t attempt = 0; attempt < create_attempts && !handle; ++attempt) {
        if (replace) {
            handle.reset(open_retrying(to.c_str(), flags));
            if (handle || errno != ENOENT)
                break;
        }
        handle.reset(open_retrying(to.c_str(), flags | O_CREAT | O_EXCL, 0600));
        // Tells copy_file() whether the file is its own, to set the mode of and to delete after a
        // failure.
        created = handle.valid();
        if (!handle && (!replace || errno != EEXIST))
            break;
    }
    if (!handle)
        code = errno;
    return handle;
}

// The steps run from harmless to destructive: paths, source, destination, identity of the two, and
// only then truncation. With durable the data is flushed before the file is closed, which a move
// needs before it may delete the source. Mode 0600 is set only on a file created here; a replaced
// one keeps its own.
bool copy_file(const native_path& from, const native_path& to, bool replace, bool durable, failure& failed)
{
    if (!from.valid() || !to.valid())
        return failed.set(EINVAL, "open()");
    const auto_generic_handle source(open_retrying(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!source)
        return failed.set(errno, "open()");
    struct stat source_info;
    if (::fstat(source.get(), &source_info) != 0)
        return failed.set(errno, "fstat()");
    // Opening a folder for reading succeeds, so the kind has to be tested here.
    if (S_ISDIR(source_info.st_mode))
        return failed.set(EISDIR, "open()");

    bool created = false;
    int code = 0;
    auto_generic_handle target = open_destination(to, replace, created, code);
    if (!target)
        return failed.set(code, "open()");
    bool done = true;
    // Device and inode together identify a file, so two hard links or a symbolic link to the
    // source are caught, which a comparison of the paths would miss.
    struct stat target_info;
    if (::fstat(target.get(), &target_info) != 0)
        done = failed.set(errno, "fstat()");
    else if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino)
        // Truncating the destination would destroy the source.
        done = failed.set(EBUSY, "open()");
    else if (created)
        hidden::set_mode(target.get(), 0600);
    else if (::ftruncate(target.get(), 0) != 0)
        done = failed.set(errno, "ftruncate()");
    done = done && copy_data(source.get(), target.get(), failed);
    if (done && durable && ::fsync(target.get()) != 0)
        done = failed.set(errno, "fsync()");
    // close() can be the first call to report a write that failed late, as on network file
    // systems; an earlier failure keeps its own code.
    if (file::close(target) != 0 && done)
        done = failed.set(errno, "close()");
    // A half-written file that this copy created is not left under the destination's name.
    if (!done && created)
        ::unlink(to.c_str());
    return done;
}

// The folder that holds the entry a native path names.
string parent_folder(array_const_ref<char> text)
{
    // Trailing separators go first, then the last name, then the separators before it: "a/b//c/"
    // becomes "a/b//c", then "a/b//" and at last "a/b". A bare name gives "." and "/x" gives "/",
    // since the last loop stops at the leading separator.
    int32_t end = text.size();
    while (end > 1 && text[end - 1] == '/')
        --end;
    while (end > 0 && text[end - 1] != '/')
        --end;
    if (end == 0)
        return string(".");
    while (end > 1 && text[end - 1] == '/')
        --end;
    return string(text.slice(0, end));
}

// Renames are made durable by flushing the folder that now holds the entry.
void flush_folder_of(array_const_ref<char> text) noexcept
{
    try {
        const string folder = parent_folder(text);
        const auto_generic_handle handle(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!handle || ::fsync(handle.get()) != 0)
            report_path_failure(QOR_LOCATION, "fsync()", folder, errno);
    } catch (...) {
        // Only the flush is lost; the rename itself has happened.
    }
}

bool rename_without_replacing(const native_path& from, const native_path& to, failure& failed)
{
    // RENAME_NOREPLACE makes the kernel test and rename in one step, so a file that appears at the
    // destination meanwhile is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failed.set(errno, "renameat2()");
    // File systems without the flag: test, then rename.
    struct stat info;
    // lstat() also finds a link whose target is missing; stat() would take that name for free.
    if (::lstat(to.c_str(), &info) == 0)
        return failed.set(EEXIST, "renameat2()");
    return ::rename(from.c_str(), to.c_str()) == 0 || failed.set(errno, "rename()");
}

// A copy that never stands under the destination's name half-written: the bytes go into an unnamed file of the
// destination's folder, reach the disk, and only then is the file linked under the name, which refuses an
// existing one. File systems without unnamed files take the plain copy.
bool copy_then_link(const native_path& from, const native_path& to, failure& failed)
{
    const auto_generic_handle source(open_retrying(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!source)
        return failed.set(errno, "open()");
    const string folder = parent_folder(to.view());
    // The unnamed file has to be in the destination's folder because a hard link cannot cross file
    // systems. If a step before linkat() fails, closing the handle makes the kernel discard the
    // file, so there is nothing to clean up.
    const auto_generic_handle target(open_retrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!target) {
        // Depending on the kernel and file system, missing support for O_TMPFILE shows as one of
        // these codes.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return copy_file(from, to, false, true, failed);
        return failed.set(errno, "open()");
    }
    if (!copy_data(source.get(), target.get(), failed))
        return false;
    if (::fdatasync(target.get()) != 0)
        return failed.set(errno, "fdatasync()");
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", target.get());
    // AT_SYMLINK_FOLLOW makes linkat() go through the /proc entry to the open file; without it the
    // link in /proc itself would be meant. An existing destination gives EEXIST.
    return ::linkat(AT_FDCWD, link, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 || failed.set(errno, "linkat()");
}

// Across file systems a file is copied, flushed and then its source removed; folders do not move so.
bool move_across(const native_path& from, const native_path& to, bool replace, failure& failed)
{
    struct stat info;
    if (::lstat(from.c_str(), &info) != 0)
        return failed.set(errno, "lstat()");
    // lstat() does not follow links, so besides folders a symbolic link is refused too, with the
    // code of the rename that led here.
    if (!S_ISREG(info.st_mode))
        return failed.set(EXDEV, "rename()");
    if (!(replace ? copy_file(from, to, true, true, failed) : copy_then_link(from, to, failed)))
        return false;
    // The source is removed only after the copy's data and then its folder entry were sent to
    // disk, so that a power loss does not cost both. If unlink() fails, both files exist and the
    // move counts as failed.
    flush_folder_of(to.view());
    return ::unlink(from.c_str()) == 0 || failed.set(errno, "unlink()");
}

remove_file_result::value remove_file_result_of(int code) noexcept
{
    if (hidden::is_not_found(code))
        return remove_file_result::not_found;
    if (hidden::is_access_denied(code))
        return remove_file_result::access_denied;
    if (hidden::is_sharing_violation(code))
        return remove_file_result::sharing_violation;
    return remove_file_result::general_error;
}

remove_folder_result::value remove_folder_result_of(int code) noexcept
{
    if (hidden::is_not_found(code))
        return remove_folder_result::not_found;
    // rmdir() may answer with either code for a folder that has content.
    if (code == ENOTEMPTY || code == EEXIST)
        return remove_folder_result::not_empty;
    if (code == EACCES || code == EPERM)
        return remove_folder_result::access_denied;
    if (hidden::is_sharing_violation(code))
        return remove_folder_result::sharing_violation;
    return remove_folder_result::general_error;
}

folder::list_result::value list_result_of(int code) noexcept
{
    if (hidden::is_not_found(code))
        return folder::list_result::not_found;
    if (code == EACCES || code == EPERM)
        return folder::list_result::access_denied;
    return folder::list_result::general_error;
}

bool is_dot_or_dot_dot(const char* name) noexcept
{
    // Only "." and ".." match; names such as ".a", "..b" or "..." are ordinary entries.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Kind and size of a listed entry, never following a link; false when the entry is gone.
bool classify(int folder, const dirent& item, bool need_size, int32_t& kind, int64_t& size) noexcept
{
    size = 0;
    // d_type saves the stat call where it already answers: for folders and links, whose size is
    // given as 0, and for other known kinds when no size is needed. DT_UNKNOWN, which some file
    // systems return, needs the call.
    if (item.d_type == DT_DIR || item.d_type == DT_LNK || (item.d_type != DT_UNKNOWN && !need_size)) {
        kind = item.d_type == DT_DIR ? folder::entry::folder : folder::entry::file;
        return true;
    }
    struct stat info;
    if (::fstatat(folder, item.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that cannot be examined falls back on d_type: an unknown kind counts as a file
        // and the size stays 0. Only ENOENT drops the entry.
        kind = item.d_type == DT_DIR ? folder::entry::folder : folder::entry::file;
        return errno != ENOENT;
    }
    kind = S_ISDIR(info.st_mode) ? folder::entry::folder : folder::entry::file;
    if (S_ISREG(info.st_mode))
        size = info.st_size;
    return true;
}

// One entry of a folder being emptied, by its name on disk.
struct found_entry
{
    string name;
    int32_t kind;
    int64_t size;
};

// Levels of a removal walk that keep their folder open; deeper ones hold it only while they are walked.
constexpr int32_t levels_kept_open = 16;

// The walk of remove_recursively: every name is used relative to the open folder that holds it. It keeps
// its levels on the heap, so that the depth of a tree costs neither stack nor descriptors: a deep level
// gives its folder back when the walk goes below it and opens it again through "..", checked to be the
// same folder, when the walk comes back up.
class remover
{
public:
    // Both texts belong to the caller and follow the walk: they are extended to the entry in hand
    // and cut back when it is done. At the start they must name the top folder.
    remover(path& where, string& native) noexcept : m_path(where), m_native(native) {}

    // Works like recursion with an explicit stack: the last level is the folder being walked,
    // handle() may push a level and leave() pops one. Failures are counted and the walk goes on.
    // The top folder is emptied but not removed, as leave() just drops its level.
    int32_t run(auto_generic_handle top, const folder::remove_decision& decide)
    {
        int32_t failures = 0;
        level& first = m_levels.emplace_back();
        first.decide = &decide;
        first.native_length = m_native.size();
        if (!enter(first, std::move(top)))
            ++failures;
        while (!m_levels.empty()) {
            level& current = m_levels.back();
            // next is advanced before handle() runs, because a pushed level may move the array's
            // elements and leave current dangling.
            if (current.next == current.entries.size())
                failures += leave();
            else
                failures += handle(m_levels.size() - 1, current.next++);
        }
        return failures;
    }

private:
    struct level
    {
        // Empty while the walk is below a level far from the top.
        auto_generic_handle folder;
        // Identity of the folder when it was entered, which a reopened folder must match before it
        // is used.
        dev_t device = 0;
        ino_t inode = 0;
        array<found_entry> entries;
        // Index of the entry to handle next; equal to the number of entries when the level is
        // done.
        int32_t next = 0;
        // The folder's place in the level above, what was asked for it and the native text's length without it.
        int32_t entry_in_parent = 0;
        folder::remove_entry_action action = folder::keep;
        int32_t native_length = 0;
        // Points to the caller's decision or to m_remove_all, both of which outlive the walk. It
        // must be set before enter(), which asks it whether sizes are needed.
        const folder::remove_decision* decide = nullptr;
    };

    // Takes the folder and lists it; false when the listing failed, which counts once.
    bool enter(level& entered, auto_generic_handle folder)
    {
        struct stat info;
        if (::fstat(folder.get(), &info) == 0) {
            entered.device = info.st_dev;
            entered.inode = info.st_ino;
        }
        entered.folder = std::move(folder);
        // Sizes serve the decision alone, so without one the listing spares most stat calls. After
        // a failed listing the entries read so far are still walked.
        return read_entries(entered.folder.get(), !entered.decide->empty(), entered.entries);
    }

    // Reads the whole folder before anything in it is removed, since readdir() need not give a
    // consistent sequence while entries vanish. Entries that classify() finds gone are skipped and
    // do not count as failures.
    bool read_entries(int folder, bool need_size, array<found_entry>& entries)
    {
        // The listing reads through a description of its own, so the folder's stays free for *at calls.
        const int listing = openat_retrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!stream) {
            // The code is saved before close() can change errno. After a successful fdopendir()
            // the stream owns the descriptor, and closedir() closes it.
            const int code = errno;
            if (listing >= 0)
                ::close(listing);
            report_path_failure(QOR_LOCATION, "opendir()", m_native, code);
            return false;
        }
        bool complete = true;
        for (;;) {
            // readdir() returns null both at the end and on an error; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            const dirent* item = ::readdir(stream);
            if (!item) {
                if (errno != 0) {
                    report_path_failure(QOR_LOCATION, "readdir()", m_native, errno);
                    complete = false;
                }
                break;
            }
            if (is_dot_or_dot_dot(item->d_name))
                continue;
            found_entry found{string(item->d_name), folder::entry::file, 0};
            if (classify(::dirfd(stream), *item, need_size, found.kind, found.size))
                entries.push_back(std::move(found));
        }
        ::closedir(stream);
        return complete;
    }

    // Valid only for levels below the top: the name is kept in the level above, at the position
    // from which this level was entered.
    const string& name_of(int32_t index) const noexcept
    {
        return m_levels[index - 1].entries[m_levels[index].entry_in_parent].name;
    }

    // One entry of the level: asks for it, removes a file, or goes below a folder.
    int32_t handle(int32_t index, int32_t entry_index)
    {
        // The native text is extended for the reports and cut back to this length afterwards:
        // "/tmp/a" with length 6 becomes "/tmp/a/b" and returns to 6. When a level is pushed,
        // leave() does the cutting with the length stored there.
        const int32_t native_length = m_native.size();
        const found_entry& item = m_levels[index].entries[entry_index];
        if (native_length == 0 || m_native[native_length - 1] != '/')
            m_native.push_back('/');
        m_native.append(item.name);
        const folder::remove_decision& decide = *m_levels[index].decide;
        // This default stands when the decision is empty and nobody is asked.
        folder::remove_entry_action action = folder::remove;
        if (!decide.empty()) {
            // Only the decision sees the name converted from UTF-8. The system calls use the bytes
            // found on disk, so a name that is not valid UTF-8 still reaches its entry.
            const folder::entry listed{item.kind, wstring::from_utf8(item.name), item.size};
            m_path.components.push_back(listed.name);
            // Takes the name off the path again even when the decision raises.
            struct pop_on_exit
            {
                path& where;
                ~pop_on_exit() { where.components.pop_back(); }
            } const pop{m_path};
            action = decide(m_path, listed);
        }

        int32_t failures = 0;
        const int folder = m_levels[index].folder.get();
        // A file cannot be descended into, so for it an answer other than remove or keep counts as
        // a failure.
        if (item.kind != folder::entry::folder) {
            if (action == folder::remove)
                failures = remove_name(folder, item.name, 0, false);
            else if (action != folder::keep)
                failures = 1;
        } else if (action == folder::remove) {
            // Removing a folder covers its whole content: the levels below get the empty decision,
            // and the caller is not asked about them.
            return go_below(index, entry_index, m_remove_all, action, native_length);
        } else if (action == folder::descend || action == folder::descend_and_remove) {
            // Both descending answers go on asking the same decision below; they differ only in
            // what finish() does with the folder itself.
            return go_below(index, entry_index, decide, action, native_length);
        } else if (action != folder::keep) {
            failures = 1;
        }
        m_native.erase(native_length);
        return failures;
    }

    int32_t go_below(int32_t index, int32_t entry_index, const folder::remove_decision& decide,
                     folder::remove_entry_action action, int32_t native_length)
    {
        const string& name = m_levels[index].entries[entry_index].name;
        // A folder swapped for a link since it was listed is not entered.
        auto_generic_handle below(openat_retrying(m_levels[index].folder.get(), name.c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A folder that cannot be opened may still be empty and thus removable, so finish() is
        // tried all the same. One entry can then count twice, for the opening and for the removal.
        // ENOENT means that the folder has gone and does not count.
        if (!below) {
            int32_t failures = 0;
            if (errno != ENOENT) {
                report_path_failure(QOR_LOCATION, "openat()", m_native, errno);
                failures = 1;
            }
            failures += finish(m_levels[index].folder.get(), name, action);
            m_native.erase(native_length);
            return failures;
        }
        // Pushed even when no decision is asked, because leave() takes one component off for each
        // level below the top.
        m_path.components.push_back(wstring::from_utf8(name));
        // The parent's folder was needed to open this one and may be closed only now. Levels 0 to
        // 15 stay open, so a walk at level 20 holds those and its own, while 16 to 19 are closed.
        if (index >= levels_kept_open)
            m_levels[index].folder.reset();
        level& entered = m_levels.emplace_back();
        entered.entry_in_parent = entry_index;
        entered.action = action;
        entered.native_length = native_length;
        entered.decide = &decide;
        return enter(entered, std::move(below)) ? 0 : 1;
    }

    // The walk of the last level is done: back to its parent, which then removes the folder if asked.
    int32_t leave()
    {
        const int32_t index = m_levels.size() - 1;
        if (index == 0) {
            m_levels.pop_back();
            return 0;
        }
        int32_t failures = 0;
        level& parent = m_levels[index - 1];
        // regain() goes up from the finished level's folder, so it has to run before that level is
        // popped.
        if (!parent.folder && !regain(index - 1, m_levels[index].folder.get())) {
            // What is left of a folder that cannot be found again stays.
            parent.next = parent.entries.size();
            failures = 1;
        }
        // Copied out, since pop_back() destroys the level that holds them.
        const int32_t entry_index = m_levels[index].entry_in_parent;
        const folder::remove_entry_action action = m_levels[index].action;
        const int32_t native_length = m_levels[index].native_length;
        m_levels.pop_back();
        m_path.components.pop_back();
        // m_native still names the finished folder here, so a failure reported by finish() shows
        // the right path; the text is cut back only afterwards.
        if (parent.folder)
            failures += finish(parent.folder.get(), parent.entries[entry_index].name, action);
        m_native.erase(native_length);
        return failures;
    }

    // Opens the folder of a level again: through ".." of the level below when that is still the same
    // folder, else down from the nearest level that holds its folder, each step checked.
    bool regain(int32_t index, int below)
    {
        // Take level 19 given back and level 20 done: ".." of level 20 is opened and accepted if
        // it has the device and inode of level 19. If the folder was moved elsewhere meanwhile,
        // the search starts at level 15, the nearest one still open, and opens levels 16 to 19 by
        // name.
        level& wanted = m_levels[index];
        // The level below has no folder when regaining that one failed earlier.
        if (below >= 0) {
            auto_generic_handle up(openat_retrying(below, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (up && same_folder(up.get(), wanted)) {
                wanted.folder = std::move(up);
                return true;
            }
        }
        int32_t from = index - 1;
        // Stops at level 15 at the latest, because the first sixteen levels do not give their
        // folder back.
        while (!m_levels[from].folder)
            --from;
        auto_generic_handle current;
        for (int32_t i = from + 1; i <= index; ++i) {
            const int at = i == from + 1 ? m_levels[from].folder.get() : current.get();
            auto_generic_handle next(
                openat_retrying(at, name_of(i).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // ESTALE stands for a name that still opens but now leads to a different folder.
            if (!next || !same_folder(next.get(), m_levels[i])) {
                report_path_failure(QOR_LOCATION, "openat()", m_native, next ? ESTALE : errno);
                return false;
            }
            current = std::move(next);
        }
        wanted.folder = std::move(current);
        return true;
    }

    static bool same_folder(int descriptor, const level& known) noexcept
    {
        struct stat info;
        return ::fstat(descriptor, &info) == 0 && info.st_dev == known.device && info.st_ino == known.inode;
    }

    // What a walked folder's answer asks for once the walk below it is done.
    int32_t finish(int folder, const string& name, folder::remove_entry_action action) noexcept
    {
        // Under remove, a folder that is still full counts as a failure, since its whole content
        // was to go. Under descend_and_remove the decision may have kept entries, so a full folder
        // may stay.
        if (action == folder::remove)
            return remove_name(folder, name, AT_REMOVEDIR, false);
        if (action == folder::descend_and_remove)
            return remove_name(folder, name, AT_REMOVEDIR, true);
        return 0;
    }

    // 0, or 1 for a failure that counts: a missing entry never does, a full folder only when asked.
    int32_t remove_name(int folder, const string& name, int flags, bool may_stay_when_full) noexcept
    {
        if (::unlinkat(folder, name.c_str(), flags) == 0)
            return 0;
        const int code = errno;
        // Reported even where the result is 0, so an entry that vanished meanwhile is noted
        // without counting as a failure.
        report_path_failure(QOR_LOCATION, "unlinkat()", m_native, code);
        if (code == ENOENT || (may_stay_when_full && (code == ENOTEMPTY || code == EEXIST)))
            return 0;
        return 1;
    }

    path& m_path;
    string& m_native;
    array<level> m_levels;
    // The empty decision, shared by the levels below a folder that is removed whole.
    const folder::remove_decision m_remove_all{};
};
} // namespace

entry_type get_entry_type(array_const_ref<char> native_path_text) noexcept
{
    try {
        const native_path text(native_path_text);
        if (!text.valid())
            return entry_type::error;
        struct stat info;
        // stat() follows links, so a link to a folder is answered as a folder.
        if (::stat(text.c_str(), &info) != 0)
            return hidden::is_not_found(errno) ? entry_type::not_found : entry_type::error;
        return S_ISDIR(info.st_mode) ? entry_type::folder : entry_type::file;
    } catch (...) {
        return entry_type::error;
    }
}

bool is_not_found(const error_code& failure) noexcept
{
    // The number alone is not enough: the same value may mean something else in another error
    // domain, so the domain has to match as well.
    return failure.domain == &posix::error::domain() && hidden::is_not_found(failure.code);
}

void create_folder(array_const_ref<char> native_path_text, create_folder_result::value* result)
{
    // Unlike in the chain of create_folders(), an existing folder is a failure here, answered as
    // already_exists or raised.
    const int code = make_folder(native_path(native_path_text), true);
    if (code != 0 && !result)
        posix::raise_platform_error(code, QOR_LOCATION, "mkdir()", false);
    if (!result)
        return;
    if (code == 0)
        *result = create_folder_result::success;
    else if (hidden::is_not_found(code))
        *result = create_folder_result::not_found;
    else if (code == EEXIST)
        *result = create_folder_result::already_exists;
    else if (code == EACCES || code == EPERM)
        *result = create_folder_result::access_denied;
    else
        *result = create_folder_result::general_error;
}

void create_folders(const path& folder_path, create_folders_result::value* result)
{
    create_chain(folder_path, folder_path.components.size(), result);
}

void create_parent_folders(const path& file_path, create_folders_result::value* result)
{
    const int32_t count = file_path.components.size();
    // The last component is the file itself: /a/b/f makes "/a" and "/a/b". With fewer than two
    // components there is no parent to create.
    create_chain(file_path, count < 2 ? 0 : count - 1, result);
}

void copy(array_const_ref<char> source, array_const_ref<char> destination, int32_t overwrite,
          transfer_result::value* result)
{
    const native_path from(source);
    const native_path to(destination);
    failure failed;
    // Any non-zero overwrite replaces. The copy is not flushed, so success does not promise that
    // the data would survive a power loss.
    const bool done = copy_file(from, to, overwrite != 0, false, failed);
    if (!done) {
        const failure_attribute attributes[] = {
            {"Existing Path", from.view()}, {"New Path", to.view()}, {"Overwrite", overwrite != 0 ? "Yes" : "No"}};
        hidden::report_failure(QOR_LOCATION, failed.call, attributes, failed.code);
        if (!result)
            posix::raise_platform_error(failed.code, QOR_LOCATION, failed.call, false);
    }
    if (result)
        *result = done ? transfer_result::success : transfer_result_of(failed.code);
}

void move(array_const_ref<char> source, array_const_ref<char> destination, int32_t overwrite,
          transfer_result::value* result)
{
    const native_path from(source);
    const native_path to(destination);
    // Only the value 1 replaces here, whereas copy() replaces on any non-zero one.
    const bool replace = overwrite == 1;
    failure failed;
    bool done;
    if (!from.valid() || !to.valid()) {
        done = failed.set(EINVAL, "rename()");
    } else {
        done = replace ? ::rename(from.c_str(), to.c_str()) == 0 || failed.set(errno, "rename()")
                       : rename_without_replacing(from, to, failed);
        // After a rename the entry in the destination's folder is flushed. EXDEV means that the
        // two paths lie on different file systems, the one failure for which copying is tried.
        if (done)
            flush_folder_of(to.view());
        else if (failed.code == EXDEV)
            done = move_across(from, to, replace, failed);
    }
    if (!done) {
        const failure_attribute attributes[] = {
            {"Existing Path", from.view()}, {"New Path", to.view()}, {"Overwrite", replace ? "Yes" : "No"}};
        hidden::report_failure(QOR_LOCATION, failed.call, attributes, failed.code);
        if (!result)
            posix::raise_platform_error(failed.code, QOR_LOCATION, failed.call, false);
    }
    // The outcome hangs on done and not on failed.code, which still holds EXDEV after a successful
    // copy across file systems.
    if (result)
        *result = done ? transfer_result::success : transfer_result_of(failed.code);
}

// Replaces an existing destination in one step, as rename() does, and leaves flushing to the
// caller, who can rename several entries and then call flush_folder() or sync_file_system() once.
// Nothing is copied across file systems; EXDEV is a failure here.
void rename_unflushed(array_const_ref<char> source, array_const_ref<char> destination, transfer_result::value* result)
{
    const native_path from(source);
    const native_path to(destination);
    failure failed;
    const bool done = from.valid() && to.valid()
                          ? ::rename(from.c_str(), to.c_str()) == 0 || failed.set(errno, "rename()")
                          : failed.set(EINVAL, "rename()");
    if (!done) {
        const failure_attribute attributes[] = {{"Existing Path", from.view()}, {"New Path", to.view()}};
        hidden::report_failure(QOR_LOCATION, failed.call, attributes, failed.code);
        if (!result)
            posix::raise_platform_error(failed.code, QOR_LOCATION, failed.call, false);
    }
    if (result)
        *result = done ? transfer_result::success : transfer_result_of(failed.code);
}

// Makes the folder's entries durable, such as new or renamed names, but not the content of the
// files in it.
bool flush_folder(array_const_ref<char> native_path_text) noexcept
{
    const native_path text(native_path_text);
    if (!text.valid())
        return false;
    const auto_generic_handle handle(open_retrying(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle || ::fsync(handle.get()) != 0) {
        report_path_failure(QOR_LOCATION, "fsync()", text.view(), errno);
        return false;
    }
    return true;
}

// Flushes the whole file system that holds the path, so any file or folder on it that can be
// opened for reading will do.
bool sync_file_system(array_const_ref<char> native_path_text) noexcept
{
    const native_path text(native_path_text);
    if (!text.valid())
        return false;
    const auto_generic_handle handle(open_retrying(text.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle || ::syncfs(handle.get()) != 0) {
        report_path_failure(QOR_LOCATION, "syncfs()", text.view(), errno);
        return false;
    }
    return true;
}

void remove_file(array_const_ref<char> native_path_text, remove_file_result::value* result)
{
    const native_path text(native_path_text);
    // unlink() removes a symbolic link itself and not its target, and it fails on a folder.
    const int code = !text.valid() ? EINVAL : (::unlink(text.c_str()) == 0 ? 0 : errno);
    if (code != 0) {
        report_path_failure(QOR_LOCATION, "unlink()", text.view(), code);
        if (!result)
            posix::raise_platform_error(code, QOR_LOCATION, "unlink()", false);
    }
    if (result)
        *result = code == 0 ? remove_file_result::success : remove_file_result_of(code);
}

void remove_folder(array_const_ref<char> native_path_text, remove_folder_result::value* result)
{
    const native_path text(native_path_text);
    // rmdir() takes only an empty folder; one with content is answered as not_empty.
    const int code = !text.valid() ? EINVAL : (::rmdir(text.c_str()) == 0 ? 0 : errno);
    if (code != 0) {
        report_path_failure(QOR_LOCATION, "rmdir()", text.view(), code);
        if (!result)
            posix::raise_platform_error(code, QOR_LOCATION, "rmdir()", false);
    }
    if (result)
        *result = code == 0 ? remove_folder_result::success : remove_folder_result_of(code);
}

namespace folder
{
// After an error in the middle of reading, the entries gathered so far are returned along with a
// result other than success. Without a result pointer the error is raised and they are lost.
array<entry> list(const path& folder_path, const callback<bool(const entry&)>& filter, list_result::value* result)
{
    array<entry> entries;
    // An empty path lists the current folder.
    const native_path text(folder_path.empty() ? string(".") : folder_path.to_native());
    int code = 0;
    array_const_ref<char> call = "opendir()";
    DIR* stream = nullptr;
    if (!folder_path.has_native_form() || !text.valid()) {
        code = EINVAL;
    } else {
        const int descriptor = open_retrying(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        stream = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
        if (!stream) {
            code = errno;
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    if (stream) {
        // The filter may raise, so a destructor closes the stream, and with it the descriptor that
        // the stream owns.
        struct close_on_exit
        {
            DIR* stream;
            ~close_on_exit() { ::closedir(stream); }
        } const closer{stream};
        for (;;) {
            errno = 0;
            const dirent* item = ::readdir(stream);
            if (!item) {
                if (errno != 0) {
                    code = errno;
                    call = "readdir()";
                }
                break;
            }
            entry listed;
            // An entry deleted since readdir() returned it is left out.
            if (!classify(::dirfd(stream), *item, true, listed.kind, listed.size))
                continue;
            listed.name = wstring::from_utf8(item->d_name);
            if (filter.empty() || filter(listed))
                entries.push_back(std::move(listed));
        }
    }
    if (code != 0) {
        report_path_failure(QOR_LOCATION, call, text.view(), code);
        if (!result)
            posix::raise_platform_error(code, QOR_LOCATION, "opendir()/readdir()", false);
    }
    if (result)
        *result = code == 0 ? list_result::success : list_result_of(code);
    return entries;
}

// Empties the folder and returns the number of failures, 0 when the folder is found not to exist.
// The folder itself stays, for the caller to remove.
int32_t remove_recursively(const path& folder_path, const remove_decision& decide)
{
    if (folder_path.empty() || !folder_path.has_native_form())
        return 1;
    string native = folder_path.to_native();
    if (!native_path(native).valid())
        return 1;
    // The folder itself may not be a link either: emptying it would empty the link's target.
    auto_generic_handle top(open_retrying(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) {
        int code = errno;
        // Opened as a folder without following, a link reads as no folder at all.
        struct stat info;
        // With ELOOP the report names the link as the cause, rather than a path that is no folder.
        if (code == ENOTDIR && ::lstat(native.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            code = ELOOP;
        if (hidden::is_not_found(code))
            return 0;
        report_path_failure(QOR_LOCATION, "opendir()", native, code);
        return 1;
    }
    // The walk changes both texts as it goes, so it gets copies and folder_path stays as it was.
    path where(folder_path);
    remover walker(where, native);
    return walker.run(std::move(top), decide);
}
} // namespace folder
} // namespace qor::filesystem2
