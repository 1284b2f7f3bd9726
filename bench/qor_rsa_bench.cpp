/*
 * Times RSA-2048 signing and verifying in qor's code and in OpenSSL with one shared key and one
 * shared digest. OpenSSL generates the key, component reads its numbers out, and our_key assembles
 * them into a qor private key. The qor benchmarks run with either Montgomery or plain arithmetic,
 * and all of them add a rate counter through report_rate. Signatures and contexts are set up
 * before the loops, and the two keys live until the process ends.
 */
#include "qor_rsa.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

namespace
{
namespace pkc = qor::public_key_cryptography;
using bytes = std::vector<unsigned char>;

// 32 bytes, the length of a SHA-256 digest, to agree with EVP_sha256 set on the OpenSSL side.
const bytes digest(32, 0x42);

EVP_PKEY* openssl_key()
{
    // The key size is read as a variadic argument of type size_t, so the cast is required; a plain
    // int would be the wrong type.
    static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    return key;
}

bytes component(const char* name)
{
    // Starting from null makes OpenSSL allocate the number. The caller then owns it, and
    // BN_clear_free wipes it before freeing.
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(openssl_key(), name, &value);
    // Sized to the number without leading zeros, in big-endian order: 65537 becomes the three
    // bytes 01 00 01.
    bytes out(size_t(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    BN_clear_free(value);
    return out;
}

// The same key as openssl's, so that both sides do the same work.
pkc::private_key& our_key()
{
    static pkc::private_key key = [] {
        pkc::private_key k;
        // The view does not own its bytes. The temporary vector behind it lives until the end of
        // each assign statement, so a view must not be kept in a variable.
        const auto view = [](const bytes& b) { return qor::array_const_ref<unsigned char>(b.data(), int32_t(b.size())); };
        k.modulus.assign(view(component(OSSL_PKEY_PARAM_RSA_N)));
        k.public_exponent.assign(view(component(OSSL_PKEY_PARAM_RSA_E)));
        k.private_exponent.assign(view(component(OSSL_PKEY_PARAM_RSA_D)));
        // The order matters: exponent1 belongs to prime1, exponent2 to prime2, and the coefficient
        // is the inverse of prime2 modulo prime1. Swapping only the primes would break the CRT
        // computation.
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

void ours_sign(benchmark::State& state, pkc::rsa_arithmetic arithmetic)
{
    qor::secure_buffer signature;
    pkc::private_key::sign_digest(signature, qor::array_const_ref<unsigned char>(digest.data(), 32), our_key(), 6);
    // Applying the public operation to a signature gives back the padded block. That is valid
    // input for the private operation, so the loop can time this step alone.
    pkc::public_key::public_operation(signature, our_key());
    const qor::secure_buffer encoded = signature;
    for (auto _ : state) {
        // The operation replaces its argument, so each round starts again from the padded block;
        // the copy is timed too.
        signature = encoded;
        if (!pkc::private_key::private_operation(signature, our_key(), arithmetic))
            state.SkipWithError("private operation failed");
    }
    report_rate(state);
}

void ours_verify(benchmark::State& state, pkc::rsa_arithmetic arithmetic)
{
    qor::secure_buffer signature, block;
    const qor::array_const_ref<unsigned char> d(digest.data(), 32);
    pkc::private_key::sign_digest(signature, d, our_key(), 6);
    for (auto _ : state) {
        if (arithmetic == pkc::rsa_arithmetic::montgomery) {
            // The Montgomery case times a full verification, digest comparison included. The plain
            // case below times just the public operation with the requested arithmetic.
            if (pkc::public_key::verify_digest(signature, d, our_key(), 6) != pkc::valid)
                state.SkipWithError("signature does not verify");
        } else {
            block = signature;
            benchmark::DoNotOptimize(pkc::public_key::public_operation(block, our_key(), arithmetic).data());
        }
    }
    report_rate(state);
}

void openssl_sign(benchmark::State& state)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(openssl_key(), nullptr);
    EVP_PKEY_sign_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
    unsigned char signature[512];
    for (auto _ : state) {
        // Holds the buffer size on entry and the signature length on return, so it is set anew for
        // each call.
        size_t length = sizeof signature;
        EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size());
        benchmark::DoNotOptimize(signature);
    }
    EVP_PKEY_CTX_free(context);
    report_rate(state);
}

void openssl_verify(benchmark::State& state)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(openssl_key(), nullptr);
    EVP_PKEY_sign_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
    unsigned char signature[512];
    size_t length = sizeof signature;
    EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size());
    // The context changes from signing to verifying here, and padding and digest type are then set
    // for the new operation.
    EVP_PKEY_verify_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
    for (auto _ : state) {
        // Only 1 means a match; 0 is a mismatch and negative values are errors, so both are
        // reported.
        if (EVP_PKEY_verify(context, signature, length, digest.data(), digest.size()) != 1)
            state.SkipWithError("signature does not verify");
    }
    EVP_PKEY_CTX_free(context);
    report_rate(state);
}

BENCHMARK_CAPTURE(ours_sign, rsa2048_fast, pkc::rsa_arithmetic::montgomery)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours_sign, rsa2048_plain, pkc::rsa_arithmetic::plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_sign)->Name("openssl_sign/rsa2048")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours_verify, rsa2048_fast, pkc::rsa_arithmetic::montgomery)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours_verify, rsa2048_plain, pkc::rsa_arithmetic::plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_verify)->Name("openssl_verify/rsa2048")->Unit(benchmark::kMicrosecond);
} // namespace
