// The hosts file: its path and last-modified time, its name-to-address entries, and the look-up by name.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network
{
class hosts_file_reader
{
public:
    // Fills the caller's entries from the file at the native path: replaced when the file was read, cleared
    // for an empty path, and left alone when the file has not changed since the last read or cannot be read
    // (which is logged).
    void reload(array<address>& entries, array_const_ref<char> new_path);

    const string& path() const noexcept { return m_path; }

    // The first entry, in file order, with that name (ASCII case ignored) and an address of the family;
    // null when there is none.
    static const address* find(array_const_ref<address> entries, array_const_ref<char> name, bool ipv6) noexcept;

    // Files of this size or more are refused.
    static constexpr int64_t size_limit = 10'485'760;

private:
    string m_path;
    // Of the last successful open; 0 before it and after a change of path.
    int64_t m_last_modified = 0;
};

// The entries of hosts-file text: one per name of an "address name [alias...]" line, with the line's
// address, in file order; "#" starts a comment.
void parse_hosts_file(array_const_ref<char> text, array<address>& entries);
} // namespace qor::network
