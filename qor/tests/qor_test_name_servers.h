// unbound and dnsmasq as the tests start them: in the foreground, on one address and port, answering from the
// records they are given and from no upstream server, hosts file or system setting.
#pragma once

#include "qor_test_dns.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor::test
{
struct name_server_options
{
    std::string address = "127.0.0.1";
    // What runs the server, such as `ip netns exec NAME`.
    std::vector<std::string> launcher{};
    // Empty: ready once a query to the port of 127.0.0.1 is answered, refused or not.
    peer::probe ready{};
};

// The A question of the readiness probe.
inline const char* const readiness_name = "ready.test";

inline peer::probe answers_dns_on(uint16_t port)
{
    return [port](const peer&) { return udp_answers(port, qor_test::dns_wire::query(readiness_name, 1)); };
}

// unbound with "server:" lines of zones, data and options, then further sections (stub zones); the
// configuration goes into the folder under the name.
inline peer::settings unbound_peer(const temp_folder& folder, uint16_t port, const std::string& server_lines,
                                   name_server_options options = {}, const std::string& sections = {},
                                   const std::string& config_name = "unbound.conf")
{
    folder.write(config_name, "server:\n  interface: " + options.address + "\n  port: " + std::to_string(port) +
                                  "\n  do-daemonize: no\n  use-syslog: no\n  logfile: \"\"\n  username: \"\"\n"
                                  "  chroot: \"\"\n  pidfile: \"\"\n  directory: \"" +
                                  folder.path("") + "\"\n  do-ip6: no\n" + server_lines + sections +
                                  "remote-control:\n  control-enable: no\n");
    return {.command = {"unbound", "-d", "-c", folder.path(config_name)},
            .package = "unbound",
            .launcher = std::move(options.launcher),
            .ports = 0,
            .ready = options.ready ? std::move(options.ready) : answers_dns_on(port),
            .patience = std::chrono::milliseconds(15'000)};
}

// dnsmasq with records in its arguments ("--host-record=...", "--srv-host=...", ...).
inline peer::settings dnsmasq_peer(uint16_t port, const std::vector<std::string>& records,
                                   name_server_options options = {})
{
    std::vector<std::string> command = {"dnsmasq",
                                        "--no-daemon",
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--bind-interfaces",
                                        "--listen-address=" + options.address,
                                        "--port=" + std::to_string(port),
                                        "--pid-file=",
                                        "--user=root"};
    command.insert(command.end(), records.begin(), records.end());
    return {.command = std::move(command),
            .package = "dnsmasq-base",
            .launcher = std::move(options.launcher),
            .ports = 0,
            .ready = options.ready ? std::move(options.ready) : answers_dns_on(port),
            .patience = std::chrono::milliseconds(10'000)};
}
} // namespace qor::test
