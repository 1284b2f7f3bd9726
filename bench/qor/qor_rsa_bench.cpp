/*
 * Compares RSA-2048 signing, verifying and certificate chain validation with OpenSSL, and times
 * the plain arithmetic on its own. OpenSSL generates one key on first use, and its components are
 * copied into our key, so both sides work with the same numbers. The paired benchmarks run our
 * operation and OpenSSL's as two lambdas, gather success in a flag and report a failure only after
 * the timing. Setup such as keys, contexts and parsed certificates stays outside the timed
 * lambdas.
 */
#include "crypto/qor_certificate_validation.h"
#include "crypto/qor_rsa.h"
#include "qor_bench_certificates.h"
#include "qor_bench_pair.h"
#include "qor_bench_tier.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace pkc = qor::public_key_cryptography;
using bytes = std::vector<unsigned char>;

// As long as a SHA-256 result; neither side hashes anything, so the contents do not matter.
const bytes digest(32, 0x42);

EVP_PKEY* openssl_key()
{
    // Generated on the first call and shared by every user, who must not free it.
    static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    return key;
}

bytes component(const char* name)
{
    // Must start as null, which tells OpenSSL to allocate the number. BN_num_bytes gives the
    // shortest length, so there are no leading zeros: an exponent of 65537 comes out as the three
    // bytes 01 00 01.
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(openssl_key(), name, &value);
    bytes out(size_t(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    // Wiped on release, since some of the components are private.
    BN_clear_free(value);
    return out;
}

// The same key as openssl's, so that both sides do the same work.
pkc::private_key& our_key()
{
    static pkc::private_key key = [] {
        pkc::private_key k;
        const auto view = [](const bytes& b) {
            return qor::array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
        };
        // The vector from component() lives until the end of the statement, so each view is valid
        // only during its assign call.
        k.modulus.assign(view(component(OSSL_PKEY_PARAM_RSA_N)));
        k.public_exponent.assign(view(component(OSSL_PKEY_PARAM_RSA_E)));
        k.private_exponent.assign(view(component(OSSL_PKEY_PARAM_RSA_D)));
        k.prime1.assign(view(component(OSSL_PKEY_PARAM_RSA_FACTOR1)));
        k.prime2.assign(view(component(OSSL_PKEY_PARAM_RSA_FACTOR2)));
        k.exponent1.assign(view(component(OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        k.exponent2.assign(view(component(OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        k.coefficient.assign(view(component(OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
        return k;
    }();
    return key;
}

void report_rate(benchmark::State& state)
{
    state.counters["per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The plain reference arithmetic of the raw operations, for scale.
void ours_plain_sign(benchmark::State& state)
{
    qor::secure_buffer signature;
    // Signing and then applying the public operation in place recovers the padded block, which is
    // a valid input for the private operation because it is below the modulus.
    pkc::private_key::sign_digest(signature, qor::array_const_ref<unsigned char>(digest.data(), 32), our_key(), 6);
    pkc::public_key::public_operation(signature, our_key());
    const qor::secure_buffer encoded = signature;
    for (auto _ : state) {
        // The private operation overwrites its argument, so each iteration starts from a fresh
        // copy, whose cost is part of the time.
        signature = encoded;
        if (!pkc::private_key::private_operation(signature, our_key(), pkc::rsa_arithmetic::plain))
            state.SkipWithError("private operation failed");
    }
    report_rate(state);
}

void ours_plain_verify(benchmark::State& state)
{
    qor::secure_buffer signature, block;
    pkc::private_key::sign_digest(signature, qor::array_const_ref<unsigned char>(digest.data(), 32), our_key(), 6);
    for (auto _ : state) {
        block = signature;
        benchmark::DoNotOptimize(
            pkc::public_key::public_operation(block, our_key(), pkc::rsa_arithmetic::plain).data());
    }
    report_rate(state);
}

// PKCS #1 v1.5 with SHA-256 of a given digest on both sides, the same key.
struct openssl_context
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(openssl_key(), nullptr);
    unsigned char signature[512];
    size_t length = sizeof signature;

    openssl_context()
    {
        // The init call selects the operation, and the padding and digest settings are accepted
        // only after it. A 2048-bit key gives 256 bytes, which fits the 512-byte buffer.
        EVP_PKEY_sign_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
    }
    // The destructor frees the context, so a copy would free it twice.
    openssl_context(const openssl_context&) = delete;
    openssl_context& operator=(const openssl_context&) = delete;
    ~openssl_context() { EVP_PKEY_CTX_free(context); }

    void sign()
    {
        // The length goes in as the buffer's capacity and comes back as the signature's size, 256
        // here, which verify() then uses.
        length = sizeof signature;
        EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size());
    }
    void start_verifying()
    {
        // Signs while the context is still set up for signing; the init below switches the same
        // context to verifying, after which sign() no longer works on this object.
        sign();
        EVP_PKEY_verify_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
    }
    // OpenSSL returns 0 for a wrong signature and a negative value for an error, so only 1 counts
    // as success.
    bool verify() { return EVP_PKEY_verify(context, signature, length, digest.data(), digest.size()) == 1; }
};

void sign_vs_openssl(benchmark::State& state)
{
    const qor::array_const_ref<unsigned char> d(digest.data(), 32);
    qor::secure_buffer signature;
    openssl_context theirs;
    bool good = true;
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state,
        [&] {
            pkc::private_key::sign_digest(signature, d, our_key(), 6);
            good &= !signature.empty();
        },
        [&] { theirs.sign(); }, 0.8);
    if (!good)
        state.SkipWithError("signing failed");
}

void verify_vs_openssl(benchmark::State& state)
{
    const qor::array_const_ref<unsigned char> d(digest.data(), 32);
    qor::secure_buffer signature;
    pkc::private_key::sign_digest(signature, d, our_key(), 6);
    openssl_context theirs;
    theirs.start_verifying();
    bool good = true;
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state, [&] { good &= pkc::public_key::verify_digest(signature, d, our_key(), 6) == pkc::valid; },
        [&] { good &= theirs.verify(); }, 1.0);
    if (!good)
        state.SkipWithError("a signature does not verify");
}

BENCHMARK(sign_vs_openssl)->Name("sign_vs_openssl/rsa2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_vs_openssl)->Name("verify_vs_openssl/rsa2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_plain_sign)->Name("ours_plain_sign/rsa2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_plain_verify)->Name("ours_plain_verify/rsa2048")->Unit(benchmark::kMicrosecond);
} // namespace

namespace
{
// Ours against X509_verify_cert with the root as the one trusted certificate and the intermediate
// as an untrusted one, each side with its certificates read once.
void validate_three_certificate_chain(benchmark::State& state)
{
    static const qor_bench::three_certificates files;
    if (files.der.size() != 3) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    // Held by pointer so that the certificates keep their addresses while the vector grows; the
    // chain stores those raw addresses and needs these records alive.
    std::vector<std::unique_ptr<pkc::certificate>> records;
    std::vector<const pkc::certificate*> chain;
    std::vector<X509*> theirs;
    for (const std::string& d : files.der) {
        records.push_back(std::make_unique<pkc::certificate>());
        records.back()->read(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(d.data()), int32_t(d.size())));
        chain.push_back(records.back().get());
        // d2i_X509 moves the pointer it is given past the bytes it read, hence a separate
        // variable.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
        theirs.push_back(d2i_X509(nullptr, &p, long(d.size())));
    }
    X509_STORE* store = X509_STORE_new();
    // The order is leaf, intermediate, root. The store takes its own reference to the root,
    // whereas the stack below only borrows the intermediate.
    X509_STORE_add_cert(store, theirs[2]);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, theirs[1]);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    const qor::time::parts now = qor::time::parts::now_utc();
    const qor::array_const_ref<const pkc::certificate*> view(chain.data(), int32_t(chain.size()));
    bool good = true;
    qor_bench::compare_with_anchor(
        state, [&] { good &= pkc::x509::validate_chain(view, now) == pkc::x509::valid; },
        [&] {
            // A context serves one verification, so each pass pairs init with cleanup; only its
            // allocation is left out of the timing.
            X509_STORE_CTX_init(context, store, theirs[0], untrusted);
            good &= X509_verify_cert(context) == 1;
            X509_STORE_CTX_cleanup(context);
        },
        1.0);
    if (!good)
        state.SkipWithError("a chain does not validate");
    X509_STORE_CTX_free(context);
    // Frees the stack but not the certificate in it, which the loop below releases along with the
    // other two.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    for (X509* x : theirs)
        X509_free(x);
}

BENCHMARK(validate_three_certificate_chain)->Name("chain_vs_X509_verify_cert/rsa2048")->Unit(benchmark::kMicrosecond);
} // namespace
