// Fuzzes the hosts-file reader: every entry has a name of non-blank bytes (in its host) and a numeric address,
// and the entries written as a hosts file of one "address name" line each read back to the same entries.
#include "qor_fuzz_support.h"

#include "core/qor_array_ref.h"
#include "net/qor_net_hosts_file_reader.h"
#include "text/qor_net_address_text.h"

#include <algorithm>
#include <cstdint>

namespace
{
namespace network = qor::network;
using qor::string;
using view = qor::array_const_ref<char>;

bool plain_name(view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (qor::hidden::is_ascii_space(static_cast<unsigned char>(c)) || c == '#')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    qor::array<network::address> entries;
    network::parse_hosts_file(qor_fuzz::as_text(data, size), entries);

    string file;
    for (const network::address& e : entries) {
        QOR_FUZZ_CHECK(plain_name(e.host));
        QOR_FUZZ_CHECK(e.port == 0 && e.second_text.empty());
        QOR_FUZZ_CHECK(e.ipv4 == 0 || e.ipv6.is_zero());
        // The dotted form, also of the unspecified address, else all eight groups.
        if (e.ipv6.is_zero())
            network::append_ipv4_text(file, e.ipv4);
        else
            network::append_ipv6_text(file, e.ipv6.groups);
        file.push_back(' ').append(e.host).push_back('\n');
    }
    qor::array<network::address> again;
    network::parse_hosts_file(file, again);
    QOR_FUZZ_CHECK(std::equal(again.begin(), again.end(), entries.begin(), entries.end()));
    return 0;
}
