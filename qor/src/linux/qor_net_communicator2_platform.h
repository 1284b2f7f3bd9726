// The communicator's system side: host name, resolv.conf servers, /etc/hosts, and getaddrinfo on a worker.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_thread_server.h"
#include "net/qor_net_communicator2.h"

namespace qor::network::system::dns
{
// Exactly one of the two requests is set.
struct request
{
    auto_ptr<network::dns::request> ipv4;
    network::dns::a::callback ipv4_done;
    auto_ptr<network::dns::request> ipv6;
    network::dns::aaaa::callback ipv6_done;
};

// Each array stays null until the worker creates it.
struct response
{
    auto_ptr<array<network::dns::a::record>> a;
    auto_ptr<array<network::dns::aaaa::record>> aaaa;
};

using server = thread::server<request, response>;

namespace resolver
{
// Runs on the server's worker thread, one request at a time.
class worker final : public server::worker_base
{
public:
    void handle_request(auto_ptr<server::work_item> item) override;

    // The answer for one name, as the worker builds it; null when the system resolver failed.
    static auto_ptr<response> resolve(const string& name, bool ipv6, const server::work_item* cancellable,
                                      const worker* self);
};
} // namespace resolver

inline constexpr array_const_ref<char> resolv_conf_path = "/etc/resolv.conf";

// The "nameserver" lines of resolv.conf text: IPv4 servers first, then IPv6, each in file order, port 0.
void parse_resolv_conf(array_const_ref<char> text, array<address>& servers);
// The servers of the file; a file that lists only the local stub 127.0.0.53 is followed to the stub's
// own upstream list. False when nothing could be read.
bool read_dns_servers(const string& path, array<address>& servers);
} // namespace qor::network::system::dns

namespace qor::network::platform
{
class communicator2 final : public network::communicator2
{
public:
    // Starts the resolver's worker thread and loads /etc/hosts.
    explicit communicator2(const dependencies& parts = {}, shared_ptr<message::dispatcher> dispatcher = {});
    ~communicator2() override;

    bool get_host_name(string& out) override;
    bool get_system_name_servers(array<address>& servers) override;
    auto_ptr<handle> query_system_aaaa(auto_ptr<network::dns::request> asked,
                                       network::dns::aaaa::callback done) override;
    auto_ptr<handle> query_system_a(auto_ptr<network::dns::request> asked, network::dns::a::callback done) override;

private:
    static void completed(auto_ptr<system::dns::request> request, auto_ptr<system::dns::response> response);

    auto_ptr<system::dns::server> m_server;
};
} // namespace qor::network::platform
