// An ICE Binding request (USERNAME, PRIORITY, ICE-CONTROLLED, SOFTWARE) with short-term MESSAGE-INTEGRITY and
// FINGERPRINT: encoded from its values, and decoded with both checks, beside libre's codec on the same message.
#include "protocols/qor_net_stun.h"

#include "qor_bench_pair.h"
#include "qor_test_libre.h"
#include "qor_test_stun.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
namespace stun = qor::network::stun;
using bytes = qor::array<unsigned char>;
using qor_test::stun::edit;
using stun::attribute_type;

const char password[] = "VOgYmcXo6WrTqBz/QlBxDz";
const char username[] = "evtj:h6vY";
const char software[] = "qor bench";
constexpr uint32_t priority = 0x6E0001FF;
constexpr uint64_t tie_breaker = 0x932FF9B151263B36;
constexpr uint8_t tid[12] = {0xB7, 0xE7, 0xA7, 0x01, 0xBC, 0x34, 0xD6, 0x86, 0xFA, 0x87, 0xDF, 0xAE};

// libre takes the key as bytes with a length; its callers pass sizeof password - 1, which leaves
// out the terminating zero.
const uint8_t* key() noexcept
{
    return reinterpret_cast<const uint8_t*>(password);
}

// The record as a caller builds it for each new request.
void build(stun::message& m)
{
    m.kind = stun::message_class::request;
    m.method = stun::message_method::binding;
    // The identifier begins with the cookie, so the 12 bytes of the transaction go in behind it.
    std::memcpy(m.id.bytes + stun::transaction_id::cookie_size, tid, sizeof tid);
    bytes& a = m.attributes;
    // The encode loop builds into the same record again and again; without this the attributes of
    // earlier rounds would pile up.
    a.clear();
    // The attributes must come in the order in which libre_encode lists them, since the two
    // messages are compared byte for byte.
    edit(a, attribute_type::username, [&](int32_t at, int32_t n) { stun::set_text(a, at, n, username); });
    edit(a, attribute_type::ice_priority, [&](int32_t at, int32_t n) { stun::set_uint32(a, at, n, priority); });
    edit(a, attribute_type::ice_controlled, [&](int32_t at, int32_t n) { stun::set_uint64(a, at, n, tie_breaker); });
    edit(a, attribute_type::software, [&](int32_t at, int32_t n) { stun::set_text(a, at, n, software); });
}

int libre_encode(mbuf* buffer)
{
    // Sets the position and the end back to zero, so that each message overwrites the last one
    // instead of following it.
    mbuf_rewind(buffer);
    // After the key come the flag that asks for a FINGERPRINT, the padding byte and the number of
    // attributes that follow. The count must match the type and value pairs behind it, as the call
    // reads them as variable arguments.
    return stun_msg_encode(buffer, STUN_METHOD_BINDING, STUN_CLASS_REQUEST, tid, nullptr, key(), sizeof password - 1,
                           true, 0x00, 4, STUN_ATTR_USERNAME, username, STUN_ATTR_PRIORITY, &priority,
                           STUN_ATTR_CONTROLLED, &tie_breaker, STUN_ATTR_SOFTWARE, software);
}

const bytes& wire()
{
    // Encoded once, at the first call; later calls return the same bytes, which serve as the
    // reference for libre's encoder and as the input of both decoders.
    static const bytes out = [] {
        stun::message m;
        build(m);
        bytes encoded;
        m.write_short_term(encoded, password, true);
        return encoded;
    }();
    return out;
}

// Ours at most 1.5 times libre's time per message.
constexpr double target = 1 / 1.5;

// Both build the message from its values and write it, keying the HMAC anew.
void stun_encode_vs_libre(benchmark::State& state)
{
    stun::message m;
    bytes out;
    out.reserve(256);
    mbuf* buffer = mbuf_alloc(256);
    // The times can be compared only if both sides produce the same message, so the length and
    // then the bytes are checked before anything is measured.
    if (libre_encode(buffer) != 0 || buffer->end != size_t(wire().size()) ||
        std::memcmp(buffer->buf, wire().data(), buffer->end) != 0)
        state.SkipWithError("libre's message differs from ours");
    qor_bench::compare_with_anchor(
        state,
        [&] {
            build(m);
            out.clear();
            m.write_short_term(out, password, true);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            libre_encode(buffer);
            benchmark::DoNotOptimize(buffer->buf);
        },
        target);
    mem_deref(buffer);
}

// Ours: parse, the integrity check and the receiver's fingerprint check; libre: decode and its two checks.
void stun_decode_vs_libre(benchmark::State& state)
{
    const bytes& datagram = wire();
    stun::message m;
    bytes covered;
    mbuf* buffer = mbuf_alloc(size_t(datagram.size()));
    mbuf_write_mem(buffer, datagram.data(), size_t(datagram.size()));
    // Gathers the outcome of both sides over all rounds, so the failure is reported once, after
    // the measurement.
    bool ok = true;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The order matters: parse comes first because the integrity check takes `covered` and
            // the record from it, and && stops at the first step that fails.
            ok &= m.parse(covered, datagram) && m.check_short_term_integrity(covered, password) == 0 &&
                  qor_test::stun::fingerprint_matches(datagram);
            benchmark::DoNotOptimize(m.attributes.data());
        },
        [&] {
            // The decoder reads from the position, which writing the datagram left behind its last
            // byte; each round has to start at the front again.
            buffer->pos = 0;
            stun_msg* decoded = nullptr;
            stun_unknown_attr unknown;
            ok &= stun_msg_decode(&decoded, buffer, &unknown) == 0 &&
                  stun_msg_chk_mi(decoded, key(), sizeof password - 1) == 0 && stun_msg_chk_fingerprint(decoded) == 0;
            benchmark::DoNotOptimize(decoded);
            // Each successful decode allocates a message, so freeing it is part of libre's time;
            // after a failed one the pointer is still null, which mem_deref accepts.
            mem_deref(decoded);
        },
        target);
    if (!ok)
        state.SkipWithError("a decoder refused the message");
    mem_deref(buffer);
}
} // namespace

BENCHMARK(stun_encode_vs_libre);
BENCHMARK(stun_decode_vs_libre);
