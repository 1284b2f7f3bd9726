// TLS PRF output beside OpenSSL's TLS1-PRF, and ClientHello writes beside libssl writing its own; reads alone.
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_prf.h"

#include "qor_bench_pair.h"
#include "qor_test_tls.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/ssl.h>

#include <cstring>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;

const unsigned char secret[48] = {0x9b, 0xbe, 0x43, 0x6b, 0xa9, 0x40, 0xf0, 0x17, 0xb1, 0x76, 0x52, 0x84};
const char label[] = "key expansion";
const unsigned char seed[64] = {0xa0, 0xba, 0x9f, 0x93, 0x6c, 0xda, 0x31, 0x18, 0x27, 0xa6, 0xf7, 0x96};

// One derivation per call, keying included on both sides: 104 bytes is the key block of an AES-128 CBC
// suite with SHA-1, 4096 bytes shows the output rate.
void prf_pair(benchmark::State& state, tls::prf_algorithm kind, const char* digest)
{
    const size_t n = size_t(state.range(0));
    std::vector<unsigned char> ours_out(n), anchor_out(n);
    std::vector<unsigned char> label_and_seed(label, label + std::strlen(label));
    label_and_seed.insert(label_and_seed.end(), seed, seed + sizeof seed);

    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<unsigned char*>(secret), sizeof secret),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, label_and_seed.data(), label_and_seed.size()),
        OSSL_PARAM_construct_end()};
    // Set once: the context appends each seed given to it, and keys its HMACs in every derivation anyway.
    EVP_KDF_CTX_set_params(context, parameters);

    qor_bench::compare_with_anchor(
        state,
        [&] {
            tls::prf::prf_slot prf(kind, secret, label, seed);
            prf.generate(qor::array_ref<unsigned char>(ours_out.data(), int32_t(n)));
            benchmark::DoNotOptimize(ours_out.data());
        },
        [&] {
            EVP_KDF_derive(context, anchor_out.data(), n, nullptr);
            benchmark::DoNotOptimize(anchor_out.data());
        },
        0.7);
    if (ours_out != anchor_out)
        state.SkipWithError("the outputs differ");
    state.counters["ours_MB_per_s"] = double(n) * 1e3 / state.counters["ours_ns"];
    state.counters["anchor_MB_per_s"] = double(n) * 1e3 / state.counters["anchor_ns"];
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
}

void BM_TlsPrfLegacy(benchmark::State& state)
{
    prf_pair(state, tls::prf_algorithm::legacy, "MD5-SHA1");
}
void BM_TlsPrfSha256(benchmark::State& state)
{
    prf_pair(state, tls::prf_algorithm::sha256, "SHA256");
}
void BM_TlsPrfSha384(benchmark::State& state)
{
    prf_pair(state, tls::prf_algorithm::sha384, "SHA384");
}
BENCHMARK(BM_TlsPrfLegacy)->Arg(104)->Arg(4096);
BENCHMARK(BM_TlsPrfSha256)->Arg(104)->Arg(4096);
BENCHMARK(BM_TlsPrfSha384)->Arg(104)->Arg(4096);

// Ours: a fresh random and the default offer's body written into a new array. The anchor: a fresh client
// capped at TLS 1.2 writes its ClientHello record into a memory BIO and waits for the answer; it does more
// than our writer.
void BM_TlsClientHelloWrite(benchmark::State& state)
{
    tls::client_hello hello = qor::test::default_offer(tls::transport_kind::tls);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            tls::generate_random(hello.random);
            qor::array<unsigned char> out;
            hello.write(out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            SSL* ssl = SSL_new(context);
            BIO* in = BIO_new(BIO_s_mem());
            BIO* written = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl, in, written);
            SSL_set_tlsext_host_name(ssl, "localhost");
            SSL_set_connect_state(ssl);
            benchmark::DoNotOptimize(SSL_connect(ssl));
            benchmark::DoNotOptimize(BIO_pending(written));
            SSL_free(ssl);
        },
        1.0);
    SSL_CTX_free(context);
}
BENCHMARK(BM_TlsClientHelloWrite);

void BM_TlsClientHelloRead(benchmark::State& state)
{
    qor::array<unsigned char> body;
    qor::test::default_offer(tls::transport_kind::tls).write(body);
    tls::client_hello hello;
    for (auto _ : state) {
        qor::array_const_ref<unsigned char> in(body.data(), body.size());
        if (!hello.read(in))
            state.SkipWithError("the ClientHello does not read");
        benchmark::DoNotOptimize(hello.cipher_suites.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TlsClientHelloRead);
} // namespace
