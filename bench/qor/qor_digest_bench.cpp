/*
 * Measures our digests, HMAC-SHA1, PBKDF2 and Argon2 beside OpenSSL and libargon2. The digest and
 * HMAC rows read prefixes of one shared buffer, while the key derivations use fixed passwords and
 * salts, so both sides of a pair do the same work. Most pairs are separate rows to be read side by
 * side. The four-lane Argon2 benchmark instead runs both implementations within one row and also
 * checks that their tags agree.
 */
#include "crypto/qor_argon2.h"
#include "crypto/qor_hash_blake2b.h"
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_hmac.h"
#include "crypto/qor_key_derivation_function_pbkdf2.h"
#include "qor_bench_pair.h"

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <vector>

namespace
{
// Built on first use and shared by the rows after that. Callers take a prefix without a bounds
// check, so a size argument must not exceed 65536.
const std::vector<unsigned char>& input()
{
    static const std::vector<unsigned char> data(65536, 0x5A);
    return data;
}

// One computer serves the whole run, so construction is not timed and the loop relies on finish
// leaving it ready for the next message.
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

// The digest getter is a template parameter, so one body covers each algorithm. The context is
// allocated once, and EVP_DigestInit_ex resets it for each message because a finalised context
// takes no more data.
template <const EVP_MD* (*Md)()>
void openssl(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const unsigned char* bytes = input().data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, Md(), nullptr);
        EVP_DigestUpdate(ctx, bytes, n);
        EVP_DigestFinal_ex(ctx, out, &length);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// 160 bytes is a typical media packet; 64 KiB shows the bulk rate.
#define DIGEST_BENCH(name, computer, md)                                                                               \
    BENCHMARK_TEMPLATE(ours, computer)->Name("qor_" name)->Arg(160)->Arg(65536);                                       \
    BENCHMARK_TEMPLATE(openssl, md)->Name("openssl_" name)->Arg(160)->Arg(65536)

// Each use registers four runs: for md5, qor_md5 and openssl_md5, each at 160 and 65536 bytes. The
// name must be a string literal, as the macro joins it to the prefix.
DIGEST_BENCH("md5", qor::hash::md5::computer_optimized, EVP_md5);
DIGEST_BENCH("sha1", qor::hash::sha1::computer_optimized, EVP_sha1);
DIGEST_BENCH("sha256", qor::hash::sha256::computer_optimized, EVP_sha256);
DIGEST_BENCH("sha512", qor::hash::sha512::computer_optimized, EVP_sha512);

// SRTP and STUN key once and then MAC many small packets, so keying stays outside the loop.
const unsigned char hmac_key[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                                    0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

void qor_hmac_sha1(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const qor::array_const_ref<unsigned char> bytes(input().data(), int32_t(n));
    // Keyed once here; each pass through the loop then needs finish to return the MAC to its keyed
    // start.
    qor::hash::hmac_sha1 mac(qor::array_const_ref<unsigned char>(hmac_key, int32_t(sizeof hmac_key)));
    for (auto _ : state) {
        auto d = mac.update(bytes).finish();
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void openssl_hmac_sha1(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const unsigned char* bytes = input().data();
    EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(algorithm);
    // A writable array, because the parameter constructor takes a non-const pointer. The length 0
    // passed below makes OpenSSL measure the string itself.
    char digest_name[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    // This first call sets both key and digest, which the restarts in the loop depend on. If it
    // fails, the loop is skipped but the context and algorithm are still freed below.
    if (EVP_MAC_init(ctx, hmac_key, sizeof hmac_key, params) != 1) {
        state.SkipWithError("EVP_MAC_init failed");
    } else {
        unsigned char out[EVP_MAX_MD_SIZE];
        size_t length = 0;
        for (auto _ : state) {
            // A null key restarts under the key already set.
            EVP_MAC_init(ctx, nullptr, 0, nullptr);
            EVP_MAC_update(ctx, bytes, n);
            EVP_MAC_final(ctx, out, &length, sizeof out);
            benchmark::DoNotOptimize(out);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(algorithm);
}

BENCHMARK(qor_hmac_sha1)->Arg(160);
BENCHMARK(openssl_hmac_sha1)->Arg(160);

// One 64-byte block, as the encrypted database derives its header key; the argument is the count.
const unsigned char pbkdf2_password[] = "bench key text";
const unsigned char pbkdf2_salt[16] = {0x5a, 0x11, 0x7e, 0x03, 0x9c, 0x42, 0xd8, 0x6b,
                                       0x21, 0xf0, 0x37, 0xa4, 0x8e, 0x5d, 0xc9, 0x16};

void qor_pbkdf2_sha512(benchmark::State& state)
{
    unsigned char out[64];
    for (auto _ : state) {
        // The object is built inside the loop so that its set-up is timed too, as it is within
        // OpenSSL's single call. The password length leaves out the literal's terminating zero.
        qor::key_derivation_function::pbkdf2<qor::hash::sha512::computer_optimized> kdf(
            int32_t(state.range(0)), qor::array_const_ref<unsigned char>(pbkdf2_password, sizeof pbkdf2_password - 1),
            pbkdf2_salt);
        kdf.read(out);
        benchmark::DoNotOptimize(out);
    }
}

void openssl_pbkdf2_sha512(benchmark::State& state)
{
    // 64 bytes is exactly one SHA-512 output, so the iteration count is run through once; a longer
    // key would repeat it for each further block.
    unsigned char out[64];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pbkdf2_password), int(sizeof pbkdf2_password - 1), pbkdf2_salt,
                          int(sizeof pbkdf2_salt), int(state.range(0)), EVP_sha512(), int(sizeof out), out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(qor_pbkdf2_sha512)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_pbkdf2_sha512)->Arg(1000)->Unit(benchmark::kMicrosecond);

void qor_blake2b(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const qor::array_const_ref<unsigned char> bytes(input().data(), int32_t(n));
    // The digest length is given at construction, 64 bytes to match EVP_blake2b512. This needs its
    // own body because finish here writes into the caller's buffer, where the shared template
    // expects a returned digest.
    qor::hash::blake2b::computer c(64, {});
    qor::fixed_bytes<64> digest;
    for (auto _ : state) {
        c.update(bytes).finish(digest);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Wraps the shared template in a plain function, which gives the row its name.
void openssl_blake2b(benchmark::State& state)
{
    openssl<EVP_blake2b512>(state);
}

BENCHMARK(qor_blake2b)->Arg(160)->Arg(65536);
BENCHMARK(openssl_blake2b)->Arg(160)->Arg(65536);

// Argon2 over memory (KiB) in one lane with 3 passes and a 32-byte tag, as a password store keys.
const unsigned char argon2_password[] = "correct horse battery staple";
const unsigned char argon2_salt[] = "0123456789abcdef";

void qor_argon2(benchmark::State& state, int32_t type)
{
    const int32_t memory = int32_t(state.range(0));
    unsigned char tag[32];
    for (auto _ : state) {
        // The order here is lanes, memory, passes, whereas argon2_hash takes passes, memory,
        // lanes. Constructing it in the loop charges each derivation for its set-up.
        qor::key_derivation_function::argon2 kdf(1, memory, 3, type);
        kdf.derive(qor::array_ref<unsigned char>(tag, 32),
                   qor::array_const_ref<unsigned char>(argon2_password, int32_t(sizeof argon2_password - 1)),
                   qor::array_const_ref<unsigned char>(argon2_salt, int32_t(sizeof argon2_salt - 1)), {}, {});
        benchmark::DoNotOptimize(tag);
    }
    // The rate counts memory filled over all passes: 4096 KiB * 1024 * 3 is 12,582,912 bytes per
    // derivation.
    state.SetBytesProcessed(int64_t(state.iterations()) * memory * 1024 * 3);
}

void libargon2(benchmark::State& state, argon2_type type)
{
    const uint32_t memory = uint32_t(state.range(0));
    unsigned char tag[32];
    for (auto _ : state) {
        // The null pointer and 0 after the tag ask for no encoded string, so only the raw tag is
        // produced.
        const int result = argon2_hash(3, memory, 1, argon2_password, sizeof argon2_password - 1, argon2_salt,
                                       sizeof argon2_salt - 1, tag, sizeof tag, nullptr, 0, type, ARGON2_VERSION_13);
        // A rejected call would return early and look fast, so the row is marked as an error.
        if (result != ARGON2_OK)
            state.SkipWithError(argon2_error_message(result));
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(memory) * 1024 * 3);
}

// The captured type follows the state as the second argument, and d becomes part of the row's
// name.
BENCHMARK_CAPTURE(qor_argon2, d, qor::key_derivation_function::argon2::type_argon2d)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libargon2, d, Argon2_d)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(qor_argon2, i, qor::key_derivation_function::argon2::type_argon2i)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libargon2, i, Argon2_i)->Arg(4096)->Unit(benchmark::kMillisecond);

// Four lanes over 16 MiB with 3 passes, libargon2 with four threads: run pinned to four cores.
void argon2_lanes_vs_libargon2(benchmark::State& state, int32_t type)
{
    constexpr int32_t lanes = 4;
    // In KiB, so each of the four lanes fills 4 MiB.
    constexpr int32_t memory = 16384;
    unsigned char ours[32];
    unsigned char theirs[32];
    // Kept outside the lambda so that libargon2's last status can be checked once the timing is
    // over.
    int result = ARGON2_OK;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::key_derivation_function::argon2 kdf(lanes, memory, 3, type);
            kdf.derive(qor::array_ref<unsigned char>(ours, 32),
                       qor::array_const_ref<unsigned char>(argon2_password, int32_t(sizeof argon2_password - 1)),
                       qor::array_const_ref<unsigned char>(argon2_salt, int32_t(sizeof argon2_salt - 1)), {}, {});
        },
        [&] {
            // The cast needs our type constants to have libargon2's numeric values; a mismatch
            // would show up as differing tags below.
            result = argon2_hash(3, memory, lanes, argon2_password, sizeof argon2_password - 1, argon2_salt,
                                 sizeof argon2_salt - 1, theirs, sizeof theirs, nullptr, 0, argon2_type(type),
                                 ARGON2_VERSION_13);
        },
        0.9);
    // The status comes first, since after a failed hash the other tag holds nothing worth
    // comparing. Password, salt, costs and type are the same on both sides, so the tags must match
    // byte for byte.
    if (result != ARGON2_OK)
        state.SkipWithError(argon2_error_message(result));
    else if (std::memcmp(ours, theirs, sizeof ours) != 0)
        state.SkipWithError("the tags differ");
}

// Wall-clock time is used because the calling thread's CPU time would leave out the work of
// libargon2's other threads.
BENCHMARK_CAPTURE(argon2_lanes_vs_libargon2, d, qor::key_derivation_function::argon2::type_argon2d)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(argon2_lanes_vs_libargon2, i, qor::key_derivation_function::argon2::type_argon2i)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
