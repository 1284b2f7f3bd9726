/*
 * Answers the communicator's questions about names and servers from the Linux system. A query is
 * packed with its callback into one work item and posted to a thread server, whose worker blocks
 * in getaddrinfo in the caller's place; the static completion then hands the request and its
 * records to the callback. Name servers take a separate path: they are read from resolv.conf
 * within the call. Query results hold IPv4 values in host byte order and leave out zero addresses.
 */
#include "qor_net_communicator2_platform.h"

#include "core/qor_byte_order.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::network::system::dns
{
namespace
{
// The local stub resolver keeps its upstream servers here.
constexpr array_const_ref<char> stub_upstream = "/run/systemd/resolve/resolv.conf";
// Host byte order, as the parsed addresses are: 0x7F is 127 and 0x35 is 53.
constexpr uint32_t stub_address = 0x7F000035;
constexpr int64_t resolv_conf_limit = 1 << 20;

bool is_blank(char c) noexcept
{
    // A carriage return counts as blank, so lines ending in CR LF yield the same values as lines
    // ending in LF.
    return c == ' ' || c == '\t' || c == '\r';
}

bool read_text(const string& path, string& text)
{
    auto_generic_handle file =
        filesystem2::file::open(path, filesystem2::file::mode::open_existing | filesystem2::file::mode::read |
                                          filesystem2::file::mode::share_read);
    const int64_t size = filesystem2::file::get_size(file.get());
    // Compared in 64 bits, before the casts below narrow the size to int32_t.
    if (size > resolv_conf_limit)
        return false;
    text.resize(int32_t(size));
    // Trims the text to the count the read returned, so a short read leaves no filler at the end.
    text.resize(filesystem2::file::read(file.get(), text.data(), int32_t(size)));
    return true;
}
} // namespace

// Walks the text by index, line by line. A line that is no server entry, or whose value is neither
// an IPv4 nor an IPv6 address, is passed over without an error. Servers are appended to what the
// array already holds.
void parse_resolv_conf(array_const_ref<char> text, array<address>& servers)
{
    array<address> ipv6;
    int32_t start = 0;
    while (start < text.size()) {
        int32_t end = start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        int32_t at = start;
        while (at < end && is_blank(text[at]))
            ++at;
        static constexpr array_const_ref<char> keyword = "nameserver";
        // The rest of the line must be longer than the keyword, which makes the character after it
        // readable. A bare "nameserver" fails here, and "nameservers x" fails the blank test.
        if (end - at > keyword.size() && std::memcmp(text.data() + at, keyword.data(), keyword.size()) == 0 &&
            is_blank(text[at + keyword.size()])) {
            at += keyword.size();
            while (at < end && is_blank(text[at]))
                ++at;
            int32_t stop = at;
            while (stop < end && !is_blank(text[stop]) && text[stop] != '#' && text[stop] != ';')
                ++stop;
            const array_const_ref<char> value(text.data() + at, stop - at);
            address parsed;
            if (ipv4_address::parse(value, parsed.ipv4))
                servers.push_back(std::move(parsed));
            else if (ipv6_address::parse(value, parsed.ipv6))
                ipv6.push_back(std::move(parsed));
        }
        start = end + 1;
    }
    for (address& entry : ipv6)
        servers.push_back(std::move(entry));
}

bool read_dns_servers(const string& path, array<address>& servers)
{
    try {
        string text;
        if (!read_text(path, text))
            return false;
        array<address> found;
        parse_resolv_conf(text, found);
        // The path test ends the recursion after one step: the upstream list is taken as it is.
        // When that list is missing or empty, the stub itself stays the answer.
        if (found.size() == 1 && found[0].ipv4 == stub_address && path != stub_upstream) {
            array<address> upstream;
            if (read_dns_servers(string(stub_upstream), upstream) && upstream.size() > 0)
                found = std::move(upstream);
        }
        for (address& entry : found)
            servers.push_back(std::move(entry));
        return found.size() > 0;
    } catch (...) {
        return false;
    }
}

namespace resolver
{
// Literals of the asked family are answered at once; other names block in getaddrinfo. Null means
// that the lookup failed or was cancelled, a response without records that it gave no usable
// address.
auto_ptr<response> worker::resolve(const string& name, bool ipv6, const server::work_item* cancellable,
                                   const worker* self)
{
    string literal = name;
    // Brackets come off for the literal tests alone: "[::1]" has size 5, so three characters from
    // index 1 give "::1". getaddrinfo still gets the name as asked.
    if (literal.size() >= 2 && literal[0] == '[' && literal[literal.size() - 1] == ']')
        literal.assign(name, 1, name.size() - 2);
    uint32_t ipv4_value = 0;
    ipv6_address ipv6_value;
    if (!ipv6 && ipv4_address::parse(literal, ipv4_value)) {
        auto_ptr<response> answer(new response);
        if (ipv4_value != 0) {
            answer->a.reset(new array<network::dns::a::record>);
            answer->a->emplace_back().address = ipv4_value;
        }
        return answer;
    }
    if (ipv6 && ipv6_address::parse(literal, ipv6_value)) {
        auto_ptr<response> answer(new response);
        if (!ipv6_value.is_zero()) {
            answer->aaaa.reset(new array<network::dns::aaaa::record>);
            answer->aaaa->emplace_back().address = ipv6_value;
        }
        return answer;
    }

    // One socket type, so that each address comes back once rather than once per type.
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), "0", &hints, &list) != 0)
        return auto_ptr<response>();
    auto_ptr<response> answer;
    try {
        // getaddrinfo cannot be interrupted, so cancellation is looked at once it returns, and the
        // result is then dropped. self is used only together with cancellable and may be null
        // without it.
        if (!cancellable || !self->is_cancelled(*cancellable)) {
            answer.reset(new response);
            for (const addrinfo* item = list; item; item = item->ai_next) {
                if (item->ai_family == AF_INET && item->ai_addrlen >= sizeof(sockaddr_in)) {
                    // Made at the first entry of the family, even if that address is zero, so the
                    // array can stay empty.
                    if (!answer->a)
                        answer->a.reset(new array<network::dns::a::record>);
                    const uint32_t value = ntohl(reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr);
                    if (value != 0)
                        answer->a->emplace_back().address = value;
                } else if (item->ai_family == AF_INET6 && item->ai_addrlen >= sizeof(sockaddr_in6)) {
                    if (!answer->aaaa)
                        answer->aaaa.reset(new array<network::dns::aaaa::record>);
                    const uint8_t* bytes = reinterpret_cast<const sockaddr_in6*>(item->ai_addr)->sin6_addr.s6_addr;
                    ipv6_address value;
                    // The 16 bytes are in network order, two to a group: 0x20 0x01 becomes the
                    // group 0x2001.
                    for (int i = 0; i < 8; ++i)
                        value.groups[i] = byte_order::load_be<uint16_t>(bytes + 2 * i);
                    if (!value.is_zero())
                        answer->aaaa->emplace_back().address = value;
                }
            }
        }
    } catch (...) {
        ::freeaddrinfo(list);
        throw;
    }
    ::freeaddrinfo(list);
    return answer;
}

// Runs the one lookup asked for and passes the item on with its response. The reference asked
// points into the item's request, so it must not be used once complete has taken the item.
void worker::handle_request(auto_ptr<server::work_item> item)
{
    const request& asked = *item->request;
    if (asked.ipv4)
        item->response = resolve(asked.ipv4->name, false, item.get(), this);
    else if (asked.ipv6)
        item->response = resolve(asked.ipv6->name, true, item.get(), this);
    complete(std::move(item));
}
} // namespace resolver
} // namespace qor::network::system::dns

namespace qor::network::platform
{
namespace
{
auto_ptr<system::dns::server::worker_base> make_worker()
{
    return auto_ptr<system::dns::server::worker_base>(new system::dns::resolver::worker);
}
} // namespace

communicator2::communicator2(const dependencies& parts, shared_ptr<message::dispatcher> dispatcher)
    : network::communicator2(parts, std::move(dispatcher)), m_server(new system::dns::server(&make_worker))
{
    load_hosts_file("/etc/hosts");
}

communicator2::~communicator2() = default;

bool communicator2::get_host_name(string& out)
{
    char name[512];
    // A truncated name may come back without its terminating zero, so the last byte is kept free
    // and set below.
    if (::gethostname(name, 511) != 0)
        return false;
    name[511] = 0;
    out = name;
    return true;
}

bool communicator2::get_system_name_servers(array<address>& servers)
{
    return system::dns::read_dns_servers(string(system::dns::resolv_conf_path), servers);
}

// The callback travels inside the work item, which lets completed be static and need no
// communicator.
auto_ptr<handle> communicator2::query_system_aaaa(auto_ptr<network::dns::request> asked,
                                                  network::dns::aaaa::callback done)
{
    auto_ptr<system::dns::request> work(new system::dns::request);
    work->ipv6 = std::move(asked);
    work->ipv6_done = std::move(done);
    return m_server->post_request(std::move(work), system::dns::server::completion_callback(&completed));
}

auto_ptr<handle> communicator2::query_system_a(auto_ptr<network::dns::request> asked, network::dns::a::callback done)
{
    auto_ptr<system::dns::request> work(new system::dns::request);
    work->ipv4 = std::move(asked);
    work->ipv4_done = std::move(done);
    return m_server->post_request(std::move(work), system::dns::server::completion_callback(&completed));
}

// Whichever request is set decides the callback. The records are null when the response is null or
// its array was not made, and the request goes back to the callback that came with it.
void communicator2::completed(auto_ptr<system::dns::request> request, auto_ptr<system::dns::response> response)
{
    if (request->ipv4) {
        auto_ptr<array<network::dns::a::record>> records;
        if (response)
            records = std::move(response->a);
        request->ipv4_done(std::move(request->ipv4), std::move(records));
    } else if (request->ipv6) {
        auto_ptr<array<network::dns::aaaa::record>> records;
        if (response)
            records = std::move(response->aaaa);
        request->ipv6_done(std::move(request->ipv6), std::move(records));
    }
}
} // namespace qor::network::platform
