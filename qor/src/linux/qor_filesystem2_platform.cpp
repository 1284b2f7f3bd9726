/*
 * Implements file access on Linux system calls: opening, reading, writing, seeking, sizing,
 * flushing and modification times. A path first becomes a native_path, and its validity is tested
 * before a system call sees the text. open passes it to open_descriptor, which opens or creates
 * the file and, for a regular file opened for data, records access and sharing as a lock that
 * lasts as long as the open file. Functions on a descriptor raise an exception from errno, apart
 * from close and start_write_back. Path failures are logged and come back as a result code, 0 or
 * false, or as an exception when open was given no result.
 */
#include "files/qor_filesystem2_platform.h"

#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_posix_error.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"
#include "files/qor_file_write_back.h"
#include "qor_filesystem2_native.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::filesystem2
{
using hidden::failure_attribute;

namespace hidden
{
// Text with a zero byte inside is marked invalid, since a system call would stop at that byte and
// act on a shorter path.
native_path::native_path(array_const_ref<char> text)
    : m_text(text), m_valid(std::memchr(text.data(), 0, size_t(text.size())) == nullptr)
{
}

// The error code is a parameter because logging may change errno before the system's text is
// built. That text is built only when the log supplies an entry.
void report_failure(qor::location where, array_const_ref<char> call, array_const_ref<failure_attribute> attributes,
                    int code) noexcept
{
    try {
        if (incident::hidden::log log = incident::log_debug(where); log.entry) {
            log.message(call);
            for (const failure_attribute& attribute : attributes)
                log.attribute(attribute.name, attribute.value);
            string system_error;
            posix::error::append_text(system_error, code);
            log.attribute("System Error", system_error);
        }
    } catch (...) {
        // Without memory for the text the entry is dropped; the caller still reports its failure.
    }
}

// st_mode also carries the file type, so only the permission bits are compared, and the call is
// skipped when they already match. A failure is ignored and leaves the file with the mode it has.
void set_mode(int descriptor, unsigned mode) noexcept
{
    struct stat info;
    if (::fstat(descriptor, &info) == 0 && (info.st_mode & 07777) != mode)
        ::fchmod(descriptor, mode);
}

// A signal can interrupt open before it finishes, so EINTR repeats the call. After another failure
// errno is still that of the last open, and callers read it from there.
int open_retrying(const char* text, int flags, mode_t permissions) noexcept
{
    int descriptor;
    do
        descriptor = ::open(text, flags, permissions);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}
} // namespace hidden

namespace
{
using hidden::create_attempts;
using hidden::native_path;
using hidden::open_retrying;

// Sharing between descriptors opened here is kept as open-file-description locks far beyond any
// data: each descriptor holds one lock in the range of its combination of access and sharing (the
// mode's bits 2-5). Readable descriptors share a read lock on the range's first byte; write-only
// ones, which cannot hold read locks, take a write lock on a free byte of theirs. A probe for any
// lock over a range tells whether another description holds that combination.
constexpr off_t share_area = off_t(0x7FFF'FFFF'FFFF'0000);
// Sixteen ranges of 64 bytes take 1024 bytes from share_area, which stays below the largest off_t,
// so no lock offset overflows. 64 is also the number of write-only descriptors one combination can
// hold at a time.
constexpr off_t share_range = 64;
constexpr int32_t combination_count = 16;

// Combination 5, for example, starts 320 bytes into the area.
constexpr off_t combination_start(int32_t combination) noexcept
{
    return share_area + off_t(combination) * share_range;
}

// Combinations: bit 0 reads, bit 1 writes, bit 2 lets others read, bit 3 lets others write.
constexpr bool compatible(int32_t a, int32_t b) noexcept
{
    // Each side's access must lie within what the other allows. With a = 5 (reads, lets others
    // read) and b = 14 (writes, lets others do both), b & 3 is 2 and ~(a >> 2) keeps that bit, so
    // the pair is refused although b would accept a.
    return ((b & 3) & ~(a >> 2)) == 0 && ((a & 3) & ~(b >> 2)) == 0;
}

// -1 when the file system keeps no such locks, else whether another description holds one in the range.
int held_by_others(int descriptor, off_t start, off_t length) noexcept
{
    // The OFD lock commands require l_pid to be 0, which the empty initialiser provides. A
    // write-lock probe conflicts with read and write locks alike, and since it places no lock it
    // also works on a descriptor opened only for reading. Locks of this same description are not
    // reported.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (::fcntl(descriptor, F_OFD_GETLK, &probe) != 0)
        return -1;
    // The kernel sets l_type to F_UNLCK when nothing conflicts; otherwise it overwrites the probe
    // with a lock it found.
    return probe.l_type != F_UNLCK ? 1 : 0;
}

// The lock belongs to the open file description and ends when the last descriptor of it is closed,
// so nothing here unlocks it.
bool hold_combination(int descriptor, int32_t combination) noexcept
{
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    lock.l_start = combination_start(combination);
    if ((combination & 1) != 0) {
        lock.l_type = F_RDLCK;
        return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
    }
    lock.l_type = F_WRLCK;
    // A write lock excludes others from its byte, so each further write-only descriptor of the
    // same combination moves on to the next one. EAGAIN or EACCES means the byte is taken, while
    // another error ends the search. With all 64 bytes taken the result is false.
    for (off_t slot = 0; slot < share_range; ++slot, ++lock.l_start) {
        if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES)
            return false;
    }
    return false;
}

qor::thread::mutex& share_section()
{
    // Built on first use, so it exists even for a file opened while other static objects are still
    // being constructed.
    static qor::thread::mutex section;
    return section;
}

// False when a descriptor opened earlier refuses this access, or this sharing refuses its access.
bool take_share_lock(int descriptor, int32_t open_mode)
{
    // Moves the mode's bits 2-5 down to the layout compatible expects. An open_mode with bits 2
    // and 4 set (20) gives 5: reads, and lets others read.
    const int32_t mine = (open_mode >> 2) & (combination_count - 1);
    // The check and the taking are one step for the threads of this process.
    const qor::thread::mutex::lock guard(share_section());
    // One probe over all ranges answers the common case of a file nobody else holds.
    const int held = held_by_others(descriptor, share_area, combination_count * share_range);
    // Where the file system has no such locks, sharing cannot be recorded, so the open goes ahead
    // without the check.
    if (held < 0)
        return true;
    // Something is held, so the conflicting combinations are probed one by one to see whether it
    // is one of them. Those without access are skipped, because open_descriptor locks only files
    // opened for data.
    if (held > 0)
        for (int32_t other = 0; other < combination_count; ++other)
            if ((other & 3) != 0 && !compatible(mine, other) &&
                held_by_others(descriptor, combination_start(other), share_range) > 0)
                return false;
    return hold_combination(descriptor, mine);
}

// The descriptor, or an empty holder with the errno value in `code`.
auto_generic_handle open_descriptor(const native_path& text, int32_t open_mode, int& code)
{
    const int32_t disposition = open_mode & file::mode::disposition_mask;
    const bool reads = (open_mode & file::mode::read) != 0;
    const bool writes = (open_mode & file::mode::write) != 0;
    const int access = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    // O_CLOEXEC keeps the descriptor out of programs started with exec, and O_NOCTTY keeps a
    // terminal opened by path from becoming the controlling terminal.
    const int flags = access | O_CLOEXEC | O_NOCTTY;

    auto_generic_handle handle;
    bool created = false;
    if (disposition == file::mode::create_new) {
        // O_EXCL fails with EEXIST when the name exists, so success proves the file is new.
        handle.reset(open_retrying(text.c_str(), flags | O_CREAT | O_EXCL, 0600));
        created = true;
    } else if (disposition == file::mode::open_existing) {
        // Without data access only the name is opened, as a query of the file needs no more.
        handle.reset(open_retrying(text.c_str(), reads || writes ? flags : O_PATH | O_CLOEXEC));
    } else {
        // An existing file is opened first so that creating one is known to be ours, and so that it
        // is truncated only once its sharing allows this open.
        const int existing = disposition == file::mode::create_always && !writes ? flags | O_TRUNC : flags;
        // Another process may create or delete the file between the two opens, so ENOENT followed
        // by EEXIST starts another round. The rounds are limited because a dangling symbolic link
        // gives that same pair each time.
        for (int32_t attempt = 0; attempt < create_attempts && !handle; ++attempt) {
            handle.reset(open_retrying(text.c_str(), existing));
            if (handle || errno != ENOENT)
                break;
            handle.reset(open_retrying(text.c_str(), flags | O_CREAT | O_EXCL, 0600));
            created = handle.valid();
            if (!handle && errno != EEXIST)
                break;
        }
    }
    if (!handle) {
        // errno still belongs to the last open here; a later call could change it.
        code = errno;
        return handle;
    }

    struct stat info;
    if (::fstat(handle.get(), &info) != 0) {
        code = errno;
        handle.reset();
        return handle;
    }
    // Folders open on Linux, but they are not files to read or write.
    if (S_ISDIR(info.st_mode)) {
        code = EISDIR;
        handle.reset();
        return handle;
    }
    // The process umask reduces the 0600 given to open: a umask of 0277 would leave 0400. An
    // existing file keeps its own mode.
    if (created)
        hidden::set_mode(handle.get(), 0600);
    // Pipes, devices and other special files open without a sharing check. Data access is required
    // as well, since a descriptor opened with O_PATH accepts no locks.
    if ((reads || writes) && S_ISREG(info.st_mode) && !take_share_lock(handle.get(), open_mode)) {
        code = EBUSY;
        handle.reset();
        return handle;
    }
    // This comes after the sharing check, so a refused open for writing leaves the content of a
    // file in use alone. A new or empty file needs no truncation.
    if (disposition == file::mode::create_always && writes && !created && info.st_size != 0 &&
        ::ftruncate(handle.get(), 0) != 0) {
        code = errno;
        handle.reset();
    }
    return handle;
}

file::open_result::value open_result_of(int code) noexcept
{
    // The first matching test decides, and a code that matches none becomes general_error.
    if (hidden::is_not_found(code))
        return file::open_result::not_found;
    // EEXIST comes from create_new on an existing name, or from the open-or-create loop when its
    // attempts are used up.
    if (code == EEXIST)
        return file::open_result::already_exists;
    if (hidden::is_access_denied(code))
        return file::open_result::access_denied;
    if (hidden::is_sharing_violation(code))
        return file::open_result::sharing_violation;
    return file::open_result::general_error;
}

struct timespec timespec_of(int64_t microseconds) noexcept
{
    // Division rounds toward zero, but tv_nsec must lie between 0 and 999,999,999, so a time
    // before 1970 borrows a second. For -1 microsecond, seconds 0 and rest -1 become -1 and
    // 999,999, which gives a tv_nsec of 999,999,000.
    int64_t seconds = microseconds / 1'000'000;
    int64_t rest = microseconds % 1'000'000;
    if (rest < 0) {
        --seconds;
        rest += 1'000'000;
    }
    struct timespec value = {};
    value.tv_sec = time_t(seconds);
    value.tv_nsec = long(rest * 1000);
    return value;
}

string time_text(time::filetime value, int64_t microseconds)
{
    return formatted("            FILETIME: %{}\nUnix Micro Timestamp: %{}", uint64_t(value), microseconds);
}

// The value is only used in log text. Without the catch, a time that cannot be converted would
// make last_modified return 0 in place of the time it had read.
time::filetime filetime_or_zero(int64_t microseconds) noexcept
{
    try {
        return time::unix_microseconds_to_filetime(microseconds);
    } catch (...) {
        return 0;
    }
}

// 0 is also a legal time, so failure is told by code, which is 0 only on success.
int64_t read_last_modified(const native_path& text, int& code) noexcept
{
    if (!text.valid()) {
        code = EINVAL;
        return 0;
    }
    struct stat info;
    if (::stat(text.c_str(), &info) != 0) {
        code = errno;
        return 0;
    }
    code = 0;
    // Nanoseconds below a full microsecond are cut off. tv_nsec is not negative even before 1970,
    // so the sum mirrors timespec_of: tv_sec -1 with tv_nsec 999,999,000 gives -1.
    return int64_t(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000;
}

// Reads errno itself, so it must be called before anything else can change it.
[[noreturn]] void raise_handle_error(qor::location where, array_const_ref<char> call)
{
    posix::raise_platform_error(errno, where, call, true);
}
} // namespace

namespace file
{
// The result pointer decides how a failed open arrives: with one, the reason is stored there and
// an empty holder is returned; without one, it is thrown.
auto_generic_handle open(array_const_ref<char> native_path_text, int32_t open_mode, open_result::value* result)
{
    if (result)
        *result = open_result::success;
    const native_path text(native_path_text);
    // Unknown mode bits are a mistake of the caller, so they are logged as a bug and nothing is
    // opened.
    if ((open_mode & ~mode::defined_bits) != 0) {
        if (incident::hidden::log log = incident::log_bug(QOR_LOCATION); log.entry)
            log.message(formatted("Cannot open file. Unknown mode value: %{#08x}.",
                                  uint32_t(open_mode & ~mode::defined_bits)))
                .attribute("Path", text.view());
        if (!result)
            throw_general_exception("Precondition violation.", QOR_LOCATION);
        *result = open_result::invalid_mode;
        return auto_generic_handle();
    }

    // This value remains when the text holds a zero byte, as open_descriptor is then not run.
    int code = EINVAL;
    auto_generic_handle handle;
    if (text.valid())
        handle = open_descriptor(text, open_mode, code);
    if (!handle) {
        const failure_attribute attributes[] = {{"Path", text.view()}};
        hidden::report_failure(QOR_LOCATION, "open()", attributes, code);
        if (!result)
            posix::raise_platform_error(code, QOR_LOCATION, "open()", false);
        *result = open_result_of(code);
        return handle;
    }
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("open()").attribute("Path", text.view()).attribute("Handle", int64_t(handle.get()));
    return handle;
}

int32_t close(auto_generic_handle& handle) noexcept
{
    // The holder gives up ownership before the close, so it cannot later close the same number
    // after it has been handed out for another file. Returns 0 on success and 1 for a failed close
    // or a negative descriptor.
    const int descriptor = handle.release();
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    return descriptor >= 0 && ::close(descriptor) == 0 ? 0 : 1;
}

// One system call may deliver less than asked, so 100 bytes may arrive as 60 and then 40. A result
// below count therefore means the end was reached. When an error is raised midway, the bytes
// already read are in buffer and the position has moved past them.
int32_t read(int handle, void* buffer, int32_t count)
{
    if (count < 0) {
        errno = EINVAL;
        raise_handle_error(QOR_LOCATION, "::read(_h, buf, size)");
    }
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle, static_cast<unsigned char*>(buffer) + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_handle_error(QOR_LOCATION, "::read(_h, buf, size)");
        }
        if (n == 0)
            break;
        done += int32_t(n);
    }
    return done;
}

// Partial writes are continued, so a normal return equals count. When an exception is raised, some
// of the bytes may already have been written.
int32_t write(int handle, const void* bytes, int32_t count)
{
    if (count < 0) {
        errno = EINVAL;
        raise_handle_error(QOR_LOCATION, "::write(_h, buf, size)");
    }
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle, static_cast<const unsigned char*>(bytes) + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_handle_error(QOR_LOCATION, "::write(_h, buf, size)");
        }
        // A write that takes nothing would never finish.
        if (n == 0) {
            // A return of 0 sets no errno, so one is supplied for the exception.
            errno = EIO;
            raise_handle_error(QOR_LOCATION, "::write(_h, buf, size)");
        }
        done += int32_t(n);
    }
    return done;
}

int64_t get_position(int handle)
{
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position < 0)
        raise_handle_error(QOR_LOCATION, "::lseek(_h, 0, SEEK_CUR)");
    return position;
}

// A position past the end is accepted and leaves the size unchanged; a later write there leaves a
// gap that reads as zeros.
int64_t set_position(int handle, int64_t offset)
{
    const off_t position = ::lseek(handle, off_t(offset), SEEK_SET);
    if (position < 0)
        raise_handle_error(QOR_LOCATION, "::lseek(_h, offset, SEEK_SET)");
    return position;
}

int64_t seek_from_current(int handle, int64_t distance)
{
    const off_t position = ::lseek(handle, off_t(distance), SEEK_CUR);
    if (position < 0)
        raise_handle_error(QOR_LOCATION, "::lseek(_h, distance, SEEK_CUR)");
    return position;
}

// The distance is added to the end, so a negative one moves back into the file: -10 in a file of
// 100 bytes gives 90.
int64_t seek_from_end(int handle, int64_t distance)
{
    const off_t position = ::lseek(handle, off_t(distance), SEEK_END);
    if (position < 0)
        raise_handle_error(QOR_LOCATION, "::lseek(_h, distance, SEEK_END)");
    return position;
}

int64_t get_size(int handle)
{
    struct stat info;
    if (::fstat(handle, &info) != 0)
        raise_handle_error(QOR_LOCATION, "::fstat(_h, &file_info)");
    return info.st_size;
}

// Returns only after fsync has reported data and metadata as written, which can take long.
void flush(int handle)
{
    int status;
    do
        status = ::fsync(handle);
    while (status != 0 && errno == EINTR);
    if (status != 0)
        raise_handle_error(QOR_LOCATION, "::fsync(_h)");
}

void start_write_back(int handle, int64_t offset, int64_t count) noexcept
{
    // This only starts the writing and covers no metadata, so it does not replace flush. A count
    // of 0 is left out because sync_file_range would take it as everything up to the end of the
    // file.
    if (offset >= 0 && count > 0)
        ::sync_file_range(handle, off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
}

void set_end_of_file(int handle)
{
    // The current position becomes the size: at 40, a file of 100 bytes is cut to 40, and a
    // position past the end extends the file with zeros. A failed lseek skips the truncation and
    // is raised below.
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    int status = position < 0 ? -1 : 0;
    if (status == 0) {
        do
            status = ::ftruncate(handle, position);
        while (status != 0 && errno == EINTR);
    }
    if (status != 0)
        raise_handle_error(QOR_LOCATION, "::ftruncate(_h, position)");
}

size_result size_of(array_const_ref<char> native_path_text) noexcept
{
    size_result size;
    try {
        open_result::value opened = open_result::general_error;
        // Sharing both accesses lets this coexist with a writer that allows readers. A holder that
        // refuses readers gives sharing_violation.
        auto_generic_handle handle =
            open(native_path_text, mode::open_existing | mode::read | mode::share_read | mode::share_write, &opened);
        switch (opened) {
        case open_result::success: {
            struct stat info;
            if (::fstat(handle.get(), &info) == 0) {
                size.code = size_result::success;
                size.size = info.st_size;
            }
            break;
        }
        case open_result::not_found:
            size.code = size_result::not_found;
            break;
        case open_result::access_denied:
            size.code = size_result::access_denied;
            break;
        case open_result::sharing_violation:
            size.code = size_result::sharing_violation;
            break;
        // Other failures leave the size_result as it was constructed.
        default:
            break;
        }
    } catch (...) {
        size = size_result();
    }
    return size;
}

size_result size_of(const path& file_path) noexcept
{
    try {
        return size_of(file_path.to_native());
    } catch (...) {
        return size_result();
    }
}

auto_generic_handle open_if_modified(array_const_ref<char> native_path_text, int32_t open_mode,
                                     int64_t& last_modified_time, open_result::value* result)
{
    // Taken before the open, so a change in between leaves an older time stored and the next call
    // opens the file again.
    const int64_t current = last_modified(native_path_text);
    // An unchanged file gives an empty holder together with success, so callers must look at
    // result to tell it from a failure. A last_modified_time of 0 means none is known, and the
    // file is opened in any case.
    if (last_modified_time != 0 && current == last_modified_time) {
        if (result)
            *result = open_result::success;
        return auto_generic_handle();
    }
    open_result::value opened = open_result::success;
    auto_generic_handle handle = open(native_path_text, open_mode, &opened);
    // A failed open keeps the old time, so the next call tries again.
    if (handle)
        last_modified_time = current;
    if (result)
        *result = opened;
    return handle;
}
} // namespace file

// Failures are logged and returned as 0, the same value as a file dated exactly at the start of
// 1970.
int64_t last_modified(array_const_ref<char> native_path_text) noexcept
{
    try {
        const native_path text(native_path_text);
        int code = 0;
        const int64_t microseconds = read_last_modified(text, code);
        const string times = time_text(code == 0 ? filetime_or_zero(microseconds) : 0, microseconds);
        if (code == 0) {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
                log.message("qor::filesystem2::last_modified")
                    .attribute("Path", text.view())
                    .attribute("Last Modified Time", times);
        } else {
            const failure_attribute attributes[] = {{"Path", text.view()}, {"Last Modified Time", times}};
            hidden::report_failure(QOR_LOCATION,
                                   "qor::filesystem2::last_modified\nFailed to obtain file last modified time.",
                                   attributes, code);
        }
        return microseconds;
    } catch (...) {
        return 0;
    }
}

int64_t last_modified(const path& file_path) noexcept
{
    try {
        return last_modified(file_path.to_native());
    } catch (...) {
        return 0;
    }
}

bool set_last_modified(array_const_ref<char> native_path_text, int64_t microseconds)
{
    const native_path text(native_path_text);
    struct stat info;
    // Looking the file up first lets a missing or unreachable file be reported apart from a time
    // that could not be set.
    const int found = !text.valid() ? EINVAL : (::stat(text.c_str(), &info) == 0 ? 0 : errno);
    if (found != 0) {
        const string desired = formatted("Unix Micro Timestamp: %{}", microseconds);
        const failure_attribute attributes[] = {{"Path", text.view()}, {"Desired Last Modified Time", desired}};
        hidden::report_failure(QOR_LOCATION, "qor::filesystem2::set_last_modified\nFailed to open the file.",
                               attributes, found);
        return false;
    }

    // Converted before the file is touched, so an exception from the conversion leaves its time as
    // it was.
    const time::filetime value = time::unix_microseconds_to_filetime(microseconds);
    // The first entry is the access time, which UTIME_OMIT leaves unchanged; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, timespec_of(microseconds)};
    const bool done = ::utimensat(AT_FDCWD, text.c_str(), times, 0) == 0;
    // Saved at once, because building the text below may change errno. It is used only when the
    // call failed.
    const int code = errno;
    const string desired = time_text(value, microseconds);
    if (done) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::filesystem2::set_last_modified")
                .attribute("Path", text.view())
                .attribute("Desired Last Modified Time", desired);
        return true;
    }
    const failure_attribute attributes[] = {{"Path", text.view()}, {"Desired Last Modified Time", desired}};
    hidden::report_failure(QOR_LOCATION, "qor::filesystem2::set_last_modified\nFailed to set file last modified time.",
                           attributes, code);
    return false;
}

bool set_last_modified(const path& file_path, int64_t microseconds)
{
    return set_last_modified(file_path.to_native(), microseconds);
}
} // namespace qor::filesystem2
