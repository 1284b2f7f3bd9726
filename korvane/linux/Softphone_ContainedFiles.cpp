#include "Softphone/Softphone_ContainedFiles.h"

#include "core/qor_array.h"
#include "core/qor_str_utils.h"
#include "core/qor_string.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Softphone::ContainedFiles
{
namespace
{
// The components of an absolute path with "." dropped and ".." taking one away; false when ".." climbs above "/".
bool normalised(qor::array_const_ref<char> text, qor::array<qor::string>& out)
{
    out.clear();
    if (text.empty() || text[0] != '/')
        return false;
    qor::array<qor::array_const_ref<char>> parts;
    qor::str::split_to_refs(text, parts, "/", -1, false);
    for (const qor::array_const_ref<char>& part : parts) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (out.empty())
                return false;
            out.pop_back();
            continue;
        }
        out.push_back(qor::string(part));
    }
    return true;
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The normalised components of the root and of a path strictly below it; false when the path is not below it.
bool componentsBelow(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath,
                     qor::array<qor::string>& root, qor::array<qor::string>& target)
{
    if (!normalised(nativeRoot, root) || !normalised(nativePath, target) || target.size() <= root.size())
        return false;
    for (int32_t index = 0; index < root.size(); ++index)
        if (target[index] != root[index])
            return false;
    return true;
}

int openRoot(const qor::array<qor::string>& root)
{
    qor::string rootText;
    for (const qor::string& part : root) {
        rootText.push_back('/');
        rootText.append(part);
    }
    return ::open(rootText.empty() ? "/" : rootText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A link or a non-folder met on the way down.
bool isRefusal(int error) noexcept
{
    return error == ELOOP || error == ENOTDIR || error == EISDIR;
}
} // namespace

bool removeInside(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath)
{
    qor::array<qor::string> root;
    qor::array<qor::string> target;
    if (!componentsBelow(nativeRoot, nativePath, root, target))
        return false;
    Descriptor folder;
    folder.fd = openRoot(root);
    if (folder.fd < 0)
        return errno == ENOENT;
    // Each folder below the root is entered without following a link, so that no link leads the removal out.
    for (int32_t index = root.size(); index + 1 < target.size(); ++index) {
        Descriptor below;
        below.fd = ::openat(folder.fd, target[index].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below.fd < 0)
            return errno == ENOENT;
        std::swap(folder.fd, below.fd);
    }
    const char* name = target[target.size() - 1].c_str();
    struct stat entry;
    if (::fstatat(folder.fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(entry.st_mode))
        return false;
    if (::unlinkat(folder.fd, name, 0) == 0)
        return true;
    return errno == ENOENT;
}

qor::auto_generic_handle createInside(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath,
                                      Created& outcome)
{
    outcome = Created::refused;
    qor::array<qor::string> root;
    qor::array<qor::string> target;
    if (!componentsBelow(nativeRoot, nativePath, root, target))
        return {};
    outcome = Created::failed;
    Descriptor folder;
    folder.fd = openRoot(root);
    if (folder.fd < 0)
        return {};
    // Folders are made and entered one by one without following a link, so that no link leads the write out.
    for (int32_t index = root.size(); index + 1 < target.size(); ++index) {
        const char* part = target[index].c_str();
        if (::mkdirat(folder.fd, part, 0700) != 0 && errno != EEXIST)
            return {};
        Descriptor next;
        next.fd = ::openat(folder.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next.fd < 0) {
            if (isRefusal(errno))
                outcome = Created::refused;
            return {};
        }
        std::swap(folder.fd, next.fd);
    }
    const int file = ::openat(folder.fd, target[target.size() - 1].c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        if (isRefusal(errno))
            outcome = Created::refused;
        return {};
    }
    outcome = Created::created;
    return qor::auto_generic_handle(file);
}
} // namespace Softphone::ContainedFiles
