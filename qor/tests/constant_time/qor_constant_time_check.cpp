// Runs the arithmetic that handles secrets with the secrets marked undefined for Valgrind's memcheck,
// which then reports every conditional jump or move and every memory address computed from them: the
// fast scalar multiplication of P-256, P-384 and brainpoolP256r1 (the generic field, on the curve's
// twin) at the generator (the fixed-base table) and at another point (the variable-base window), the
// inversion modulo the order that signing applies to the blinded nonce (Fermat's and the binary
// method), and the Montgomery exponentiation with secret exponents of two and of thirty-two words, and
// the TLS server's judgement of a decrypted RSA block (padding, separator and version) with its choice
// of the pre-master secret. Results are marked defined again before they are compared, as a caller that
// publishes them would. Valgrind hides the ADX extension, so those paths take the MUL/ADC and portable
// Montgomery kernels; the MULX/ADX kernels (RSA's multiplication, square and reduction at any size and
// unrolled for the common key sizes, the four-limb ones and P-256's) are called directly on secret
// operands, which valgrind runs all the same, and so are the MUL/ADC ones (RSA's, the four-limb ones and
// P-256's). The AES kernels (key schedules, GCM sealing and opening, XTS both
// ways, the counter keystream) run with the key and the data undefined on every tier from the one
// Valgrind shows down to the first with AES instructions: the table code indexes by the secret and is
// not checked. Valgrind hides VAES and cannot run the 256- and 512-bit kernels; the check says so.
#include "core/qor_cpu_features.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_aes_xts.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_ecc_fast.h"
#include "crypto/qor_ecc_p256_field.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_montgomery_limbs.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace ecc = qor::public_key_cryptography::ecc;
using big = qor::math::unbounded_unsigned_integer;

size_t size_of(const big& value)
{
    return sizeof(uint32_t) * size_t(value.word_count());
}

void conceal(big& value)
{
    VALGRIND_MAKE_MEM_UNDEFINED(value.words().data(), size_of(value));
}

// True when memcheck still sees bits of the value as undefined: the secret reached it, so the check
// was not vacuous.
bool tainted(const big& value)
{
    std::vector<unsigned char> bits(size_of(value));
    if (VALGRIND_GET_VBITS(value.words().data(), bits.data(), bits.size()) != 1)
        return false;
    for (unsigned char b : bits)
        if (b != 0)
            return true;
    return false;
}

void reveal(const big& value)
{
    VALGRIND_MAKE_MEM_DEFINED(value.words().data(), size_of(value));
}

big random_words(std::mt19937& random, int32_t count)
{
    big value(count);
    for (uint32_t& w : value.words())
        w = uint32_t(random());
    return value;
}

bool same(const big& a, const big& b)
{
    return big::compare(a.words(), b.words()) == 0;
}

int check_curve(ecc::named_curve id, const char* name, std::mt19937& random)
{
    ecc::domain_parameters parameters;
    parameters.curve = id;
    const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(parameters);
    const auto& group = static_cast<const ecc::hidden::group::fp_implementation&>(*curve->group);
    const big& n = curve->order_field->modulus();
    big factor;
    factor.set(12345);
    const ecc::point other = group.multiply(curve->generator, factor);
    constexpr auto secret = ecc::hidden::fast::scalar_kind::secret;
    constexpr auto public_value = ecc::hidden::fast::scalar_kind::public_value;
    int failures = 0;
    for (const ecc::point* base : {static_cast<const ecc::point*>(&curve->generator), &other}) {
        for (int i = 0; i < 2; ++i) {
            // The width of a blinded scalar: the order's words and two more.
            big k = random_words(random, n.word_count() + 2);
            ecc::point expected;
            ecc::point result;
            const bool served = ecc::hidden::fast::multiply(group, *base, k, expected, public_value);
            conceal(k);
            const bool served_secret = ecc::hidden::fast::multiply(group, *base, k, result, secret);
            const bool reached = tainted(result.x) && tainted(result.y);
            reveal(result.x);
            reveal(result.y);
            VALGRIND_MAKE_MEM_DEFINED(&result.at_infinity, sizeof result.at_infinity);
            if (!served || !served_secret || !reached || !same(result.x, expected.x) || !same(result.y, expected.y)) {
                std::printf("%s, %s, scalar %d: served %d, secret reached the result %d, same point %d\n", name,
                            base == &other ? "other point" : "generator", i, int(served && served_secret), int(reached),
                            int(same(result.x, expected.x)));
                ++failures;
            }
        }
    }
    return failures;
}

int check_order_inversion(std::mt19937& random)
{
    ecc::domain_parameters parameters;
    parameters.curve = 13;
    const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(parameters);
    int failures = 0;
    for (const bool binary : {false, true}) {
        big x = random_words(random, 8);
        curve->order_field->reduce(x);
        big expected;
        big result;
        const bool served = ecc::hidden::fast::invert_modulo_order(*curve, x, expected, binary);
        conceal(x);
        const bool served_secret = ecc::hidden::fast::invert_modulo_order(*curve, x, result, binary);
        const bool reached = tainted(result);
        reveal(result);
        if (!served || !served_secret || !reached || !same(result, expected)) {
            std::printf("order inversion, binary %d: served %d, secret reached the result %d, same value %d\n",
                        int(binary), int(served && served_secret), int(reached), int(same(result, expected)));
            ++failures;
        }
    }
    return failures;
}

int check_exponentiation(std::mt19937& random)
{
    using qor::math::montgomery::exponent_kind;
    big modulus = random_words(random, 32);
    modulus.words()[0] |= 0x80000000;
    modulus.words()[31] |= 1;
    int failures = 0;
    for (int32_t exponent_words : {2, 32}) {
        const big base = random_words(random, 31);
        big exponent = random_words(random, exponent_words);
        big expected(base);
        qor::math::montgomery::power_mod(modulus, expected, exponent, exponent_kind::public_value);
        big result(base);
        conceal(exponent);
        const bool served = qor::math::montgomery::power_mod(modulus, result, exponent, exponent_kind::secret);
        const bool reached = tainted(result);
        reveal(result);
        if (!served || !reached || !same(result, expected)) {
            std::printf("exponentiation, %d exponent words: served %d, secret reached the result %d, same value %d\n",
                        exponent_words, int(served), int(reached), int(same(result, expected)));
            ++failures;
        }
    }
    return failures;
}
// True when memcheck sees undefined bits in the limbs; then marks them defined.
bool tainted_limbs(std::vector<uint64_t>& limbs)
{
    std::vector<unsigned char> bits(limbs.size() * sizeof(uint64_t));
    bool reached = false;
    if (VALGRIND_GET_VBITS(limbs.data(), bits.data(), bits.size()) == 1)
        for (unsigned char b : bits)
            reached |= b != 0;
    VALGRIND_MAKE_MEM_DEFINED(limbs.data(), bits.size());
    return reached;
}

void conceal_limbs(std::vector<uint64_t>& limbs)
{
    VALGRIND_MAKE_MEM_UNDEFINED(limbs.data(), limbs.size() * sizeof(uint64_t));
}

void reveal_limbs(std::vector<uint64_t>& limbs)
{
    VALGRIND_MAKE_MEM_DEFINED(limbs.data(), limbs.size() * sizeof(uint64_t));
}

// Each MULX/ADX and MUL/ADC kernel on secret operands against the portable kernel on the same values: at any size
// (4 and 5 limbs), unrolled (16 and 32), the four-limb ones and P-256's.
int check_adx_kernels(std::mt19937& random)
{
    namespace m = qor::math::montgomery::hidden;
    namespace p256 = ecc::hidden::p256;
    using limbs = std::vector<uint64_t>;
    const auto draw = [&](limbs& v) {
        for (uint64_t& x : v)
            x = uint64_t(random()) << 32 | random();
    };
    int failures = 0;
    const auto report = [&](const char* what, size_t L, limbs& actual, const limbs& expected) {
        const bool reached = tainted_limbs(actual);
        if (!reached || actual != expected) {
            std::printf("%s, %zu limbs: secret reached the result %d, same value %d\n", what, L, int(reached),
                        int(actual == expected));
            ++failures;
        }
    };
    for (const size_t L : {size_t(4), size_t(5), size_t(16), size_t(32)}) {
        limbs n(L), a(L), b(L), one(L), expected(L), actual(L), wide(2 * L), t(2 * L + 1);
        draw(n);
        draw(a);
        draw(b);
        n[0] |= 1;
        n[L - 1] |= uint64_t(1) << 63;
        a[L - 1] >>= 1;
        b[L - 1] >>= 1;
        one[0] = 1;
        const uint64_t n0 = m::negated_inverse(n[0]);
        limbs product(L), square(L), reduced(L);
        m::multiply_limbs<0>(product.data(), a.data(), b.data(), n.data(), n0, L, t.data());
        m::square_limbs<0>(square.data(), a.data(), n.data(), n0, L, t.data());
        m::multiply_limbs<0>(reduced.data(), a.data(), one.data(), n.data(), n0, L, t.data());
        conceal_limbs(a);
        conceal_limbs(b);
        m::multiply_limbs_adx(actual.data(), a.data(), b.data(), n.data(), n0, L, t.data());
        report("MULX/ADX multiplication", L, actual, product);
        m::square_limbs_adx(actual.data(), a.data(), n.data(), n0, L, t.data());
        report("MULX/ADX square", L, actual, square);
        // The way out of Montgomery form: a reduction of a with a zero upper half.
        std::copy(a.begin(), a.end(), wide.begin());
        m::reduce_limbs_adx(actual.data(), wide.data(), n.data(), n0, L);
        report("MULX/ADX reduction", L, actual, reduced);
        m::multiply_limbs_mul(actual.data(), a.data(), b.data(), n.data(), n0, L, t.data());
        report("MUL/ADC multiplication", L, actual, product);
        m::square_limbs_mul(actual.data(), a.data(), n.data(), n0, L, t.data());
        report("MUL/ADC square", L, actual, square);
        std::fill(wide.begin(), wide.end(), 0);
        std::copy(a.begin(), a.end(), wide.begin());
        m::reduce_limbs_mul(actual.data(), wide.data(), n.data(), n0, L);
        report("MUL/ADC reduction", L, actual, reduced);
        if (L == 4) {
            m::multiply_4_adx(actual.data(), a.data(), b.data(), n.data(), n0);
            report("four-limb MULX/ADX multiplication", L, actual, product);
            m::square_4_adx(actual.data(), a.data(), n.data(), n0);
            report("four-limb MULX/ADX square", L, actual, square);
            m::multiply_4_mul(actual.data(), a.data(), b.data(), n.data(), n0);
            report("four-limb MUL/ADC multiplication", L, actual, product);
            m::square_4_mul(actual.data(), a.data(), n.data(), n0);
            report("four-limb MUL/ADC square", L, actual, square);
            // P-256's own reduction, on operands below its prime.
            reveal_limbs(a);
            reveal_limbs(b);
            limbs p256_product(4), p256_square(4), p256_sum(4), p256_difference(4), p256_half(4);
            p256::multiply_portable(p256_product.data(), a.data(), b.data());
            p256::square_portable(p256_square.data(), a.data());
            p256::add(p256_sum.data(), a.data(), b.data());
            p256::subtract(p256_difference.data(), a.data(), b.data());
            p256::store(p256_half.data(), p256::half(p256::load(a.data())));
            conceal_limbs(a);
            conceal_limbs(b);
            p256::adx_kernels::multiply(actual.data(), a.data(), b.data());
            report("P-256 MULX/ADX multiplication", L, actual, p256_product);
            p256::adx_kernels::square(actual.data(), a.data());
            report("P-256 MULX/ADX square", L, actual, p256_square);
            p256::mul_kernels::multiply(actual.data(), a.data(), b.data());
            report("P-256 MUL/ADC multiplication", L, actual, p256_product);
            p256::mul_kernels::square(actual.data(), a.data());
            report("P-256 MUL/ADC square", L, actual, p256_square);
            // The point formulas' additions and halving.
            p256::add(actual.data(), a.data(), b.data());
            report("P-256 addition", L, actual, p256_sum);
            p256::subtract(actual.data(), a.data(), b.data());
            report("P-256 subtraction", L, actual, p256_difference);
            p256::store(actual.data(), p256::half(p256::load(a.data())));
            report("P-256 halving", L, actual, p256_half);
        }
        reveal_limbs(a);
        reveal_limbs(b);
    }
    return failures;
}
} // namespace

bool tainted_bytes(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> bits(bytes.size());
    if (bytes.empty() || VALGRIND_GET_VBITS(bytes.data(), bits.data(), bits.size()) != 1)
        return false;
    for (unsigned char b : bits)
        if (b != 0)
            return true;
    return false;
}

std::vector<unsigned char> random_bytes(std::mt19937& random, size_t size)
{
    std::vector<unsigned char> out(size);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

template <typename Run>
int check_secret_run(const char* what, std::vector<unsigned char>& secret_key, std::vector<unsigned char>& data,
                     Run run)
{
    std::vector<unsigned char> expected = data;
    std::vector<unsigned char> key_copy = secret_key;
    run(key_copy, expected);
    VALGRIND_MAKE_MEM_UNDEFINED(secret_key.data(), secret_key.size());
    VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());
    run(secret_key, data);
    const bool reached = tainted_bytes(data);
    VALGRIND_MAKE_MEM_DEFINED(secret_key.data(), secret_key.size());
    VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
    if (!reached || data != expected) {
        std::printf("%s: secret reached the result %d, same result %d\n", what, int(reached), int(data == expected));
        return 1;
    }
    return 0;
}

int check_aes_tier(qor::hidden::cpu_tier tier, std::mt19937& random)
{
    namespace modes = qor::block_cipher_mode_of_operation;
    using gcm = modes::aead::gcm_optimized1<qor::aes_optimized2>;
    const qor::hidden::scoped_tier_cap cap(tier);
    const std::string name = qor::hidden::tier_name(tier);
    int failures = 0;
    for (size_t key_size : {size_t(16), size_t(32)}) {
        // Lengths that reach every loop of the kernels: the runs of sixteen and eight blocks, single
        // blocks and a partial one.
        std::vector<unsigned char> key = random_bytes(random, key_size);
        std::vector<unsigned char> data = random_bytes(random, 16 * 41 + 7);
        const unsigned char iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const std::vector<unsigned char> aad = random_bytes(random, 20);
        const qor::array_const_ref<unsigned char> pieces[1] = {
            qor::array_const_ref<unsigned char>(aad.data(), int32_t(aad.size()))};
        const auto span = [](std::vector<unsigned char>& v) {
            return qor::array_ref<unsigned char>(v.data(), int32_t(v.size()));
        };
        // Sealing (the stitched kernels), and the two halves of opening: the hash of the ciphertext and
        // the counter keystream. Opening itself ends in the tag's verdict, which is the caller's to see.
        failures += check_secret_run(("GCM sealing, tier " + name).c_str(), key, data,
                                     [&](std::vector<unsigned char>& k, std::vector<unsigned char>& d) {
                                         gcm mode;
                                         mode.set_key(span(k));
                                         unsigned char tag[16];
                                         mode.encrypt(iv, span(d), tag, pieces, 1);
                                         d.insert(d.end(), tag, tag + 16);
                                     });
        failures += check_secret_run(("GCM hash, tier " + name).c_str(), key, data,
                                     [&](std::vector<unsigned char>& k, std::vector<unsigned char>& d) {
                                         modes::aead::ghash hash;
                                         hash.set_hash_key(qor::array_const_ref<unsigned char>(k.data(), 16));
                                         hash.update(span(d));
                                         hash.pad();
                                         unsigned char out[16];
                                         hash.final(out);
                                         d.insert(d.end(), out, out + 16);
                                     });
        // The one-pass opening kernel, without the verdict: the ciphertext hashed as it is decrypted.
        failures += check_secret_run(
            ("GCM opening pass, tier " + name).c_str(), key, data,
            [&](std::vector<unsigned char>& k, std::vector<unsigned char>& d) {
                qor::aes_optimized2 cipher;
                cipher.set_encryption_key(span(k));
                modes::aead::ghash hash;
                hash.set_hash_key(qor::array_const_ref<unsigned char>(k.data(), 16));
                unsigned char counter[16] = {9, 8, 7};
                const size_t whole = d.size() / 16 * 16;
                if (!hash.decrypt_and_update(cipher, qor::array_ref<unsigned char>(counter, 16),
                                             qor::array_ref<unsigned char>(d.data(), int32_t(whole)))) {
                    std::printf("GCM opening pass declined at tier %s\n", name.c_str());
                    ++failures;
                }
                unsigned char out[16];
                hash.final(out);
                d.insert(d.end(), out, out + 16);
            });
        failures +=
            check_secret_run(("counter keystream, tier " + name).c_str(), key, data,
                             [&](std::vector<unsigned char>& k, std::vector<unsigned char>& d) {
                                 qor::aes_optimized2 cipher;
                                 cipher.set_encryption_key(span(k));
                                 unsigned char counter[16] = {9, 8, 7};
                                 qor::hidden::aes_xor_counter_keystream(cipher, counter, 4, d.data(), d.size() / 16);
                             });
        std::vector<unsigned char> xts_keys = random_bytes(random, 2 * key_size);
        std::vector<unsigned char> unit = random_bytes(random, 16 * 41 + 7);
        for (const bool decrypt : {false, true})
            failures += check_secret_run(
                ("XTS " + std::string(decrypt ? "decryption" : "encryption") + ", tier " + name).c_str(), xts_keys,
                unit, [&](std::vector<unsigned char>& k, std::vector<unsigned char>& d) {
                    modes::xts<qor::aes_optimized2> mode;
                    mode.data_unit_length = int32_t(d.size());
                    const qor::array_const_ref<unsigned char> data_key(k.data(), int32_t(key_size));
                    if (decrypt)
                        mode.data_key.set_decryption_key(data_key);
                    else
                        mode.data_key.set_encryption_key(data_key);
                    mode.tweak_key.set_encryption_key(
                        qor::array_const_ref<unsigned char>(k.data() + key_size, int32_t(key_size)));
                    const unsigned char tweak[16] = {7};
                    if (decrypt)
                        mode.decrypt(span(d), tweak);
                    else
                        mode.encrypt(span(d), tweak);
                });
    }
    return failures;
}

int check_aes(std::mt19937& random)
{
    using qor::hidden::cpu_tier;
    const cpu_tier shown = qor::hidden::active_tier();
    std::printf("NOTE: Valgrind hides VAES and VPCLMULQDQ, so the 256- and 512-bit AES kernels are not checked "
                "here; the processor as it shows it is at tier %s\n",
                qor::hidden::tier_name(shown));
    int failures = 0;
    for (const cpu_tier tier : {cpu_tier::avx2_vaes, cpu_tier::avx2}) {
        if (tier > shown)
            continue;
        const qor::hidden::scoped_tier_cap cap(tier);
        if (!qor::hidden::processor_features().aes) {
            std::printf("NOTE: no AES instructions at tier %s; its table code is not checked\n",
                        qor::hidden::tier_name(tier));
            continue;
        }
        failures += check_aes_tier(tier, random);
    }
    return failures;
}

// Good blocks of both transports and blocks that fail each check: the output is the block's secret or the
// fallback, with nothing decided on the block's bytes.
int check_rsa_pre_master_secret(std::mt19937& random)
{
    namespace tls = qor::protocol::tls;
    struct case_
    {
        const char* what;
        tls::transport_kind kind;
        unsigned char version[2];
        int changed_at;
        unsigned char value;
        bool accepted;
    };
    const case_ cases[] = {
        {"good", tls::transport_kind::tls, {3, 3}, -1, 0, true},
        {"good datagram", tls::transport_kind::dtls, {0xFE, 0xFD}, -1, 0, true},
        {"first byte", tls::transport_kind::tls, {3, 3}, 0, 1, false},
        {"block type", tls::transport_kind::tls, {3, 3}, 1, 1, false},
        {"zero padding", tls::transport_kind::tls, {3, 3}, 100, 0, false},
        {"no separator", tls::transport_kind::tls, {3, 3}, 207, 1, false},
        {"version", tls::transport_kind::tls, {3, 2}, -1, 0, false},
    };
    int failures = 0;
    for (const case_& c : cases) {
        std::vector<unsigned char> block(256), fallback(48), out(48);
        for (unsigned char& b : block)
            b = static_cast<unsigned char>(random() % 255 + 1);
        for (unsigned char& b : fallback)
            b = static_cast<unsigned char>(random());
        block[0] = 0x00;
        block[1] = 0x02;
        block[207] = 0x00;
        block[208] = c.version[0];
        block[209] = c.version[1];
        if (c.changed_at >= 0)
            block[size_t(c.changed_at)] = c.value;
        VALGRIND_MAKE_MEM_UNDEFINED(block.data(), block.size());
        tls::hidden::select_rsa_pre_master_secret(
            qor::array_ref<unsigned char>(out.data(), 48), qor::array_const_ref<unsigned char>(block.data(), 256), true,
            qor::array_const_ref<unsigned char>(fallback.data(), 48), tls::tls_1_2, c.kind);
        VALGRIND_MAKE_MEM_DEFINED(block.data(), block.size());
        VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
        const std::vector<unsigned char> expected =
            c.accepted ? std::vector<unsigned char>(block.end() - 48, block.end()) : fallback;
        if (out != expected) {
            std::printf("the RSA pre-master secret of the %s block is wrong\n", c.what);
            ++failures;
        }
    }
    return failures;
}

int main()
{
    if (!RUNNING_ON_VALGRIND) {
        std::printf("run this under valgrind: it checks what memcheck reports\n");
        return 2;
    }
    std::mt19937 random(2023);
    const int failures = check_curve(13, "P-256", random) + check_curve(14, "P-384", random) +
                         check_curve(19, "brainpoolP256r1", random) + check_order_inversion(random) +
                         check_exponentiation(random) + check_adx_kernels(random) +
                         check_rsa_pre_master_secret(random) + check_aes(random);
    std::printf("%s\n", failures == 0 ? "secret arithmetic checked" : "secret arithmetic check failed");
    return failures == 0 ? 0 : 1;
}
