// ZRTP key agreement: our key pair plus result for each type beside the base library's own primitive (its
// Montgomery power or its curve functions; at most 10 % above it) and beside OpenSSL's EVP on the same RFC 3526
// groups and NIST curves, for reference; and the derivations of one preshared exchange, s0 to the SRTP keys,
// beside one HMAC-SHA-256 for each of its derivations.
#include "qor_bench_pair.h"

#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_hmac.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_prime.h"
#include "crypto/qor_random_fortuna.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace
{
using Zrtp = Rtp::Private::NetworkZrtp;
using KA = Zrtp::KeyAgreementType;
using big = qor::math::unbounded_unsigned_integer;
namespace ecc = qor::public_key_cryptography::ecc;

// One exchange's share: our values, then the result with a fixed peer value.
struct ZrtpSide
{
    // Makes the fixed peer once, outside the timed part: a real key pair of the same agreement, of
    // which only the public half in `peer` is used later. The private half in `other` is needed
    // just for the call.
    explicit ZrtpSide(KA type) : agreement(type)
    {
        const int32_t n = Zrtp::publicValueLength(type);
        Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(other, 66),
                                              qor::array_ref<unsigned char>(peer, n), type, Zrtp::CipherType::Aes256);
    }
    // Makes a new private and public value, then combines the private one with `peer`. If the
    // first step fails, the second is not tried and the result is false, which `zrtpBeside` turns
    // into an error of the row.
    bool run()
    {
        // The agreement decides how much of the 384-byte buffers is passed on, and the peer value
        // has to be cut to the same length as in the constructor. The largest group here has 3072
        // bits, which are exactly 384 bytes.
        const int32_t n = Zrtp::publicValueLength(agreement);
        return Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(ours, 66),
                                                     qor::array_ref<unsigned char>(pv, n), agreement,
                                                     Zrtp::CipherType::Aes256) &&
               Zrtp::calculateDhResult(
                   qor::array_ref<unsigned char>(result, 384), qor::array_const_ref<unsigned char>(ours, 66),
                   qor::array_const_ref<unsigned char>(peer, n), agreement, Zrtp::CipherType::Aes256);
    }

    KA agreement;
    unsigned char other[66] = {};
    unsigned char peer[384] = {};
    // 66 bytes hold the longest private scalar among the curves: 521 bits round up to 66 bytes.
    unsigned char ours[66] = {};
    unsigned char pv[384] = {};
    unsigned char result[384] = {};
};

// The base library alone: two secret powers of 64-byte exponents.
struct PowerSide
{
    // The peer value is simply 3, a fixed base for the second power. It need not come from a key
    // pair, as the result is not compared with anything.
    explicit PowerSide(int bits) : p(qor::math::prime::modp_prime(bits)), exponent(16) { peer.set(3, bits); }
    void run()
    {
        // One new exponent serves both powers, as one private value in an exchange gives both the
        // public value and the shared result.
        qor::random::fortuna::fill(qor::array_ref<unsigned char>(bytes, 64));
        big::from_big_endian_bytes(exponent.words(), qor::array_const_ref<unsigned char>(bytes, 64));
        big y;
        // 2 is the generator of the RFC 3526 groups, so the first power is the one that yields a
        // public value.
        y.set(2, big::bit_length(p.words()));
        qor::math::montgomery::power_mod(p, y, exponent.words(), qor::math::montgomery::exponent_kind::secret);
        // The power is written over its base, so the work is done on a copy. Without it the next
        // run would start from this run's result instead of the fixed peer.
        big z = peer;
        qor::math::montgomery::power_mod(p, z, exponent.words(), qor::math::montgomery::exponent_kind::secret);
        benchmark::DoNotOptimize(z);
    }

    big p;
    big exponent;
    big peer;
    unsigned char bytes[64] = {};
};

// The base library's curve functions alone: a new key pair and the shared secret with a fixed peer
// point.
struct CurveSide
{
    // Loads the curve once, so that `run` does not pay for its parameters, and keeps only the
    // public point of the peer's pair. The private part `d` ends with the constructor.
    explicit CurveSide(ecc::named_curve id) : curve(new ecc::curve())
    {
        ecc::curve::assign_named(*curve, id);
        qor::secure_buffer d;
        ecc::generate_key_pair(curve, d, peer);
    }
    // Both functions return 0 on success. The secret is computed only after the key pair has been
    // made, because it needs that pair's `d`.
    bool run()
    {
        qor::secure_buffer d, secret;
        qor::array<unsigned char> point;
        return ecc::generate_key_pair(curve, d, point) == 0 && ecc::ecdh_shared_secret(d, peer, curve, secret) == 0;
    }

    qor::auto_ptr<ecc::curve> curve;
    qor::array<unsigned char> peer;
};

// OpenSSL: a fresh key of the group or curve and the shared secret with a fixed peer key.
struct OpensslSide
{
    // Both names must be set before `generate` reads them, which is why the peer key is made in
    // the body. The pointers are kept, not the text, so the strings must outlive this object; the
    // callers pass literals.
    OpensslSide(const char* type, const char* group) : mType(type), mGroup(group) { peer = generate(); }
    ~OpensslSide() { EVP_PKEY_free(peer); }
    // The destructor frees `peer`, so a copy would free the same key twice.
    OpensslSide(const OpensslSide&) = delete;
    OpensslSide& operator=(const OpensslSide&) = delete;

    // The caller owns the returned key: `run` frees its own and the destructor frees the peer's.
    EVP_PKEY* generate() const
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, mType, nullptr);
        EVP_PKEY_keygen_init(context);
        // A size of 0 lets OpenSSL measure the string itself. The cast is needed only because the
        // helper takes a non-const pointer, and the end entry terminates the list.
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(mGroup), 0),
            OSSL_PARAM_construct_end()};
        // The group can be set only after the key generation has been initialised, and must be set
        // before the key is generated.
        EVP_PKEY_CTX_set_params(context, params);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_generate(context, &key);
        EVP_PKEY_CTX_free(context);
        return key;
    }
    bool run()
    {
        EVP_PKEY* key = generate();
        EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(key, nullptr);
        unsigned char secret[512];
        // Goes in as the room in the buffer and comes back as the length of the secret. A 3072-bit
        // group gives at most 384 bytes, so 512 is enough.
        size_t length = sizeof secret;
        const bool ok = EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
                        EVP_PKEY_derive(derive, secret, &length) == 1;
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_free(key);
        return ok;
    }

    const char* mType;
    const char* mGroup;
    EVP_PKEY* peer = nullptr;
};

// Times our exchange beside any anchor that has a `run`. With a target of 0.9 ours must reach nine
// tenths of the anchor's speed; the OpenSSL rows pass 0, as they are there for reference.
template <typename Anchor>
void zrtpBeside(benchmark::State& state, KA type, Anchor& anchor, double target)
{
    ZrtpSide ours(type);
    bool ok = true;
    // `ours.run()` stands before `ok`, so the exchange is still computed after a failure. The
    // other way round, one failure would leave the later runs with nothing to time.
    qor_bench::compare_with_anchor(
        state, [&] { ok = ours.run() && ok; }, [&] { anchor.run(); }, target);
    if (!ok)
        state.SkipWithError("a key agreement failed");
}

void BM_RtpZrtpDh2kBesidePower(benchmark::State& state)
{
    // The bits must match the agreement passed below, or the two sides would do powers of
    // different sizes.
    PowerSide anchor(2048);
    zrtpBeside(state, KA::Dh2048, anchor, 0.9);
}
void BM_RtpZrtpDh3kBesidePower(benchmark::State& state)
{
    PowerSide anchor(3072);
    zrtpBeside(state, KA::Dh3072, anchor, 0.9);
}
void BM_RtpZrtpEc25BesideCurve(benchmark::State& state)
{
    CurveSide anchor(13);
    zrtpBeside(state, KA::Ecdh256, anchor, 0.9);
}
void BM_RtpZrtpEc38BesideCurve(benchmark::State& state)
{
    CurveSide anchor(14);
    zrtpBeside(state, KA::Ecdh384, anchor, 0.9);
}
void BM_RtpZrtpEc52BesideCurve(benchmark::State& state)
{
    CurveSide anchor(15);
    zrtpBeside(state, KA::Ecdh521, anchor, 0.9);
}
void BM_RtpZrtpDh2kBesideOpenssl(benchmark::State& state)
{
    // The name selects the same RFC 3526 group that our side uses, so both work on numbers of 2048
    // bits.
    OpensslSide anchor("DH", "modp_2048");
    zrtpBeside(state, KA::Dh2048, anchor, 0);
}
void BM_RtpZrtpDh3kBesideOpenssl(benchmark::State& state)
{
    OpensslSide anchor("DH", "modp_3072");
    zrtpBeside(state, KA::Dh3072, anchor, 0);
}
void BM_RtpZrtpEc25BesideOpenssl(benchmark::State& state)
{
    OpensslSide anchor("EC", "P-256");
    zrtpBeside(state, KA::Ecdh256, anchor, 0);
}
void BM_RtpZrtpEc38BesideOpenssl(benchmark::State& state)
{
    OpensslSide anchor("EC", "P-384");
    zrtpBeside(state, KA::Ecdh384, anchor, 0);
}
void BM_RtpZrtpEc52BesideOpenssl(benchmark::State& state)
{
    OpensslSide anchor("EC", "P-521");
    zrtpBeside(state, KA::Ecdh521, anchor, 0);
}

// A preshared exchange's derivations (s0, the session key, SAS, MAC, ZRTP and SRTP keys and salts, and
// the total hash: 11 KDFs) beside 11 HMAC-SHA-256 of a KDF's input.
void BM_RtpZrtpDerivationsBesideHmac(benchmark::State& state)
{
    // Declared before the engine because the options hold only a pointer to it; it has to live as
    // long as `zrtp`.
    const Rtp::Settings::Srtp::Zrtp settings;
    Zrtp::Options options;
    options.settings = &settings;
    Zrtp zrtp(options);
    Zrtp::Keys& k = zrtp.keys();
    // The choices that a negotiation would make are set by hand, as no packets are exchanged here.
    k.hash = Zrtp::HashType::Sha256;
    k.cipher = Zrtp::CipherType::Aes128;
    k.authTag = Zrtp::AuthTagType::HmacSha1_80;
    k.keyAgreement = KA::PreShared;
    // The total hash is taken over handshake messages, so these must be in place before the
    // derivation. For the Commit only its 108 bytes of length matter to the time, not what they
    // hold.
    zrtp.writeOwnHelloMessage(k.ownHelloMessage);
    k.commitMessage.resize(108);
    const unsigned char key[32] = {7};
    // The layout of a ZRTP KDF input: counter, label, a zero byte, context and length. The context
    // is two 12-byte ZIDs and a 32-byte hash, 56 bytes, which makes 93 in all.
    unsigned char input[4 + 28 + 1 + 56 + 4] = {};
    bool ok = true;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // Set again in each run, so that each derivation starts from the same key whatever the
            // previous one left behind.
            k.presharedKey.assign(qor::array_const_ref<unsigned char>(key, 32));
            // Starts as a failure: only a call that writes 0 counts as a success.
            uint32_t code = 1;
            zrtp.calculateKeysAndUpdateCacheEntry(code, false);
            ok = ok && code == 0;
        },
        [&] {
            // The key is given once for all eleven MACs, and the loop then feeds the same object
            // again after each `finish`.
            qor::hash::hmac_sha256 mac(qor::array_const_ref<unsigned char>(key, 32));
            for (int i = 0; i < 11; ++i)
                benchmark::DoNotOptimize(
                    mac.update(qor::array_const_ref<unsigned char>(input, int32_t(sizeof input))).finish());
        },
        0);
    if (!ok)
        state.SkipWithError("a derivation failed");
}
} // namespace

BENCHMARK(BM_RtpZrtpDh2kBesidePower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpZrtpDh3kBesidePower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpZrtpEc25BesideCurve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpZrtpEc38BesideCurve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpZrtpEc52BesideCurve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpZrtpDh2kBesideOpenssl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpZrtpDh3kBesideOpenssl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpZrtpEc25BesideOpenssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpZrtpEc38BesideOpenssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpZrtpEc52BesideOpenssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpZrtpDerivationsBesideHmac)->Unit(benchmark::kMicrosecond);
