// RTP-sized datagrams received through the media UDP sockets (network thread, audio dispatcher) beside the RTP
// layer's low-latency socket group on the same address, in windows of 64 sent from a plain socket. The address is
// the machine's first usable IPv4 one: the media sockets leave loopback out.
#include "qor_bench_epoll.h"
#include "qor_bench_pair.h"

#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace
{
using Kind = Rtp::Private::UdpSocket::SocketKind;

// Each of the two sockets under comparison writes into a sink of its own, so the counts never mix.
class CountingSink final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address*, const void*, int) override
    {
        // The count may grow on another thread while the benchmark's thread polls it, hence the
        // atomic. Relaxed order is enough because only the number matters: no other data is read
        // on the strength of it.
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> count{0};
};

// 64 packets of 172 bytes to the port, then a wait until the sink has counted them (a second at most).
class Window
{
public:
    Window(uint32_t ip, uint16_t port) : mClient(qor::bench::bound_udp_socket(0))
    {
        mTarget.sin_family = AF_INET;
        mTarget.sin_addr.s_addr = htonl(ip);
        mTarget.sin_port = htons(port);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() { ::close(mClient); }

    // The goal is read before the first packet goes out, so packets that arrive while the loop is
    // still sending count towards it: with 128 counted so far the wait is for 192. Only one window
    // may run on a sink at a time.
    void send(CountingSink& sink)
    {
        unsigned char packet[172] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
        const int64_t expected = sink.count.load(std::memory_order_relaxed) + 64;
        for (int i = 0; i < 64; ++i) {
            // The sequence is a member, so it runs on from window to window and wraps from 65535
            // to 0. It is written high byte first: 300 gives 0x01 and 0x2C.
            ++mSequence;
            packet[2] = uint8_t(mSequence >> 8);
            packet[3] = uint8_t(mSequence);
            (void)::sendto(mClient, packet, sizeof packet, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&mTarget),
                           sizeof mTarget);
        }
        const int64_t deadline = qor::time::performance_counter() + qor::time::milliseconds_to_counter(1000);
        while (sink.count.load(std::memory_order_relaxed) < expected && qor::time::performance_counter() < deadline)
            std::this_thread::yield();
    }

private:
    int mClient;
    sockaddr_in mTarget = {};
    uint16_t mSequence = 0;
};

// The system picks the port for the probe, which is closed again so that the caller can bind the
// number itself. The port is not reserved in between; a bind that fails is caught by the caller's
// check.
uint16_t freePort()
{
    const int probe = qor::bench::bound_udp_socket(0);
    const uint16_t port = ntohs(qor::bench::address_of(probe).sin_port);
    ::close(probe);
    return port;
}

void MediaSocketDelivery_vs_low_latency_group(benchmark::State& state)
{
    qor::message_loop loop;
    qor::network::interface_snapshot interfaces =
        qor::network::make_platform_interface_detector()->do_get_all_interfaces();
    Rtp::Bridge::UdpIo::filterInterfaces(interfaces);
    qor::array<qor::network::interface_info> usable;
    // Only the first match is kept, so the group gets exactly the one address that the windows
    // send to.
    for (const qor::network::interface_info& entry : interfaces)
        if (usable.empty() && entry.address.ipv4 != 0)
            usable.push_back(entry);
    if (usable.empty()) {
        state.SkipWithError("no IPv4 address but loopback");
        return;
    }
    const uint32_t ip = usable[0].address.ipv4;
    // Declared before the socket that holds its address, as is the other sink below: locals are
    // destroyed in reverse order, so both sinks outlive the sockets.
    CountingSink ours;
    int32_t status = -1;
    const uint16_t ourPort = freePort();
    qor::auto_ptr<Rtp::Bridge::IUdpSocket> media =
        Rtp::Bridge::UdpIo::createUdpSocket(Kind::AudioRtp, {}, ourPort, &ours, status);
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    CountingSink theirs;
    int32_t failed = -1;
    const uint16_t groupPort = freePort();
    Rtp::Private::UdpSocket::LowLatencyBackend group(*sockets, Kind::AudioRtp, usable, groupPort, &theirs, failed,
                                                     "Bench");
    if (!media || failed != 0) {
        state.SkipWithError("a socket did not bind");
        return;
    }
    media->udpSocketStart();
    group.udpSocketStart();
    Window toOurs(ip, ourPort);
    Window toTheirs(ip, groupPort);
    qor_bench::compare_with_anchor(
        state, [&] { toOurs.send(ours); }, [&] { toTheirs.send(theirs); }, 0.8);
    state.counters["datagrams"] = double(ours.count.load());
}
// Much of a round is waiting for deliveries, which the calling thread's CPU time would not show in
// full, so wall time is measured.
BENCHMARK(MediaSocketDelivery_vs_low_latency_group)->UseRealTime();
} // namespace
