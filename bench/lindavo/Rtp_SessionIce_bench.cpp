// A Binding request of the peer through the ICE agent to its success response (integrity and FINGERPRINT
// checked and written), beside libre decoding the same request with both checks and encoding its reply.
#include "Rtp_TestIce.h"
#include "qor_bench_pair.h"
#include "qor_test_libre.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
using namespace rtp_test::ice_test;
using rtp_test::FakeNetwork;

// Ours at least half as fast as libre.
constexpr double target = 0.5;

// The request is built and signed once; only its handling is timed, so both sides read the same
// bytes in each run.
void ice_binding_request_vs_libre(benchmark::State& state)
{
    IceSession a;
    stun::message request = bindingRequest(a.user(), 7);
    // Must be added before the message is written, since the integrity value covers it.
    setU64(request, stun::attribute_type::ice_controlling, 0x932FF9B151263B36);
    qor::array<unsigned char> datagram;
    const std::string password = a.ourPassword();
    // Signed with our own password, because in ICE a request is authenticated with the password of
    // the side that receives it.
    request.write_short_term(datagram, qor::array_const_ref<char>(password.data(), int32_t(password.size())), true);
    const address local = at("192.0.2.10:4000");
    const address remote = at("198.51.100.1:6000");
    FakeNetwork& network = a.network();
    bool ok = true;

    mbuf* in = mbuf_alloc(size_t(datagram.size()));
    mbuf_write_mem(in, datagram.data(), size_t(datagram.size()));
    mbuf* out = mbuf_alloc(256);
    sa mapped;
    sa_set_str(&mapped, "198.51.100.1", 6000);
    const uint8_t* key = reinterpret_cast<const uint8_t*>(password.data());

    qor_bench::compare_with_anchor(
        state,
        [&] {
            // A new packet for each run, since `process` takes it over. `datagram` stays as it is
            // for the next one.
            Packet p(new Rtp::Private::IcePacket);
            p->component = 1;
            p->localAddress = local;
            p->remoteAddress = remote;
            p->received = datagram;
            ok &= p->message.parse(p->covered, p->received);
            IceProbe::process(*a.s, false, std::move(p));
            // Exactly one answer is expected. The list is cleared below, or the second run would
            // find two and fail.
            ok &= network.iceSent.size() == 1;
            benchmark::DoNotOptimize(network.iceSent.back()->received.data());
            network.iceSent.clear();
        },
        [&] {
            // Back to the first byte, so that each run decodes the whole request.
            in->pos = 0;
            stun_msg* decoded = nullptr;
            stun_unknown_attr unknown;
            ok &= stun_msg_decode(&decoded, in, &unknown) == 0 && stun_msg_chk_mi(decoded, key, password.size()) == 0 &&
                  stun_msg_chk_fingerprint(decoded) == 0;
            // Resets both the position and the end, so the reply overwrites the last one instead
            // of growing the buffer.
            mbuf_rewind(out);
            // The reply repeats the transaction id of the decoded request, so `decoded` may be
            // released only after this call.
            ok &= stun_msg_encode(out, STUN_METHOD_BINDING, STUN_CLASS_SUCCESS_RESP, stun_msg_tid(decoded), nullptr,
                                  key, password.size(), true, 0x00, 1, STUN_ATTR_XOR_MAPPED_ADDR, &mapped) == 0;
            benchmark::DoNotOptimize(out->buf);
            mem_deref(decoded);
        },
        target);
    if (!ok)
        state.SkipWithError("a request was refused or not answered");
    // libre's buffers are reference counted and have no owner object here, so both are released by
    // hand after the last run.
    mem_deref(out);
    mem_deref(in);
}
} // namespace

BENCHMARK(ice_binding_request_vs_libre);
