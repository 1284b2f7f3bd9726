/*
 * Extracts the entries below one archive folder into an existing target folder. All names are
 * checked and planned before anything is written, so a bad one fails early. Each item is then
 * reached from the target's descriptor one component at a time without following links. Whatever
 * gets created is recorded in order, and a failure walks that record backwards to remove it.
 */
#include "files/qor_zip.h"

#include "core/qor_auto_ptr.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::zip
{
namespace
{
// A name longer than a path may be, or deeper than this, only builds a tree that nothing can use.
constexpr int32_t deepest_entry = 255;

// `entry` is borrowed from the archive's list; `relative` ends up as the path below the requested
// archive folder.
struct planned_entry
{
    const central_entry* entry;
    filesystem2::path relative;
    bool is_folder;
};

struct created_item
{
    filesystem2::path relative;
    bool is_folder;
};

string native_piece(const wstring& component)
{
    string piece;
    filesystem2::path::append_piece(piece, component);
    return piece;
}

int open_folder_at(int parent, const string& name) noexcept
{
    int fd;
    do
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The descriptor of the folder holding the first `depth` components, each opened without following links.
auto_generic_handle open_levels(int target, const filesystem2::path& relative, int32_t depth,
                                array<created_item>* created)
{
    // Works on a duplicate, so stepping down a level does not close the caller's descriptor. At
    // depth 0 the duplicate itself is the result.
    auto_generic_handle current(::fcntl(target, F_DUPFD_CLOEXEC, 0));
    for (int32_t i = 0; i < depth && current; ++i) {
        const string name = native_piece(relative.components[i]);
        int next = open_folder_at(current.get(), name);
        // Missing folders are made only when there is a list to record them in; clean-up passes
        // null and so creates nothing.
        if (next < 0 && errno == ENOENT && created && ::mkdirat(current.get(), name.c_str(), 0700) == 0) {
            filesystem2::path made;
            for (int32_t j = 0; j <= i; ++j)
                made.components.push_back(relative.components[j]);
            // Recorded before reopening, so the folder is cleaned up even if that open fails. For
            // a/b/c.txt at depth 2, the records are a, then a/b.
            created->push_back(created_item{std::move(made), true});
            next = open_folder_at(current.get(), name);
        }
        current.reset(next);
    }
    return current;
}

bool place_file(reader& archive, int target, const planned_entry& item, array<created_item>& created)
{
    // The last component is the file's name and the rest are folders. There is at least one,
    // because `below` admits only items longer than the archive folder.
    const int32_t depth = item.relative.components.size() - 1;
    const auto_generic_handle parent = open_levels(target, item.relative, depth, &created);
    if (!parent)
        return false;
    const string name = native_piece(item.relative.components[depth]);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // O_EXCL refuses any existing name, links included, so the data goes only into a file made
    // here.
    int fd = ::openat(parent.get(), name.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // An earlier file or link of that name is replaced, never written through.
        struct stat info;
        // The link itself is examined, not its target; a folder of that name is not replaced and
        // fails the entry.
        if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode) ||
            ::unlinkat(parent.get(), name.c_str(), 0) != 0)
            return false;
        fd = ::openat(parent.get(), name.c_str(), flags, 0600);
    }
    if (fd < 0)
        return false;
    // Recorded before the data is written, so a partly extracted file is removed too.
    created.push_back(created_item{item.relative, false});
    filesystem2::file::serializer_ output{auto_generic_handle(fd)};
    return archive.extract(*item.entry, output);
}

void remove_created(int target, const array<created_item>& created) noexcept
{
    // Backwards, because a folder can be removed only once it is empty and its contents were
    // recorded after it. Failed removals are ignored, so a folder holding other files stays.
    for (int32_t i = created.size() - 1; i >= 0; --i) {
        try {
            const created_item& item = created[i];
            const int32_t depth = item.relative.components.size() - 1;
            const auto_generic_handle parent = open_levels(target, item.relative, depth, nullptr);
            if (parent)
                ::unlinkat(parent.get(), native_piece(item.relative.components[depth]).c_str(),
                           item.is_folder ? AT_REMOVEDIR : 0);
        } catch (...) {
            // Out of memory while cleaning up: leave the rest.
        }
    }
}

// Compares whole components and excludes the folder itself: a/b/c is below a/b, but a/b and a/bc
// are not. Every non-empty path is below an empty folder.
bool below(const filesystem2::path& folder, const filesystem2::path& item) noexcept
{
    if (item.components.size() <= folder.components.size())
        return false;
    for (int32_t i = 0; i < folder.components.size(); ++i)
        if (!(folder.components[i] == item.components[i]))
            return false;
    return true;
}
} // namespace

bool extract_folder(reader& archive, array_const_ref<char> archive_folder, const filesystem2::path& target_folder)
{
    try {
        filesystem2::path folder;
        bool folder_flag = false;
        // An empty archive folder leaves `folder` without components, which selects the whole
        // archive.
        if (!archive_folder.empty() && !entry_relative_path(archive_folder, folder, folder_flag))
            return false;
        array<planned_entry> plan;
        for (const central_entry& entry : archive.entries()) {
            planned_entry item{&entry, {}, false};
            // Checked ahead of the folder filter, so an unusable name anywhere in the archive
            // fails the call.
            if (entry.name.size() > PATH_MAX || !entry_relative_path(entry.name, item.relative, item.is_folder) ||
                item.relative.components.size() > deepest_entry)
                return false;
            if (!below(folder, item.relative))
                continue;
            // With the archive folder a/b, the entry a/b/c.txt becomes c.txt.
            item.relative.components.erase(0, folder.components.size());
            plan.push_back(std::move(item));
        }
        const string native = target_folder.to_native();
        if (native.empty())
            return false;
        int fd;
        do
            fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        const auto_generic_handle target(fd);
        if (!target)
            return false;
        array<created_item> created;
        for (const planned_entry& item : plan) {
            bool placed = false;
            // Caught here rather than by the outer handler, so an exception also leads to the
            // clean-up below.
            try {
                // A folder entry is placed by opening its full depth, so one that already exists
                // counts as success.
                placed = item.is_folder
                             ? bool(open_levels(target.get(), item.relative, item.relative.components.size(), &created))
                             : place_file(archive, target.get(), item, created);
            } catch (...) {
                placed = false;
            }
            if (!placed) {
                remove_created(target.get(), created);
                return false;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace qor::zip
