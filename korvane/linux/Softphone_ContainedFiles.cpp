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
} // namespace

bool removeInside(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath)
{
    qor::array<qor::string> root;
    qor::array<qor::string> target;
    if (!normalised(nativeRoot, root) || !normalised(nativePath, target) || target.size() <= root.size())
        return false;
    for (int32_t index = 0; index < root.size(); ++index)
        if (target[index] != root[index])
            return false;
    qor::string rootText;
    for (const qor::string& part : root) {
        rootText.push_back('/');
        rootText.append(part);
    }
    Descriptor folder;
    folder.fd = ::open(rootText.empty() ? "/" : rootText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
} // namespace Softphone::ContainedFiles
