// The agent's identifiers against OpenSSL doing the same work: a strong 32-bit value with the time, digested
// by SHA-1 for a Call-ID and by MD5 for a tag, in upper-case hexadecimal.
#include "Sip_TestAgent.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
std::string opensslIdentifier(const EVP_MD* digest)
{
    unsigned char seed[12];
    const int64_t seconds = int64_t(std::time(nullptr));
    std::memcpy(seed, &seconds, 8);
    if (RAND_bytes(seed + 8, 4) != 1)
        std::abort();
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(seed, sizeof seed, value, &length, digest, nullptr) != 1)
        std::abort();
    static const char digits[] = "0123456789ABCDEF";
    std::string text(length * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = digits[value[i] >> 4];
        text[2 * i + 1] = digits[value[i] & 15];
    }
    return text;
}

void callIdAndTagVsOpenssl(benchmark::State& state)
{
    Sip::Test::Agent agent;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::string callId = agent->newCallId();
            qor::string tag = agent->newTag();
            benchmark::DoNotOptimize(callId.data());
            benchmark::DoNotOptimize(tag.data());
        },
        [] {
            std::string callId = opensslIdentifier(EVP_sha1());
            std::string tag = opensslIdentifier(EVP_md5());
            benchmark::DoNotOptimize(callId.data());
            benchmark::DoNotOptimize(tag.data());
        },
        0.8);
}
} // namespace

BENCHMARK(callIdAndTagVsOpenssl)->Unit(benchmark::kMicrosecond);
