/*
 * Finds the path of a known_folder from environment variables, the user's password entry and
 * user-dirs.dirs, and returns it as UTF-16. known_folder_path chooses between base_dir and
 * user_dir, which build the path in a local UTF-8 string. One home_folder object serves the whole
 * call, so the home folder is resolved at most once, and not at all when the variables make it
 * unnecessary. Failures travel up as errno values and become a single error entry at the end.
 */
#include "qor_known_folders.h"

#include "core/qor_convert_platform.h"
#include "core/qor_posix_error.h"
#include "core/qor_str_utils.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace qor::posix::shell
{
namespace
{
bool is_absolute(array_const_ref<char> path) noexcept
{
    return !path.empty() && path[0] == '/';
}

// An absolute value of the variable, or empty.
array_const_ref<char> absolute_variable(const char* name) noexcept
{
    const array_const_ref<char> value(std::getenv(name));
    return is_absolute(value) ? value : array_const_ref<char>();
}

void strip_trailing_slashes(string& path) noexcept
{
    int32_t n = path.size();
    // The first character is kept, so "///" becomes "/" and not an empty path, while "/home/u//"
    // becomes "/home/u".
    while (n > 1 && path[n - 1] == '/')
        --n;
    path.resize(n);
}

// Appends a part that starts with "/" without doubling the separator after the root.
void append_below(string& path, array_const_ref<char> part)
{
    // A home folder of "/" and the part "/.config" give "/.config", not "//.config".
    if (!path.empty() && path[path.size() - 1] == '/' && !part.empty() && part[0] == '/')
        part = part.slice(1);
    path.append(part);
}

// The home folder, resolved on first need; 0 or the errno value of the failure.
class home_folder
{
public:
    // A failure is remembered like a success, and out is then left unchanged.
    int get(string& out)
    {
        if (!m_resolved) {
            m_error = resolve();
            m_resolved = true;
        }
        if (m_error == 0)
            out.append(m_path);
        return m_error;
    }

private:
    int resolve()
    {
        const array_const_ref<char> home = absolute_variable("HOME");
        if (!home.empty()) {
            m_path = home;
            strip_trailing_slashes(m_path);
            return 0;
        }
        string buffer;
        buffer.resize(1024);
        passwd entry;
        passwd* found = nullptr;
        int rc;
        // ERANGE means the entry did not fit, so the buffer doubles from 1024 bytes. The last try
        // uses 1 MiB, after which ERANGE is returned as the error.
        while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), size_t(buffer.size()), &found)) == ERANGE &&
               buffer.size() < (1 << 20))
            buffer.resize(buffer.size() * 2);
        if (rc != 0)
            return rc;
        // getpwuid_r returns 0 with a null result when the user has no entry, so that case needs
        // an error value of its own.
        if (!found || !is_absolute(found->pw_dir))
            return ENOENT;
        // pw_dir points into buffer, so the text has to be stored in m_path before this function
        // ends.
        m_path = found->pw_dir;
        strip_trailing_slashes(m_path);
        return 0;
    }

    bool m_resolved = false;
    int m_error = 0;
    string m_path;
};

// The whole file, or empty when it cannot be read.
string read_file(const string& path)
{
    string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read discards the earlier chunks, so a partly read file is not parsed.
        if (n < 0)
            content.clear();
        if (n <= 0)
            break;
        content.append(array_const_ref<char>(chunk, int32_t(n)));
    }
    ::close(fd);
    return content;
}

array_const_ref<char> skip_blanks(array_const_ref<char> text) noexcept
{
    int32_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return text.slice(i);
}

bool starts_with(array_const_ref<char> text, array_const_ref<char> prefix) noexcept
{
    return text.slice(0, prefix.size()) == prefix;
}

// One line of user-dirs.dirs: KEY="$HOME/relative" or KEY="/absolute", with the backslash escapes
// of shell double quotes. Sets `relative` and the unescaped rest (for "$HOME" forms the part after it).
bool parse_assignment(array_const_ref<char> line, array_const_ref<char> key, bool& relative, string& value)
{
    line = skip_blanks(line);
    if (!starts_with(line, key))
        return false;
    line = skip_blanks(line.slice(key.size()));
    if (!starts_with(line, "="))
        return false;
    line = skip_blanks(line.slice(1));
    if (!starts_with(line, "\""))
        return false;
    line = line.slice(1);
    // The character after $HOME must be "/" or the closing quote, so "$HOMEWORK/x" is refused. For
    // "$HOME/Music" the five characters are cut off and "/Music" remains; for "$HOME" alone the
    // value is empty and means the home folder itself.
    if (starts_with(line, "$HOME") && (starts_with(line.slice(5), "/") || starts_with(line.slice(5), "\""))) {
        relative = true;
        line = line.slice(5);
    } else if (starts_with(line, "/")) {
        relative = false;
    } else {
        return false;
    }
    // Collected separately, so value stays unchanged when the closing quote is missing. Text after
    // the closing quote is ignored.
    string unescaped;
    for (int32_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            value.swap(unescaped);
            return true;
        }
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            // Before another character the backslash is an ordinary one, as in the shell, and both
            // characters stay in the value.
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                c = next;
                ++i;
            }
        }
        unescaped.push_back(c);
    }
    return false;
}

array_const_ref<char> user_dir_key(known_folder folder) noexcept
{
    switch (folder) {
    case known_folder::documents:
        return "XDG_DOCUMENTS_DIR";
    case known_folder::downloads:
        return "XDG_DOWNLOAD_DIR";
    case known_folder::music:
        return "XDG_MUSIC_DIR";
    default:
        return "XDG_PICTURES_DIR";
    }
}

// The user folder as user-dirs.dirs names it, its last valid assignment winning; the home folder
// when it names none.
int user_dir(string& out, known_folder folder, home_folder& home)
{
    string file;
    const array_const_ref<char> config = absolute_variable("XDG_CONFIG_HOME");
    if (!config.empty()) {
        file = config;
    } else {
        if (const int rc = home.get(file))
            return rc;
        append_below(file, "/.config");
    }
    append_below(file, "/user-dirs.dirs");

    const string content = read_file(file);
    array_const_ref<char> rest = content;
    array_const_ref<char> line;
    bool found = false;
    bool relative = true;
    string value;
    while (str::next_line(rest, line)) {
        bool line_relative;
        string line_value;
        // Later matches replace earlier ones, while a malformed line is skipped and leaves the
        // last valid one in place.
        if (parse_assignment(line, user_dir_key(folder), line_relative, line_value)) {
            found = true;
            relative = line_relative;
            value.swap(line_value);
        }
    }
    // Without a match value is still empty, so the home folder alone results. With "/Music" and a
    // home of /home/u the result is /home/u/Music.
    if (!found || relative) {
        if (const int rc = home.get(out))
            return rc;
        append_below(out, value);
    } else {
        out.append(value);
    }
    return 0;
}

int base_dir(string& out, const char* variable, array_const_ref<char> fallback, home_folder& home)
{
    // A relative value counts as unset: XDG_DATA_HOME=data leads to the fallback, such as
    // /home/u/.local/share.
    const array_const_ref<char> value = absolute_variable(variable);
    if (!value.empty()) {
        out.append(value);
        return 0;
    }
    if (const int rc = home.get(out))
        return rc;
    append_below(out, fallback);
    return 0;
}

void add_error(error_stack* errors, int code, qor::location where, array_const_ref<char> note)
{
    if (errors)
        errors->entries.push_back(error_stack::entry{error::make(code), where, string(note)});
}
} // namespace

bool known_folder_path(wstring& out, known_folder folder, error_stack* errors)
{
    home_folder home;
    // Built apart from out, which gains text only after the last check has passed.
    string path;
    int rc = 0;
    switch (folder) {
    case known_folder::local_application_data:
        rc = base_dir(path, "XDG_DATA_HOME", "/.local/share", home);
        break;
    case known_folder::roaming_application_data:
        rc = base_dir(path, "XDG_CONFIG_HOME", "/.config", home);
        break;
    case known_folder::cache:
        rc = base_dir(path, "XDG_CACHE_HOME", "/.cache", home);
        break;
    case known_folder::logs:
        rc = base_dir(path, "XDG_STATE_HOME", "/.local/state", home);
        break;
    case known_folder::documents:
    case known_folder::downloads:
    case known_folder::music:
    case known_folder::pictures:
        rc = user_dir(path, folder, home);
        break;
    case known_folder::temporary:
        path = absolute_variable("TMPDIR");
        if (path.empty())
            path = "/tmp";
        break;
    default:
        add_error(errors, EINVAL, QOR_LOCATION, "known_folder_path()");
        return false;
    }
    // base_dir and user_dir return an error only from the home folder lookup, hence the name used
    // in the entry.
    if (rc != 0) {
        add_error(errors, rc, QOR_LOCATION, "getpwuid_r()");
        return false;
    }
    strip_trailing_slashes(path);

    // A name that is not UTF-8 has no faithful UTF-16 form; a path with U+FFFD in it would
    // lead elsewhere.
    wstring wide;
    // Converting there and back exposes bad bytes: a lone 0xFF becomes U+FFFD and returns as the
    // three bytes EF BF BD, which differ from path.
    convert::append_utf8_as_utf16(wide, path);
    string back;
    convert::append_utf16_as_utf8(back, wide);
    if (!(back == path)) {
        add_error(errors, EILSEQ, QOR_LOCATION, "known_folder_path()");
        return false;
    }
    out.append(wide);
    return true;
}
} // namespace qor::posix::shell
