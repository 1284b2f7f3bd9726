/*
 * Times both directions of a running stream on real loopback sockets: datagrams coming in to a
 * counting sink, and payloads going out to a plain UDP socket. `LoopbackStream` does the setup for
 * both: it waits on its message loop until the sockets are gathered, then starts the stream
 * towards the given port, and a row is skipped unless the stream is running. Both stream rows read
 * the heap counter before and after their loop to get allocations per packet. The bare `sendto`
 * row sends datagrams of the same size, as the measure for the sending row.
 */
#include "Rtp_BenchDatagramWindows.h"
#include "Rtp_TestNetwork.h"
#include "core/qor_message_loop.h"
#include "qor_bench_epoll.h"
#include "qor_bench_heap.h"
#include "rtp/Rtp_Network.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// Targets, in the same run: RTP packets pass from the group's thread through the media socket and the
// stream's receiver to its packet sink at no less than 0.7 times the rate of the socket-only row
// (backendDelivery), without a heap allocation per packet; `writePayload` sends through the media socket and
// its backend at no less than 0.7 times the rate of a bare sendto loop.
namespace
{
using qor::bench::address_of;
using qor::bench::bound_udp_socket;
using Rtp::Private::NetworkStream;

class CountingPacketSink final : public Rtp::Private::IPacketSink
{
public:
    void packetSinkWrite(bool, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, const uint32_t*, int32_t,
                         const unsigned char*, int32_t, const unsigned char*, int32_t, uint64_t) override
    {
        // The packets arrive on another thread than the one that reads the count, so it is atomic.
        // Relaxed order is enough, as no other data is handed over with it.
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> count{0};
};

// A running stream on real media sockets on 127.0.0.1, towards the remote port.
struct LoopbackStream
{
    explicit LoopbackStream(uint16_t remotePort) : sockets(qor::network::low_latency::make_platform_communicator())
    {
        Rtp::Private::UdpSocket::Context context;
        context.sockets = sockets.get();
        qor::network::interface_info lo;
        lo.name = "lo";
        lo.address.ipv4 = 0x7F000001;
        qor::array<qor::network::interface_info> interfaces;
        interfaces.push_back(lo);
        factory = qor::auto_ptr<Rtp::Private::UdpNetworkSocketFactory>(
            new Rtp::Private::UdpNetworkSocketFactory(context, {}, std::move(interfaces)));
        NetworkStream::Config config;
        config.lowestPort = 30000;
        config.highestPort = 40000;
        state.ssrc = 0x5EED0003;
        state.sendPayloadType = 0;
        network = qor::auto_ptr<NetworkStream>(new NetworkStream(config, state, &sink, *factory));
        // Gathering finishes through the message loop, so it has to be dispatched here. The limit
        // of five seconds keeps a failed setup from hanging the run; `running` tells the rows how
        // it ended.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (network->state() == Rtp::Private::Network::State::Gathering && std::chrono::steady_clock::now() < until)
            qor::message_loop::dispatch_one(5);
        qor::network::address local[2];
        qor::network::address remote[2];
        // Index 0 is RTP and index 1 is RTCP on the next port: a remote port of 40000 gives 40000
        // and 40001.
        for (int i = 0; i < 2; ++i) {
            local[i].ipv4 = 0x7F000001;
            local[i].port = uint16_t(network->rtpPort() + i);
            remote[i].ipv4 = 0x7F000001;
            remote[i].port = uint16_t(remotePort + i);
        }
        network->startOrUpdate(local, remote, false, Rtp::Private::Network::DtlsRole::Unspecified, {}, {});
    }

    bool running() const { return network->state() == Rtp::Private::Network::State::Running; }

    // The order of the members matters, as they are destroyed from the last to the first. The
    // stream goes before the factory, state and sink it was given, the factory before the sockets
    // it points to, and the loop last.
    qor::message_loop loop;
    qor::shared_ptr<qor::network::low_latency::communicator> sockets;
    qor::auto_ptr<Rtp::Private::UdpNetworkSocketFactory> factory;
    Rtp::Private::StreamState state;
    CountingPacketSink sink;
    qor::auto_ptr<NetworkStream> network;
};

void networkReceive(benchmark::State& state)
{
    LoopbackStream s(40000);
    if (!s.running()) {
        state.SkipWithError("the stream did not start");
        return;
    }
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(s.network->rtpPort());
    // Read after the setup, so that the allocations of starting the stream do not count.
    const int64_t before = qor_bench::heap_allocations.load();
    qor::bench::sendWindows(state, target, s.sink.count);
    // Counts the packets that reached the sink, not those sent; with none the ratio is reported as
    // 0 rather than divided by zero.
    const int64_t packets = s.sink.count.load();
    state.counters["allocations_per_packet"] =
        packets == 0 ? 0 : double(qor_bench::heap_allocations.load() - before) / double(packets);
}
// Real time, because much of the work is done on another thread, whose CPU time would be missed.
BENCHMARK(networkReceive)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sends in one iteration, the same in both sending rows.
constexpr int burst = 1000;

void networkWritePayload(benchmark::State& state)
{
    // Port 0 lets the system choose a free one. Nobody reads this socket: once its buffer is full,
    // the system drops further datagrams and the sender goes on.
    const int receiver = bound_udp_socket(0);
    LoopbackStream s(ntohs(address_of(receiver).sin_port));
    Rtp::Private::IPayloadSink& sink = *s.network->payloadSink();
    if (!s.running() || !sink.isSending()) {
        state.SkipWithError("the stream did not start");
        ::close(receiver);
        return;
    }
    const unsigned char payload[160] = {};
    uint32_t timestamp = 0;
    int64_t sent = 0;
    const int64_t before = qor_bench::heap_allocations.load();
    // Each payload is 160 samples of one byte, 20 ms at 8 kHz, so the timestamp advances by 160.
    // Being unsigned, it wraps round without harm.
    for (auto _ : state)
        for (int i = 0; i < burst; ++i, ++sent)
            sink.writePayload(false, timestamp += 160, payload, 160);
    state.SetItemsProcessed(sent);
    state.counters["allocations_per_packet"] =
        sent == 0 ? 0 : double(qor_bench::heap_allocations.load() - before) / double(sent);
    ::close(receiver);
}
BENCHMARK(networkWritePayload)->UseRealTime();

void bareSendto(benchmark::State& state)
{
    const int receiver = bound_udp_socket(0);
    const sockaddr_in target = address_of(receiver);
    const int client = bound_udp_socket(0);
    // 12 bytes of RTP header and 160 of payload, the size of a packet from the row above. 0x80 is
    // the first byte of an RTP version 2 header.
    unsigned char packet[172] = {0x80};
    int64_t sent = 0;
    for (auto _ : state)
        for (int i = 0; i < burst; ++i, ++sent)
            (void)::sendto(client, packet, sizeof packet, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                           sizeof target);
    state.SetItemsProcessed(sent);
    ::close(client);
    ::close(receiver);
}
BENCHMARK(bareSendto)->UseRealTime();
} // namespace
