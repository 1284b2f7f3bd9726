/*
 * Loads a hosts file into address entries and finds names in them. A reload remembers the path and
 * modification time to skip an unchanged file; a changed one is read whole, parsed into a local
 * array and moved over the caller's entries as the last step, so a failure on the way keeps the
 * old ones. The look-up is a plain scan of entries that the caller holds.
 */
#include "net/qor_net_hosts_file_reader.h"

#include "core/qor_array_ref.h"
#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_str_utils.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

namespace qor::network
{
namespace
{
// Words are separated by any ASCII white space, the same that trimming takes off the line's ends, so that a
// name reads the same wherever it stands on its line.
bool is_blank(char c) noexcept
{
    return hidden::is_ascii_space(static_cast<unsigned char>(c));
}

// The next blank-separated word from `at`, which moves past it; empty at the end of the line.
array_const_ref<char> next_word(array_const_ref<char> line, int32_t& at) noexcept
{
    while (at < line.size() && is_blank(line[at]))
        ++at;
    const int32_t start = at;
    while (at < line.size() && !is_blank(line[at]))
        ++at;
    return line.slice(start, at - start);
}

bool parse_numeric(array_const_ref<char> text, address& out) noexcept
{
    // Takes "[::1]" as "::1". The size test comes first because an empty word has no first or last
    // character to look at.
    if (text.size() >= 2 && text[0] == '[' && text[text.size() - 1] == ']')
        text = text.slice(1, text.size() - 2);
    return ipv4_address::parse(text, out.ipv4) || ipv6_address::parse(text, out.ipv6);
}

void log_failure(const string& path, array_const_ref<char> reason, const exception* failure)
{
    if (incident::hidden::log log = incident::log_error(QOR_LOCATION); log.entry) {
        log.message("qor::network::hosts_file_reader::reload\nCannot load hosts file.").attribute("File Path", path);
        if (failure)
            log.message("\n").message(failure->describe());
        else
            log.attribute("Reason", reason);
    }
}
} // namespace

void parse_hosts_file(array_const_ref<char> text, array<address>& entries)
{
    array_const_ref<char> line;
    while (str::next_line(text, line)) {
        for (int32_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#') {
                line = line.slice(0, i);
                break;
            }
        }
        // Trimming follows the cut so that blanks in front of "#" go too. The line then ends in a
        // word, and reaching its end after the first word means that it has no names.
        line = line.trim();
        int32_t at = 0;
        const array_const_ref<char> numeric = next_word(line, at);
        if (at == line.size())
            continue;
        address parsed;
        if (!parse_numeric(numeric, parsed))
            continue;
        // Every name of the line, aliases included, stands for the line's address.
        for (array_const_ref<char> name = next_word(line, at); !name.empty(); name = next_word(line, at)) {
            // The name gets its own string, since the slice points into the file's text, which a
            // reload frees on return.
            address& entry = entries.emplace_back(parsed);
            entry.host = string(name);
        }
    }
}

void hosts_file_reader::reload(array<address>& entries, array_const_ref<char> new_path)
{
    // A new path forgets the old file's time; otherwise the new file could pass for unchanged.
    if (array_const_ref<char>(m_path) != new_path) {
        m_path = string(new_path);
        m_last_modified = 0;
    }
    if (m_path.empty()) {
        entries.clear();
        return;
    }
    filesystem2::file::open_result::value opened = filesystem2::file::open_result::success;
    auto_generic_handle file = filesystem2::file::open_if_modified(
        m_path,
        filesystem2::file::mode::open_existing | filesystem2::file::mode::read | filesystem2::file::mode::share_read,
        m_last_modified, &opened);
    // No handle but still success means an unchanged file, which needs no log entry.
    if (file.get() == auto_generic_handle::invalid) {
        if (opened != filesystem2::file::open_result::success)
            log_failure(m_path, filesystem2::file::open_result::text(opened), nullptr);
        return;
    }
    array<address> parsed;
    try {
        const int64_t size = filesystem2::file::get_size(file.get());
        // Checked before the casts: below the limit the size fits an int32_t.
        throw_general_exception_if(size >= size_limit, "File too large.", QOR_LOCATION);
        string text;
        text.resize(int32_t(size));
        throw_general_exception_if(filesystem2::file::read(file.get(), text.data(), int32_t(size)) != size,
                                   "Unexpected file->read() result.", QOR_LOCATION);
        parse_hosts_file(text, parsed);
    } catch (const exception& failure) {
        log_failure(m_path, {}, &failure);
        return;
    }
    entries = std::move(parsed);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::hosts_file_reader::reload\nLoaded hosts file.")
            .attribute("File Path", m_path)
            .attribute("Loaded Entry Count", entries.size());
}

const address* hosts_file_reader::find(array_const_ref<address> entries, array_const_ref<char> name, bool ipv6) noexcept
{
    for (const address& entry : entries) {
        // The parser gives each entry one family, so a name with both has two entries and the one
        // of the other family is passed over.
        const bool has_family = ipv6 ? !entry.ipv6.is_zero() : entry.ipv4 != 0;
        if (has_family && array_const_ref<char>::equals_nocase(entry.host, name))
            return &entry;
    }
    return nullptr;
}
} // namespace qor::network
