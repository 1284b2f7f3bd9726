/*
 * Compares AES-128 in CTR and GCM mode between this library and OpenSSL's EVP interface, at three
 * message sizes. The four benchmarks encrypt in place in one static buffer, which each of them
 * refills before its loop, so they must not run at the same time. Keys are set before the loop, so
 * key expansion is not timed. Each iteration encrypts the output of the one before.
 */
#include "qor_aes_ctr.h"
#include "qor_aes_gcm.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace
{
// Also serves as the starting counter block in CTR mode and, with its first 13 bytes, as the
// additional data in GCM mode.
const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// Twelve bytes is the IV length EVP assumes for GCM, so the OpenSSL side needs no call to set it.
const unsigned char iv[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};

std::vector<unsigned char>& buffer(size_t n)
{
    static std::vector<unsigned char> data;
    // Resizing may move the storage, so a pointer from an earlier call must not be used after this
    // one.
    data.assign(n, 0x5A);
    return data;
}

void qor_ctr(benchmark::State& state)
{
    std::vector<unsigned char>& data = buffer(size_t(state.range(0)));
    qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> mode;
    mode.set_key(key);
    mode.set_counter(qor::array_const_ref<unsigned char>(key, 16));
    for (auto _ : state) {
        mode.transform(qor::array_ref<unsigned char>(data.data(), int32_t(data.size())));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void openssl_ctr(benchmark::State& state)
{
    std::vector<unsigned char>& data = buffer(size_t(state.range(0)));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The context keeps the counter between updates, so each iteration continues the key stream
    // instead of starting it again.
    EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key, key);
    int n = 0;
    for (auto _ : state) {
        // Input and output are the same pointer, which EVP allows for an exact overlap.
        EVP_EncryptUpdate(context, data.data(), &n, data.data(), int(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// One whole message per iteration: IV set-up, additional data, data and tag.
void qor_gcm(benchmark::State& state)
{
    std::vector<unsigned char>& data = buffer(size_t(state.range(0)));
    qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2> mode;
    mode.set_key(key);
    unsigned char tag[16];
    const qor::array_const_ref<unsigned char> aad(key, 13);
    for (auto _ : state) {
        mode.encrypt(iv, qor::array_ref<unsigned char>(data.data(), int32_t(data.size())), tag, &aad, 1);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void openssl_gcm(benchmark::State& state)
{
    std::vector<unsigned char>& data = buffer(size_t(state.range(0)));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_128_gcm(), nullptr, key, nullptr);
    unsigned char tag[16];
    int n = 0;
    for (auto _ : state) {
        // Passing only the IV starts a new message and keeps the cipher and the expanded key from
        // the call before the loop.
        EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv);
        // A null output marks the input as additional data, which has to go in before the message
        // itself.
        EVP_EncryptUpdate(context, nullptr, &n, key, 13);
        EVP_EncryptUpdate(context, data.data(), &n, data.data(), int(data.size()));
        // GCM has no bytes left to write here, so the output may be null. The tag can be fetched
        // only after this call.
        EVP_EncryptFinal_ex(context, nullptr, &n);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// 160 bytes is a media packet, 1400 a full datagram, 64 KiB the bulk rate.
BENCHMARK(qor_ctr)->Name("qor_aes128_ctr")->Arg(160)->Arg(1400)->Arg(65536);
BENCHMARK(openssl_ctr)->Name("openssl_aes128_ctr")->Arg(160)->Arg(1400)->Arg(65536);
BENCHMARK(qor_gcm)->Name("qor_aes128_gcm")->Arg(160)->Arg(1400)->Arg(65536);
BENCHMARK(openssl_gcm)->Name("openssl_aes128_gcm")->Arg(160)->Arg(1400)->Arg(65536);
} // namespace
