// The hosts file: its path, the file's last-modified time, and the name-to-address entries read from it.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network
{
class hosts_file_reader
{
public:
    struct entry
    {
        // Numeric: an IPv4 or an IPv6 value.
        network::address address;
        string name;
    };

    // A new path forgets the remembered time; the file is read again only when its time has changed.
    // Failures are logged and keep the entries read before.
    void reload(const string& path);

    const string& path() const noexcept { return m_path; }
    // One entry per name, in file order.
    const array<entry>& entries() const noexcept { return m_entries; }

    // The largest file that is read.
    static constexpr int64_t size_limit = 10'485'759;

private:
    string m_path;
    int64_t m_last_modified = 0;
    array<entry> m_entries;
};

// The entries of hosts-file text: "address name [alias...]" lines, "#" starting a comment.
array<hosts_file_reader::entry> parse_hosts_file(array_const_ref<char> text);
} // namespace qor::network
