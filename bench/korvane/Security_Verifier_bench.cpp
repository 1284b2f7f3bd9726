// The desktop verifier's verdict on a server's leaf-intermediate-root chain as the communicator hands it over (DER):
// without an exception beside OpenSSL's X509_verify_cert with the host check over the same DER and the same root,
// and through a stored exception beside a std::map lookup of the lower-cased name plus OpenSSL's SHA-1.
#include "qor_bench_certificates.h"
#include "qor_bench_pair.h"

#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Security_TestChain.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace
{
using Security::Certificates::CertificateVerifier_Linux;
using Security::test::HeldChain;

// As an array its length is known to sizeof, which counts the closing zero too: 14, hence the 13
// passed to the host check.
constexpr char host[] = "a.example.org";

// Made on the first call and shared by both benchmarks, so the certificates are generated once.
// The order is leaf, intermediate, root.
const qor_bench::three_certificates& files()
{
    static const qor_bench::three_certificates made;
    return made;
}

// The chain a server sends: leaf and intermediate.
std::vector<std::string> sent()
{
    return {files().der[0], files().der[1]};
}

// d2i_X509 moves the pointer it is given, hence the local one. The caller owns the certificate
// returned, which is null if the bytes do not parse.
X509* parsed(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, long(der.size()));
}

void verify_vs_X509_verify_cert(benchmark::State& state)
{
    if (files().der.size() != 3) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    const HeldChain chain(sent());
    const std::string bundle = (files().folder.root() / "root.pem").string();
    CertificateVerifier_Linux verifier(true,
                                       qor::string(qor::array_const_ref<char>(bundle.data(), int32_t(bundle.size()))));
    const qor::network::address server = qor::network::address::parse("a.example.org:443");
    X509_STORE* store = X509_STORE_new();
    X509* root = parsed(files().der[2]);
    // The store takes a reference of its own, so the root is still freed separately at the end.
    X509_STORE_add_cert(store, root);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // Verdicts of both sides are gathered here: a single refusal skips the result, so a quick
    // refusal cannot pass for a quick verification.
    bool good = true;
    qor_bench::compare_with_anchor(
        state, [&] { good &= verifier.verify(server, chain.chain); },
        [&] {
            // Parsing belongs to the timed part, because the verifier is handed DER as well.
            X509* leaf = parsed(chain.bytes[0]);
            STACK_OF(X509)* untrusted = sk_X509_new_null();
            sk_X509_push(untrusted, parsed(chain.bytes[1]));
            X509_STORE_CTX_init(context, store, leaf, untrusted);
            // Purpose and host are set in every round since the init before it starts from fresh
            // parameters. The pointer belongs to the context and is not freed here.
            X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
            X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
            X509_VERIFY_PARAM_set1_host(parameters, host, sizeof host - 1);
            good &= X509_verify_cert(context) == 1;
            // The context only borrows the leaf and the stack, so it is cleaned up before they are
            // freed. The stack owns the intermediate but not the leaf, which needs its own free.
            X509_STORE_CTX_cleanup(context);
            sk_X509_pop_free(untrusted, X509_free);
            X509_free(leaf);
        },
        0.5);
    if (!good)
        state.SkipWithError("a chain is refused");
    X509_STORE_CTX_free(context);
    X509_free(root);
    X509_STORE_free(store);
}

void exception_vs_map_and_sha1(benchmark::State& state)
{
    if (files().der.size() != 3) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    const HeldChain chain(sent());
    // Without a bundle a miss would be refused: only the exception accepts.
    CertificateVerifier_Linux verifier(true, qor::string("/nonexistent/bundle.crt"));
    std::map<std::string, std::vector<std::string>> theirs;
    // Twenty other servers beside the one asked for, on both sides.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "server" + std::to_string(i) + ".example.org";
        // Forty characters, the length of a SHA-1 in hex, all the same letter from a to f: server7
        // gets forty times b.
        const std::string print(40, char('a' + i % 6));
        verifier.addException(qor::array_const_ref<char>(name.data(), int32_t(name.size())),
                              qor::array_const_ref<char>(print.data(), int32_t(print.size())));
        theirs[name].push_back(print);
    }
    // The verifier's own fingerprint goes into both stores. The anchor finds it only if its digest
    // below comes out the same, so a different way of hashing the chain would skip the result.
    const qor::string print = CertificateVerifier_Linux::fingerprint(chain.chain);
    // Stored in one mix of cases and asked for in another, so the exception is found only if case
    // is ignored. The map's key is already lower case.
    verifier.addException("A.Example.ORG", print);
    theirs[host].push_back(std::string(print.data(), size_t(print.size())));
    const qor::network::address server = qor::network::address::parse("A.example.org:443");
    const std::string asked = "A.example.org";
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    // Fetched once ahead of the rounds, so the anchor's time holds the hashing and not the search
    // for the algorithm.
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    bool good = true;
    qor_bench::compare_with_anchor(
        state, [&] { good &= verifier.verify(server, chain.chain); },
        [&] {
            EVP_DigestInit_ex(sha, sha1, nullptr);
            // A colon follows every certificate, the last one included.
            for (const std::string& der : chain.bytes) {
                EVP_DigestUpdate(sha, der.data(), der.size());
                EVP_DigestUpdate(sha, ":", 1);
            }
            unsigned char digest[20];
            EVP_DigestFinal_ex(sha, digest, nullptr);
            static constexpr char digits[] = "0123456789abcdef";
            std::string hex;
            for (const unsigned char b : digest) {
                // The high half of the byte comes first: 0x3f becomes "3" and then "f".
                hex.push_back(digits[b >> 4]);
                hex.push_back(digits[b & 15]);
            }
            std::string name = asked;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // A find leaves the map as it is on a miss, where the index operator would add an
            // empty entry.
            const auto found = theirs.find(name);
            good &= found != theirs.end() &&
                    std::find(found->second.begin(), found->second.end(), hex) != found->second.end();
        },
        0.8);
    EVP_MD_free(sha1);
    EVP_MD_CTX_free(sha);
    if (!good)
        state.SkipWithError("the exception is not found");
}

BENCHMARK(verify_vs_X509_verify_cert)
    ->Name("verifier_chain_vs_X509_verify_cert/rsa2048")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(exception_vs_map_and_sha1)->Name("verifier_exception_vs_map_sha1")->Unit(benchmark::kMicrosecond);
} // namespace
