// The TLS key exchanges: each beside the raw primitive it rests on (the exchange adds its checks, the
// random bytes and the master secret, and may cost at most 10 % more) and beside OpenSSL's EVP equivalent.
#include "crypto/qor_dh.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_pem.h"
#include "qor_bench_pair.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
namespace pkc = qor::public_key_cryptography;
namespace ecc = pkc::ecc;
using big = qor::math::unbounded_unsigned_integer;
using view_t = qor::array_const_ref<unsigned char>;

// The raw primitive may cost at most 10 % less than the exchange: its time over ours is at least 1 / 1.1.
constexpr double raw_target = 1 / 1.1;

// The folder is fixed here, so callers pass the bare file name with its extension.
std::string key_text(const char* name)
{
    return qor::test::read_file(std::string(qor::test::repository_root()) + "/qor/tests/data/tls/keys/" + name);
}

// The tests' 2048-bit certificate and key, for us and for OpenSSL.
const tls::private_certificate& rsa_certificate()
{
    // The static is filled on the first call and kept until the process ends, so the file reads
    // and the parsing happen once. rsa_server makes that first call in its opening check, before
    // any timing starts.
    static const qor::shared_ptr<tls::private_certificate> made = [] {
        // Certificate and key are joined into one PEM text because from_pem takes a single parsed
        // object for both.
        const std::string text = key_text("rsa2048.crt") + key_text("rsa2048.key");
        qor::shared_ptr<pkc::pem::binary_data> pem = qor::make_shared<pkc::pem::binary_data>();
        pem->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
        qor::shared_ptr<tls::private_certificate> certificate = qor::make_shared<tls::private_certificate>();
        certificate->from_pem(pem);
        return certificate;
    }();
    return *made;
}

// Returns null when the PEM does not parse, which rsa_server tests before it measures. The key is
// shared by all calls and stays with this function: callers must not free it.
EVP_PKEY* openssl_rsa_key()
{
    static EVP_PKEY* key = [] {
        const std::string text = key_text("rsa2048.key");
        // The BIO reads straight from text without copying it, so text has to outlive the BIO;
        // both end within this lambda.
        BIO* in = BIO_new_mem_buf(text.data(), int(text.size()));
        EVP_PKEY* read = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        return read;
    }();
    return key;
}

// The client's half runs once, untimed, and leaves a ciphertext and the master secret to expect.
// Each timed run then decrypts that same ciphertext, so the work is alike from run to run.
void rsa_server(benchmark::State& state, bool against_openssl)
{
    if (!rsa_certificate().is_usable() || !openssl_rsa_key())
        return state.SkipWithError("the key files do not load");
    tls::security_parameters client;
    qor::array<unsigned char> encrypted;
    tls::client_rsa_key_exchange(client, tls::transport_kind::tls, tls::tls_1_2, rsa_certificate().key, encrypted);
    // Gathered with &= over all runs, so a single failure is still known after the timing, where
    // it is reported.
    bool good = true;
    const auto ours = [&] {
        tls::security_parameters server;
        tls::server_rsa_key_exchange(server, tls::transport_kind::tls, tls::tls_1_2, view_t(encrypted),
                                     rsa_certificate());
        // Equal master secrets show in one comparison of 48 bytes that the decryption and the
        // derivation both came out right.
        good &= std::equal(server.master_secret, server.master_secret + 48, client.master_secret);
    };
    if (!against_openssl) {
        qor::secure_buffer block;
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                // The operation is handed block and no separate output, so the ciphertext is put
                // back before each run; otherwise the next run would start from the result of the
                // last one.
                block.assign(view_t(encrypted));
                good &= pkc::private_key::private_operation(block, rsa_certificate().key);
            },
            raw_target);
    } else {
        // The context is set up once, outside the timing: init comes first, because the padding
        // can be set only on a context that is prepared for decryption.
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(openssl_rsa_key(), nullptr);
        EVP_PKEY_decrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
        // The target of 0 sets no bound, since a ratio of times cannot fall below it; the
        // comparison with OpenSSL is for information.
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                unsigned char out[256];
                // length is the room in out on entry and the size of the plaintext on return, so
                // it has to be set anew for each run. 256 bytes hold a full block of the 2048-bit
                // key.
                size_t length = sizeof out;
                // A TLS premaster secret is 48 bytes long, so another length means that the
                // decryption gave something else.
                good &= EVP_PKEY_decrypt(context, out, &length, encrypted.data(), size_t(encrypted.size())) == 1 &&
                        length == 48;
            },
            0);
        EVP_PKEY_CTX_free(context);
    }
    if (!good)
        state.SkipWithError("the exchange or the primitive failed");
}

// An ephemeral key pair of ours on the curve, as the server holds it.
struct ec_server_key
{
    ecc::private_key key;
    ecc::public_key public_key;

    // Makes the pair once and stores the point twice: the client's exchange takes the public key
    // alone, the server's takes the private key.
    explicit ec_server_key(ecc::named_curve id)
    {
        // The curve id has to be set before ecc::curve::create, which gets nothing but this key to
        // choose the curve by. Scalar and point are filled in afterwards from the generated pair.
        key.curve = id;
        const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(key);
        qor::array<unsigned char> point;
        ecc::generate_key_pair(curve, key.scalar, point);
        key.point.assign(view_t(point));
        public_key.curve = id;
        public_key.point.assign(view_t(point));
    }
};

// One OpenSSL key pair and the peer it derives with; each derivation on the client side also makes the key.
struct openssl_ecdh
{
    EVP_PKEY* peer;
    const char* name;

    explicit openssl_ecdh(const char* curve_name)
        : peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_name)), name(curve_name)
    {
    }
    // The destructor frees peer, so a copy would free the same key twice.
    openssl_ecdh(const openssl_ecdh&) = delete;
    openssl_ecdh& operator=(const openssl_ecdh&) = delete;
    ~openssl_ecdh() { EVP_PKEY_free(peer); }

    // Uses a new context for each call and only borrows own. The && chain keeps the order that
    // OpenSSL asks for (init, peer, derive) and stops at the first failure; the context is freed
    // either way. The 80 bytes leave room to spare: a 256-bit curve gives a secret of 32.
    bool derive(EVP_PKEY* own)
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
        unsigned char secret[80];
        size_t length = sizeof secret;
        const bool done = EVP_PKEY_derive_init(context) == 1 && EVP_PKEY_derive_set_peer(context, peer) == 1 &&
                          EVP_PKEY_derive(context, secret, &length) == 1;
        EVP_PKEY_CTX_free(context);
        return done;
    }
};

// The two sides differ in their work: a client makes a key pair and derives in each run, a server
// derives with a key it already holds. The anchors follow the same split, so that like is compared
// with like.
void ecdhe(benchmark::State& state, ecc::named_curve id, const char* openssl_name, bool client, bool against_openssl)
{
    const ec_server_key server(id);
    const ec_server_key peer(id);
    // Built once, outside the timing, and used by the raw primitive; the exchanges are given keys
    // and no curve object.
    const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(server.key);
    bool good = true;
    const auto ours = [&] {
        tls::security_parameters parameters;
        qor::array<unsigned char> point;
        if (client)
            tls::client_ecdhe_key_exchange(parameters, server.public_key, point);
        else
            tls::server_ecdhe_key_exchange(parameters, peer.key.point, server.key);
        // Makes the result count as used, so the compiler cannot drop the exchange as dead work.
        benchmark::DoNotOptimize(parameters.master_secret);
    };
    if (!against_openssl) {
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                qor::secure_buffer secret;
                if (client) {
                    qor::protected_bytes scalar;
                    qor::array<unsigned char> point;
                    // Both calls return 0 on success. The first multiplies the base point and the
                    // second the server's point, so the client's side costs two scalar
                    // multiplications.
                    good &= ecc::generate_key_pair(curve, scalar, point) == 0 &&
                            ecc::ecdh_shared_secret(scalar, server.key.point, curve, secret) == 0;
                } else {
                    // The server's scalar exists already, which leaves one multiplication.
                    good &= ecc::ecdh_shared_secret(server.key.scalar, peer.key.point, curve, secret) == 0;
                }
            },
            raw_target);
    } else {
        openssl_ecdh theirs(openssl_name);
        // The fixed key of the server's side. The client's side ignores it and makes a fresh one
        // inside the timed lambda, as its exchange does.
        EVP_PKEY* own = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", openssl_name);
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                if (client) {
                    EVP_PKEY* fresh = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", openssl_name);
                    good &= theirs.derive(fresh);
                    EVP_PKEY_free(fresh);
                } else {
                    good &= theirs.derive(own);
                }
            },
            0);
        EVP_PKEY_free(own);
    }
    if (!good)
        state.SkipWithError("the primitive failed");
}

// The caller owns the key and frees it. The result stays null when a step fails, because key is
// written by the last call alone.
EVP_PKEY* openssl_dh_key()
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* key = nullptr;
    // The group can be named only between the init and the generation; the && keeps the generation
    // from running without a group.
    if (EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_CTX_set_group_name(context, "modp_2048") == 1)
        EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    return key;
}

// A fresh 2048-bit server key and the parameters it sends.
tls::server_dh_params dh_server_key(pkc::dh::ephemeral_key& key)
{
    // The private exponent remains in key, while params gets the three public values: the prime,
    // the generator and the server's public value.
    pkc::dh::generate_key_pair_in_group(pkc::dh::group::modp2048, key, 0);
    tls::server_dh_params params;
    params.p.append(key.p.view());
    params.g.append(key.g.view());
    params.ys.append(key.ys.view());
    return params;
}

// The server side of DHE-2048: one exponentiation by the server's 512-bit exponent.
void dhe_server(benchmark::State& state, bool against_openssl)
{
    pkc::dh::ephemeral_key server_key;
    const tls::server_dh_params params = dh_server_key(server_key);
    tls::security_parameters client;
    qor::array<unsigned char> yc;
    // A refusal leaves no public value and no master secret to check against, so the benchmark
    // ends before the timing.
    if (tls::client_dhe_key_exchange(client, params, 0, yc) != tls::no_alert)
        return state.SkipWithError("the client refused the group");
    bool good = true;
    const auto ours = [&] {
        tls::security_parameters server;
        tls::server_dhe_key_exchange(server, view_t(yc), server_key);
        good &= std::equal(server.master_secret, server.master_secret + 48, client.master_secret);
    };
    if (!against_openssl) {
        // Bytes are rounded up to whole 32-bit words: the 256 bytes of the prime give (256 + 3) /
        // 4 = 64. The prime stays the same, so it is converted once, ahead of the timing.
        big p((server_key.p.size() + 3) / 4);
        big::from_big_endian_bytes(p.words(), server_key.p.view());
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                // The conversions of yc and of the exponent are timed together with the power,
                // since both values start out as bytes.
                big z((yc.size() + 3) / 4);
                big::from_big_endian_bytes(z.words(), view_t(yc));
                // The exponent's bytes are reached through this scope, so it must stay alive until
                // they are copied into x. Its 64 bytes make 16 words.
                pkc::protected_buffer::scope open(server_key.x);
                big x((open.view().size() + 3) / 4);
                big::from_big_endian_bytes(x.words(), open.view());
                good &= qor::math::montgomery::power_mod(p, z, x, qor::math::montgomery::exponent_kind::secret);
            },
            raw_target);
    } else {
        EVP_PKEY* own = openssl_dh_key();
        EVP_PKEY* peer = openssl_dh_key();
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
        // The tests for null come first, so neither key is used when its generation failed. One
        // init and one peer serve all the runs, which leaves the bare derivation to be timed.
        good &= own && peer && EVP_PKEY_derive_init(context) == 1 && EVP_PKEY_derive_set_peer(context, peer) == 1;
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                unsigned char secret[256];
                // The call overwrites length, so it goes back to the full 256 bytes, the size of
                // the 2048-bit prime, in each run.
                size_t length = sizeof secret;
                good &= EVP_PKEY_derive(context, secret, &length) == 1;
            },
            0);
        EVP_PKEY_CTX_free(context);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(own);
    }
    if (!good)
        state.SkipWithError("the exchange or the primitive failed");
}

// The client side of DHE-2048: the checks of the server's values, two exponentiations by a fresh 512-bit
// exponent and the master secret; OpenSSL makes a key and derives.
void dhe_client(benchmark::State& state, bool against_openssl)
{
    pkc::dh::ephemeral_key server_key;
    const tls::server_dh_params params = dh_server_key(server_key);
    bool good = true;
    const auto ours = [&] {
        tls::security_parameters client;
        qor::array<unsigned char> yc;
        // The exchange draws a new exponent in each run, so there is no fixed secret to compare
        // with; the alert tells whether it went through.
        good &= tls::client_dhe_key_exchange(client, params, 0, yc) == tls::no_alert;
    };
    if (!against_openssl) {
        big p((server_key.p.size() + 3) / 4);
        big::from_big_endian_bytes(p.words(), server_key.p.view());
        // Sixteen words of 32 bits are 512 bits, the length of the exchange's own exponent. The
        // filling has its top bit set, so no leading bits are zero and the power has its full
        // length.
        big x(16);
        for (uint32_t& word : x.words())
            word = 0x9E3779B9;
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                big yc(p.word_count());
                // The base 2 is the generator of this group, written as wide as the prime: 64
                // words with the value in the last.
                yc.words()[yc.word_count() - 1] = 2;
                big z((server_key.ys.size() + 3) / 4);
                big::from_big_endian_bytes(z.words(), server_key.ys.view());
                using qor::math::montgomery::exponent_kind;
                // The first power stands for the client's public value and the second for the
                // shared secret. Both use the same x, as in the exchange.
                good &= qor::math::montgomery::power_mod(p, yc, x, exponent_kind::secret) &&
                        qor::math::montgomery::power_mod(p, z, x, exponent_kind::secret);
            },
            raw_target);
    } else {
        EVP_PKEY* peer = openssl_dh_key();
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                // Made inside the timing, because the client's exchange makes its key in each run
                // too; the peer stands for the server and is made once.
                EVP_PKEY* own = openssl_dh_key();
                EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
                unsigned char secret[256];
                size_t length = sizeof secret;
                good &= EVP_PKEY_derive_init(context) == 1 && EVP_PKEY_derive_set_peer(context, peer) == 1 &&
                        EVP_PKEY_derive(context, secret, &length) == 1;
                EVP_PKEY_CTX_free(context);
                EVP_PKEY_free(own);
            },
            0);
        EVP_PKEY_free(peer);
    }
    if (!good)
        state.SkipWithError("the exchange or the primitive failed");
}

BENCHMARK_CAPTURE(rsa_server, vs_raw, false)->Name("tls_rsa_server_vs_raw/rsa2048")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rsa_server, vs_openssl, true)
    ->Name("tls_rsa_server_vs_openssl/rsa2048")
    ->Unit(benchmark::kMicrosecond);
// The id selects our curve and the string OpenSSL's, so the two must name the same one. The flags
// after them are client and against_openssl.
BENCHMARK_CAPTURE(ecdhe, client_p256_vs_raw, 13, "prime256v1", true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdhe, client_p256_vs_openssl, 13, "prime256v1", true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdhe, server_p256_vs_raw, 13, "prime256v1", false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdhe, server_p256_vs_openssl, 13, "prime256v1", false, true)->Unit(benchmark::kMicrosecond);
// The same four pairings on a second curve of equal size, so differences from P-256 come from the
// curve and not from the length of the numbers.
BENCHMARK_CAPTURE(ecdhe, client_brainpoolP256r1_vs_raw, 19, "brainpoolP256r1", true, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdhe, client_brainpoolP256r1_vs_openssl, 19, "brainpoolP256r1", true, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdhe, server_brainpoolP256r1_vs_raw, 19, "brainpoolP256r1", false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdhe, server_brainpoolP256r1_vs_openssl, 19, "brainpoolP256r1", false, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dhe_server, vs_raw, false)->Name("tls_dhe_server_vs_raw/modp2048")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dhe_server, vs_openssl, true)
    ->Name("tls_dhe_server_vs_openssl/modp2048")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dhe_client, vs_raw, false)->Name("tls_dhe_client_vs_raw/modp2048")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dhe_client, vs_openssl, true)
    ->Name("tls_dhe_client_vs_openssl/modp2048")
    ->Unit(benchmark::kMicrosecond);
} // namespace
