/*
 * Times four digests on short and long inputs, with this library and with OpenSSL's EVP interface.
 * Each use of the macro registers one template instance per side under matching names, and both
 * read the start of the same static buffer. The result is bytes per second.
 */
#include "qor_hash_md5.h"
#include "qor_hash_sha1.h"
#include "qor_hash_sha2.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace
{
const std::vector<unsigned char>& input()
{
    // The size equals the largest registered argument. The benchmarks take the first n bytes
    // without a check, so a larger argument needs a larger buffer here.
    static const std::vector<unsigned char> data(65536, 0x5A);
    return data;
}

template <typename Computer>
void ours(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const qor::array_const_ref<unsigned char> bytes(input().data(), int32_t(n));
    Computer c;
    for (auto _ : state) {
        auto d = c.update(bytes).finish();
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The function that returns the digest is a template argument, so one body serves all four.
template <const EVP_MD* (*Md)()>
void openssl(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const unsigned char* bytes = input().data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // Initialising again resets the context for the next message, so one context lasts for the
        // whole loop.
        EVP_DigestInit_ex(ctx, Md(), nullptr);
        EVP_DigestUpdate(ctx, bytes, n);
        EVP_DigestFinal_ex(ctx, out, &length);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// 160 bytes is a typical media packet; 64 KiB shows the bulk rate.
#define DIGEST_BENCH(name, computer, md)                                                                   \
    BENCHMARK_TEMPLATE(ours, computer)->Name("qor_" name)->Arg(160)->Arg(65536);                          \
    BENCHMARK_TEMPLATE(openssl, md)->Name("openssl_" name)->Arg(160)->Arg(65536)

// Adjacent literals join, so this registers qor_md5 and openssl_md5, each with both sizes.
DIGEST_BENCH("md5", qor::hash::md5::computer_optimized, EVP_md5);
DIGEST_BENCH("sha1", qor::hash::sha1::computer_optimized, EVP_sha1);
DIGEST_BENCH("sha256", qor::hash::sha256::computer_optimized, EVP_sha256);
DIGEST_BENCH("sha512", qor::hash::sha512::computer_optimized, EVP_sha512);
} // namespace
