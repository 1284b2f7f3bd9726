// SRTP protection of a 172-byte RTP packet beside libsrtp2's srtp_protect, and protection followed by
// unprotection beside srtp_protect and srtp_unprotect: at most 1.5 times libsrtp2's time (ratio 0.67).
#include "Rtp_TestLibSrtp.h"
#include "qor_bench_pair.h"

#include "rtp/Rtp_NetworkSrtp.h"

#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

namespace
{
using Rtp::Private::NetworkSrtp;
using Rtp::Private::SrtpKeySet;

constexpr double target = 1 / 1.5;
constexpr uint32_t ssrc = 0x11223344;

std::vector<unsigned char> bytes(int32_t length, unsigned char seed)
{
    std::vector<unsigned char> out(static_cast<size_t>(length));
    for (int32_t k = 0; k < length; ++k)
        out[size_t(k)] = static_cast<unsigned char>(seed + 7 * k);
    return out;
}

qor::array_const_ref<unsigned char> view(const std::vector<unsigned char>& v)
{
    return qor::array_const_ref<unsigned char>(v.data(), int32_t(v.size()));
}

// Keys "a" for what the sender sends; the receiver holds the same pair the other way round.
qor::auto_ptr<NetworkSrtp> ours(qor::srtp::crypto_suite suite, bool sender)
{
    SrtpKeySet keys;
    keys.suite = suite;
    qor::srtp::make_policy(suite, keys.policy);
    const auto a = bytes(keys.policy.master_key_length, 1), b = bytes(keys.policy.master_key_length, 2);
    const auto sa = bytes(keys.policy.master_salt_length, 3), sb = bytes(keys.policy.master_salt_length, 4);
    keys.masterKey.assign(view(sender ? a : b));
    keys.masterSalt.assign(view(sender ? sa : sb));
    keys.receiveMasterKey.assign(view(sender ? b : a));
    keys.receiveMasterSalt.assign(view(sender ? sb : sa));
    return NetworkSrtp::create(std::move(keys), false);
}

std::vector<unsigned char> senderKeyAndSalt(qor::srtp::crypto_suite suite)
{
    qor::srtp::policy p;
    qor::srtp::make_policy(suite, p);
    std::vector<unsigned char> key = bytes(p.master_key_length, 1);
    const auto salt = bytes(p.master_salt_length, 3);
    key.insert(key.end(), salt.begin(), salt.end());
    return key;
}

// 12 header bytes and 160 payload bytes.
void writePacket(unsigned char* out, uint16_t sequence)
{
    static const std::vector<unsigned char> payload = bytes(160, 9);
    const unsigned char header[12] = {0x80, 0,   uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0, 1, 0x11, 0x22,
                                      0x33, 0x44};
    std::memcpy(out, header, 12);
    std::memcpy(out + 12, payload.data(), 160);
}

void srtpVsLibSrtp(benchmark::State& state, qor::srtp::crypto_suite suite, void (*policySetter)(srtp_crypto_policy_t*),
                   bool roundTrip)
{
    qor::auto_ptr<NetworkSrtp> sender = ours(suite, true), receiver = ours(suite, false);
    const rtp_test::LibSrtp theirSender(policySetter, nullptr, senderKeyAndSalt(suite), false);
    const rtp_test::LibSrtp theirReceiver(policySetter, nullptr, senderKeyAndSalt(suite), true);
    if (!sender || !receiver || !theirSender.session() || !theirReceiver.session()) {
        state.SkipWithError("a context was not built");
        return;
    }
    qor::array<unsigned char> packet;
    qor::array<unsigned char> payload;
    packet.reserve(256);
    payload.reserve(256);
    uint16_t ourSequence = 0, theirSequence = 0;
    bool good = true;
    unsigned char buffer[256];
    qor_bench::compare_with_anchor(
        state,
        [&] {
            packet.resize(172);
            writePacket(packet.data(), ourSequence);
            sender->protectRtp(packet, ourSequence, ssrc, 160);
            if (roundTrip) {
                payload.resize(packet.size() - 12);
                std::memcpy(payload.data(), packet.data() + 12, size_t(payload.size()));
                good &= receiver->unprotectRtp(payload, ourSequence, ssrc, packet) == NetworkSrtp::Accepted;
            }
            ++ourSequence;
            benchmark::DoNotOptimize(packet.data());
        },
        [&] {
            writePacket(buffer, theirSequence);
            int length = 172;
            good &= srtp_protect(theirSender.session(), buffer, &length) == srtp_err_status_ok;
            if (roundTrip)
                good &= srtp_unprotect(theirReceiver.session(), buffer, &length) == srtp_err_status_ok;
            ++theirSequence;
            benchmark::DoNotOptimize(buffer);
        },
        target);
    if (!good)
        state.SkipWithError("a packet was refused");
}
} // namespace

BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_aes_cm_128_hmac_sha1_80, qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80,
                  srtp_crypto_policy_set_rtp_default, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_unprotect_aes_cm_128_hmac_sha1_80,
                  qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80, srtp_crypto_policy_set_rtp_default, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_aead_aes_128_gcm, qor::srtp::crypto_suite::aead_aes_128_gcm,
                  srtp_crypto_policy_set_aes_gcm_128_16_auth, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_unprotect_aead_aes_128_gcm, qor::srtp::crypto_suite::aead_aes_128_gcm,
                  srtp_crypto_policy_set_aes_gcm_128_16_auth, true)
    ->Unit(benchmark::kMicrosecond);
