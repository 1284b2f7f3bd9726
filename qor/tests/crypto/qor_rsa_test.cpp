/*
 * Tests RSA from the limb kernels up to key files. Montgomery kernels are compared with portable
 * ones or with plain big-integer arithmetic; signing, verification and key encodings are compared
 * with Wycheproof vectors and with the openssl program. Most tests obtain a key through
 * openssl_key or crafted, run an operation and compare bytes, which works for signatures because
 * PKCS #1 v1.5 signing is deterministic. Failure paths are checked too: a refused operation must
 * leave an empty signature, a zeroed block or an untouched key. The tests that call openssl need
 * it and sh on the path.
 */
#include "crypto/qor_asn1.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_montgomery_limbs.h"
#include "crypto/qor_rsa.h"
#include "qor_test_child.h"
#include "qor_test_tiers.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace pkc = qor::public_key_cryptography;
using big = qor::math::unbounded_unsigned_integer;
using bytes = std::vector<unsigned char>;
using view = qor::array_const_ref<unsigned char>;
using qor::test::to_hex;

// The view borrows the vector's storage. Passing a temporary, as many calls here do, works because
// it lives until the end of the full expression; a view kept in a variable needs a vector that
// outlives it.
view cv(const bytes& b)
{
    return view(b.data(), int32_t(b.size()));
}

qor::array_const_ref<char> view_text(const char* text)
{
    return qor::array_const_ref<char>(text);
}

bytes to_bytes(view v)
{
    return bytes(v.begin(), v.end());
}

bytes hex(const std::string& text)
{
    const std::string raw = qor::test::from_hex(text);
    return bytes(raw.begin(), raw.end());
}

bytes digest_of(qor::hash::computer::algorithm id, const bytes& data)
{
    qor::hash::computer c(id);
    return to_bytes(c.update(cv(data)).finish());
}

big integer(const bytes& b)
{
    // The byte count is rounded up to whole 32-bit words and one spare word is added: 67 bytes
    // give 17 + 1 = 18 words, 128 bytes give 33.
    big out(int32_t(b.size() + 3) / 4 + 1);
    big::from_big_endian_bytes(out.words(), cv(b));
    return out;
}

bytes bytes_of(const big& value, int32_t size)
{
    bytes out(size_t(size), 0);
    big::to_big_endian_bytes(qor::array_ref<unsigned char>(out.data(), size), value);
    return out;
}

bytes plain(pkc::protected_buffer& buffer)
{
    const pkc::protected_buffer::scope open(buffer);
    // The return value is built before the scope object is destroyed, so the bytes are copied
    // while the buffer is still open.
    return to_bytes(open.view());
}

void set_private_key(pkc::private_key& key, const qor::json::value& fields)
{
    const auto get = [&](const char* name) { return qor::test::wycheproof_bytes(fields, name); };
    key.modulus.assign(cv(get("modulus")));
    key.public_exponent.assign(cv(get("publicExponent")));
    key.private_exponent.assign(cv(get("privateExponent")));
    key.prime1.assign(cv(get("prime1")));
    key.prime2.assign(cv(get("prime2")));
    key.exponent1.assign(cv(get("exponent1")));
    key.exponent2.assign(cv(get("exponent2")));
    key.coefficient.assign(cv(get("coefficient")));
}

// The components of `openssl rsa -text -noout`, by their labels.
bytes openssl_text_field(const std::string& text, const std::string& label)
{
    std::istringstream in(text);
    std::string line, hex_digits;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            // The whole line must equal the label and its colon. A field printed on the label's
            // own line, as openssl does with a small public exponent, is therefore not found, and
            // the result is then empty.
            inside = line == label + ":";
            continue;
        }
        // The digits sit on indented lines, so the first line without a leading space ends the
        // field. A leading 00 byte printed by openssl is kept as part of the value.
        if (line.empty() || line[0] != ' ')
            break;
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex_digits += c;
    }
    return hex(hex_digits);
}

// A key of openssl's making, loaded from its text form, with the key file kept in the folder.
void openssl_key(const qor::test::temp_folder& folder, int bits, pkc::private_key& key)
{
    // ASSERT_EQ needs a function returning void, which is why the key comes back through a
    // parameter. A failure leaves only this helper; the calling test carries on with an unfilled
    // key.
    ASSERT_EQ(qor::test::run_program({"openssl", "genrsa", "-out", folder.path("key.pem"), std::to_string(bits)},
                                     folder / "genrsa.out", folder / "genrsa.err"),
              0);
    ASSERT_EQ(qor::test::run_program({"openssl", "rsa", "-in", folder.path("key.pem"), "-text", "-noout"},
                                     folder / "key.txt", folder / "rsa.err"),
              0);
    const std::string text = folder.read("key.txt");
    key.modulus.assign(cv(openssl_text_field(text, "modulus")));
    // 65537, the exponent genrsa uses by default, written out here because openssl_text_field
    // can't read it from its one-line form.
    const bytes e = {0x01, 0x00, 0x01};
    key.public_exponent.assign(cv(e));
    key.private_exponent.assign(cv(openssl_text_field(text, "privateExponent")));
    key.prime1.assign(cv(openssl_text_field(text, "prime1")));
    key.prime2.assign(cv(openssl_text_field(text, "prime2")));
    key.exponent1.assign(cv(openssl_text_field(text, "exponent1")));
    key.exponent2.assign(cv(openssl_text_field(text, "exponent2")));
    key.coefficient.assign(cv(openssl_text_field(text, "coefficient")));
}

TEST(rsa, wycheproof_pkcs1_sha256_signatures)
{
    qor::json::value root;
    // When the vectors can't be loaded the test ends here without a check. The counter at the end
    // guards the other case, a file that loads but yields too few cases.
    if (!qor::test::load_wycheproof("rsa_signature_2048_sha256_test.json", root))
        return;
    int checked = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        pkc::public_key key;
        key.modulus.assign(cv(qor::test::wycheproof_bytes(group.get_dict().get("publicKey"), "modulus")));
        key.public_exponent.assign(
            cv(qor::test::wycheproof_bytes(group.get_dict().get("publicKey"), "publicExponent")));
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const bytes message = qor::test::wycheproof_bytes(test, "msg");
            const bytes signature = qor::test::wycheproof_bytes(test, "sig");
            const view pieces[] = {cv(message)};
            const pkc::signature_status status =
                pkc::public_key::verify(key, qor::hash::computer::sha256, cv(signature), pieces);
            // The only "acceptable" cases leave out the NULL parameters, a form accepted on purpose.
            const bool acceptable = test.get_dict().get("result").get_string() == view_text("acceptable");
            const bool expected = acceptable || qor::test::wycheproof_expects_valid(test);
            EXPECT_EQ(status == pkc::valid, expected) << "tcId " << test.get_dict().get("tcId").get_int64();
            // verify gets the message and hashes it, verify_digest gets the finished hash. For a
            // signature expected to pass, both entry points must agree.
            if (expected) {
                EXPECT_EQ(pkc::public_key::verify_digest(cv(signature),
                                                         cv(digest_of(qor::hash::computer::sha256, message)), key,
                                                         qor::hash::computer::sha256),
                          pkc::valid);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

TEST(rsa, wycheproof_pkcs1_decryption_gives_the_padded_block)
{
    qor::json::value root;
    if (!qor::test::load_wycheproof("rsa_pkcs1_2048_test.json", root))
        return;
    int checked = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        pkc::private_key key;
        set_private_key(key, group.get_dict().get("privateKey"));
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            // The checks below describe a well-formed block, so cases with another expected result
            // are passed over.
            if (!qor::test::wycheproof_expects_valid(test))
                continue;
            const bytes message = qor::test::wycheproof_bytes(test, "msg");
            bytes block = qor::test::wycheproof_bytes(test, "ct");
            // The first three valid cases go through the plain arithmetic and the later ones
            // through Montgomery, so that one run covers both paths.
            const auto arithmetic = checked < 3 ? pkc::rsa_arithmetic::plain : pkc::rsa_arithmetic::montgomery;
            ASSERT_TRUE(pkc::private_key::private_operation(
                qor::array_ref<unsigned char>(block.data(), int32_t(block.size())), key, arithmetic));
            // The block is 00 02, at least eight nonzero padding bytes, 00 and the message, hence
            // 11 bytes of overhead. With a 256-byte block and a 20-byte message the separator is
            // at index 235 and the padding fills 2 to 234.
            ASSERT_GE(block.size(), message.size() + 11);
            const size_t separator = block.size() - message.size() - 1;
            EXPECT_EQ(block[0], 0x00);
            EXPECT_EQ(block[1], 0x02);
            for (size_t i = 2; i < separator; ++i)
                EXPECT_NE(block[i], 0x00) << i;
            EXPECT_EQ(block[separator], 0x00);
            EXPECT_EQ(bytes(block.begin() + long(separator) + 1, block.end()), message);
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

TEST(rsa, montgomery_exponentiation_equals_the_plain_reference)
{
    using qor::math::montgomery::exponent_kind;
    std::mt19937 random(14);
    const auto words = [&](int count) {
        std::vector<uint32_t> w(static_cast<size_t>(count));
        for (uint32_t& x : w)
            x = uint32_t(random());
        return w;
    };
    for (const qor::hidden::cpu_tier tier : qor::test::tiers_to_run())
        for (int modulus_words : {1, 2, 3, 16, 33, 64, 96}) {
            const qor::hidden::scoped_tier_cap cap(tier);
            std::vector<uint32_t> m = words(modulus_words);
            // The words run from most to least significant. The low bit makes the modulus odd,
            // which Montgomery arithmetic requires, and the top bit makes it use its full length;
            // with a single word both land in the same one.
            m.back() |= 1;
            m.front() |= 0x80000000;
            const big modulus(qor::array_const_ref<uint32_t>(m.data(), int32_t(m.size())));
            for (int exponent_words : {0, 1, 2, 17, 40}) {
                std::vector<uint32_t> e = words(exponent_words);
                // A leading zero word must not change the result. With exponent_words = 0 the
                // exponent is this zero word alone, so the power is 1.
                e.insert(e.begin(), 0);
                const std::vector<uint32_t> b = words(modulus_words + 1);
                const qor::array_const_ref<uint32_t> exponent(e.data(), int32_t(e.size()));
                big reference(qor::array_const_ref<uint32_t>(b.data(), int32_t(b.size())));
                // The base has one word more than the modulus. Only the reference is reduced
                // beforehand; fast starts from the unreduced base, so power_mod has to cope with
                // that itself.
                reference.reduce(modulus);
                big::power_mod(modulus, reference, exponent);
                // A short secret exponent (one or two words) takes the windowed path, a public one the bits.
                for (const auto kind : {exponent_kind::secret, exponent_kind::public_value}) {
                    big fast(qor::array_const_ref<uint32_t>(b.data(), int32_t(b.size())));
                    ASSERT_TRUE(qor::math::montgomery::power_mod(modulus, fast, exponent, kind));
                    EXPECT_EQ(big::compare(fast, reference), 0) << modulus_words << " " << exponent_words << " "
                                                                << qor::hidden::tier_name(tier) << " " << int(kind);
                }
            }
        }
    // The value 5 * 2^32 + 6 is even, so it has no Montgomery form. The call must refuse it and
    // leave the base at 3.
    std::vector<uint32_t> even = {5, 6};
    big base;
    base.set(3);
    const qor::array_const_ref<uint32_t> even_view(even.data(), 2);
    EXPECT_FALSE(qor::math::montgomery::power_mod(big(even_view), base, even_view, exponent_kind::secret));
    EXPECT_EQ(base.low_word(), 3u);
}

// The BMI2/ADX and the MUL/ADC kernels give the portable kernels' limbs for every length (the unrolled ones
// of the common key sizes among them), with the carries at their longest: all-ones moduli and operands just
// below them. The way out of Montgomery form, a reduction with a zero upper half, is a product with 1.
TEST(rsa, adx_and_mul_montgomery_kernels_equal_the_portable_ones)
{
    namespace m = qor::math::montgomery::hidden;
    const bool adx = m::adx_kernels_available();
    if (!adx)
        std::cout << "[ NO TIER  ] NO BMI2 AND ADX at the active tier ("
                  << qor::hidden::tier_name(qor::hidden::active_tier()) << "): only the MUL/ADC kernels are tested\n";
    if (!m::mul_kernels_available())
        GTEST_SKIP() << "no MUL/ADC kernels in this build";
    // Lengths 1 to 40 are covered without gaps, and 48 and 64 limbs add moduli of 3072 and 4096
    // bits.
    std::vector<size_t> limb_counts;
    for (size_t L = 1; L <= 40; ++L)
        limb_counts.push_back(L);
    limb_counts.push_back(48);
    limb_counts.push_back(64);
    std::mt19937_64 random(140);
    for (const size_t L : limb_counts) {
        // 0: all-ones modulus, operands n - 1 and n - 2; 1: a zero operand; 2: random; 3: both n - 1.
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<uint64_t> n(L), a(L), b(L);
            for (size_t j = 0; j < L; ++j) {
                n[j] = shape == 0 ? ~uint64_t(0) : random();
                a[j] = shape == 1 ? 0 : random();
                b[j] = random();
            }
            // Limbs run from least to most significant. n is odd with its top bit set, while a and
            // b have theirs cleared, so both operands are below n as the kernels' reduced inputs
            // should be.
            n[0] |= 1;
            n[L - 1] |= uint64_t(1) << 63;
            a[L - 1] &= ~(uint64_t(1) << 63);
            b[L - 1] &= ~(uint64_t(1) << 63);
            if (shape == 0 || shape == 3) {
                a = n;
                b = n;
                // No borrow can arise: n[0] is odd and thus at least 1, and in shape 0 it is all
                // ones, so 2 can be taken off as well. In shape 3 n[0] might be 1, which is why b
                // loses only 1 there.
                a[0] -= 1;
                b[0] -= shape == 0 ? 2 : 1;
            }
            // Each reduction step cancels a low limb with -1/n[0] modulo 2^64, which exists
            // because n[0] is odd. For the all-ones modulus n[0] is -1, so the value is 1.
            const uint64_t n0 = m::negated_inverse(n[0]);
            std::vector<uint64_t> product(L), square(L), reduced(L), one(L), actual(L), t(2 * L + 1), wide(2 * L);
            one[0] = 1;
            // These three portable results are the reference for the kernels below. Multiplying by
            // one gives a * 2^(-64 L) mod n, the value a bare reduction of a must produce.
            m::multiply_limbs<0>(product.data(), a.data(), b.data(), n.data(), n0, L, t.data());
            m::square_limbs<0>(square.data(), a.data(), n.data(), n0, L, t.data());
            m::multiply_limbs<0>(reduced.data(), a.data(), one.data(), n.data(), n0, L, t.data());
            m::multiply_limbs_mul(actual.data(), a.data(), b.data(), n.data(), n0, L, t.data());
            EXPECT_EQ(actual, product) << "MUL/ADC multiply, " << L << " limbs, shape " << shape;
            actual = a;
            m::square_limbs_mul(actual.data(), actual.data(), n.data(), n0, L, t.data());
            EXPECT_EQ(actual, square) << "MUL/ADC square in place, " << L << " limbs, shape " << shape;
            // Only the lower half of wide is filled; the upper L limbs keep the zeros from
            // construction.
            std::copy(a.begin(), a.end(), wide.begin());
            m::reduce_limbs_mul(actual.data(), wide.data(), n.data(), n0, L);
            EXPECT_EQ(actual, reduced) << "MUL/ADC reduction, " << L << " limbs, shape " << shape;
            if (!adx)
                continue;
            m::multiply_limbs_adx(actual.data(), a.data(), b.data(), n.data(), n0, L, t.data());
            EXPECT_EQ(actual, product) << "multiply, " << L << " limbs, shape " << shape;
            m::square_limbs_adx(actual.data(), a.data(), n.data(), n0, L, t.data());
            EXPECT_EQ(actual, square) << "square, " << L << " limbs, shape " << shape;
            // In place, as the exponentiation uses them.
            actual = a;
            m::square_limbs_adx(actual.data(), actual.data(), n.data(), n0, L, t.data());
            EXPECT_EQ(actual, square) << "square in place, " << L << " limbs, shape " << shape;
        }
    }
}

// The IFMA kernels' almost-Montgomery products are a b 2^(-52 D) mod n and stay below 2n, for
// operands up to 2n - 1 as the exponentiation feeds them back, on every digit count; two products at
// once equal two alone, and the table lookup reads the entry the plain lookup does.
TEST(rsa, ifma_montgomery_kernels_equal_the_integers)
{
    namespace m = qor::math::montgomery::hidden;
    if (!m::ifma_kernels_available())
        GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    using limbs = std::vector<uint64_t>;
    std::mt19937_64 random(52);
    // Turns limbs stored low end first into 32-bit words stored high end first. For i = 1 the
    // upper half of v[0] goes to the last word but one.
    const auto to_big = [](const limbs& v) {
        big out(int32_t(2 * v.size()));
        for (size_t i = 0; i < 2 * v.size(); ++i)
            out.words()[int32_t(2 * v.size() - 1 - i)] = uint32_t(v[i / 2] >> (32 * (i % 2)));
        return out;
    };
    for (int digits : {20, 40, 60}) {
        // 20, 40 and 60 digits of 52 bits give 16, 32 and 48 whole limbs, that is 1024, 2048 and
        // 3072 bits. The digits hold 1040, 2080 and 3120 bits and so have some room to spare.
        const size_t L = size_t(digits) * 52 / 64;
        for (int shape = 0; shape < 4; ++shape) {
            limbs n(L), a(L), b(L);
            for (size_t j = 0; j < L; ++j) {
                n[j] = shape == 0 ? ~uint64_t(0) : random();
                a[j] = random();
                b[j] = shape == 1 ? 0 : random();
            }
            n[0] |= 1;
            // The top bit is cleared and the one below it set, so n has 64 L - 1 bits and 2n still
            // fits in L limbs.
            n[L - 1] = (n[L - 1] | uint64_t(1) << 62) & ~(uint64_t(1) << 63);
            // Operands below 2n: n - 1 plus up to n.
            if (shape == 0 || shape == 3) {
                a = n;
                a[0] -= 1;
                // Shifts n left by one bit, carrying the top bit of each limb into the next, to
                // get 2n. As n is odd, the low limb of 2n is not zero, so taking 1 off needs no
                // borrow and b becomes 2n - 1, the largest operand allowed.
                for (size_t j = 0; j < L; ++j)
                    b[j] = n[j] << 1 | (j > 0 ? n[j - 1] >> 63 : 0);
                b[0] -= 1;
            } else {
                // Masking with n's top limb keeps the operand's top limb no larger than n's. The
                // operand may still exceed n slightly, but it stays below 2n.
                a[L - 1] &= n[L - 1];
                b[L - 1] &= n[L - 1];
            }
            const big modulus = to_big(n);
            // An inverse modulo 2^64 is also one modulo 2^52, so the low 52 bits are the constant
            // for digits of that size.
            const uint64_t k0 = m::negated_inverse(n[0]) & ((uint64_t(1) << 52) - 1);
            const size_t D = size_t(digits);
            limbs n52(D), a52(D), b52(D), r52(D);
            m::to_radix_52(n.data(), int(L), n52.data(), digits);
            m::to_radix_52(a.data(), int(L), a52.data(), digits);
            m::to_radix_52(b.data(), int(L), b52.data(), digits);
            m::multiply_52_ifma(r52.data(), a52.data(), b52.data(), n52.data(), k0, digits);
            limbs r(L + 1);
            m::from_radix_52(r52.data(), digits, r.data(), int(L + 1));
            // The expected value is a * b mod n in ordinary arithmetic, then multiplied by the
            // inverse of 2^(52 D) to account for the factor a Montgomery product leaves behind.
            big expected = to_big(a);
            big::multiply_mod(modulus, expected, to_big(b).words());
            big inverse(2 * digits);
            inverse.words()[0] = 0;
            // Sets the single bit 52 D. For 20 digits that is bit 1040: word 32 counted from the
            // low end, index 40 - 1 - 32 = 7, and bit 16 within it. The inverse exists because the
            // modulus is odd.
            inverse.words()[inverse.word_count() - 1 - (52 * digits) / 32] = uint32_t(1) << ((52 * digits) % 32);
            inverse.reduce(modulus);
            inverse.inverse_mod(modulus.words());
            big::multiply_mod(modulus, expected, inverse.words());
            big actual = to_big(r);
            big twice(modulus);
            twice.add(modulus.words());
            // The bound has to be checked before the reduction in the next step, which would hide
            // a result of 2n or more.
            EXPECT_LT(big::compare(actual.words(), twice.words()), 0) << digits << " shape " << shape;
            actual.reduce(modulus);
            EXPECT_EQ(big::compare(actual.words(), expected.words()), 0) << digits << " shape " << shape;
            if (digits <= 40) {
                limbs first(D), second(D);
                // The second product swaps its operands. Since a * b = b * a, both results must
                // match the single product digit for digit, not just modulo n.
                m::multiply_52_pair_ifma(first.data(), a52.data(), b52.data(), n52.data(), k0, second.data(),
                                         b52.data(), a52.data(), n52.data(), k0, digits);
                EXPECT_EQ(first, r52) << digits;
                EXPECT_EQ(second, r52) << digits;
            }
            // Eight entries of D limbs lie one after another. The indices tried are the first, one
            // in the middle and the last.
            limbs table(D * 8), plain_entry(D), vector_entry(D);
            for (uint64_t& w : table)
                w = random();
            for (size_t index : {size_t(0), size_t(5), size_t(7)}) {
                qor::constant_time::lookup(plain_entry.data(), table.data(), 8, D, index);
                m::lookup_52_ifma(vector_entry.data(), table.data(), 8, digits, index);
                EXPECT_EQ(vector_entry, plain_entry) << digits << " entry " << index;
            }
        }
    }
}

// The private operation's constants follow the key: a signature before and after a CRT part is
// damaged and restored, and two keys swapped, each give the key's own signature; the portable
// kernels and the accelerated ones give the same bytes for a 2048-bit key.
TEST(rsa, key_constants_follow_the_key)
{
    qor::test::temp_folder folder;
    pkc::private_key key, other;
    openssl_key(folder, 2048, key);
    openssl_key(folder, 1024, other);
    const bytes digest(32, 0x61);
    // sign_digest reports failure through an empty signature, so an empty vector from this helper
    // means that signing was refused.
    const auto sign = [&](pkc::private_key& k) {
        qor::secure_buffer signature;
        pkc::private_key::sign_digest(signature, cv(digest), k, qor::hash::computer::sha256);
        return to_bytes(signature.view());
    };
    const bytes first = sign(key);
    ASSERT_EQ(first.size(), 256u);
    const bytes second = sign(other);
    ASSERT_EQ(second.size(), 128u);
    for (const qor::hidden::cpu_tier tier : qor::test::tiers_to_run()) {
        const qor::hidden::scoped_tier_cap cap(tier);
        EXPECT_EQ(sign(key), first) << qor::hidden::tier_name(tier);
        EXPECT_EQ(pkc::public_key::verify_digest(cv(first), cv(digest), key, qor::hash::computer::sha256), pkc::valid)
            << qor::hidden::tier_name(tier);
    }
    const bytes dq = plain(key.exponent2);
    // One flipped bit in the second CRT exponent makes that half of the result wrong, and signing
    // must return nothing rather than a bad signature.
    bytes damaged = dq;
    damaged[damaged.size() / 2] ^= 0x10;
    key.exponent2.assign(cv(damaged));
    EXPECT_TRUE(sign(key).empty());
    // Assigning the old bytes must be enough to get the first signature again: nothing derived
    // while the damaged value was in place may linger.
    key.exponent2.assign(cv(dq));
    EXPECT_EQ(sign(key), first);
    // Both objects have signed before, so after the swap each must use constants that belong to
    // the key it now holds. The keys differ in length too, 2048 against 1024 bits.
    key.swap(other);
    EXPECT_EQ(sign(key), second);
    EXPECT_EQ(sign(other), first);
}

// Signatures equal openssl's byte for byte, and each side verifies the other's.
TEST(rsa, signatures_equal_openssl)
{
    qor::test::temp_folder folder;
    pkc::private_key key;
    openssl_key(folder, 1024, key);
    // A 1024-bit modulus takes 128 bytes, and openssl's text form puts a 00 in front because the
    // top bit is set.
    ASSERT_EQ(key.modulus.size(), 129);
    const std::string message = "INVITE sip:alice@example.org SIP/2.0";
    folder.write("message", message);
    const bytes data(message.begin(), message.end());
    struct
    {
        const char* option;
        qor::hash::computer::algorithm id;
    } hashes[] = {{"-sha1", qor::hash::computer::sha1},     {"-sha256", qor::hash::computer::sha256},
                  {"-sha384", qor::hash::computer::sha384}, {"-sha512", qor::hash::computer::sha512},
                  {"-md5", qor::hash::computer::md5},       {"-sha224", qor::hash::computer::sha224}};
    for (const auto& h : hashes) {
        ASSERT_EQ(qor::test::run_program({"openssl", "dgst", h.option, "-sign", folder.path("key.pem"), "-out",
                                          folder.path("sig"), folder.path("message")}),
                  0);
        const std::string theirs = folder.read("sig");
        qor::secure_buffer ours;
        pkc::private_key::sign_digest(ours, cv(digest_of(h.id, data)), key, h.id);
        EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs) << h.option;
        // The message is passed in two pieces, 10 bytes and the rest, and must hash like the
        // undivided one that was signed.
        const view pieces[] = {view(data.data(), 10), view(data.data() + 10, int32_t(data.size()) - 10)};
        EXPECT_EQ(pkc::public_key::verify(key, h.id, ours, pieces), pkc::valid) << h.option;
    }
    qor::secure_buffer ours;
    pkc::private_key::sign_sha256(ours, key, cv(data));
    folder.write("sig", std::string(ours.begin(), ours.end()));
    // The commands are chained with &&, so the exit status is 0 only if the public key was
    // exported and openssl accepted the signature.
    folder.write("pub.sh", "openssl rsa -in key.pem -pubout -out pub.pem 2>/dev/null && "
                           "openssl dgst -sha256 -verify pub.pem -signature sig message");
    EXPECT_EQ(qor::test::run_program({"sh", "-c", "cd '" + folder.path("") + "' && sh pub.sh"}, folder / "v.out"), 0);
    // ours still holds the SHA-256 signature, so the call has to replace the old contents, not
    // append to them.
    pkc::private_key::sign_sha1(ours, key, cv(data));
    const view whole[] = {cv(data)};
    EXPECT_EQ(pkc::public_key::verify(key, qor::hash::computer::sha1, ours, whole), pkc::valid);
}

// The fast path reuses squared blinding factors across signatures and refreshes them; none of that
// may change the deterministic signature, also when the key object is given another key.
TEST(rsa, reused_blinding_keeps_the_deterministic_signature)
{
    qor::test::temp_folder folder;
    pkc::private_key key;
    for (int round = 0; round < 2; ++round) {
        // The second round loads a new key into the same object, which has 80 signatures behind
        // it. Blinding factors left from the first key would give a result that differs from
        // openssl's.
        openssl_key(folder, 1024, key);
        const std::string message = "REGISTER sip:example.org SIP/2.0 " + std::to_string(round);
        folder.write("message", message);
        ASSERT_EQ(qor::test::run_program({"openssl", "dgst", "-sha256", "-sign", folder.path("key.pem"), "-out",
                                          folder.path("sig"), folder.path("message")}),
                  0);
        const std::string theirs = folder.read("sig");
        const bytes data(message.begin(), message.end());
        const bytes digest = digest_of(qor::hash::computer::sha256, data);
        // More signatures than one pair of factors serves, so the pair is refreshed on the way.
        for (int i = 0; i < 80; ++i) {
            qor::secure_buffer ours;
            pkc::private_key::sign_digest(ours, cv(digest), key, qor::hash::computer::sha256);
            ASSERT_EQ(std::string(ours.begin(), ours.end()), theirs) << round << " " << i;
        }
    }
}

// An openssl key, and encoded messages of our choosing turned into signatures.
struct crafted
{
    pkc::private_key key;
    // The block length in bytes, without the leading 00 of the modulus: 129 - 1 = 128.
    int32_t k = 0;

    crafted()
    {
        qor::test::temp_folder folder;
        openssl_key(folder, 1024, key);
        k = key.modulus.size() - 1;
    }

    // The signature whose public operation gives exactly em.
    bytes sign_raw(const bytes& em)
    {
        // em must be k bytes long and, read as a number, below the modulus. A leading 00 is enough
        // for that, as the modulus has a nonzero byte in this position.
        bytes block = em;
        EXPECT_TRUE(pkc::private_key::private_operation(
            qor::array_ref<unsigned char>(block.data(), int32_t(block.size())), key));
        return block;
    }

    bytes encoded(const bytes& t, int32_t ff_count = -1) const
    {
        // By default the padding fills the block to k bytes: a SHA-256 DigestInfo of 19 + 32 = 51
        // bytes leaves 128 - 51 - 3 = 74 bytes of FF. An explicit ff_count gives a block of
        // another length, which the caller has to fill up.
        const int32_t pad = ff_count < 0 ? k - int32_t(t.size()) - 3 : ff_count;
        bytes em = {0x00, 0x01};
        em.insert(em.end(), size_t(pad), 0xFF);
        em.push_back(0x00);
        em.insert(em.end(), t.begin(), t.end());
        return em;
    }
};

TEST(rsa, verification_status_codes)
{
    crafted c;
    const bytes data = {'a', 'b', 'c'};
    const bytes sha256 = digest_of(qor::hash::computer::sha256, data);
    const view sha256_prefix = pkc::digest_info_prefix(qor::hash::computer::sha256);
    bytes t(sha256_prefix.begin(), sha256_prefix.end());
    t.insert(t.end(), sha256.begin(), sha256.end());
    const view whole[] = {cv(data)};
    // With 0 as signature_hash the caller asks for no particular algorithm, and the SHA-256
    // signature passes. Further down, asking for SHA-1 makes the same signature invalid.
    const auto verify = [&](const bytes& signature, int32_t signature_hash = 0) {
        return pkc::public_key::verify(c.key, signature_hash, cv(signature), whole);
    };

    // Our signing and the decoded block: 00 01, FF.., 00, prefix, digest.
    qor::secure_buffer signature;
    pkc::private_key::sign_digest(signature, cv(sha256), c.key, qor::hash::computer::sha256);
    ASSERT_EQ(signature.size(), 128);
    bytes decoded = to_bytes(signature);
    pkc::public_key::public_operation(qor::array_ref<unsigned char>(decoded.data(), 128), c.key);
    EXPECT_EQ(decoded, c.encoded(t));
    EXPECT_EQ(c.encoded(t).size(), 128u);
    EXPECT_EQ(verify(to_bytes(signature)), pkc::valid);

    // The variant without NULL parameters is accepted.
    bytes no_null = {0x30, 0x2F, 0x30, 0x0B};
    // The bytes copied are the OID's tag, length and nine content bytes, 11 = 0x0B in all. The
    // outer length follows as 2 + 11 + 2 + 32 = 47 = 0x2F, two less than with the NULL.
    no_null.insert(no_null.end(), sha256_prefix.begin() + 4, sha256_prefix.begin() + 15);
    no_null.insert(no_null.end(), {0x04, 0x20});
    no_null.insert(no_null.end(), sha256.begin(), sha256.end());
    EXPECT_EQ(verify(c.sign_raw(c.encoded(no_null))), pkc::valid);

    // Without its leading 00 the modulus has the right length for a signature but is not below
    // itself, so it counts as invalid. A signature of the wrong length is malformed instead.
    bytes modulus = to_bytes(c.key.modulus);
    modulus.erase(modulus.begin());
    EXPECT_EQ(verify(modulus), pkc::invalid);
    EXPECT_EQ(verify(bytes(127, 0x01)), pkc::malformed);
    EXPECT_EQ(verify(to_bytes(signature), qor::hash::computer::sha1), pkc::invalid);

    // Extra byte after the DigestInfo, too little padding, a wrong block type.
    bytes extra = t;
    extra.push_back(0x00);
    EXPECT_EQ(verify(c.sign_raw(c.encoded(extra))), pkc::malformed);
    // PKCS #1 asks for at least eight FF bytes, and this block has seven. It comes to 2 + 7 + 1 +
    // 51 = 61 bytes, so 67 zero bytes go in front to reach 128.
    bytes short_pad = c.encoded(t, 7);
    short_pad.insert(short_pad.begin(), size_t(c.k) - short_pad.size(), 0x00);
    EXPECT_EQ(verify(c.sign_raw(short_pad)), pkc::malformed);
    bytes type2 = c.encoded(t);
    type2[1] = 0x02;
    EXPECT_EQ(verify(c.sign_raw(type2)), pkc::malformed);

    // Forgery room: parameters other than NULL, or a long-form length, with the right digest.
    bytes garbage_parameters = {0x30, 0x33, 0x30, 0x0F};
    // The lengths are consistent, so parsing alone would not reject this: 11 + 4 = 15 = 0x0F for
    // the algorithm and 17 + 34 = 51 = 0x33 for the whole. Only the parameters, an octet string
    // with two free bytes, are wrong.
    garbage_parameters.insert(garbage_parameters.end(), sha256_prefix.begin() + 4, sha256_prefix.begin() + 15);
    garbage_parameters.insert(garbage_parameters.end(), {0x04, 0x02, 0xAB, 0xCD, 0x04, 0x20});
    garbage_parameters.insert(garbage_parameters.end(), sha256.begin(), sha256.end());
    const bytes forged_parameters = c.sign_raw(c.encoded(garbage_parameters));
    EXPECT_EQ(verify(forged_parameters), pkc::invalid);
    EXPECT_EQ(pkc::public_key::verify_digest(cv(forged_parameters), cv(sha256), c.key, qor::hash::computer::sha256),
              pkc::invalid);
    // 30 81 31 states the length 0x31 in two bytes where DER demands one. The rest is copied from
    // t after its own two header bytes, so the digest is still right.
    bytes long_length = {0x30, 0x81, 0x31};
    long_length.insert(long_length.end(), t.begin() + 2, t.end());
    EXPECT_EQ(verify(c.sign_raw(c.encoded(long_length))), pkc::invalid);

    // An unknown digest algorithm, and verify_digest's order of checks.
    bytes unknown = t;
    // Index 14 is the last byte of the OID: four header bytes, two for its tag and length, and
    // nine of content.
    unknown[14] = 0x09;
    EXPECT_EQ(verify(c.sign_raw(c.encoded(unknown))), pkc::unsupported_algorithm);
    const qor::secure_buffer& good = signature;
    // The two calls differ only in the digest. A matching digest leads on to the algorithm check
    // and its own status, while a wrong digest is reported as invalid first.
    EXPECT_EQ(pkc::public_key::verify_digest(good, cv(sha256), c.key, qor::hash::computer::ripemd160),
              pkc::unsupported_algorithm);
    bytes other_digest = sha256;
    other_digest[0] ^= 1;
    EXPECT_EQ(pkc::public_key::verify_digest(good, cv(other_digest), c.key, qor::hash::computer::ripemd160),
              pkc::invalid);
    EXPECT_EQ(pkc::public_key::verify_digest(good, cv(sha256), c.key, qor::hash::computer::sha256), pkc::valid);
}

TEST(rsa, signing_refusals_and_the_fault_check)
{
    crafted c;
    const bytes digest(32, 0x5A);
    qor::secure_buffer signature;
    pkc::private_key::sign_digest(signature, cv(digest), c.key, qor::hash::computer::ripemd160);
    EXPECT_TRUE(signature.empty());

    // A 40-byte modulus cannot hold a SHA-256 DigestInfo with its padding.
    pkc::private_key small;
    // The slice takes the leading 00 and 40 bytes. SHA-256 needs 51 bytes of DigestInfo and 11 of
    // framing and minimum padding, 62 in all.
    small.modulus.assign(c.key.modulus.view().slice(0, 41));
    pkc::private_key::sign_digest(signature, cv(digest), small, qor::hash::computer::sha256);
    EXPECT_TRUE(signature.empty());

    // A damaged CRT component gives a wrong half; the public check catches it.
    bytes dp = plain(c.key.exponent1);
    dp.back() ^= 0x02;
    c.key.exponent1.assign(cv(dp));
    pkc::private_key::sign_digest(signature, cv(digest), c.key, qor::hash::computer::sha256);
    EXPECT_TRUE(signature.empty());

    // All ones is 2^1024 - 1, which is above any 1024-bit product of two primes, so the private
    // operation must refuse it. It also has to clear the block, so that a caller ignoring the
    // result finds only zeros.
    bytes block(size_t(c.k), 0xFF);
    EXPECT_FALSE(pkc::private_key::private_operation(qor::array_ref<unsigned char>(block.data(), c.k), c.key));
    EXPECT_EQ(block, bytes(size_t(c.k), 0x00));
    // One byte less than the modulus length is refused, which the public operation signals by
    // returning an empty range.
    EXPECT_TRUE(pkc::public_key::public_operation(qor::array_ref<unsigned char>(block.data(), c.k - 1), c.key).empty());
}

TEST(rsa, key_generation)
{
    pkc::private_key key;
    ASSERT_TRUE(pkc::private_key::generate(key, 1024, 65537));
    EXPECT_EQ(key.modulus.size(), 128);
    // A top byte of at least 0x80 in 128 bytes means exactly 1024 bits. Unlike a modulus read from
    // openssl, the generated one carries no leading 00.
    EXPECT_GE(key.modulus[0], 0x80);
    const bytes p = plain(key.prime1), q = plain(key.prime2), d = plain(key.private_exponent);
    // The primes differ in length, 67 and 62 bytes, yet their product must fill the 128 bytes of
    // the modulus exactly.
    EXPECT_EQ(p.size(), 67u);
    EXPECT_EQ(q.size(), 62u);
    big n = integer(p);
    n.multiply(integer(q));
    EXPECT_EQ(bytes_of(n, 128), to_bytes(key.modulus));
    EXPECT_EQ(to_bytes(key.public_exponent), bytes({0x01, 0x00, 0x01}));

    big p1 = integer(p), q1 = integer(q);
    big::subtract_word(p1.words(), 1);
    big::subtract_word(q1.words(), 1);
    // gcd leaves its result in the second argument, and a bit length of 1 means the value 1. The
    // public exponent must be coprime to p - 1 and q - 1, or no private exponent would exist.
    for (const big* minus_one : {&p1, &q1}) {
        big a(*minus_one), e;
        e.set(65537);
        big::gcd(a, e);
        EXPECT_EQ(big::bit_length(e), 1);
    }
    // lambda becomes (p - 1)(q - 1) / gcd(p - 1, q - 1), the least common multiple. gcd gets
    // copies because its arguments serve as working space and p1 and q1 are needed unchanged.
    big lambda(p1), scratch(p1), g(q1);
    lambda.multiply(q1);
    big::gcd(scratch, g);
    lambda.divide(g.words());
    // d is right when d * 65537 leaves the remainder 1 modulo lambda. This holds for a d computed
    // modulo (p - 1)(q - 1) as well, since lambda divides that product.
    big ed = integer(d);
    ed.multiply_by_word(65537);
    ed.reduce(lambda);
    EXPECT_EQ(big::bit_length(ed), 1);

    // The key signs and verifies.
    const bytes digest(20, 0x11);
    qor::secure_buffer signature;
    pkc::private_key::sign_digest(signature, cv(digest), key, qor::hash::computer::sha1);
    EXPECT_EQ(pkc::public_key::verify_digest(signature, cv(digest), key, qor::hash::computer::sha1), pkc::valid);

    pkc::private_key untouched;
    EXPECT_FALSE(pkc::private_key::generate(untouched, 40, 65537));
    // The callback returns true at once, which stops the generation. After this failure, as after
    // the one for too few bits, the key must still be empty.
    EXPECT_FALSE(pkc::private_key::generate(untouched, 512, 65537, [] { return true; }));
    EXPECT_TRUE(untouched.modulus.empty());
    EXPECT_TRUE(untouched.prime1.empty());
}

// The whole SEQUENCE around a content writer's output.
std::string sequence_der(pkc::private_key& key)
{
    qor::array<unsigned char> out;
    // The length goes in last because the number of bytes it takes depends on the content. begin
    // returns the position that insert_length needs for this.
    const int32_t start = qor::asn1::der::begin(out, qor::asn1::tag::sequence);
    key.write_rsa_private_key(out);
    qor::asn1::der::insert_length(out, start);
    return std::string(out.begin(), out.end());
}

// openssl checks generated keys in the form we write.
TEST(rsa, openssl_checks_generated_keys)
{
    qor::test::temp_folder folder;
    std::string script;
    for (int bits : {512, 1024}) {
        pkc::private_key key;
        ASSERT_TRUE(pkc::private_key::generate(key, bits, 65537));
        const std::string name = "key" + std::to_string(bits) + ".der";
        folder.write(name, sequence_der(key));
        // A pipeline's exit status is that of its last command, so grep decides whether a key
        // passed. The closing true gives the trailing && something to run.
        script += "openssl rsa -inform DER -in " + name + " -check -noout | grep -q 'RSA key ok' && ";
    }
    script += "true";
    folder.write("check.sh", script);
    EXPECT_EQ(qor::test::run_program({"sh", "-c", "cd '" + folder.path("") + "' && sh check.sh"}, folder / "check.out",
                                     folder / "check.err"),
              0)
        << folder.read("check.err");
}

// openssl's PKCS #1, PKCS #8 and SubjectPublicKeyInfo forms read to its key and write back equal.
TEST(rsa, key_forms_match_openssl)
{
    qor::test::temp_folder folder;
    pkc::private_key expected;
    openssl_key(folder, 1024, expected);
    // The script derives three encodings from one RSA key and adds an EC key in PKCS #8 form,
    // which serves as a well-formed input of the wrong kind.
    folder.write("forms.sh", "openssl rsa -in key.pem -traditional -outform DER -out pkcs1.der 2>/dev/null && "
                             "openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out pkcs8.der && "
                             "openssl rsa -in key.pem -pubout -outform DER -out spki.der 2>/dev/null && "
                             "openssl ecparam -name prime256v1 -genkey -noout -out ec.pem && "
                             "openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec8.der");
    ASSERT_EQ(qor::test::run_program({"sh", "-c", "cd '" + folder.path("") + "' && sh forms.sh"}), 0);
    const std::string pkcs1 = folder.read("pkcs1.der"), pkcs8 = folder.read("pkcs8.der"),
                      spki = folder.read("spki.der"), ec8 = folder.read("ec8.der");
    const auto v = [](const std::string& s) {
        return view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
    };
    const auto same = [&](pkc::private_key& key) {
        EXPECT_EQ(to_bytes(key.modulus), to_bytes(expected.modulus));
        EXPECT_EQ(plain(key.prime1), plain(expected.prime1));
        EXPECT_EQ(plain(key.coefficient), plain(expected.coefficient));
        EXPECT_EQ(plain(key.private_exponent), plain(expected.private_exponent));
    };

    view content;
    // read_rsa_private_key expects the fields without the SEQUENCE header around them, so the
    // header is taken off first. sequence_der puts it back for the comparison.
    ASSERT_TRUE(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, v(pkcs1)));
    pkc::private_key from_pkcs1;
    ASSERT_TRUE(from_pkcs1.read_rsa_private_key(content));
    same(from_pkcs1);
    EXPECT_EQ(to_hex(sequence_der(from_pkcs1)), to_hex(pkcs1));

    pkc::private_key_info info;
    ASSERT_TRUE(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, v(pkcs8)));
    ASSERT_TRUE(info.read(content));
    pkc::private_key from_pkcs8;
    ASSERT_TRUE(from_pkcs8.from_private_key_info(info));
    same(from_pkcs8);

    pkc::private_key_info ec_info;
    ASSERT_TRUE(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, v(ec8)));
    ASSERT_TRUE(ec_info.read(content));
    // Called on an object that already holds a key: the refusal must leave that key as it was,
    // which the next call to same confirms.
    EXPECT_FALSE(from_pkcs8.from_private_key_info(ec_info));
    same(from_pkcs8);

    pkc::subject_public_key_info public_info;
    ASSERT_TRUE(public_info.read(v(spki)));
    pkc::public_key from_spki;
    ASSERT_TRUE(from_spki.from_subject_public_key_info(public_info));
    EXPECT_EQ(to_bytes(from_spki.modulus), to_bytes(expected.modulus));
    qor::array<unsigned char> written;
    expected.to_subject_public_key_info().write(written);
    EXPECT_EQ(to_hex(std::string(written.begin(), written.end())), to_hex(spki));
    // The encoding ends with the public exponent as an INTEGER: tag 02, length 03, then 01 00 01.
    EXPECT_EQ(to_hex(spki.substr(spki.size() - 5)), "0203010001");
    pkc::subject_public_key_info other = public_info;
    other.algorithm.algorithm.assign(pkc::oid::ec_public_key);
    EXPECT_FALSE(from_spki.from_subject_public_key_info(other));
    other = public_info;
    // A key in DER fills whole bytes, so a bit string that claims an unused bit can't hold one and
    // must be refused.
    other.subject_public_key.unused_bits = 1;
    EXPECT_FALSE(from_spki.from_subject_public_key_info(other));
}

TEST(rsa, private_key_record_versions_and_leftovers)
{
    // version, n, e, d, p, q, dp, dq, qinv as small INTEGERs.
    const std::string body = "020111"
                             "020113"
                             "020107"
                             "020102"
                             "020103"
                             "020101"
                             "020101"
                             "020101";
    // The numbers form no working key, so these cases concern the record's structure alone: a read
    // that succeeds says nothing about the key's arithmetic.
    const auto read = [](const std::string& hex_content) {
        pkc::private_key key;
        const bytes content = hex(hex_content);
        return key.read_rsa_private_key(cv(content));
    };
    EXPECT_TRUE(read("020100" + body));
    EXPECT_TRUE(read("020101" + body));
    // Version 0 allows nothing after the eighth number, be it a stray byte or a whole element.
    // Version 1 may be followed by a list of further primes, but an empty list, 30 00, is refused.
    EXPECT_FALSE(read("020100" + body + "00"));
    EXPECT_FALSE(read("020100" + body + "3000"));
    EXPECT_FALSE(read("020101" + body + "3000"));
    // One further prime is three INTEGERs of three bytes each, so the inner length is 9 and the
    // outer one 2 + 9 = 11 = 0x0B.
    EXPECT_TRUE(read("020101" + body +
                     "300b"
                     "3009"
                     "020105"
                     "020101"
                     "020101"));
    // Here the lengths are right for four INTEGERs, 12 = 0x0C and 14 = 0x0E, so it is the fourth
    // number in the entry that causes the refusal.
    EXPECT_FALSE(read("020101" + body +
                      "300e"
                      "300c"
                      "020105"
                      "020101"
                      "020101"
                      "020101"));
    // The list itself is complete after its 11 bytes; the final 00 lies behind it and counts as a
    // leftover.
    EXPECT_FALSE(read("020101" + body +
                      "300b"
                      "3009"
                      "020105"
                      "020101"
                      "020101"
                      "00"));

    // The modulus's leading 00 is regenerated on writing: the computed value holds none.
    pkc::private_key key;
    ASSERT_TRUE(pkc::private_key::generate(key, 512, 65537));
    const std::string der = sequence_der(key);
    EXPECT_EQ(key.modulus.size(), 64);
    // The outer header takes 4 bytes and the version 3, so the modulus starts at offset 7. Its
    // length 0x41 = 65 is the 64 bytes of the value and the 00 that keeps the INTEGER positive.
    EXPECT_EQ(to_hex(der.substr(7, 3)), "024100");
}
} // namespace
