/*
 * Times ECDSA signing, ECDSA verification and ECDH against OpenSSL's EVP interface on the same
 * curves, and counts the heap calls behind our own operations. The comparisons build a key_pair
 * and an openssl_side for one curve id, then hand one callable for each to compare_with_anchor;
 * the remaining benchmarks run the state loop themselves and report counters or a rate. Both
 * libraries sign and verify the same fixed digest. Curves come from make_curve, which can replace
 * the group's multiplication with the slow reference, and that choice reaches only public
 * operations and the scalar multiplication rows.
 */
#include "crypto/qor_ecc.h"
#include "crypto/qor_ecc_catalogue.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_bench_tier.h"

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
    // Builds the ordinary group for the id and takes it over. The static_cast is unchecked, so the
    // id has to be one for which make_group creates an fp_implementation; release() gives up
    // ownership, which leaves m_inner as the sole owner.
    explicit plain_group(ecc::named_curve id)
    {
        qor::auto_ptr<ecc::hidden::group::implementation> made;
        ecc::hidden::make_group(id, made);
        m_inner.reset(static_cast<ecc::hidden::group::fp_implementation*>(made.release()));
    }
    // Everything except multiply is forwarded, so field, coefficients and point checks are those
    // of the ordinary group, and points made on a fast curve can be used on a plain one of the
    // same id.
    const ecc::hidden::field::implementation& field() const noexcept override { return m_inner->field(); }
    const big& a() const noexcept override { return m_inner->a(); }
    const big& b() const noexcept override { return m_inner->b(); }
    bool is_reduced(const big& v) const noexcept override { return m_inner->is_reduced(v); }
    bool is_nonzero_reduced(const big& v) const noexcept override { return m_inner->is_nonzero_reduced(v); }
    bool is_on_curve(const ecc::point& p) const override { return m_inner->is_on_curve(p); }
    bool decompress(ecc::point& p) const override { return m_inner->decompress(p); }
    ecc::point add(const ecc::point& p, const ecc::point& q) const override { return m_inner->add(p, q); }
    ecc::point multiply(const ecc::point& p, const big& k) const override
    {
        return m_inner->reference().multiply(p, k);
    }

private:
    qor::auto_ptr<ecc::hidden::group::fp_implementation> m_inner;
};

// Only the group is replaced for a plain curve; the generator, the order field and the rest stay
// as create() made them.
qor::auto_ptr<ecc::curve> make_curve(ecc::named_curve id, bool plain)
{
    ecc::domain_parameters parameters;
    parameters.curve = id;
    qor::auto_ptr<ecc::curve> curve = ecc::curve::create(parameters);
    if (plain)
        curve->group = qor::auto_ptr<ecc::hidden::group::implementation>(new plain_group(id));
    return curve;
}

// Curve 13 gets OpenSSL's own name for P-256. Other ids pass the catalogue's name through
// unchanged, so a new row needs a curve whose catalogue name OpenSSL accepts as a group name.
const char* openssl_name(ecc::named_curve id)
{
    return id == 13 ? "prime256v1" : ecc::hidden::catalogue(id).name;
}

// 32 bytes, the length of a SHA-256 digest, used for the 384-bit curve as well.
const std::vector<unsigned char> digest(32, 0xA5);

// Private scalars never reach the plain reference, so keys are made on the fast curve, and only the
// public operations have plain rows.
struct key_pair
{
    // Makes the keys, and the signatures that the verify rows check; a separate object from curve
    // even when neither is plain.
    qor::auto_ptr<ecc::curve> fast;
    qor::auto_ptr<ecc::curve> curve;
    qor::secure_buffer private_key;
    qor::array<unsigned char> public_key;

    key_pair(ecc::named_curve id, bool plain) : fast(make_curve(id, false)), curve(make_curve(id, plain))
    {
        // The keys also fit curve, because both curves are built from the same id.
        ecc::generate_key_pair(fast, private_key, public_key);
    }
};

void report_rate(benchmark::State& state)
{
    // kIsRate divides the count by the elapsed time, which turns iterations into operations per
    // second.
    state.counters["per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A view into digest without a copy. Objects in one source file are initialised in order of
// definition, so digest has to stay above this line, and its storage must not be reallocated.
const qor::array_const_ref<unsigned char> hash(digest.data(), int32_t(digest.size()));

// Generates a fresh key on each call, in the default library context; the caller owns the result.
EVP_PKEY* openssl_key(ecc::named_curve id)
{
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", openssl_name(id));
}

// One key of each side with its contexts, freed at the end of the benchmark.
struct openssl_side
{
    // Members are initialised in declaration order, so key and peer must stay ahead of the
    // contexts, which are created from key.
    EVP_PKEY* key;
    EVP_PKEY* peer;
    EVP_PKEY_CTX* sign;
    EVP_PKEY_CTX* verify;
    EVP_PKEY_CTX* derive;
    // Ample for a DER signature: on a 384-bit curve each integer takes at most 2 + 49 bytes, which
    // with the 2-byte sequence header makes 104.
    unsigned char signature[200];
    // Holds the capacity until the constructor signs, then the real length, which verify_once
    // passes on.
    size_t signature_length = sizeof signature;

    explicit openssl_side(ecc::named_curve id)
        : key(openssl_key(id)),
          peer(openssl_key(id)),
          sign(EVP_PKEY_CTX_new(key, nullptr)),
          verify(EVP_PKEY_CTX_new(key, nullptr)),
          derive(EVP_PKEY_CTX_new(key, nullptr))
    {
        EVP_PKEY_sign_init(sign);
        // This signature is made once and is the one that each verify_once checks.
        EVP_PKEY_sign(sign, signature, &signature_length, digest.data(), digest.size());
        EVP_PKEY_verify_init(verify);
        EVP_PKEY_derive_init(derive);
        // The peer's public half is fixed here, so derive_once measures the derivation without the
        // setup.
        EVP_PKEY_derive_set_peer(derive, peer);
    }
    // The pointers are owned, and a copy would free them a second time.
    openssl_side(const openssl_side&) = delete;
    openssl_side& operator=(const openssl_side&) = delete;
    ~openssl_side()
    {
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_CTX_free(verify);
        EVP_PKEY_CTX_free(sign);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(key);
    }

    void sign_once()
    {
        unsigned char out[200];
        // In and out: the capacity before the call, the written length after it. That is why it
        // starts afresh on each call.
        size_t length = sizeof out;
        EVP_PKEY_sign(sign, out, &length, digest.data(), digest.size());
        benchmark::DoNotOptimize(out);
    }
    bool verify_once()
    {
        // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and possibly a negative value
        // for other errors, so only 1 counts as success.
        return EVP_PKEY_verify(verify, signature, signature_length, digest.data(), digest.size()) == 1;
    }
    void derive_once()
    {
        // The raw secret is the x coordinate, 32 bytes on a 256-bit curve and 48 on P-384.
        unsigned char secret[80];
        size_t length = sizeof secret;
        EVP_PKEY_derive(derive, secret, &length);
        benchmark::DoNotOptimize(secret);
    }
};

// The anchor's time over ours for each operation, in turns; the target is the ratio.
void sign_vs_openssl(benchmark::State& state, ecc::named_curve id, double target)
{
    const key_pair mine(id, false);
    openssl_side theirs(id);
    ecc::signature s;
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(ecc::ecdsa_sign(hash, mine.private_key, mine.curve, s)); },
        [&] { theirs.sign_once(); }, target);
}

void verify_vs_openssl(benchmark::State& state, ecc::named_curve id, double target)
{
    const key_pair mine(id, false);
    openssl_side theirs(id);
    ecc::signature s;
    // Signed once ahead of the comparison, so that only verification is measured.
    ecc::ecdsa_sign(hash, mine.private_key, mine.fast, s);
    // Cleared by the first failure on either side and never set again. The &= does not
    // short-circuit, so the verifications go on running after a failure and the work per call
    // stays the same.
    bool good = true;
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state, [&] { good &= ecc::ecdsa_verify(s, hash, mine.public_key, mine.curve) == 0; },
        [&] { good &= theirs.verify_once(); }, target);
    if (!good)
        state.SkipWithError("a signature does not verify");
}

void ecdh_vs_openssl(benchmark::State& state, ecc::named_curve id, double target)
{
    const key_pair mine(id, false);
    const key_pair peer(id, false);
    openssl_side theirs(id);
    // Kept outside the callable, so the same buffer object serves every round.
    qor::secure_buffer secret;
    const qor_bench::label_note note(qor_bench::tier_text());
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(ecc::ecdh_shared_secret(mine.private_key, peer.public_key, mine.curve, secret));
        },
        [&] { theirs.derive_once(); }, target);
}

// Heap calls of one signature and one verification, into a signature that is reused.
void heap_calls(benchmark::State& state, ecc::named_curve id)
{
    const key_pair mine(id, false);
    ecc::signature s;
    // An unmeasured signature first, so that s already has its storage when the counting starts.
    ecc::ecdsa_sign(hash, mine.private_key, mine.curve, s);
    int64_t signing = 0;
    int64_t verifying = 0;
    for (auto _ : state) {
        const int64_t before = qor_bench::heap_allocations.load();
        ecc::ecdsa_sign(hash, mine.private_key, mine.curve, s);
        // Splits the round in two: what was allocated before this reading belongs to signing, the
        // rest to verifying.
        const int64_t between = qor_bench::heap_allocations.load();
        if (ecc::ecdsa_verify(s, hash, mine.public_key, mine.curve) != 0)
            state.SkipWithError("signature does not verify");
        signing += between - before;
        verifying += qor_bench::heap_allocations.load() - between;
    }
    // Avoids a division by zero when the loop ran no iterations.
    const double iterations = double(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["heap_calls_per_sign"] = double(signing) / iterations;
    state.counters["heap_calls_per_verify"] = double(verifying) / iterations;
}

// The reference multiplication of the plain group, for scale.
void ours_verify_plain(benchmark::State& state, ecc::named_curve id)
{
    const key_pair mine(id, true);
    ecc::signature s;
    // Signing needs the private key, so it uses the fast curve; the loop then verifies on the
    // plain one.
    ecc::ecdsa_sign(hash, mine.private_key, mine.fast, s);
    for (auto _ : state) {
        if (ecc::ecdsa_verify(s, hash, mine.public_key, mine.curve) != 0)
            state.SkipWithError("signature does not verify");
    }
    report_rate(state);
}

// One scalar multiplication of a point that is not the generator, with its heap allocations.
void ours_multiply(benchmark::State& state, ecc::named_curve id, bool plain)
{
    const qor::auto_ptr<ecc::curve> curve = make_curve(id, plain);
    big k;
    curve->order_field->random_nonzero(k);
    // A random multiple of the generator, so the loop cannot profit from tables prepared for the
    // generator itself.
    const ecc::point p = curve->group->multiply(curve->generator, k);
    // Read after the setup, so making the curve, the scalar and the point does not count.
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        const ecc::point r = curve->group->multiply(p, k);
        benchmark::DoNotOptimize(r.x.words().data());
    }
    state.counters["allocations_per_multiply"] =
        double(qor_bench::heap_allocations.load() - before) / double(state.iterations() > 0 ? state.iterations() : 1);
    report_rate(state);
}

// P-256 must come within 0.8 of OpenSSL's assembly on every tier; P-384 and brainpool stay ahead.
BENCHMARK_CAPTURE(sign_vs_openssl, p256, 13, 0.8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(verify_vs_openssl, p256, 13, 0.8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdh_vs_openssl, p256, 13, 0.8)->Unit(benchmark::kMicrosecond);
// The target is the anchor's time over ours: 1.0 asks for at least equal speed, while 0.8 still
// accepts 25 µs of ours against 20 µs of OpenSSL's.
BENCHMARK_CAPTURE(sign_vs_openssl, p384, 14, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(verify_vs_openssl, p384, 14, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdh_vs_openssl, p384, 14, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sign_vs_openssl, brainpoolP256r1, 19, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(verify_vs_openssl, brainpoolP256r1, 19, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ecdh_vs_openssl, brainpoolP256r1, 19, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(heap_calls, p256, 13);
BENCHMARK_CAPTURE(heap_calls, p384, 14);
BENCHMARK_CAPTURE(ours_verify_plain, p256, 13)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours_multiply, p256_fast, 13, false)->Unit(benchmark::kMicrosecond);
// The same curve as the row above with only the multiplication swapped, so the two rows differ by
// the algorithm alone.
BENCHMARK_CAPTURE(ours_multiply, p256_plain, 13, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours_multiply, p384_fast, 14, false)->Unit(benchmark::kMicrosecond);
} // namespace
