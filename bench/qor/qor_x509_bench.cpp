/*
 * Times the parsing of the DER certificates in the system's CA bundle, once with this library's
 * certificate class and once with OpenSSL. Both loops walk one shared list that is loaded on first
 * use, ahead of the timed loop, so file reading and PEM decoding stay out of the results. Items
 * processed counts certificates, so the two rates compare directly.
 */
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"

#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// The DER certificates of the system's CA bundle.
const std::vector<qor::array<unsigned char>>& certificates()
{
    static const std::vector<qor::array<unsigned char>> all = [] {
        std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration. A file that did not open gives an empty text, not an exception.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        qor::public_key_cryptography::pem::binary_data data;
        data.read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
        std::vector<qor::array<unsigned char>> out;
        for (const qor::public_key_cryptography::pem::block& b : data.blocks)
            out.push_back(b.data);
        return out;
    }();
    return all;
}

void certificate_parse_ours(benchmark::State& state)
{
    const auto& all = certificates();
    int64_t parsed = 0;
    for (auto _ : state) {
        for (const qor::array<unsigned char>& der : all) {
            qor::public_key_cryptography::certificate cert;
            benchmark::DoNotOptimize(cert.read(der));
            ++parsed;
        }
    }
    state.SetItemsProcessed(parsed);
}

void certificate_parse_openssl(benchmark::State& state)
{
    const auto& all = certificates();
    int64_t parsed = 0;
    for (auto _ : state) {
        for (const qor::array<unsigned char>& der : all) {
            // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local
            // copy for each certificate.
            const unsigned char* p = der.data();
            // A null first argument makes OpenSSL allocate a new X509, so allocation and release
            // are timed, as construction and destruction of cert are in the other loop.
            X509* cert = d2i_X509(nullptr, &p, der.size());
            benchmark::DoNotOptimize(cert);
            X509_free(cert);
            ++parsed;
        }
    }
    state.SetItemsProcessed(parsed);
}
} // namespace

BENCHMARK(certificate_parse_ours);
BENCHMARK(certificate_parse_openssl);
