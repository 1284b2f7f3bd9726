/*
 * Checks which path each known folder resolves to on Linux, given the environment, the password
 * entry and the user-dirs.dirs file. The fixture gives each test an empty home folder and a
 * cleared set of variables, and the tests then set a variable or write a file and compare the
 * result of folder(). That helper turns the UTF-16 answer into UTF-8 and a failure into a marker
 * text. The last tests call known_folder_path directly, to see that it appends to its output and
 * what it leaves behind on failure.
 */
#include "core/qor_convert_platform.h"
#include "core/qor_posix_error.h"
#include "files/qor_user_folders.h"
#include "qor_known_folders.h"
#include "qor_test_folder.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::wstring;
using qor::posix::shell::known_folder;
using qor::posix::shell::known_folder_path;

// SetUp saves and clears these names and TearDown restores them. A test that sets a variable not
// listed here would leak it into the tests after it.
const char* const variables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                 "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"};

// HOME in a fresh temporary folder and no XDG variable set; the environment comes back afterwards.
class KnownFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is copied into a std::string before unsetenv, because the pointer from
        // getenv need not stay valid after the environment changes.
        for (const char* name : variables) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        // Saving comes before this check, so TearDown can restore the environment even when the
        // temporary folder could not be made.
        ASSERT_TRUE(m_folder.valid());
        setenv("HOME", m_home.c_str(), 1);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            // A variable that was unset must be removed again. Setting it to an empty text would
            // not bring back the old state.
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // The folder in UTF-8, or "<failed>".
    static std::string folder(known_folder id)
    {
        // known_folder_path appends to its output, so each call starts from a fresh string.
        wstring out;
        if (!known_folder_path(out, id))
            return "<failed>";
        string narrow;
        qor::convert::append_utf16_as_utf8(narrow, out);
        return std::string(narrow.data(), size_t(narrow.size()));
    }

    void write_user_dirs(const std::string& config_folder, const std::string& content)
    {
        std::filesystem::create_directories(config_folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete when the code under test opens it. Opening it also truncates
        // it, so nothing of an earlier content remains.
        std::ofstream(config_folder + "/user-dirs.dirs", std::ios::binary) << content;
    }

    // m_home is computed from m_folder, and members are initialised in the order of declaration,
    // so m_folder has to stay first.
    const qor::test::temp_folder m_folder;
    const std::string m_home = m_folder.root().string();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(KnownFolders, BaseFoldersFollowTheirVariablesOrTheDefaults)
{
    const struct
    {
        known_folder id;
        const char* variable;
        // This part is appended to HOME when the variable gives no usable path.
        const char* fallback;
    } folders[] = {
        {known_folder::local_application_data, "XDG_DATA_HOME", "/.local/share"},
        {known_folder::roaming_application_data, "XDG_CONFIG_HOME", "/.config"},
        {known_folder::cache, "XDG_CACHE_HOME", "/.cache"},
        {known_folder::logs, "XDG_STATE_HOME", "/.local/state"},
    };
    // nullptr: unset. Relative values are invalid and ignored.
    const struct
    {
        const char* value;
        // Null means that the default below HOME is expected. Trailing slashes are dropped, so
        // "/srv/xdg///" becomes "/srv/xdg", but the root "/" keeps its only slash. A tilde is not
        // expanded, which makes "~/dir" a relative value like any other.
        const char* expected;
    } values[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"relative/dir", nullptr},
        {"~/dir", nullptr},
        {"/srv/xdg", "/srv/xdg"},
        {"/srv/xdg///", "/srv/xdg"},
        {"/", "/"},
        {"/srv/\xC3\xBC\xC3\x9F", "/srv/\xC3\xBC\xC3\x9F"},
    };
    for (const auto& f : folders) {
        for (const auto& v : values) {
            if (v.value)
                setenv(f.variable, v.value, 1);
            else
                unsetenv(f.variable);
            const std::string expected = v.expected ? std::string(v.expected) : m_home + f.fallback;
            EXPECT_EQ(folder(f.id), expected) << f.variable << "=" << (v.value ? v.value : "(unset)");
        }
        // The last value of the table would otherwise stay set while the next folder is tested.
        unsetenv(f.variable);
    }
}

// The public faces of the data and configuration folders give the same folders as paths.
TEST_F(KnownFolders, UserDataFolderIsTheLocalApplicationData)
{
    const struct
    {
        const char* variable;
        // The two functions share one signature, so the table can hold them as plain function
        // pointers.
        bool (*find)(qor::filesystem2::path&);
        known_folder id;
    } faces[] = {{"XDG_DATA_HOME", qor::filesystem2::user_data_folder, known_folder::local_application_data},
                 {"XDG_CONFIG_HOME", qor::filesystem2::user_config_folder, known_folder::roaming_application_data}};
    for (const auto& face : faces) {
        // One valid and one invalid value show that both ways of asking also agree on the
        // fallback.
        for (const char* value : {"/srv/xdg", "relative"}) {
            setenv(face.variable, value, 1);
            qor::filesystem2::path found;
            ASSERT_TRUE(face.find(found));
            string rendered;
            found.format_utf8(rendered, found.components.size());
            EXPECT_EQ(std::string(rendered.data(), size_t(rendered.size())), folder(face.id))
                << face.variable << "=" << value;
        }
        unsetenv(face.variable);
    }
}

TEST_F(KnownFolders, HomeFolderComesFromHomeOrThePasswordEntry)
{
    // Trailing slashes of HOME must not double the separator. The same holds for the root below,
    // where "/" gives "/.cache" and not "//.cache".
    setenv("HOME", (m_home + "//").c_str(), 1);
    EXPECT_EQ(folder(known_folder::cache), m_home + "/.cache");

    setenv("HOME", "/", 1);
    EXPECT_EQ(folder(known_folder::cache), "/.cache");

    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The entry from getpwuid lives in static storage that a later lookup may overwrite, so the
    // home path is copied out before folder() runs.
    const std::string own_home = std::filesystem::path(entry->pw_dir).lexically_normal().string();
    for (const char* home : {"", "relative"}) {
        setenv("HOME", home, 1);
        // A home of "/" adds nothing in front of the default, since the default brings its own
        // leading slash.
        EXPECT_EQ(folder(known_folder::local_application_data), (own_home == "/" ? "" : own_home) + "/.local/share");
    }
    unsetenv("HOME");
    EXPECT_EQ(folder(known_folder::logs), (own_home == "/" ? "" : own_home) + "/.local/state");
}

TEST_F(KnownFolders, TemporaryFolderIsTmpdirOrTmp)
{
    EXPECT_EQ(folder(known_folder::temporary), "/tmp");
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(folder(known_folder::temporary), "/var/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(folder(known_folder::temporary), "/tmp");
    // A relative TMPDIR counts as unset, just as the empty one does.
    setenv("TMPDIR", "scratch", 1);
    EXPECT_EQ(folder(known_folder::temporary), "/tmp");
}

TEST_F(KnownFolders, UserFoldersComeFromUserDirsDirs)
{
    // A folder without a valid assignment is the home folder itself, written "~" here. With
    // several assignments the last valid one counts: "/first" gives way to "$HOME/second", and the
    // unquoted "relative" after it changes nothing. "$HOMEWORK/x" is refused because $HOME must be
    // followed by a slash or the closing quote. A backslash before a letter such as n stays in the
    // path, while one before a quote, backslash, dollar or backtick is removed.
    const struct
    {
        const char* name;
        std::string content;
        // Relative to HOME when starting with "~", else absolute.
        const char* documents;
        const char* downloads;
        const char* music;
        const char* pictures;
    } cases[] = {
        {"the file xdg-user-dirs writes",
         "# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
         "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
         "~/Documents", "~/Downloads", "~/Music", "~/Pictures"},
        {"absolute paths, blanks, CR LF and a trailing slash",
         "  XDG_DOCUMENTS_DIR = \"/data/docs/\"\r\n\tXDG_MUSIC_DIR=\"/\"\r\n", "/data/docs", "~", "/", "~"},
        {"escapes of shell double quotes", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\\\ \\$x \\`y\\` \\n\"\n",
         "~/My \"Docs\" \\ $x `y` \\n", "~", "~", "~"},
        {"$HOME alone, or with a slash", "XDG_MUSIC_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"$HOME/\"\n", "~", "~", "~", "~"},
        {"the last valid assignment wins",
         "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\nXDG_DOCUMENTS_DIR=relative\n", "~/second",
         "~", "~", "~"},
        {"lines that are not assignments of the format",
         "#XDG_DOCUMENTS_DIR=\"/commented\"\n"
         "XDG_DOCUMENTS_DIR=/unquoted\n"
         "XDG_DOCUMENTS_DIR=\"relative\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n"
         "XDG_DOCUMENTS_DIR=\"/unterminated\n"
         "export XDG_MUSIC_DIR=\"/exported\"\n"
         "XDG_DOCUMENTS_DIRS=\"/longer-key\"\n"
         "XDG_DOWNLOADS_DIR=\"/plural\"\n"
         "XDG_PICTURES_DIR=\"/pictures\" # a comment after the value\n",
         "~", "~", "~", "/pictures"},
        {"an empty file", "", "~", "~", "~", "~"},
    };
    const std::string config = m_home + "/.config";
    for (const auto& c : cases) {
        // SetUp left XDG_CONFIG_HOME unset, so the file is looked for in .config below HOME. Each
        // case replaces the file, and the answers must follow, so a content kept from the case
        // before would fail here.
        write_user_dirs(config, c.content);
        const std::pair<known_folder, const char*> expected[] = {{known_folder::documents, c.documents},
                                                                 {known_folder::downloads, c.downloads},
                                                                 {known_folder::music, c.music},
                                                                 {known_folder::pictures, c.pictures}};
        for (const auto& [id, path] : expected) {
            // The tilde is replaced by the home path: "~/Music" becomes the home path plus
            // "/Music", and "~" alone becomes just the home path.
            const std::string want = path[0] == '~' ? m_home + (path + 1) : std::string(path);
            EXPECT_EQ(folder(id), want) << c.name << ", folder " << int(id);
        }
    }
}

TEST_F(KnownFolders, UserDirsDirsIsReadFromXdgConfigHome)
{
    write_user_dirs(m_home + "/.config", "XDG_DOCUMENTS_DIR=\"/from-default\"\n");
    const std::string other = m_home + "/elsewhere";
    // $HOME inside the file means the home folder, not the folder that holds the file, so the
    // expected path below starts with m_home.
    write_user_dirs(other, "XDG_DOCUMENTS_DIR=\"$HOME/from-variable\"\n");

    EXPECT_EQ(folder(known_folder::documents), "/from-default");
    setenv("XDG_CONFIG_HOME", other.c_str(), 1);
    EXPECT_EQ(folder(known_folder::documents), m_home + "/from-variable");
    // A relative XDG_CONFIG_HOME is ignored here too, so the file in .config is read again.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(folder(known_folder::documents), "/from-default");
    // No file at all: the home folder.
    setenv("XDG_CONFIG_HOME", (m_home + "/missing").c_str(), 1);
    EXPECT_EQ(folder(known_folder::documents), m_home);
}

TEST_F(KnownFolders, AppendsToTheTextEachTime)
{
    setenv("XDG_CACHE_HOME", "/c", 1);
    // The text already there stays in front, and the second call adds its path without a separator
    // of its own.
    wstring out(u"x:");
    EXPECT_TRUE(known_folder_path(out, known_folder::cache));
    EXPECT_TRUE(known_folder_path(out, known_folder::cache));
    EXPECT_EQ(out, u"x:/c/c");
}

TEST_F(KnownFolders, FailuresAppendNothingAndAddOneError)
{
    const struct
    {
        const char* name;
        known_folder id;
        int32_t code;
    } cases[] = {
        {"unknown folder", known_folder(42), EINVAL},
        {"unknown negative folder", known_folder(-1), EINVAL},
        {"path that is not UTF-8", known_folder::cache, EILSEQ},
    };
    // The bytes FF and FE cannot occur in UTF-8, so the path has no UTF-16 form. The value stays
    // set for the whole table and matters to the cache row.
    setenv("XDG_CACHE_HOME", "/srv/\xFF\xFE", 1);
    for (const auto& c : cases) {
        wstring out(u"kept");
        qor::error_stack errors;
        // An entry that is there beforehand shows that a failure adds one behind it and does not
        // clear the stack.
        errors.entries.push_back(qor::error_stack::entry{});
        EXPECT_FALSE(known_folder_path(out, c.id, &errors)) << c.name;
        EXPECT_EQ(out, u"kept") << c.name;
        ASSERT_EQ(errors.entries.size(), 2) << c.name;
        const qor::error_stack::entry& added = errors.entries[1];
        EXPECT_EQ(added.error, qor::posix::error::make(c.code)) << c.name;
        EXPECT_EQ(added.text, "known_folder_path()") << c.name;
        EXPECT_EQ(added.location.file_name(), array_const_ref<char>("qor_known_folders.cpp"));

        // The error stack is optional, and without it a failure must behave the same towards the
        // output.
        EXPECT_FALSE(known_folder_path(out, c.id)) << c.name;
        EXPECT_EQ(out, u"kept") << c.name;
    }
}
} // namespace
