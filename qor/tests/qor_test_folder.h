// Temporary folders and whole-file reads and writes for the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace qor::test
{
inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the owner every right on the folders of a tree, so that folders a test made inaccessible can go too.
inline void make_removable(const std::filesystem::path& where)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (fs::symlink_status(where, ignored).type() != fs::file_type::directory)
        return;
    fs::permissions(where, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator entry(where, ignored), end; entry != end; entry.increment(ignored))
        make_removable(entry->path());
}

// Removes a file, or a folder with what it holds; links are removed, never followed. Errors are ignored.
inline void remove_tree(const std::filesystem::path& where)
{
    std::error_code failed;
    if (std::filesystem::remove_all(where, failed) != std::uintmax_t(-1))
        return;
    make_removable(where);
    std::filesystem::remove_all(where, failed);
}

// A fresh folder, removed with its contents when destroyed.
class temp_folder
{
public:
    // Under the system's temporary folder (TMPDIR, else /tmp).
    temp_folder() : temp_folder(system_base()) {}
    // Under `base`; not valid when it cannot be made there.
    explicit temp_folder(const std::filesystem::path& base)
    {
        std::string pattern = (base / "qor_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    ~temp_folder()
    {
        if (!m_path.empty())
            remove_tree(m_path);
    }

    bool valid() const { return !m_path.empty(); }
    const std::filesystem::path& root() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    std::string path(const std::string& name) const { return (m_path / name).string(); }
    void write(const std::string& name, const std::string& content) const { write_file(m_path / name, content); }
    std::string read(const std::string& name) const { return read_file(m_path / name); }

private:
    static std::filesystem::path system_base()
    {
        std::error_code unset;
        std::filesystem::path base = std::filesystem::temp_directory_path(unset);
        return unset ? std::filesystem::path("/tmp") : base;
    }

    std::filesystem::path m_path;
};
} // namespace qor::test
