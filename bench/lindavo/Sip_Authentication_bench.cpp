// A REGISTER's MD5 qop "auth" answer through the agent's hook, beside the HTTP Digest client's answer to the
// same challenge.
#include "Sip_TestAgent.h"
#include "qor_bench_pair.h"

#include "net/qor_http_auth.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
namespace digest = qor::network::http::auth::digest;

const char* const registerText = "REGISTER sip:example.com SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
                                 "From: <sip:alice@example.com>;tag=1\r\nTo: <sip:alice@example.com>\r\n"
                                 "Call-ID: c1\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
const char* const challengeText = "SIP/2.0 401 Unauthorized\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
                                  "From: <sip:alice@example.com>;tag=1\r\nTo: <sip:alice@example.com>;tag=2\r\n"
                                  "Call-ID: c1\r\nCSeq: 1 REGISTER\r\n"
                                  "WWW-Authenticate: Digest realm=\"example.com\", qop=\"auth\", "
                                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=MD5\r\n"
                                  "Content-Length: 0\r\n\r\n";

void registerAnswerVsHttpDigest(benchmark::State& state)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    Sip::Test::Agent agent(std::move(settings));
    qor::auto_ptr<qor::xml::tree> registration = Sip::Test::parseMessage(registerText);
    qor::auto_ptr<qor::xml::tree> challenge = Sip::Test::parseMessage(challengeText);
    if (!registration || !challenge || !agent->unauthorizedHandler(*registration, *challenge))
        state.SkipWithError("the challenge was not taken");
    qor::xml::tree& headers = (*registration)["Headers"];

    digest::client http(qor::network::http::auth::credentials({}, "alice", "secret"));
    http.handle_challenge(digest::header::authenticate_string(
        "Digest realm=\"example.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=MD5"));

    qor_bench::compare_with_anchor(
        state,
        [&] {
            agent->messageAuthenticate(*registration);
            headers.children.erase_by_name("Authorization-List");
        },
        [&] {
            digest::header::authorization_string answer;
            http.write_authorization(answer, "REGISTER", "sip:example.com", {});
            benchmark::DoNotOptimize(answer.value.data());
        },
        0.7);
}
} // namespace

BENCHMARK(registerAnswerVsHttpDigest)->Unit(benchmark::kMicrosecond);
