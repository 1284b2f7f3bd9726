/*
 * Times ECDSA signing and verification, ECDH and single scalar multiplications on three curves,
 * with OpenSSL as the reference for all but the last. Verification and multiplication also run on
 * plain_group, which forwards to the catalogue group but multiplies through its reference routine.
 * The benchmarks for this library get their curves from make_curve, most of them by way of
 * key_pair, which makes keys on the fast curve. Keys and contexts are set up before the timed
 * loop, and every benchmark ends by reporting operations per second.
 */
#include "crypto/qor_ecc.h"
#include "crypto/qor_ecc_catalogue.h"
#include "qor_bench_heap.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <vector>

namespace
{
namespace ecc = qor::public_key_cryptography::ecc;
using big = qor::math::unbounded_unsigned_integer;

// The catalogue group with its scalar multiplication swapped for the plain reference one.
class plain_group final : public ecc::hidden::group::implementation
{
public:
    explicit plain_group(ecc::named_curve id)
    {
        qor::auto_ptr<ecc::hidden::group::implementation> made;
        ecc::hidden::make_group(id, made);
        // The cast is unchecked, so id must name a curve whose group make_group builds as an
        // fp_implementation. release() gives up ownership, and m_inner takes it over.
        m_inner.reset(static_cast<ecc::hidden::group::fp_implementation*>(made.release()));
    }
    // The returned reference belongs to m_inner, so it is valid only while this object lives; the
    // same goes for a() and b().
    const ecc::hidden::field::implementation& field() const noexcept override { return m_inner->field(); }
    const big& a() const noexcept override { return m_inner->a(); }
    const big& b() const noexcept override { return m_inner->b(); }
    bool is_reduced(const big& v) const noexcept override { return m_inner->is_reduced(v); }
    bool is_nonzero_reduced(const big& v) const noexcept override { return m_inner->is_nonzero_reduced(v); }
    bool is_on_curve(const ecc::point& p) const override { return m_inner->is_on_curve(p); }
    bool decompress(ecc::point& p) const override { return m_inner->decompress(p); }
    // Addition is forwarded like the rest, so multiply() is the only operation that takes another
    // path than in the catalogue group.
    ecc::point add(const ecc::point& p, const ecc::point& q) const override { return m_inner->add(p, q); }
    ecc::point multiply(const ecc::point& p, const big& k) const override
    {
        return m_inner->reference().multiply(p, k);
    }

private:
    qor::auto_ptr<ecc::hidden::group::fp_implementation> m_inner;
};

// With plain set, the curve is first created as usual and then only its group is replaced; the
// generator and the other parts stay as create() made them.
qor::auto_ptr<ecc::curve> make_curve(ecc::named_curve id, bool plain)
{
    ecc::domain_parameters parameters;
    parameters.curve = id;
    qor::auto_ptr<ecc::curve> curve = ecc::curve::create(parameters);
    if (plain)
        curve->group = qor::auto_ptr<ecc::hidden::group::implementation>(new plain_group(id));
    return curve;
}

const char* openssl_name(ecc::named_curve id)
{
    // OpenSSL's name for curve 13 is prime256v1. The other ids use the catalogue's name, which
    // therefore has to be one that OpenSSL knows.
    return id == 13 ? "prime256v1" : ecc::hidden::catalogue(id).name;
}

// Both sides sign the same 32 bytes on all curves, also on p384, where the group order is 48 bytes
// long.
const std::vector<unsigned char> digest(32, 0xA5);

// Private scalars never reach the plain reference, so keys are made on the fast curve, and only the
// public operations have plain rows.
struct key_pair
{
    // Kept beside curve because ours_verify signs with it. If plain is false, the two are separate
    // curves of the same kind.
    qor::auto_ptr<ecc::curve> fast;
    qor::auto_ptr<ecc::curve> curve;
    qor::secure_buffer private_key;
    qor::array<unsigned char> public_key;

    key_pair(ecc::named_curve id, bool plain) : fast(make_curve(id, false)), curve(make_curve(id, plain))
    {
        // Both curves come from the same id, so a key made on fast is valid on curve as well.
        ecc::generate_key_pair(fast, private_key, public_key);
    }
};

void report_rate(benchmark::State& state)
{
    // kIsRate divides the value by the elapsed time: 50 000 iterations in 2 seconds show as 25
    // 000. Call this after the loop, when the iteration count is final.
    state.counters["per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void ours_sign(benchmark::State& state, ecc::named_curve id)
{
    const key_pair mine(id, false);
    const qor::auto_ptr<ecc::curve>& curve = mine.curve;
    const qor::array_const_ref<unsigned char> hash(digest.data(), int32_t(digest.size()));
    for (auto _ : state) {
        // A new signature object for each iteration, so none starts with storage left by the one
        // before.
        ecc::signature s;
        benchmark::DoNotOptimize(ecc::ecdsa_sign(hash, mine.private_key, curve, s));
    }
    report_rate(state);
}

void ours_verify(benchmark::State& state, ecc::named_curve id, bool plain)
{
    const key_pair mine(id, plain);
    const qor::auto_ptr<ecc::curve>& curve = mine.curve;
    const qor::array_const_ref<unsigned char> hash(digest.data(), int32_t(digest.size()));
    ecc::signature s;
    // Signing uses mine.fast even in the plain rows; only the verification in the loop runs on
    // curve.
    ecc::ecdsa_sign(hash, mine.private_key, mine.fast, s);
    for (auto _ : state) {
        // Zero means success here, while EVP_PKEY_verify returns 1 for a good signature.
        if (ecc::ecdsa_verify(s, hash, mine.public_key, curve) != 0)
            state.SkipWithError("signature does not verify");
    }
    report_rate(state);
}

void ours_ecdh(benchmark::State& state, ecc::named_curve id)
{
    const key_pair mine(id, false);
    const qor::auto_ptr<ecc::curve>& curve = mine.curve;
    // A second, independent key pair, of which only the public key is used.
    const key_pair peer(id, false);
    for (auto _ : state) {
        qor::secure_buffer secret;
        benchmark::DoNotOptimize(ecc::ecdh_shared_secret(mine.private_key, peer.public_key, curve, secret));
    }
    report_rate(state);
}

// One scalar multiplication of a point that is not the generator, with its heap allocations.
void ours_multiply(benchmark::State& state, ecc::named_curve id, bool plain)
{
    const qor::auto_ptr<ecc::curve> curve = make_curve(id, plain);
    big k;
    // One k does two jobs: it turns the generator G into p = k*G, and it is the multiplier in the
    // loop, which thus computes k*(k*G). It must not be zero, since p would then be the point at
    // infinity.
    curve->order_field->random_nonzero(k);
    const ecc::point p = curve->group->multiply(curve->generator, k);
    // Read after p is made, so the set-up does not count. The counter covers the whole program, so
    // allocations on other threads during the loop would be included.
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        const ecc::point r = curve->group->multiply(p, k);
        benchmark::DoNotOptimize(r.x.words().data());
    }
    // For example, 600 allocations in 200 iterations give 3. The condition avoids a division by
    // zero when no iteration ran.
    state.counters["allocations_per_multiply"] =
        double(qor_bench::heap_allocations.load() - before) / double(state.iterations() > 0 ? state.iterations() : 1);
    report_rate(state);
}

EVP_PKEY* openssl_key(ecc::named_curve id)
{
    // For the type EC this function takes the curve name as its extra argument; the two nulls
    // select the default library context and properties. The caller owns the key and must free it.
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", openssl_name(id));
}

void openssl_sign(benchmark::State& state, ecc::named_curve id)
{
    EVP_PKEY* key = openssl_key(id);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(context);
    // Large enough for a DER signature on these curves: at most 72 bytes for a 256-bit order and
    // 104 for a 384-bit one.
    unsigned char signature[200];
    for (auto _ : state) {
        // Goes in as the buffer size and comes back as the signature length. DER lengths vary from
        // one signature to the next, so without the reset a later call could be told that the
        // buffer is too small.
        size_t length = sizeof signature;
        EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size());
        benchmark::DoNotOptimize(signature);
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    report_rate(state);
}

void openssl_verify(benchmark::State& state, ecc::named_curve id)
{
    EVP_PKEY* key = openssl_key(id);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(context);
    unsigned char signature[200];
    size_t length = sizeof signature;
    // Leaves the real signature length in length, which the verification needs.
    EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size());
    // Switches the same context from signing to verifying, so the call has to come after the
    // signature is made.
    EVP_PKEY_verify_init(context);
    for (auto _ : state) {
        if (EVP_PKEY_verify(context, signature, length, digest.data(), digest.size()) != 1)
            state.SkipWithError("signature does not verify");
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    report_rate(state);
}

void openssl_ecdh(benchmark::State& state, ecc::named_curve id)
{
    EVP_PKEY* key = openssl_key(id);
    EVP_PKEY* peer = openssl_key(id);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_derive_init(context);
    // The peer can be set only after EVP_PKEY_derive_init has prepared the context.
    EVP_PKEY_derive_set_peer(context, peer);
    // The secret is one x coordinate, so 32 or 48 bytes on these curves.
    unsigned char secret[80];
    for (auto _ : state) {
        // Set again for each call, because EVP_PKEY_derive reads it as the buffer size and
        // overwrites it with the secret's length.
        size_t length = sizeof secret;
        EVP_PKEY_derive(context, secret, &length);
        benchmark::DoNotOptimize(secret);
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(key);
    report_rate(state);
}

// Pastes the curve's name into the row names and passes the rest on as arguments: ECC_BENCH(p256,
// 13) gives, among others, ours_verify/p256_plain, called with 13 and true. The last line has no
// semicolon, since the use supplies it.
#define ECC_BENCH(name, id)                                                                                            \
    BENCHMARK_CAPTURE(ours_sign, name##_fast, id)->Unit(benchmark::kMicrosecond);                                      \
    BENCHMARK_CAPTURE(openssl_sign, name, id)->Unit(benchmark::kMicrosecond);                                          \
    BENCHMARK_CAPTURE(ours_verify, name##_fast, id, false)->Unit(benchmark::kMicrosecond);                             \
    BENCHMARK_CAPTURE(ours_verify, name##_plain, id, true)->Unit(benchmark::kMicrosecond);                             \
    BENCHMARK_CAPTURE(openssl_verify, name, id)->Unit(benchmark::kMicrosecond);                                        \
    BENCHMARK_CAPTURE(ours_ecdh, name##_fast, id)->Unit(benchmark::kMicrosecond);                                      \
    BENCHMARK_CAPTURE(openssl_ecdh, name, id)->Unit(benchmark::kMicrosecond);                                          \
    BENCHMARK_CAPTURE(ours_multiply, name##_fast, id, false)->Unit(benchmark::kMicrosecond);                           \
    BENCHMARK_CAPTURE(ours_multiply, name##_plain, id, true)->Unit(benchmark::kMicrosecond)

ECC_BENCH(p256, 13);
ECC_BENCH(p384, 14);
ECC_BENCH(brainpoolP256r1, 19);
} // namespace
