#include "sip/qor_net_sip_layer_message.h"

#include "qor_bench_heap.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include <string>
#include <vector>

namespace
{
namespace message = qor::network::sip::layer::message;

const std::string sdp = "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n"
                        "t=0 0\r\nm=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n";

// About 900 bytes: two Vias, a Record-Route, the dialog headers, a Contact with an instance and an SDP offer.
const std::string invite =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP proxy.atlanta.example.com:5060;branch=z9hG4bK2d4790.1;received=192.0.2.101\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9;rport=5060;received=192.0.2.10\r\n"
    "Max-Forwards: 69\r\n"
    "Record-Route: <sip:proxy.atlanta.example.com;lr>\r\n"
    "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.10:5060;transport=udp>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-"
    "AABBCCDDEEFF>\"\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: " +
    std::to_string(sdp.size()) + "\r\n\r\n" + sdp;

// The three messages of the reader's speed target: a REGISTER with Digest credentials (828 bytes), an INVITE
// with an SDP offer (784 bytes) and a 200 to REGISTER with ten headers (471 bytes).
const std::string register_with_authorization =
    "REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.201:5060;branch=z9hG4bKnashds7\r\n"
    "Max-Forwards: 70\r\n"
    "From: Bob <sip:bob@biloxi.example.com>;tag=a73kszlfl0\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.201\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:bob@192.0.2.201:5060;transport=udp>;expires=3600;"
    "+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-AABBCCDDEEFF>\"\r\n"
    "Authorization: Digest username=\"bob\", realm=\"biloxi.example.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"sip:registrar.biloxi.example.com\", "
    "response=\"245f23415f11432b3434341c022b4a2e\", algorithm=MD5, cnonce=\"0a4f113b\", qop=auth, nc=00000001, "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
    "Supported: path, outbound\r\n"
    "User-Agent: bench/1.00\r\n"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n\r\n";

const std::string offer = "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n"
                          "t=0 0\r\nm=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                          "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

const std::string invite_with_sdp = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                                    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9;rport\r\n"
                                    "Max-Forwards: 70\r\n"
                                    "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=9fxced76sl123\r\n"
                                    "To: Bob <sip:bob@biloxi.example.com>\r\n"
                                    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                                    "CSeq: 1 INVITE\r\n"
                                    "Contact: <sip:alice@192.0.2.10:5060;transport=udp>\r\n"
                                    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO\r\n"
                                    "Allow-Events: talk, hold, refer\r\n"
                                    "Supported: replaces, timer\r\n"
                                    "User-Agent: bench-softphone/1.0\r\n"
                                    "Content-Type: application/sdp\r\n"
                                    "Content-Length: " +
                                    std::to_string(offer.size()) + "\r\n\r\n" + offer;

const std::string ok_with_ten_headers =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7;received=192.0.2.10;rport=5060\r\n"
    "From: <sip:alice@atlanta.example.com>;tag=a73kszlfl\r\n"
    "To: <sip:alice@atlanta.example.com>;tag=1410948204abc\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.10\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:alice@192.0.2.10:5060;transport=udp>;expires=3600;q=0.5\r\n"
    "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n"
    "Server: bench-registrar/2.4.1 (loopback)\r\n"
    "Supported: path, gruu, outbound\r\n"
    "Content-Length: 0\r\n\r\n";

const std::string& bytes_of(int64_t which)
{
    return which == 0 ? register_with_authorization : which == 1 ? invite_with_sdp : ok_with_ten_headers;
}

// The element and those below it.
int64_t element_count(const qor::xml::tree& element)
{
    int64_t count = 1;
    for (const qor::xml::tree& child : element.children)
        count += element_count(child);
    return count;
}

// One datagram per call, as a UDP channel feeds it (reset, feed, take the tree), timed in turns with
// sofia-sip's msg_make on the same bytes. The heap counters come from one parse before the timing, which then
// runs uncounted so that both sides pay for the heap what any program pays.
void sip_parse(benchmark::State& state, int64_t which)
{
    const std::string& text = bytes_of(which);
    message::reader reader;
    message::raw_message_queue queue;
    const qor::array_const_ref<char> bytes(text.data(), int32_t(text.size()));
    const auto parse = [&] {
        reader.reset();
        qor::array_const_ref<char> input = bytes;
        reader.feed(queue, input);
        return queue.take();
    };
    // The first parse fills the interning pool and the reader's storage, as any earlier message has, and its
    // elements go to the thread's cache of small blocks, which then serves every element of the next one: those
    // are counted apart.
    parse().reset();
    const int64_t made = qor_bench::heap_allocations.load(std::memory_order_relaxed);
    auto counted = parse();
    state.counters["allocations_per_message"] =
        double(qor_bench::heap_allocations.load(std::memory_order_relaxed) - made);
    if (!counted->tree) {
        state.SkipWithError("parse failed");
        return;
    }
    const int64_t elements = element_count(*counted->tree);
    state.counters["cached_blocks_per_message"] = double(elements);
    counted.reset();
    // What one received message holds (the tree, the raw lines and the body, whether carved from the reader's
    // slabs or not): the heap growth of many messages kept at once, per message; the few elements that the
    // thread's cache serves are left out.
    constexpr int64_t kept = 64;
    std::vector<qor::auto_ptr<message::raw_message>> held;
    const int64_t before_kept = qor_bench::heap_bytes.load(std::memory_order_relaxed);
    for (int64_t i = 0; i < kept; ++i)
        held.push_back(parse());
    state.counters["heap_bytes_per_message"] =
        double(qor_bench::heap_bytes.load(std::memory_order_relaxed) - before_kept) / double(kept);
    held.clear();
    msg_mclass_t const* mclass = sip_default_mclass();
    bool failed = false;
    const qor_bench::heap_counting_paused pause;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            auto received = parse();
            failed |= !received->tree;
            benchmark::DoNotOptimize(received.get());
        },
        [&] {
            msg_t* msg = msg_make(mclass, 0, text.data(), ssize_t(text.size()));
            failed |= !msg || !sip_object(msg)->sip_call_id;
            benchmark::DoNotOptimize(msg);
            msg_destroy(msg);
        },
        0.8);
    if (failed)
        state.SkipWithError("parse failed");
    state.counters["messages_per_second"] = 1e9 / state.counters["ours_ns"];
    state.counters["anchor_messages_per_second"] = 1e9 / state.counters["anchor_ns"];
    state.counters["bytes"] = double(text.size());
}
BENCHMARK_CAPTURE(sip_parse, register_with_authorization, 0);
BENCHMARK_CAPTURE(sip_parse, invite_with_sdp, 1);
BENCHMARK_CAPTURE(sip_parse, ok_with_ten_headers, 2);

// Writing the parsed INVITE back to text, as a channel does for every message it sends: a fresh output each
// time.
void sip_write_qor(benchmark::State& state)
{
    message::reader reader;
    message::raw_message_queue queue;
    qor::array_const_ref<char> input(invite.data(), int32_t(invite.size()));
    reader.feed(queue, input);
    const auto parsed = queue.take();
    if (!parsed->tree) {
        state.SkipWithError("parse failed");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        qor::string text;
        message::formatter::write_message(text, *parsed->tree, {});
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["messages_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_message"] = double(bytes);
    state.SetLabel("INVITE, 2 Vias, SDP");
}
BENCHMARK(sip_write_qor);

// The comparison serialiser on the same message, which encodes every header from its parsed form.
void sip_write_sofia_msg_as_string(benchmark::State& state)
{
    msg_t* msg = msg_make(sip_default_mclass(), 0, invite.data(), ssize_t(invite.size()));
    if (!msg || !sip_object(msg)->sip_call_id) {
        state.SkipWithError("parse failed");
        if (msg)
            msg_destroy(msg);
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        size_t length = 0;
        char* text = msg_as_string(nullptr, msg, nullptr, 0, &length);
        if (!text)
            state.SkipWithError("serialise failed");
        bytes = int64_t(length);
        benchmark::DoNotOptimize(text);
        su_free(nullptr, text);
    }
    msg_destroy(msg);
    state.counters["messages_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_message"] = double(bytes);
    state.SetLabel("INVITE, 2 Vias, SDP");
}
BENCHMARK(sip_write_sofia_msg_as_string);
} // namespace
