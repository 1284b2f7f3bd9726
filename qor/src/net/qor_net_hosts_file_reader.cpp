#include "net/qor_net_hosts_file_reader.h"

#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

namespace qor::network
{
namespace
{
bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The next blank-separated word of the line, empty at its end.
array_const_ref<char> next_word(array_const_ref<char> line, int32_t& at) noexcept
{
    while (at < line.size() && is_blank(line[at]))
        ++at;
    const int32_t start = at;
    while (at < line.size() && !is_blank(line[at]))
        ++at;
    return array_const_ref<char>(line.data() + start, at - start);
}

bool numeric_address(array_const_ref<char> text, address& out)
{
    if (ipv4_address::parse(text, out.ipv4))
        return true;
    return ipv6_address::parse(text, out.ipv6);
}
} // namespace

array<hosts_file_reader::entry> parse_hosts_file(array_const_ref<char> text)
{
    array<hosts_file_reader::entry> entries;
    int32_t start = 0;
    while (start < text.size()) {
        int32_t end = start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        int32_t length = end - start;
        for (int32_t i = 0; i < length; ++i) {
            if (text[start + i] == '#') {
                length = i;
                break;
            }
        }
        const array_const_ref<char> line(text.data() + start, length);
        start = end + 1;
        int32_t at = 0;
        address numeric;
        if (!numeric_address(next_word(line, at), numeric))
            continue;
        for (array_const_ref<char> name = next_word(line, at); name.size() > 0; name = next_word(line, at))
            entries.push_back({numeric, string(name)});
    }
    return entries;
}

void hosts_file_reader::reload(const string& path)
{
    if (path != m_path) {
        m_path = path;
        m_last_modified = 0;
    }
    try {
        filesystem2::file::open_result::value result = filesystem2::file::open_result::success;
        auto_generic_handle file = filesystem2::file::open_if_modified(
            m_path, filesystem2::file::mode::open_existing | filesystem2::file::mode::read | filesystem2::file::mode::share_read,
            m_last_modified, &result);
        if (file.get() == auto_generic_handle::invalid) {
            if (result != filesystem2::file::open_result::success)
                throw_general_exception("Cannot open file.", QOR_LOCATION);
            return;
        }
        const int64_t size = filesystem2::file::get_size(file.get());
        if (size > size_limit)
            throw_general_exception("File too large.", QOR_LOCATION);
        string text;
        text.resize(int32_t(size));
        text.resize(filesystem2::file::read(file.get(), text.data(), int32_t(size)));
        m_entries = parse_hosts_file(text);
    } catch (const exception& e) {
        m_last_modified = 0;
        if (incident::hidden::log log = incident::log_warning(QOR_LOCATION); log.entry)
            log.message("qor::network::hosts_file_reader::reload\nCannot load hosts file.")
                .attribute("File Path", m_path)
                .details(e.describe());
    }
}
} // namespace qor::network
