// A provider template of 400 bytes with twelve parameters and one SHA-256 expanded beside the same substitutions by
// std::string find and replace with OpenSSL's SHA256.
#include "qor_bench_pair.h"

#include "WebService/WebService_UrlTemplate.h"
#include "text/qor_xml_tree.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
void UrlTemplate_vs_find_replace_and_sha256(benchmark::State& state)
{
    using namespace Softphone::WebService;
    // The digest placeholder encloses another one: the hash is taken over the value of p0, not
    // over its name.
    std::string text = "https://provisioning.example.com/api/v2/devices?digest=%sha256(%p0%)%";
    Parameters parameters;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 12; ++i) {
        // Appended piece by piece: GCC 12 warns falsely about chains of string additions at -O3.
        std::string name("p");
        name.append(std::to_string(i));
        std::string value("value");
        value.append(std::to_string(i * 7919));
        parameters[qor::array_const_ref<char>(name.data(), int32_t(name.size()))] =
            qor::array_const_ref<char>(value.data(), int32_t(value.size()));
        // The closing percent sign is part of the search text, so that %p1% does not match inside
        // %p10%.
        std::string placeholder("%");
        placeholder.append(name).append("%");
        // Kept in order of insertion, so that pairs[0] is p0, whose value the anchor hashes.
        pairs.emplace_back(placeholder, value);
        text.append("&field").append(std::to_string(i)).append("=").append(placeholder);
    }
    // Each step adds 13 characters and the loop stops at the first length of 400 or more: 217
    // characters grow to 412 in 15 steps.
    while (text.size() < 400)
        text += "&pad=constant";
    const qor::xml::tree account;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::string out = replaceUrlParameters(qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                                                         false, Encoding::None, account, &parameters);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            std::string out = text;
            const std::string hashed = "%sha256(%p0%)%";
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char*>(pairs[0].second.data()), pairs[0].second.size(), digest);
            // 64 hex digits and a terminator. Each snprintf writes two digits and a zero, which
            // the next one overwrites.
            char hex[2 * SHA256_DIGEST_LENGTH + 1];
            for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
                std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            // The digest must be replaced before the plain parameters. Once the inner %p0% had
            // been substituted, find would return npos and replace would throw.
            out.replace(out.find(hashed), hashed.size(), hex);
            // The search resumes at the start of the inserted value. It still ends, because the
            // values hold no percent sign and so cannot form a new placeholder.
            for (const auto& [placeholder, value] : pairs)
                for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at))
                    out.replace(at, placeholder.size(), value);
            benchmark::DoNotOptimize(out.data());
        },
        0.6);
}
BENCHMARK(UrlTemplate_vs_find_replace_and_sha256)->Unit(benchmark::kNanosecond);
} // namespace
