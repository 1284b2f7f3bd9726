// SRTP protection of a 172-byte RTP packet beside libsrtp2's srtp_protect, and protection followed by
// unprotection beside srtp_protect and srtp_unprotect: at most 1.5 times libsrtp2's time (ratio 0.67).
// The AEAD-AES-128-GCM round trip also beside OpenSSL's EVP AES-128-GCM called directly on the same bytes,
// which is all the cipher work a packet needs: at least 1.1 times its speed, on every processor tier.
#include "Rtp_TestLibSrtp.h"
#include "qor_bench_pair.h"
#include "qor_bench_tier.h"

#include "core/qor_byte_order.h"
#include "rtp/Rtp_NetworkSrtp.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

namespace
{
using Rtp::Private::NetworkSrtp;
using Rtp::Private::SrtpKeySet;

// Times SRTP protection, alone or followed by unprotection, beside libsrtp2 and beside bare
// AES-128-GCM from OpenSSL. OurPair holds our sender, our receiver and a sequence counter; each
// anchor lambda keeps its own counter, also from 0, and fills its buffer with the same
// writePacket, so both sides work on the same plaintext. Keys are built from fixed seeds, which
// lets separately made contexts agree. Refusals are gathered in flags during the timing and
// reported after it.
constexpr double target = 1 / 1.5;
constexpr double evpTarget = 1.1;
// Must equal the last four header bytes in writePacket, since it is passed to our contexts and the
// GCM IV separately from the packet.
constexpr uint32_t ssrc = 0x11223344;

// A repeatable pattern modulo 256: seed 9 gives 9, 16, 23 and so on, and wraps at k = 36, where
// 261 becomes 5.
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
    // Has to come before the keys, whose lengths are read from the policy.
    qor::srtp::make_policy(suite, keys.policy);
    const auto a = bytes(keys.policy.master_key_length, 1), b = bytes(keys.policy.master_key_length, 2);
    const auto sa = bytes(keys.policy.master_salt_length, 3), sb = bytes(keys.policy.master_salt_length, 4);
    keys.masterKey.assign(view(sender ? a : b));
    keys.masterSalt.assign(view(sender ? sa : sb));
    keys.receiveMasterKey.assign(view(sender ? b : a));
    keys.receiveMasterSalt.assign(view(sender ? sb : sa));
    return NetworkSrtp::create(std::move(keys), false);
}

// The key directly followed by the salt, the single block libsrtp2 expects: 16 + 14 = 30 bytes for
// AES-CM, 16 + 12 = 28 for GCM. Seeds 1 and 3 are those of the sending direction in ours().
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
    // Built on the first call only, so later calls time just the copy.
    static const std::vector<unsigned char> payload = bytes(160, 9);
    // RTP version 2 without extension or CSRC list, payload type 0, the sequence number in network
    // order, a constant timestamp of 1, then the SSRC.
    const unsigned char header[12] = {0x80, 0,   uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0, 1, 0x11, 0x22,
                                      0x33, 0x44};
    std::memcpy(out, header, 12);
    std::memcpy(out + 12, payload.data(), 160);
}

// Our sender and receiver: a packet protected and, on a round trip, unprotected again.
class OurPair
{
public:
    explicit OurPair(qor::srtp::crypto_suite suite) : mSender(ours(suite, true)), mReceiver(ours(suite, false))
    {
        // Room for the packet and its tag, 172 + 16 = 188 bytes at most here, so that the timed
        // calls need not allocate.
        mPacket.reserve(256);
        mPayload.reserve(256);
    }

    // To be checked before send(), which uses both contexts without a test.
    bool built() const noexcept { return mSender && mReceiver; }
    // False once a packet was refused.
    bool good() const noexcept { return mGood; }

    void send(bool roundTrip)
    {
        // Back to the plain length, because the previous call left the packet longer by its tag,
        // for example 182 bytes with a 10-byte one.
        mPacket.resize(172);
        writePacket(mPacket.data(), mSequence);
        mSender->protectRtp(mPacket, mSequence, ssrc, 160);
        if (roundTrip) {
            // unprotectRtp takes the encrypted payload in a buffer of its own beside the whole
            // packet; the copy leaves out the 12 header bytes and keeps the tag.
            mPayload.resize(mPacket.size() - 12);
            std::memcpy(mPayload.data(), mPacket.data() + 12, size_t(mPayload.size()));
            mGood &= mReceiver->unprotectRtp(mPayload, mSequence, ssrc, mPacket) == NetworkSrtp::Accepted;
        }
        // Advanced only after both ends have used the value. A repeated number would be refused by
        // the receiver as a replay; the wrap from 65535 to 0 is ordinary RTP.
        ++mSequence;
        benchmark::DoNotOptimize(mPacket.data());
    }

private:
    qor::auto_ptr<NetworkSrtp> mSender;
    qor::auto_ptr<NetworkSrtp> mReceiver;
    qor::array<unsigned char> mPacket;
    qor::array<unsigned char> mPayload;
    uint16_t mSequence = 0;
    bool mGood = true;
};

void srtpVsLibSrtp(benchmark::State& state, qor::srtp::crypto_suite suite, void (*policySetter)(srtp_crypto_policy_t*),
                   bool roundTrip)
{
    OurPair our(suite);
    // Packets flow one way only, so both libsrtp2 contexts take the same key and salt.
    const rtp_test::LibSrtp theirSender(policySetter, nullptr, senderKeyAndSalt(suite), false);
    const rtp_test::LibSrtp theirReceiver(policySetter, nullptr, senderKeyAndSalt(suite), true);
    if (!our.built() || !theirSender.session() || !theirReceiver.session()) {
        state.SkipWithError("a context was not built");
        return;
    }
    uint16_t theirSequence = 0;
    bool good = true;
    unsigned char buffer[256];
    qor_bench::compare_with_anchor(
        state, [&] { our.send(roundTrip); },
        [&] {
            writePacket(buffer, theirSequence);
            // An in-out length: srtp_protect raises it from 172 to 182 with an 80-bit tag, and
            // srtp_unprotect needs that value to find the tag.
            int length = 172;
            good &= srtp_protect(theirSender.session(), buffer, &length) == srtp_err_status_ok;
            if (roundTrip)
                good &= srtp_unprotect(theirReceiver.session(), buffer, &length) == srtp_err_status_ok;
            ++theirSequence;
            benchmark::DoNotOptimize(buffer);
        },
        target);
    if (!good || !our.good())
        state.SkipWithError("a packet was refused");
}

// The anchor's round trip: the IV of the packet's index, the header as associated data, the payload sealed
// with its tag appended, then opened and its tag checked, each context keyed once.
void srtpGcmVsOpenssl(benchmark::State& state)
{
    OurPair our(qor::srtp::crypto_suite::aead_aes_128_gcm);
    // Not the key our pair uses: the two sides need equal work, not equal ciphertext.
    const auto key = bytes(16, 5), salt = bytes(12, 6);
    EVP_CIPHER_CTX* sealing = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* opening = EVP_CIPHER_CTX_new();
    // Cipher and key are set here without an IV. The calls per packet pass null for both and
    // change only the IV, so the key schedule is not computed again.
    if (!our.built() || !sealing || !opening ||
        EVP_EncryptInit_ex(sealing, EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(opening, EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1) {
        // EVP_CIPHER_CTX_free accepts null, so this also covers a context that was never created.
        EVP_CIPHER_CTX_free(sealing);
        EVP_CIPHER_CTX_free(opening);
        state.SkipWithError("a context was not built");
        return;
    }
    const qor_bench::label_note note(qor_bench::tier_text());
    uint16_t theirSequence = 0;
    bool good = true;
    unsigned char buffer[256];
    qor_bench::compare_with_anchor(
        state, [&] { our.send(true); },
        [&] {
            writePacket(buffer, theirSequence);
            unsigned char iv[12] = {};
            // Two zero bytes, the SSRC, then the packet index in 6 bytes, all XORed with the salt.
            // Sequence 5 gives 00 00 11 22 33 44 00 00 00 00 00 05 before the XOR.
            qor::byte_order::store_be<uint32_t>(iv + 2, ssrc);
            qor::byte_order::store_be(iv + 6, uint64_t(theirSequence), 6);
            for (int32_t k = 0; k < 12; ++k)
                iv[k] ^= salt[size_t(k)];
            int n = 0;
            // A null output marks the 12 header bytes as associated data: authenticated but not
            // encrypted. The payload is sealed in place and the tag goes to offset 12 + 160 = 172.
            good &= EVP_EncryptInit_ex(sealing, nullptr, nullptr, nullptr, iv) == 1 &&
                    EVP_EncryptUpdate(sealing, nullptr, &n, buffer, 12) == 1 &&
                    EVP_EncryptUpdate(sealing, buffer + 12, &n, buffer + 12, 160) == 1 &&
                    EVP_EncryptFinal_ex(sealing, nullptr, &n) == 1 &&
                    EVP_CIPHER_CTX_ctrl(sealing, EVP_CTRL_GCM_GET_TAG, 16, buffer + 172) == 1;
            // The expected tag must be set before EVP_DecryptFinal_ex, the call that compares it
            // and fails on a mismatch.
            good &= EVP_DecryptInit_ex(opening, nullptr, nullptr, nullptr, iv) == 1 &&
                    EVP_DecryptUpdate(opening, nullptr, &n, buffer, 12) == 1 &&
                    EVP_DecryptUpdate(opening, buffer + 12, &n, buffer + 12, 160) == 1 &&
                    EVP_CIPHER_CTX_ctrl(opening, EVP_CTRL_GCM_SET_TAG, 16, buffer + 172) == 1 &&
                    EVP_DecryptFinal_ex(opening, nullptr, &n) == 1;
            ++theirSequence;
            benchmark::DoNotOptimize(buffer);
        },
        evpTarget);
    EVP_CIPHER_CTX_free(sealing);
    EVP_CIPHER_CTX_free(opening);
    if (!good || !our.good())
        state.SkipWithError("a packet was refused");
}
} // namespace

BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_aes_cm_128_hmac_sha1_80, qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80,
                  srtp_crypto_policy_set_rtp_default, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_unprotect_aes_cm_128_hmac_sha1_80,
                  qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80, srtp_crypto_policy_set_rtp_default, true)
    ->Unit(benchmark::kMicrosecond);
// The policy setter must describe the same suite as the enumerator, here AES-128-GCM with a
// 16-byte tag, or the two sides would time different ciphers.
BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_aead_aes_128_gcm, qor::srtp::crypto_suite::aead_aes_128_gcm,
                  srtp_crypto_policy_set_aes_gcm_128_16_auth, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(srtpVsLibSrtp, protect_unprotect_aead_aes_128_gcm, qor::srtp::crypto_suite::aead_aes_128_gcm,
                  srtp_crypto_policy_set_aes_gcm_128_16_auth, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(srtpGcmVsOpenssl)->Name("srtp_protect_unprotect_aead_aes_128_gcm_vs_openssl")->Unit(benchmark::kMicrosecond);
