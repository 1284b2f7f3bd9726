// The pinger's reading of 1 000 Binding responses, 4 answering its pending requests and the rest a flood of
// foreign ids, beside libre's decoder and the same match against the pending ids, on the same datagrams.
#include "STUN/STUN_ServerPinger.h"

#include "qor_bench_pair.h"
#include "qor_test_libre.h"
#include "qor_test_stun.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace stun = qor::network::stun;
using bytes = qor::array<unsigned char>;

constexpr int32_t responseCount = 1000;
constexpr int32_t serverCount = 4;
// Ours at least 0.8 times libre's speed.
constexpr double target = 0.8;

// Keeps the ids of the requests, in the order they went out.
class RecordingTransport final : public STUN::ServerPinger::Transport
{
public:
    explicit RecordingTransport(std::vector<stun::transaction_id>& sent) : mSent(sent) {}
    void send(const stun::message& message, const qor::network::address&) override { mSent.push_back(message.id); }

private:
    std::vector<stun::transaction_id>& mSent;
};

// A server's answer as coturn writes it: XOR-MAPPED-ADDRESS, SOFTWARE and FINGERPRINT.
bytes response(const stun::transaction_id& id)
{
    stun::message m;
    m.kind = stun::message_class::success;
    m.id = id;
    qor_test::stun::edit(m.attributes, stun::attribute_type::xor_mapped_address, [&](int32_t at, int32_t n) {
        stun::set_address(m.attributes, at, n, qor::network::address::parse("203.0.113.7:40123"));
    });
    qor_test::stun::edit(m.attributes, stun::attribute_type::software,
                         [&](int32_t at, int32_t n) { stun::set_text(m.attributes, at, n, "bench stun server"); });
    bytes out;
    m.write_without_integrity(out, true);
    return out;
}

stun::transaction_id foreignId(int32_t n)
{
    stun::transaction_id id;
    for (int32_t i = 0; i < stun::transaction_id::id_size; ++i)
        id.bytes[stun::transaction_id::cookie_size + i] = static_cast<unsigned char>(n * 31 + i + 1);
    return id;
}

// Where among the datagrams the answer to the server's request lies.
int32_t answerAt(int32_t server)
{
    return (server + 1) * responseCount / (serverCount + 1);
}

void ServerPinger_received_vs_libre_decode(benchmark::State& state)
{
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    std::vector<stun::transaction_id> sent;
    STUN::ServerPinger pinger(communicator, qor::auto_ptr<STUN::ServerPinger::Transport>(new RecordingTransport(sent)));
    for (int32_t server = 0; server < serverCount; ++server) {
        const std::string name = "192.0.2." + std::to_string(server + 1);
        pinger.addServer(qor::array_const_ref<char>(name.data(), int32_t(name.size())));
    }
    std::vector<bytes> datagrams;
    for (int32_t n = 0; n < responseCount; ++n)
        datagrams.push_back(response(foreignId(n)));

    // Each round asks anew and times the reading of the answers with the flood around them.
    int32_t answered = 0;
    const auto round = [&] {
        sent.clear();
        pinger.measure();
        for (int32_t server = 0; server < serverCount; ++server)
            datagrams[size_t(answerAt(server))] = response(sent[size_t(server)]);
        const auto start = std::chrono::steady_clock::now();
        for (const bytes& datagram : datagrams)
            pinger.received(datagram);
        const double ns = qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
        for (const STUN::ServerPinger::Server& server : pinger.servers())
            answered += server.pending == stun::transaction_id() ? 1 : 0;
        return ns;
    };

    // libre decodes the same datagrams and looks each id up among the same pending ones.
    (void)round();
    std::vector<stun::transaction_id> pending(sent.begin(), sent.end());
    std::vector<qor_test::libre::buffer> buffers;
    for (const bytes& datagram : datagrams) {
        buffers.emplace_back(mbuf_alloc(size_t(datagram.size())));
        mbuf_write_mem(buffers.back().get(), datagram.data(), size_t(datagram.size()));
    }
    int32_t matched = 0;
    const auto anchor = [&] {
        for (qor_test::libre::buffer& buffer : buffers) {
            buffer->pos = 0;
            stun_msg* decoded = nullptr;
            stun_unknown_attr unknown;
            if (stun_msg_decode(&decoded, buffer.get(), &unknown) == 0) {
                const uint8_t* tid = stun_msg_tid(decoded);
                for (const stun::transaction_id& id : pending)
                    if (std::memcmp(id.bytes + stun::transaction_id::cookie_size, tid, STUN_TID_SIZE) == 0) {
                        ++matched;
                        break;
                    }
            }
            mem_deref(decoded);
        }
    };
    answered = 0;
    matched = 0;
    qor_bench::compare_rounds_with_anchor(state, round, anchor, target);
    if (answered == 0 || answered % serverCount != 0 || matched == 0 || matched % serverCount != 0)
        state.SkipWithError("an answer was not matched");
}
} // namespace

BENCHMARK(ServerPinger_received_vs_libre_decode)->Unit(benchmark::kMicrosecond);
