#include "core/qor_time_platform.h"
#include "qor_bench_epoll.h"
#include "qor_net_socket_group_platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Targets: at least 100,000 echoed datagrams/s through one group, and a p99 notification latency below
// 100 us with 300 sockets receiving 50 packets/s each. Each is measured beside a minimal epoll loop.
namespace
{
using namespace qor::network::low_latency;
using manager = platform::socket_group_manager;
using record = manager::registered_socket;
using qor::bench::address_of;
using qor::bench::bound_udp_socket;
using qor::bench::plain_epoll_loop;

constexpr int echo_window = 64;
constexpr int echo_rounds = 2000;
constexpr int latency_sockets = 300;
constexpr int latency_rate = 50;
constexpr int latency_seconds = 2;

int64_t nanoseconds_now()
{
    return qor::time::performance_counter();
}

void report_percentiles(benchmark::State& state, std::vector<int64_t> samples_ns)
{
    if (samples_ns.empty())
        return;
    std::sort(samples_ns.begin(), samples_ns.end());
    const auto at = [&](double fraction) {
        return double(samples_ns[size_t(fraction * double(samples_ns.size() - 1))]) / 1000.0;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
    state.counters["samples"] = double(samples_ns.size());
}

// A datagram owner on the network thread: on each notification it reads until the socket would block,
// handing every datagram to `received`, and then waits again as the platform sockets do.
class datagram_owner
{
public:
    datagram_owner(const qor::shared_ptr<manager::shared>& group,
                   std::function<void(int, char*, ssize_t, sockaddr_in&)> received)
        : m_group(group), m_received(std::move(received))
    {
        m_socket = bound_udp_socket(SOCK_NONBLOCK);
        m_record = group->add_socket(qor::auto_ptr<record>(new record(m_socket, qor::posix::network::to_sockaddr_in)));
        {
            qor::thread::mutex::lock hold(m_record->lock);
            m_record->callback_holder = qor::make_shared<flags_changed_callback>(
                flags_changed_callback([this](const flags_changed_parameters&) { drain(); }));
        }
        if (group->activate_socket(m_record))
            group->wake();
    }
    ~datagram_owner() { m_group->detach_socket(m_record); }

    sockaddr_in address() const { return address_of(m_socket); }

private:
    void drain()
    {
        char buffer[256];
        for (;;) {
            sockaddr_in from = {};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0)
                break;
            m_received(m_socket, buffer, n, from);
        }
        bool arm = false;
        {
            qor::thread::mutex::lock hold(m_record->lock);
            arm = (m_record->flags & record::read_interest) == 0;
            m_record->flags |= socket_flags::read_would_block | record::read_interest;
        }
        if (arm)
            m_group->mark_dirty(m_record);
    }

    qor::shared_ptr<manager::shared> m_group;
    std::function<void(int, char*, ssize_t, sockaddr_in&)> m_received;
    int m_socket = -1;
    record* m_record = nullptr;
};

void echo_back(int s, char* data, ssize_t length, sockaddr_in& from)
{
    (void)::sendto(s, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

// Sends windows of datagrams to the echoing socket and waits for their answers; lost ones time out.
void run_echo_client(benchmark::State& state, const sockaddr_in& server)
{
    const int client = bound_udp_socket(0);
    timeval patience = {1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    int64_t echoed = 0;
    int64_t lost = 0;
    char payload[64] = {};
    for (auto _ : state) {
        for (int round = 0; round < echo_rounds; ++round) {
            for (int i = 0; i < echo_window; ++i)
                (void)::sendto(client, payload, sizeof payload, MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&server), sizeof server);
            for (int i = 0; i < echo_window; ++i) {
                if (::recv(client, payload, sizeof payload, 0) > 0) {
                    ++echoed;
                } else {
                    lost += echo_window - i;
                    break;
                }
            }
        }
    }
    state.SetItemsProcessed(echoed);
    state.counters["lost"] = double(lost);
    ::close(client);
}

void group_echo(benchmark::State& state)
{
    const auto group = qor::make_shared<manager::shared>();
    datagram_owner echo(group, echo_back);
    run_echo_client(state, echo.address());
}
BENCHMARK(group_echo)->UseRealTime()->Unit(benchmark::kMillisecond);

void epoll_echo(benchmark::State& state)
{
    const plain_epoll_loop loop(1, echo_back);
    run_echo_client(state, loop.address(0));
}
BENCHMARK(epoll_echo)->UseRealTime()->Unit(benchmark::kMillisecond);

// Samples the time from sending to the receiver's notification; each packet carries its send time.
struct latency_samples
{
    void received(char* data, ssize_t length)
    {
        const int64_t now = nanoseconds_now();
        int64_t sent = 0;
        if (length < ssize_t(sizeof sent))
            return;
        std::memcpy(&sent, data, sizeof sent);
        std::lock_guard<std::mutex> hold(lock);
        samples.push_back(now - sent);
    }
    std::mutex lock;
    std::vector<int64_t> samples;
};

// Every socket gets its packets at the rate, the sockets taking turns, for the whole run.
void send_paced(const std::vector<sockaddr_in>& targets)
{
    const int sender = bound_udp_socket(0);
    const int64_t total = int64_t(targets.size()) * latency_rate * latency_seconds;
    const auto gap = std::chrono::nanoseconds(1'000'000'000 / (int64_t(targets.size()) * latency_rate));
    auto next = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < total; ++i) {
        next += gap;
        std::this_thread::sleep_until(next);
        const int64_t sent = nanoseconds_now();
        const sockaddr_in& to = targets[size_t(i % int64_t(targets.size()))];
        (void)::sendto(sender, &sent, sizeof sent, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ::close(sender);
}

void group_notification_latency(benchmark::State& state)
{
    latency_samples samples;
    for (auto _ : state) {
        const auto group = qor::make_shared<manager::shared>();
        std::vector<std::unique_ptr<datagram_owner>> owners;
        std::vector<sockaddr_in> targets;
        for (int i = 0; i < latency_sockets; ++i) {
            owners.push_back(std::make_unique<datagram_owner>(
                group, [&](int, char* data, ssize_t length, sockaddr_in&) { samples.received(data, length); }));
            targets.push_back(owners.back()->address());
        }
        // Let the thread take every socket over before the clock starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send_paced(targets);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard<std::mutex> hold(samples.lock);
    report_percentiles(state, samples.samples);
}
BENCHMARK(group_notification_latency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void epoll_notification_latency(benchmark::State& state)
{
    latency_samples samples;
    for (auto _ : state) {
        const plain_epoll_loop loop(
            latency_sockets, [&](int, char* data, ssize_t length, sockaddr_in&) { samples.received(data, length); });
        std::vector<sockaddr_in> targets;
        for (int i = 0; i < latency_sockets; ++i)
            targets.push_back(loop.address(i));
        send_paced(targets);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard<std::mutex> hold(samples.lock);
    report_percentiles(state, samples.samples);
}
BENCHMARK(epoll_notification_latency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
