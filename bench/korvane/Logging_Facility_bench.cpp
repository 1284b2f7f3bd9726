// The engine's log line into the in-memory handler beside fwrite under a mutex into a memory stream, reported beside
// its floor: the clock read each entry makes and one copy of its line under a mutex, as bare calls; and the
// machine-bound key beside OpenSSL's TLS 1.2 PRF over the same secret and label.
#include "qor_bench_pair.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_time_platform.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// fwrite under a mutex into a memory stream of 64 MiB, rewound before it fills.
class MemoryStream
{
public:
    MemoryStream() : mMemory(size_t(64) << 20), mStream(fmemopen(mMemory.data(), mMemory.size(), "w")) {}
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    ~MemoryStream() { std::fclose(mStream); }

    void write(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(mLock);
        if ((mWritten += long(line.size())) > (60L << 20)) {
            std::rewind(mStream);
            mWritten = 0;
        }
        std::fwrite(line.data(), 1, line.size(), mStream);
    }

private:
    std::vector<char> mMemory;
    FILE* mStream;
    std::mutex mLock;
    long mWritten = 0;
};

// A reported figure: each entry reads the clock and keeps its text, which the anchor does not.
void LogLine_vs_fwrite(benchmark::State& state)
{
    const std::string withNewline = std::string(199, 'l') + "\n";
    Logging::setEnabled(true);
    Logging::inMemoryHandler()->clear();
    MemoryStream stream;
    qor_bench::compare_with_anchor(
        state, [&] { Logging::log(qor::array_const_ref<char>(withNewline.data(), int32_t(withNewline.size()))); },
        [&] { stream.write(withNewline); }, 0);
    Logging::setEnabled(false);
    Logging::inMemoryHandler()->clear();
}
BENCHMARK(LogLine_vs_fwrite)->Unit(benchmark::kNanosecond);

// The floor of a log line, as bare calls: the entry's clock read, its text kept in the entry, the line made of a
// date of the second (written once a second, as the entries keep it), the milliseconds and microseconds and the
// text, and that line copied into memory, under a mutex.
void LogLineFloor_vs_fwrite(benchmark::State& state)
{
    const std::string withNewline = std::string(199, 'l') + "\n";
    MemoryStream stream;
    std::vector<char> ring(size_t(64) << 20);
    std::string entry;
    std::string line;
    const std::string date = "~> Info\n2024-03-11T10:15:42.";
    size_t at = 0;
    std::mutex lock;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const int64_t time = qor::time::unix_microseconds_now();
            std::lock_guard<std::mutex> hold(lock);
            entry.assign(withNewline);
            line.assign(date);
            const int64_t fraction = time % 1000000;
            for (int64_t unit = 100000; unit > 0; unit /= 10)
                line.push_back(char('0' + fraction / unit % 10));
            line.append("Z\n").append(entry);
            if (at + line.size() > ring.size())
                at = 0;
            std::memcpy(ring.data() + at, line.data(), line.size());
            at += line.size();
        },
        [&] { stream.write(withNewline); }, 0);
    benchmark::DoNotOptimize(ring.data());
}
BENCHMARK(LogLineFloor_vs_fwrite)->Unit(benchmark::kNanosecond);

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
