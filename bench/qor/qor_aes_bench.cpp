/*
 * Measures AES in CTR, GCM and XTS mode beside OpenSSL's EVP functions, with the same keys and
 * sizes on both sides. The first group times each library in a benchmark of its own, and these
 * take their data from one shared buffer. The second group runs both libraries inside one
 * benchmark through compare_with_anchor and gives each its own buffer. Key schedules are made
 * before the timed loops, while the IV of each GCM message and the tweak of each XTS unit are
 * loaded inside them. Data is transformed in place, so a pass works on the output of the one
 * before.
 */
#include "crypto/qor_aes_ctr.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_aes_xts.h"

#include "qor_bench_pair.h"
#include "qor_bench_tier.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace
{
// Besides being the AES-128 key, these bytes serve as the starting counter for CTR, and the first
// 13 of them as the additional data for GCM. The values carry no meaning there; both libraries
// just need the same input.
const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char iv[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};

// There is one vector for all callers, refilled on each call. A second call may move the storage,
// so a benchmark must not hold two of these references at once; the paired benchmarks use local
// vectors for that reason.
std::vector<unsigned char>& buffer(size_t n)
{
    static std::vector<unsigned char> data;
    data.assign(n, 0x5A);
    return data;
}

void qor_ctr(benchmark::State& state)
{
    std::vector<unsigned char>& data = buffer(size_t(state.range(0)));
    qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> mode;
    mode.set_key(key);
    // The counter block is a full 16 bytes and is set once, outside the loop, just as OpenSSL gets
    // it at initialisation below.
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
    // The second key argument stands in the IV's place, so both libraries start from the same
    // counter block. The context then carries the counter on from one update to the next.
    EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key, key);
    int n = 0;
    for (auto _ : state) {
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
    // The additional data is passed as a list of ranges, here a list of one, hence the address and
    // the count of 1 in the call.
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
    // Cipher and key are bound without an IV, which keeps the key schedule out of the loop. Each
    // message then supplies the IV alone, and the null arguments leave cipher and key as they are.
    EVP_EncryptInit_ex(context, EVP_aes_128_gcm(), nullptr, key, nullptr);
    unsigned char tag[16];
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv);
        // A null output pointer marks these 13 bytes as additional data. They have to go in before
        // the message data.
        EVP_EncryptUpdate(context, nullptr, &n, key, 13);
        EVP_EncryptUpdate(context, data.data(), &n, data.data(), int(data.size()));
        // For GCM this writes no further bytes but completes the tag, so the tag can be fetched
        // only after it.
        EVP_EncryptFinal_ex(context, nullptr, &n);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Database sectors: 512-byte units under AES-256 keys, each with its own tweak; the argument is the
// number of units per iteration.
const unsigned char xts_keys[64] = {0x27, 0x18, 0x28, 0x18, 0x28, 0x45, 0x90, 0x45, 0x23, 0x53, 0x60, 0x28, 0x74,
                                    0x71, 0x35, 0x26, 0x62, 0x49, 0x77, 0x57, 0x24, 0x70, 0x93, 0x69, 0x99, 0x59,
                                    0x57, 0x49, 0x66, 0x96, 0x76, 0x27, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97,
                                    0x93, 0x23, 0x84, 0x62, 0x64, 0x33, 0x83, 0x27, 0x95, 0x02, 0x88, 0x41, 0x97,
                                    0x16, 0x93, 0x99, 0x37, 0x51, 0x05, 0x82, 0x09, 0x74, 0x94, 0x45, 0x92};
constexpr int32_t xts_unit = 512;

// Writes the sector number in little-endian order into the first 8 bytes and zeros into the rest.
// Sector 300 is 0x12C, so the tweak starts with 0x2C, 0x01 and the other 14 bytes are 0.
void sector_tweak(unsigned char* tweak, uint64_t sector)
{
    for (int i = 0; i < 16; ++i, sector >>= 8)
        tweak[i] = static_cast<unsigned char>(i < 8 ? sector : 0);
}

// The 64 key bytes are two AES-256 keys: the first 32 encrypt the data, the last 32 the tweak. The
// direction must match the calls made later, since a decryption schedule cannot serve encrypt.
void set_xts_keys(qor::block_cipher_mode_of_operation::xts<qor::aes_optimized2>& mode, int32_t unit, bool decrypt)
{
    mode.data_unit_length = unit;
    if (decrypt)
        mode.data_key.set_decryption_key(qor::array_const_ref<unsigned char>(xts_keys, 32));
    else
        mode.data_key.set_encryption_key(qor::array_const_ref<unsigned char>(xts_keys, 32));
    // XTS encrypts the tweak in both directions, so this key gets an encryption schedule even when
    // the data is decrypted.
    mode.tweak_key.set_encryption_key(qor::array_const_ref<unsigned char>(xts_keys + 32, 32));
}

// Decryption runs on the plain fill bytes rather than on real ciphertext. That works because XTS
// has no tag to check: any 512 bytes decrypt to something, at the same cost.
void qor_xts(benchmark::State& state, bool decrypt)
{
    const size_t units = size_t(state.range(0));
    std::vector<unsigned char>& data = buffer(units * xts_unit);
    qor::block_cipher_mode_of_operation::xts<qor::aes_optimized2> mode;
    set_xts_keys(mode, xts_unit, decrypt);
    unsigned char tweak[16];
    for (auto _ : state) {
        for (size_t i = 0; i < units; ++i) {
            // Building the tweak is part of the timed work here and in the OpenSSL version, so it
            // weighs on both alike.
            sector_tweak(tweak, i);
            const qor::array_ref<unsigned char> unit(data.data() + i * xts_unit, xts_unit);
            if (decrypt)
                mode.decrypt(unit, tweak);
            else
                mode.encrypt(unit, tweak);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units));
}

void openssl_xts(benchmark::State& state, bool decrypt)
{
    const size_t units = size_t(state.range(0));
    std::vector<unsigned char>& data = buffer(units * xts_unit);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // OpenSSL takes both XTS keys as one 64-byte block in the same order, data key first. The last
    // argument is 1 to encrypt and 0 to decrypt.
    EVP_CipherInit_ex(context, EVP_aes_256_xts(), nullptr, xts_keys, nullptr, decrypt ? 0 : 1);
    unsigned char tweak[16];
    int n = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < units; ++i) {
            sector_tweak(tweak, i);
            unsigned char* unit = data.data() + i * xts_unit;
            // Only the tweak changes between units: the null arguments keep cipher and keys, and
            // -1 keeps the direction.
            EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, tweak, -1);
            // For XTS, OpenSSL treats each update as a complete data unit, so a unit must not be
            // split over calls or joined with the next.
            EVP_CipherUpdate(context, unit, &n, unit, xts_unit);
        }
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units));
}

// AES-256 pairs: a whole GCM message (IV, 13 bytes of additional data, data, 16-byte tag) and one
// XTS data unit, ours and OpenSSL's in turns on the same buffer sizes.
const unsigned char key256[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                  0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                  0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// Each side handles one whole message per call. The target comes from the registration, because a
// small message and a bulk one are held to different values.
void gcm256_vs_openssl(benchmark::State& state, double target)
{
    std::vector<unsigned char> ours_data(size_t(state.range(0)), 0x5A);
    // The copy gives both sides equal data to start with, and separate storage since each encrypts
    // in place.
    std::vector<unsigned char> their_data(ours_data);
    qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2> mode;
    mode.set_key(key256);
    const qor::array_const_ref<unsigned char> aad(key, 13);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key256, nullptr);
    unsigned char tag[16];
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state,
        [&] {
            mode.encrypt(iv, qor::array_ref<unsigned char>(ours_data.data(), int32_t(ours_data.size())), tag, &aad, 1);
            benchmark::DoNotOptimize(tag);
        },
        [&] {
            int n = 0;
            EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv);
            EVP_EncryptUpdate(context, nullptr, &n, key, 13);
            EVP_EncryptUpdate(context, their_data.data(), &n, their_data.data(), int(their_data.size()));
            EVP_EncryptFinal_ex(context, nullptr, &n);
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
            benchmark::DoNotOptimize(tag);
        },
        target);
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void xts_unit_vs_openssl(benchmark::State& state, bool decrypt)
{
    const int32_t unit = int32_t(state.range(0));
    std::vector<unsigned char> ours_data(size_t(unit), 0x5A);
    std::vector<unsigned char> their_data(ours_data);
    qor::block_cipher_mode_of_operation::xts<qor::aes_optimized2> mode;
    set_xts_keys(mode, unit, decrypt);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_xts(), nullptr, xts_keys, nullptr, decrypt ? 0 : 1);
    unsigned char tweak[16];
    // A fixed sector number, made once before the timing, leaves the comparison with the cipher
    // work and the loading of the tweak.
    sector_tweak(tweak, 7);
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::array_ref<unsigned char> range(ours_data.data(), unit);
            if (decrypt)
                mode.decrypt(range, tweak);
            else
                mode.encrypt(range, tweak);
            benchmark::DoNotOptimize(ours_data.data());
        },
        [&] {
            int n = 0;
            // This loads the tweak for every call, the counterpart of passing it to encrypt or
            // decrypt on our side.
            EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, tweak, -1);
            EVP_CipherUpdate(context, their_data.data(), &n, their_data.data(), unit);
            benchmark::DoNotOptimize(their_data.data());
        },
        1.0);
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * unit);
}

// 160 bytes is a media packet, 1400 a full datagram, 64 KiB the bulk rate.
BENCHMARK(qor_ctr)->Name("qor_aes128_ctr")->Arg(160)->Arg(1400)->Arg(65536);
BENCHMARK(openssl_ctr)->Name("openssl_aes128_ctr")->Arg(160)->Arg(1400)->Arg(65536);
BENCHMARK(qor_gcm)->Name("qor_aes128_gcm")->Arg(160)->Arg(1400)->Arg(65536);
BENCHMARK(openssl_gcm)->Name("openssl_aes128_gcm")->Arg(160)->Arg(1400)->Arg(65536);
// One unit, and a run of 64 (a 32 KiB read).
BENCHMARK_CAPTURE(qor_xts, encrypt, false)->Name("qor_aes256_xts_512/encrypt")->Arg(1)->Arg(64);
// The captured flag is the decrypt argument. With 64 units a pass covers 64 * 512 = 32768 bytes.
BENCHMARK_CAPTURE(qor_xts, decrypt, true)->Name("qor_aes256_xts_512/decrypt")->Arg(1)->Arg(64);
BENCHMARK_CAPTURE(openssl_xts, encrypt, false)->Name("openssl_aes256_xts_512/encrypt")->Arg(1)->Arg(64);
BENCHMARK_CAPTURE(openssl_xts, decrypt, true)->Name("openssl_aes256_xts_512/decrypt")->Arg(1)->Arg(64);
// Bulk GCM must come close to OpenSSL's; a small message keeps its lead.
BENCHMARK_CAPTURE(gcm256_vs_openssl, bulk, 1.0)->Name("gcm256_vs_openssl/bulk")->Arg(16384);
// 64 bytes are only four AES blocks, so the IV set-up, the additional data and the tag make up
// much of the time.
BENCHMARK_CAPTURE(gcm256_vs_openssl, small, 1.6)->Name("gcm256_vs_openssl/small")->Arg(64);
// At 4096 bytes one tweak set-up is spread over 256 AES blocks.
BENCHMARK_CAPTURE(xts_unit_vs_openssl, encrypt, false)->Name("xts256_unit_vs_openssl/encrypt")->Arg(4096);
BENCHMARK_CAPTURE(xts_unit_vs_openssl, decrypt, true)->Name("xts256_unit_vs_openssl/decrypt")->Arg(4096);
} // namespace
