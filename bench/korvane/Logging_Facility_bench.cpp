// The engine's log line into the in-memory handler beside fwrite under a mutex into a memory stream, and the
// machine-bound key beside OpenSSL's TLS 1.2 PRF over the same secret and label.
#include "qor_bench_pair.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace
{
void LogLine_vs_fwrite(benchmark::State& state)
{
    const std::string line(199, 'l');
    const std::string withNewline = line + "\n";
    Logging::setEnabled(true);
    Logging::inMemoryHandler()->clear();
    std::vector<char> memory(size_t(64) << 20);
    FILE* stream = fmemopen(memory.data(), memory.size(), "w");
    std::mutex lock;
    long written = 0;
    qor_bench::compare_with_anchor(
        state, [&] { Logging::log(qor::array_const_ref<char>(withNewline.data(), int32_t(withNewline.size()))); },
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            if ((written += long(withNewline.size())) > (60L << 20)) {
                std::rewind(stream);
                written = 0;
            }
            std::fwrite(withNewline.data(), 1, withNewline.size(), stream);
        },
        0.7);
    std::fclose(stream);
    Logging::setEnabled(false);
    Logging::inMemoryHandler()->clear();
}
BENCHMARK(LogLine_vs_fwrite)->Unit(benchmark::kNanosecond);

void MachineKey_vs_OpenSslPrf(benchmark::State& state)
{
    Softphone::Platform::setImpersonation("0123456789abcdef0123456789abcdef");
    unsigned char secret[16];
    for (int i = 0; i < 16; ++i)
        secret[i] = static_cast<unsigned char>(i * 17);
    const std::string label = Softphone::settingsKeyLabel;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            unsigned char key[16];
            Softphone::deriveMachineKey(qor::array_ref<unsigned char>(key, 16), Softphone::settingsKeyLabel,
                                        "com.example.phone");
            benchmark::DoNotOptimize(key);
        },
        [&] {
            unsigned char key[16];
            size_t length = sizeof key;
            EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_TLS1_PRF, nullptr);
            EVP_PKEY_derive_init(context);
            EVP_PKEY_CTX_set_tls1_prf_md(context, EVP_sha256());
            EVP_PKEY_CTX_set1_tls1_prf_secret(context, secret, int(sizeof secret));
            EVP_PKEY_CTX_add1_tls1_prf_seed(context, reinterpret_cast<const unsigned char*>(label.data()),
                                            int(label.size()));
            EVP_PKEY_derive(context, key, &length);
            EVP_PKEY_CTX_free(context);
            benchmark::DoNotOptimize(key);
        },
        0.8);
}
BENCHMARK(MachineKey_vs_OpenSslPrf)->Unit(benchmark::kNanosecond);
} // namespace
