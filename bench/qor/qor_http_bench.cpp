/*
 * Pits two pieces of HTTP text work against library counterparts: parsing Content-Type parameters
 * against GMime, and building a Digest answer against three bare MD5 digests from OpenSSL. Each
 * function does its one-time setup first, then hands compare_with_anchor two callables, ours
 * before the anchor, with the target it was registered with.
 */
#include "net/qor_http_auth.h"
#include "qor_bench_pair.h"
#include "text/qor_mime_content_type.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// The parameters of a typical attachment's Content-Type: quoted and token values, one with an escape.
constexpr const char parameter_text[] = "charset=\"utf-8\"; format=flowed; name=\"quarterly report \\\"Q3\\\".pdf\"; "
                                        "boundary=\"----=_Part_1234_5678.90\"; delsp=yes";

void mime_parameters_vs_gmime(benchmark::State& state, double target)
{
    // GMime must be initialised before its parser runs; the matching shutdown comes after the last
    // list is released.
    g_mime_init();
    // The array's size counts the closing null, so one is taken off; GMime reads the same text up
    // to that null.
    const qor::array_const_ref<char> text(parameter_text, int32_t(sizeof parameter_text - 1));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::mime::parameter_list parameters;
            qor::mime::parse_parameter_list(parameters, text);
            benchmark::DoNotOptimize(parameters.size());
        },
        [&] {
            // The caller owns the returned list, so each call must unref it or memory would grow
            // with the iterations.
            GMimeParamList* list = g_mime_param_list_parse(nullptr, parameter_text);
            benchmark::DoNotOptimize(g_mime_param_list_length(list));
            g_object_unref(list);
        },
        target);
    g_mime_shutdown();
}

// The RFC 2617 example's answer, the client nonce and its count drawn as a real answer draws them.
void digest_answer_vs_evp(benchmark::State& state, double target)
{
    namespace digest = qor::network::http::auth::digest;
    digest::client client(qor::network::http::auth::credentials({}, "Mufasa", "Circle Of Life"));
    // The challenge is taken in once, outside the callables, so its parsing is not part of an
    // answer's cost.
    client.handle_challenge(digest::header::authenticate_string(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    const auto hex_digest = [](const std::string& input, char* out) {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(input.data(), input.size(), bytes, &length, EVP_md5(), nullptr);
        // Each pass writes two digits and a null that the next pass overwrites: MD5's 16 bytes
        // fill out[0] to out[31], and the last null lands in out[32], hence the 33-char buffers.
        for (unsigned int i = 0; i < length; ++i)
            std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    };
    qor_bench::compare_with_anchor(
        state,
        [&] {
            digest::header::authorization_string answer;
            client.write_authorization(answer, "GET", "/dir/index.html", {});
            benchmark::DoNotOptimize(answer.value.data());
        },
        [&] {
            char ha1[33];
            char ha2[33];
            char response[33];
            hex_digest("Mufasa:testrealm@host.com:Circle Of Life", ha1);
            hex_digest("GET:/dir/index.html", ha2);
            // With qop "auth" the response hashes HA1, nonce, count, client nonce, qop and HA2,
            // joined by colons; count and client nonce are constants here.
            hex_digest(std::string(ha1) + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:" + ha2,
                       response);
            benchmark::DoNotOptimize(response);
        },
        target);
}
} // namespace

BENCHMARK_CAPTURE(mime_parameters_vs_gmime, target_1, 1.0)->Name("mime_parameter_list_vs_gmime");
BENCHMARK_CAPTURE(digest_answer_vs_evp, target_1, 1.0)->Name("http_digest_answer_vs_evp_md5");
