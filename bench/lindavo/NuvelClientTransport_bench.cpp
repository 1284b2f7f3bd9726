// 20 tunnel frames, each carrying an INVITE's tree, read from a scripted socket in 2048-byte reads, framed,
// parsed, checked and handed to the SIP layer, beside the SIP layer writing the same messages as text and reading
// them back.
#include "qor_bench_pair.h"
#include "qor_test_sip_transport.h"

#include "siphone/NuvelClientTransport.h"

#include "sip/qor_net_sip_layer_message.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
namespace layer = qor::network::sip::layer;
// Few enough that a call takes a fraction of a millisecond: runs of several calls are then short beside the
// scheduler's slices, so that on a loaded machine a preemption falls on ours and on the anchor alike.
constexpr int frames = 20;

qor::auto_ptr<qor::xml::tree> inviteTree(int i)
{
    const std::string sdp = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                            "m=audio 5000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
    const std::string text = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bK" +
                             std::to_string(i) + ";rport\r\nFrom: \"Carol\" <sip:carol@example.com>;tag=c" +
                             std::to_string(i) + "\r\nTo: <sip:alice@example.com>\r\nCall-ID: call-" +
                             std::to_string(i) +
                             "@example.com\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@198.51.100.1:5060>\r\n"
                             "Max-Forwards: 69\r\nAllow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
                             "Content-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    layer::message::reader reader;
    layer::message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    return std::move(queue.front()->tree);
}

void tunnelFramesVsSipTextRoundTrip(benchmark::State& state)
{
    std::vector<qor::auto_ptr<qor::xml::tree>> trees;
    std::string stream;
    for (int i = 0; i < frames; ++i) {
        trees.push_back(inviteTree(i));
        const qor::string xml = trees.back()->to_string(true);
        stream += "SIP-MESSAGE\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" +
                  std::string(xml.data(), size_t(xml.size()));
    }
    const auto shared = std::make_shared<const std::string>(stream);

    qor_test::sip::scripted_world world;
    world.factory->initial_flags = 0;
    qor::shared_ptr<NuvelClientTransport> tunnel = qor::make_shared<NuvelClientTransport>(
        world.communicator, layer::abstract_transport::parameters(), 2, qor::network::address::parse("192.0.2.50:8443"),
        "sel", "user", "pw", "Bench");
    int64_t delivered = 0;
    tunnel->on_request = qor::callback<void(qor::auto_ptr<qor::xml::tree>)>(
        [&delivered](qor::auto_ptr<qor::xml::tree> t) { delivered += t ? 1 : 0; });
    world.clock.run_ready();
    tunnel->wantIncomingCall();
    world.clock.run_ready();
    qor::test::scripted_platform& relay = *world.factory->made.back();

    qor_bench::compare_with_anchor(
        state,
        [&] {
            relay.incoming.push_back(shared);
            relay.change(0);
            world.clock.run_ready();
            relay.written.clear();
        },
        [&] {
            qor::string text;
            layer::message::reader reader(layer::message::reader::framing::stream);
            layer::message::raw_message_queue queue;
            for (const qor::auto_ptr<qor::xml::tree>& tree : trees) {
                layer::message::formatter::write_message(text, *tree, {});
                qor::array_const_ref<char> input(text);
                reader.feed(queue, input);
                benchmark::DoNotOptimize(queue.take());
            }
        },
        0.5);
    state.counters["delivered"] = double(delivered);
    tunnel->stopStateNotifications();
    tunnel->shutDown();
    tunnel = {};
    world.clock.run_ready();
}
} // namespace

BENCHMARK(tunnelFramesVsSipTextRoundTrip)->Unit(benchmark::kMillisecond);
