// Counts the process's open descriptors, so that a test can show that it left none open.
#pragma once

#include <string>

#include <dirent.h>
#include <unistd.h>

namespace qor::test
{
// Descriptors of the process whose link text contains `kind`, or all of them for an empty one.
inline int count_descriptors(const std::string& kind)
{
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(path.c_str(), target, sizeof target - 1) < 0)
            continue;
        if (std::string(target).find(kind) != std::string::npos)
            ++count;
    }
    ::closedir(folder);
    // The folder's own descriptor was counted while it was open.
    return kind.empty() ? count - 1 : count;
}
} // namespace qor::test
