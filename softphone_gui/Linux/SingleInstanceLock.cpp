/*
 * Decides whether this process is the first instance by taking a non-blocking flock on a file
 * named after the application. acquire() asks folder() for a directory, appends fileName() and
 * keeps the open descriptor, which carries the lock. The runtime folder is tried first and
 * storageRunFolder() second, and both must pass isPrivateFolder(). A failure other than a lock
 * held elsewhere still counts this instance as the first, with holdsLock() false.
 */
#include "Linux/SingleInstanceLock.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Folders.h"
#include "Utils/QtText.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Whether `folder` is a folder of ours (not a link to one); its permission bits are left in `mode`.
bool isOwnFolder(const std::string& folder, mode_t& mode)
{
    // lstat does not follow links, so a link to a folder fails the S_ISDIR test even when its
    // target is ours.
    struct stat info = {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // The mask keeps the set-id and sticky bits too, so a folder with mode 01700 does not count as
    // 0700.
    mode = info.st_mode & 07777;
    return true;
}

// A folder that only we can enter and write: another user who could write there could hold our lock.
bool isPrivateFolder(const std::string& folder)
{
    mode_t mode = 0;
    return isOwnFolder(folder, mode) && mode == 0700;
}

// The "run" folder of the per-user storage, made when missing and narrowed to mode 0700 when it is ours.
std::string storageRunFolder(std::string_view applicationId)
{
    qor::filesystem2::path root = Softphone::Folders::storageRoot(QtText::fromStd(applicationId));
    if (root.empty())
        return {};
    const qor::filesystem2::path run = root / u"run";
    // The outcome is not read: a folder that could not be made fails isPrivateFolder() below,
    // which gives the empty result.
    qor::filesystem2::create_folders_result::value made = qor::filesystem2::create_folders_result::success;
    qor::filesystem2::create_folders(run, &made);
    const qor::string native = run.to_native();
    const std::string folder(native.data(), size_t(native.size()));
    mode_t mode = 0;
    if (isOwnFolder(folder, mode) && mode != 0700)
        ::chmod(folder.c_str(), 0700);
    return isPrivateFolder(folder) ? folder : std::string();
}
} // namespace

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_first(other.m_first), m_path(std::move(other.m_path))
{
}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept
{
    if (this != &other) {
        // Our own descriptor is closed before it is overwritten; otherwise it would leak and its
        // lock would stay held.
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_first = other.m_first;
        m_path = std::move(other.m_path);
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

void SingleInstanceLock::release()
{
    // Closing the descriptor drops the lock, while the file stays on disk. The exchange to -1
    // makes a second call do nothing.
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

std::string SingleInstanceLock::fileName(std::string_view applicationId)
{
    qor::wstring name(u"app_instance.");
    qor::convert::append_utf8_as_utf16(name, QtText::fromStd(applicationId));
    for (int32_t i = 0; i < name.size(); ++i) {
        const char16_t unit = char16_t(std::towlower(wint_t(name[i])));
        // A slash would split the name into path components: "My/App" gives
        // "app_instance.my|app.lock".
        name[i] = unit == u'\\' || unit == u'/' ? u'|' : unit;
    }
    qor::string stem;
    qor::convert::append_utf16_as_utf8(stem, name);
    const qor::filesystem2::fitted_name fitted = qor::filesystem2::fit_name(stem, 0, "lock");
    return std::string(stem.data(), size_t(fitted.stem)) + ".lock";
}

std::string SingleInstanceLock::folder(std::string_view applicationId)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        if (isPrivateFolder(runtime))
            return runtime;
        Logging::log(qor::formatted("SingleInstanceLock::folder: %{} is not a folder of ours with mode 0700; the lock "
                                    "lies in the storage folder",
                                    qor::array_const_ref<char>(runtime)));
    }
    return storageRunFolder(applicationId);
}

SingleInstanceLock SingleInstanceLock::acquire(std::string_view applicationId)
{
    SingleInstanceLock lock;
    const std::string folder = SingleInstanceLock::folder(applicationId);
    if (folder.empty())
        return lock;
    lock.m_path = folder + "/" + fileName(applicationId);
    // O_NOFOLLOW refuses a link at the lock's path. O_CLOEXEC keeps the descriptor out of programs
    // we start, which could otherwise hold the lock after we let it go.
    const int descriptor = ::open(lock.m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return lock;
    int taken = 0;
    do
        taken = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (taken != 0 && errno == EINTR);
    if (taken == 0) {
        lock.m_descriptor = descriptor;
        return lock;
    }
    // errno is read before close(), which may change it. EWOULDBLOCK means that the lock is held
    // through another open of the file; only then is this a second instance.
    lock.m_first = errno != EWOULDBLOCK;
    ::close(descriptor);
    return lock;
}
