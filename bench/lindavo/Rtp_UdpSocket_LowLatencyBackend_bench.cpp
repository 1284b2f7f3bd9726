#include "Rtp_BenchDatagramWindows.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "qor_bench_epoll.h"
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

// Target: the media backend hands received datagrams from its group's thread to its sink at no less than
// 0.6 times the rate at which a minimal epoll loop receives the same datagrams.
namespace
{
using Backend = Rtp::Private::UdpSocket::LowLatencyBackend;
using qor::bench::address_of;
using qor::bench::bound_udp_socket;

using qor::bench::sendWindows;

class CountingSink final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address*, const void*, int) override
    {
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> count{0};
};

void backendDelivery(benchmark::State& state)
{
    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    // A port that was free a moment ago.
    const int probe = bound_udp_socket(0);
    const uint16_t port = ntohs(address_of(probe).sin_port);
    ::close(probe);

    qor::network::interface_info lo;
    lo.name = "lo";
    lo.address.ipv4 = 0x7F000001;
    qor::array<qor::network::interface_info> interfaces;
    interfaces.push_back(lo);
    CountingSink sink;
    int32_t failed = -1;
    Backend backend(*sockets, Rtp::Private::UdpSocket::SocketKind::AudioRtcp, interfaces, port, &sink, failed, "Bench");
    if (failed != 0) {
        state.SkipWithError("the backend did not bind");
        return;
    }
    backend.udpSocketStart();
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    sendWindows(state, target, sink.count);
}
BENCHMARK(backendDelivery)->UseRealTime()->Unit(benchmark::kMillisecond);

void plainEpollDelivery(benchmark::State& state)
{
    std::atomic<int64_t> count{0};
    const qor::bench::plain_epoll_loop loop(
        1, [&count](int, char*, ssize_t, sockaddr_in&) { count.fetch_add(1, std::memory_order_relaxed); });
    sendWindows(state, loop.address(0), count);
}
BENCHMARK(plainEpollDelivery)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
