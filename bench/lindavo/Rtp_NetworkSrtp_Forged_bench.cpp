// The cost of refusing a forged SRTP packet of a fresh SSRC after 50 000 such packets beside after none: the
// receiver keeps no state for them, so the cost stays flat (target at most 1.5×).
#include "qor_bench_pair.h"

#include "rtp/Rtp_NetworkSrtp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace
{
using Rtp::Private::NetworkSrtp;
using Rtp::Private::SrtpKeySet;

qor::auto_ptr<NetworkSrtp> receiver()
{
    SrtpKeySet keys;
    keys.suite = qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80;
    qor::srtp::make_policy(keys.suite, keys.policy);
    unsigned char key[16], salt[14];
    std::memset(key, 0x11, sizeof key);
    std::memset(salt, 0x21, sizeof salt);
    keys.masterKey.assign(qor::array_const_ref<unsigned char>(key, 16));
    keys.masterSalt.assign(qor::array_const_ref<unsigned char>(salt, 14));
    keys.receiveMasterKey.assign(qor::array_const_ref<unsigned char>(key, 16));
    keys.receiveMasterSalt.assign(qor::array_const_ref<unsigned char>(salt, 14));
    return NetworkSrtp::create(std::move(keys), false);
}

// Nanoseconds per forged packet over the last 1000 of `before` + 1000 forged packets, each of a new SSRC.
double forgedAfter(uint32_t before)
{
    constexpr uint32_t timed = 1000;
    qor::auto_ptr<NetworkSrtp> srtp = receiver();
    unsigned char bytes[12 + 160 + 10] = {0x80, 0};
    qor::array<unsigned char> payload;
    payload.reserve(int32_t(sizeof bytes));
    const qor::array_const_ref<unsigned char> packet(bytes, int32_t(sizeof bytes));
    const auto forge = [&](uint32_t k) {
        bytes[2] = uint8_t(k >> 8);
        bytes[3] = uint8_t(k);
        payload.assign(packet.slice(12));
        // Spread over the SSRC space as random ones are, not in ascending order.
        const uint32_t ssrc = (k + 1) * 2654435761u;
        return srtp->unprotectRtp(payload, uint16_t(k), ssrc, packet) == NetworkSrtp::AuthenticationFailed;
    };
    bool refused = true;
    for (uint32_t k = 0; k < before; ++k)
        refused &= forge(k);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t k = before; k < before + timed; ++k)
        refused &= forge(k);
    const double ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(refused);
    return refused ? ns / timed : 0;
}

void srtp_forged_ssrc_growth(benchmark::State& state)
{
    qor_bench::compare_growth(
        state, [] { return forgedAfter(0); }, 1, [] { return forgedAfter(50000); }, 1, 1.5);
}
BENCHMARK(srtp_forged_ssrc_growth)->Unit(benchmark::kMicrosecond)->Iterations(9);
} // namespace
