#include "Rtp_TestUdpBackend.h"
#include "core/qor_message_loop.h"
#include "qor_bench_heap.h"
#include "rtp/Rtp_UdpSocket.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Target: the media socket takes STUN datagrams on the network thread without a heap allocation: a Binding
// response queued for the loop thread, and a relayed check in ChannelData rewritten into a Data indication.
// The loop thread's tick, which parses what was queued, runs between the windows and is not counted.
namespace
{
namespace stun = qor::network::stun;
using Rtp::Private::UdpSocket;

class NullSink final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address*, const void*, int) override
    {
    }
};

std::string wire(const stun::message& message)
{
    qor::array<unsigned char> out;
    message.write_without_integrity(out, true);
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.size()));
}

// The window a tick empties: fewer than the pool holds, so none is dropped.
constexpr int window = 8;

void stunHandOver(benchmark::State& state)
{
    const bool relayed = state.range(0) == 1;
    qor::message_loop loop;
    std::vector<rtp_test::Sent> sent;
    rtp_test::FakeBackend* backend = nullptr;
    NullSink upper;
    int32_t error = -1;
    qor::auto_ptr<UdpSocket> socket = rtp_test::makeSocketOnFake(backend, sent, {rtp_test::localAt("192.0.2.10:5004")},
                                                                 qor::network::address(), upper, error);
    qor::auto_ptr<UdpSocket::ServerSettings> settings(new UdpSocket::ServerSettings);
    settings->server = qor::network::address::parse("203.0.113.1:3478");
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::TurnAlways, std::move(settings), {});
    socket->tick(1);
    const qor::network::address server = qor::network::address::parse("203.0.113.1:3478");
    const qor::network::address local = qor::network::address::parse("192.0.2.10:5004");
    // The Allocate answered with a relayed address, then media towards a peer through a channel.
    stun::message allocated;
    {
        stun::message request;
        qor::array<unsigned char> covered;
        request.parse(covered, qor::array_const_ref<unsigned char>(
                                   reinterpret_cast<const unsigned char*>(sent.back().bytes.data()),
                                   int32_t(sent.back().bytes.size())));
        allocated.kind = stun::message_class::success;
        allocated.method = request.method;
        allocated.id = request.id;
        qor::network::address relayedAddress = qor::network::address::parse("198.51.100.50:49152");
        stun::address_attribute::unxor(relayedAddress, allocated.id);
        const stun::attribute_ref at =
            stun::begin_attribute(allocated.attributes, stun::attribute_type::xor_relayed_address);
        const int32_t old = allocated.attributes.size();
        stun::set_address(allocated.attributes, at.value_offset(), at.length, relayedAddress);
        stun::finish_attribute(allocated.attributes, at, old);
    }
    const std::string allocate = wire(allocated);
    socket->incomingUdpDataSinkWrite(local, &server, allocate.data(), int(allocate.size()));
    socket->tick(1);
    socket->start(qor::network::address::parse("198.51.100.50:49152"),
                  qor::network::address::parse("198.51.100.77:7000"));
    sent.clear();
    socket->writePacket("x", 1);
    if (!socket->gatheringFinished() || sent.size() != 1 || sent[0].bytes.size() != 5) {
        state.SkipWithError("the socket did not relay");
        return;
    }
    const std::string channel = sent[0].bytes.substr(0, 2);

    stun::message response;
    response.kind = stun::message_class::success;
    response.id.bytes[15] = 3;
    stun::message check;
    check.id.bytes[15] = 4;
    const std::string checkBytes = wire(check);
    std::string datagram = wire(response);
    if (relayed) {
        datagram = channel;
        datagram.push_back(char(checkBytes.size() >> 8));
        datagram.push_back(char(checkBytes.size() & 0xFF));
        datagram += checkBytes;
    }
    // Every pool packet and the rewriting buffers have seen a datagram of this size once.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < window; ++i)
            socket->incomingUdpDataSinkWrite(local, &server, datagram.data(), int(datagram.size()));
        socket->tick(1);
    }
    int64_t handed = 0;
    int64_t allocations = 0;
    for (auto _ : state) {
        const int64_t before = qor_bench::heap_allocations.load();
        for (int i = 0; i < window; ++i)
            socket->incomingUdpDataSinkWrite(local, &server, datagram.data(), int(datagram.size()));
        allocations += qor_bench::heap_allocations.load() - before;
        handed += window;
        state.PauseTiming();
        socket->tick(1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(handed);
    state.counters["allocations_per_datagram"] = handed == 0 ? 0 : double(allocations) / double(handed);
}
BENCHMARK(stunHandOver)->Arg(0)->Arg(1)->ArgName("relayed_check");
} // namespace
