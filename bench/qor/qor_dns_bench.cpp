// The DNS client beside c-ares: parsing a response of ten A records and one of ten SRV records, a cached answer from
// query to the posted answer beside getaddrinfo of a hosts-file name, the heap per cache entry, and 10 000 distinct
// names started together against one local unbound. Connecting by name, from connect to Connected, through the hosts
// file beside getaddrinfo + connect of the same name, and through the DNS client asking the local unbound beside c-ares
// + connect (getaddrinfo cannot be pointed at its port). Target: within 2x.
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_socket_options.h"

#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_bench_unbound.h"
#include "qor_test_folder.h"

#include <ares.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
namespace dns = qor::network::dns;
using qor::auto_ptr;

std::string u16(uint32_t v)
{
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// An answer for "www.bench.test" with ten A records, names compressed.
std::string ten_answers()
{
    std::string out = u16(0x1234) + u16(0x8180) + u16(1) + u16(10) + u16(0) + u16(0);
    out += std::string("\x03www\x05"
                       "bench\x04test",
                       15) +
           '\0' + u16(1) + u16(1);
    for (int i = 0; i < 10; ++i)
        out += u16(0xC00C) + u16(1) + u16(1) + u16(0) + u16(300) + u16(4) + std::string{10, 0, 0, char(i + 1)};
    return out;
}

// Ours parses the response and extracts its records (ordered, for SRV shuffled by weight); the anchor is c-ares's
// parse of the same bytes. Both pay the heap alone: the counters are paused.
template <typename Anchor>
void parse_pair(benchmark::State& state, const std::string& bytes, const char* name, dns::record_type type,
                Anchor anchor, double target)
{
    const qor_bench::heap_counting_paused pause;
    const qor::array_const_ref<unsigned char> view(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                   int32_t(bytes.size()));
    const auto* wire = reinterpret_cast<const unsigned char*>(bytes.data());
    dns::client client{auto_ptr<dns::client::transport>{}};
    auto_ptr<dns::client::transaction> t = client.create_transaction(name, type);
    bool failed = false;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            auto_ptr<dns::message> parsed = dns::message::parse(view);
            failed |= !parsed || parsed->answers.size() != 10;
            benchmark::DoNotOptimize(client.extract_records(*t, std::move(parsed)));
        },
        [&] { failed |= !anchor(wire, int(bytes.size())); }, target);
    if (failed)
        state.SkipWithError("a parse failed");
}

// c-ares parses it into a host entry and its address list.
void dns_parse_ten_answers_vs_cares(benchmark::State& state)
{
    parse_pair(
        state, ten_answers(), "www.bench.test", dns::record_types::a,
        [](const unsigned char* wire, int size) {
            hostent* host = nullptr;
            ares_addrttl ttls[16];
            int count = 16;
            const bool ok = ares_parse_a_reply(wire, size, &host, ttls, &count) == ARES_SUCCESS && count == 10;
            ares_free_hostent(host);
            return ok;
        },
        0.5);
}
BENCHMARK(dns_parse_ten_answers_vs_cares);

// An answer for "_sip._udp.bench.test" with ten SRV records at two priorities and unequal weights, owner
// names and targets compressed.
std::string ten_srv_answers()
{
    std::string out = u16(0x1234) + u16(0x8180) + u16(1) + u16(10) + u16(0) + u16(0);
    out += std::string("\x04_sip\x04_udp\x05"
                       "bench\x04test",
                       21) +
           '\0' + u16(33) + u16(1);
    for (int i = 0; i < 10; ++i)
        out += u16(0xC00C) + u16(33) + u16(1) + u16(0) + u16(300) + u16(11) + u16(i < 5 ? 10 : 20) +
               u16(10 * uint32_t(i % 5 + 1)) + u16(5060) + std::string{2, 's', char('0' + i)} + u16(0xC016);
    return out;
}

// c-ares parses it into its list of replies.
void dns_parse_ten_srv_answers_vs_cares(benchmark::State& state)
{
    parse_pair(
        state, ten_srv_answers(), "_sip._udp.bench.test", dns::record_types::srv,
        [](const unsigned char* wire, int size) {
            ares_srv_reply* replies = nullptr;
            const bool ok = ares_parse_srv_reply(wire, size, &replies) == ARES_SUCCESS && replies != nullptr;
            ares_free_data(replies);
            return ok;
        },
        1.0);
}
BENCHMARK(dns_parse_ten_srv_answers_vs_cares);

// Answers A queries from a local unbound for any name under bench.test.
struct unbound_server : qor_bench::unbound
{
    unbound_server()
        : unbound("  local-zone: \"bench.test.\" redirect\n"
                  "  local-data: \"bench.test. 300 IN A 10.0.0.1\"\n"
                  "  local-zone: \"connect.test.\" static\n"
                  "  local-data: \"connect.test. 300 IN A 127.0.0.1\"\n",
                  "a.bench.test")
    {
    }
};

// What one round of 10 000 names gave: every callback counted, those with addresses found.
struct round_result
{
    int answered = 0;
    int found = 0;
    double ms = 0;
};

constexpr int ten_thousand = 10'000;

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Our client on a fresh communicator; timed from the first query to the last callback.
round_result ten_thousand_names_qor(const unbound_server& server, int round)
{
    qor::network::communicator2 comm;
    server.serve(comm);
    round_result r;
    std::vector<auto_ptr<qor::handle>> handles;
    handles.reserve(ten_thousand);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ten_thousand; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "n%d-%d.bench.test", round, i);
        handles.push_back(comm.dns_client().query_a(
            auto_ptr<dns::request>(new dns::request{qor::string(name), 0}),
            dns::a::callback([&](auto_ptr<dns::request>, auto_ptr<qor::array<dns::a::record>> records) {
                ++r.answered;
                r.found += records ? 1 : 0;
            })));
    }
    while (r.answered < ten_thousand)
        qor::message_loop::dispatch_one(10);
    r.ms = ms_since(start);
    return r;
}

// Runs the channel's sockets until the condition holds.
template <typename Condition>
void run_cares_until(ares_channel channel, Condition finished)
{
    while (!finished()) {
        fd_set readers;
        fd_set writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int n = ares_fds(channel, &readers, &writers);
        timeval wait{0, 10'000};
        ::select(n, &readers, &writers, nullptr, &wait);
        ares_process(channel, &readers, &writers);
    }
}

// c-ares on a fresh channel set as ours is: DNS only (no hosts file), the same server, a first resend after
// 500 ms, about 10 s of tries and a 4 MiB socket receive buffer.
round_result ten_thousand_names_cares(const unbound_server& server, int round)
{
    ares_channel channel;
    ares_options options{};
    options.timeout = 500;
    options.tries = 5;
    char lookups[] = "b";
    options.lookups = lookups;
    options.socket_receive_buffer_size = 4 << 20;
    ares_init_options(&channel, &options,
                      ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_SOCK_RCVBUF);
    const std::string servers = "127.0.0.1:" + std::to_string(server.port);
    ares_set_servers_ports_csv(channel, servers.c_str());
    round_result r;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ten_thousand; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "c%d-%d.bench.test", round, i);
        ares_gethostbyname(
            channel, name, AF_INET,
            [](void* arg, int status, int, hostent*) {
                auto* k = static_cast<round_result*>(arg);
                ++k->answered;
                k->found += status == ARES_SUCCESS ? 1 : 0;
            },
            &r);
    }
    run_cares_until(channel, [&] { return r.answered == ten_thousand; });
    r.ms = ms_since(start);
    ares_destroy(channel);
    return r;
}

// 10 000 distinct names started together against one local unbound, ours and c-ares in turns, each round
// timed by the wall clock until every callback ran. Counters: the median milliseconds of both, their ratio
// (c-ares / ours), and what the last rounds answered and found.
void dns_ten_thousand_names_vs_cares(benchmark::State& state)
{
    unbound_server server;
    qor::message_loop loop;
    ares_library_init(ARES_LIB_INIT_ALL);
    int round = 0;
    round_result ours;
    round_result anchor;
    const auto [ours_ms, anchor_ms] = qor_bench::hidden::medians_in_turns(
        state,
        [&] {
            ours = ten_thousand_names_qor(server, round++);
            return ours.ms;
        },
        [&] {
            anchor = ten_thousand_names_cares(server, round++);
            return anchor.ms;
        });
    ares_library_cleanup();
    qor_bench::hidden::report(state, "ours_ms", ours_ms, "anchor_ms", anchor_ms, anchor_ms / ours_ms, "target", 0.5,
                              anchor_ms / ours_ms >= 0.5);
    state.counters["ours_answered"] = ours.answered;
    state.counters["ours_found"] = ours.found;
    state.counters["anchor_answered"] = anchor.answered;
    state.counters["anchor_found"] = anchor.found;
}
BENCHMARK(dns_ten_thousand_names_vs_cares)->Unit(benchmark::kMillisecond)->Iterations(3);

// A cached answer: the query, and the loop running the posted answer.
void dns_cached_answer_qor(benchmark::State& state)
{
    unbound_server server;
    qor::message_loop loop;
    qor::network::communicator2 comm;
    server.serve(comm);
    bool done = false;
    const dns::a::callback callback([&](auto_ptr<dns::request>, auto_ptr<qor::array<dns::a::record>>) { done = true; });
    auto_ptr<qor::handle> first =
        comm.dns_client().query_a(auto_ptr<dns::request>(new dns::request{"cached.bench.test", 0}), callback);
    while (!done)
        qor::message_loop::dispatch_one(10);
    for (auto _ : state) {
        done = false;
        auto_ptr<qor::handle> h =
            comm.dns_client().query_a(auto_ptr<dns::request>(new dns::request{"cached.bench.test", 0}), callback);
        while (!done)
            qor::message_loop::dispatch_one(0);
    }
}
BENCHMARK(dns_cached_answer_qor);

void dns_cached_answer_getaddrinfo_hosts(benchmark::State& state)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    for (auto _ : state) {
        addrinfo* found = nullptr;
        benchmark::DoNotOptimize(::getaddrinfo("localhost", nullptr, &hints, &found));
        if (found)
            ::freeaddrinfo(found);
    }
}
BENCHMARK(dns_cached_answer_getaddrinfo_hosts);

// The heap that 1000 cache entries of one A record each take, per entry.
void dns_cache_entry_bytes(benchmark::State& state)
{
    unbound_server server;
    qor::message_loop loop;
    for (auto _ : state) {
        qor::network::communicator2 comm;
        server.serve(comm);
        int answered = 0;
        std::vector<auto_ptr<qor::handle>> handles;
        const auto run = [&](int n, const char* prefix) {
            answered = 0;
            for (int i = 0; i < n; ++i) {
                const std::string name = prefix + std::to_string(i) + ".bench.test";
                handles.push_back(comm.dns_client().query_a(
                    auto_ptr<dns::request>(new dns::request{qor::string(name.c_str()), 0}),
                    dns::a::callback(
                        [&](auto_ptr<dns::request>, auto_ptr<qor::array<dns::a::record>>) { ++answered; })));
            }
            while (answered < n)
                qor::message_loop::dispatch_one(10);
            handles.clear();
        };
        run(10, "warm");
        const int64_t before = qor_bench::heap_bytes.load();
        run(1000, "entry");
        state.counters["bytes_per_entry"] = double(qor_bench::heap_bytes.load() - before) / 1000.0;
    }
}
BENCHMARK(dns_cache_entry_bytes)->Iterations(1);
// A TCP listener on 127.0.0.1 whose connections are accepted and closed after each round.
struct loopback_listener
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port;

    loopback_listener() : port(qor_bench::bind_loopback(fd)) { ::listen(fd, 128); }
    ~loopback_listener() { ::close(fd); }
    // A round that did not connect leaves nothing to accept: it waits a second at most.
    void accept_one() const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) == 1)
            ::close(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
};

// One round: a new socket, connect by name, the loop until Connected, close.
void connect_by_name_qor(benchmark::State& state, qor::network::communicator2& comm, const char* name,
                         const loopback_listener& listener, bool uncached)
{
    qor::network::address remote;
    remote.host = name;
    remote.port = listener.port;
    int64_t failed = 0;
    for (auto _ : state) {
        if (uncached)
            comm.dns_client().clear_cache();
        const int32_t id = comm.create_socket(qor::network::stream_socket_options());
        bool done = false;
        if (!comm.connect(id, remote, qor::callback<void(int)>([&](int) { done = true; }))) {
            state.SkipWithError("connect refused");
            break;
        }
        while (!done)
            qor::message_loop::dispatch_one(10);
        // A round whose lookup found nothing is counted, not hidden: the DNS client occasionally answers
        // none from the local server.
        if (comm.socket_state(id) != qor::network::socket::connected)
            ++failed;
        comm.close_socket(id);
        listener.accept_one();
    }
    state.counters["failed_rounds"] = double(failed);
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// A non-blocking connect of the address, waited for with poll.
bool connect_and_close(const sockaddr* to, socklen_t length)
{
    const int s = ::socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool connected = ::connect(s, to, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&p, 1, 5000) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(s);
    return connected;
}

void connect_by_name_hosts_file_qor(benchmark::State& state)
{
    qor::test::temp_folder folder;
    folder.write("hosts", "127.0.0.1 localhost\n");
    loopback_listener listener;
    qor::message_loop loop;
    qor::network::communicator2 comm;
    comm.load_hosts_file(qor::string(folder.path("hosts").c_str()));
    connect_by_name_qor(state, comm, "localhost", listener, false);
}
BENCHMARK(connect_by_name_hosts_file_qor);

void connect_by_name_hosts_file_getaddrinfo(benchmark::State& state)
{
    loopback_listener listener;
    const std::string port = std::to_string(listener.port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    for (auto _ : state) {
        addrinfo* found = nullptr;
        const bool connected = ::getaddrinfo("localhost", port.c_str(), &hints, &found) == 0 && found &&
                               connect_and_close(found->ai_addr, found->ai_addrlen);
        if (found)
            ::freeaddrinfo(found);
        listener.accept_one();
        if (!connected) {
            state.SkipWithError("not connected");
            break;
        }
    }
}
BENCHMARK(connect_by_name_hosts_file_getaddrinfo);

void connect_by_name_unbound_qor(benchmark::State& state)
{
    unbound_server server;
    loopback_listener listener;
    qor::message_loop loop;
    qor::network::communicator2 comm;
    server.serve(comm);
    if (!server.ready)
        state.SkipWithError("unbound does not answer");
    connect_by_name_qor(state, comm, "connect.test", listener, true);
}
BENCHMARK(connect_by_name_unbound_qor);

void connect_by_name_unbound_cares(benchmark::State& state)
{
    unbound_server server;
    loopback_listener listener;
    if (!server.ready)
        state.SkipWithError("unbound does not answer");
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_channel channel;
    ares_options options{};
    options.timeout = 5000;
    ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS);
    const std::string servers = "127.0.0.1:" + std::to_string(server.port);
    ares_set_servers_ports_csv(channel, servers.c_str());
    struct result
    {
        bool done = false;
        sockaddr_in to{};
    } r;
    for (auto _ : state) {
        r = result{};
        ares_gethostbyname(
            channel, "connect.test", AF_INET,
            [](void* arg, int status, int, hostent* host) {
                auto* got = static_cast<result*>(arg);
                got->done = true;
                if (status == ARES_SUCCESS && host && host->h_addr_list[0]) {
                    got->to.sin_family = AF_INET;
                    std::memcpy(&got->to.sin_addr, host->h_addr_list[0], sizeof got->to.sin_addr);
                }
            },
            &r);
        run_cares_until(channel, [&] { return r.done; });
        r.to.sin_port = htons(listener.port);
        const bool connected =
            r.to.sin_family == AF_INET && connect_and_close(reinterpret_cast<sockaddr*>(&r.to), sizeof r.to);
        listener.accept_one();
        if (!connected) {
            state.SkipWithError("not connected");
            break;
        }
    }
    ares_destroy(channel);
    ares_library_cleanup();
}
BENCHMARK(connect_by_name_unbound_cares);
} // namespace
