/*
 * Measures how fast the Fortuna generator fills buffers of 64 bytes, 4 KiB and 1 MiB beside
 * OpenSSL's RAND_bytes, and what one unprotect and protect round costs on 32 bytes.
 */
#include "crypto/qor_memory_protector.h"
#include "crypto/qor_random_fortuna.h"

#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <vector>

namespace
{
void fortuna_fill(benchmark::State& state)
{
    std::vector<unsigned char> buffer(size_t(state.range(0)));
    // The view borrows the vector's storage, so the vector must not be resized while it is in use.
    const qor::array_ref<unsigned char> range(buffer.data(), int32_t(buffer.size()));
    for (auto _ : state) {
        qor::random::fortuna::fill(range);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(fortuna_fill)->Arg(64)->Arg(4096)->Arg(1 << 20);

void openssl_rand_bytes(benchmark::State& state)
{
    std::vector<unsigned char> buffer(size_t(state.range(0)));
    for (auto _ : state) {
        RAND_bytes(buffer.data(), int(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(openssl_rand_bytes)->Arg(64)->Arg(4096)->Arg(1 << 20);

void protect_unprotect_32(benchmark::State& state)
{
    qor::protected_bytes secret;
    secret.bytes.resize(32);
    // Protected once before the loop because each iteration starts with unprotect and leaves the
    // bytes protected again for the next.
    secret.protector.protect(secret.range());
    for (auto _ : state) {
        secret.protector.unprotect(secret.range());
        benchmark::DoNotOptimize(secret.bytes.data());
        secret.protector.protect(secret.range());
    }
}
BENCHMARK(protect_unprotect_32);
} // namespace
