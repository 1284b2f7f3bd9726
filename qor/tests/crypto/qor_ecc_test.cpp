/*
 * Checks the prime, field, curve, ECDSA and ECDH code against independent answers: OpenSSL, a
 * Python script, Wycheproof vectors, big-integer arithmetic and the slower multiplication behind
 * `reference()`. Small helpers at the top turn keys, signatures and numbers into the forms each
 * side takes, so a typical test makes a key on one side, signs or derives there and checks on the
 * other. Curves are named by catalogue ids, mostly 13 for P-256, and several tests walk the ids
 * from 1 to `catalogue_size`. Later tests compare the fast kernels with the generic ones under
 * several processor tiers, or put a wrapper group into a curve to force the interface path.
 * Helpers that return a value report failure through EXPECT, because gtest's ASSERT macros need a
 * void function.
 */
#include "crypto/qor_ecc.h"
#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_ecc_fast.h"
#include "crypto/qor_ecc_p256_field.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_montgomery_limbs.h"
#include "crypto/qor_prime.h"
#include "crypto/qor_random.h"
#include "qor_test_child.h"
#include "qor_test_tiers.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace ecc = qor::public_key_cryptography::ecc;
using big = qor::math::unbounded_unsigned_integer;
using bytes = std::vector<unsigned char>;
using bytes_view = qor::array_const_ref<unsigned char>;

// The view is built from the vector's pointer and length, so the vector has to outlive its use. A
// temporary such as `view_of(bytes{0})` is good only inside the call it is passed to, since it
// dies at the end of that expression.
bytes_view view_of(const bytes& b)
{
    return bytes_view(b.data(), int32_t(b.size()));
}

bytes bytes_of(bytes_view b)
{
    return bytes(b.begin(), b.end());
}

// Gives one text per value whatever the number of words behind it, which lets a test use the text
// as a set key. The bit length is rounded up to bytes: 0x1ff has 9 bits, (9 + 7) / 8 = 2 bytes, so
// the text is "01ff". Zero has no bits and is widened to one byte, "00".
std::string hex_of(const big& value)
{
    const int32_t length = (big::bit_length(value.words()) + 7) / 8;
    bytes out(size_t(length > 0 ? length : 1));
    big::to_big_endian_bytes(qor::array_ref<unsigned char>(out.data(), int32_t(out.size())), value.words());
    std::string text;
    // Two digits and the terminating null that snprintf writes.
    char pair[3];
    for (unsigned char c : out) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

// Accepts an odd number of digits by putting a zero in front, so "7" is read as "07" and "100" as
// "0100".
big from_hex_text(const std::string& hex)
{
    const std::string raw = qor::test::from_hex((hex.size() % 2 ? "0" : "") + hex);
    // Rounds the byte count up to 32-bit words: 2 bytes give 5 / 4 = 1 word, 32 bytes give 35 / 4
    // = 8 words. A value with leading zeros may therefore hold more words than it needs.
    big value(int32_t(raw.size() + 3) / 4);
    big::from_big_endian_bytes(value.words(),
                               bytes_view(reinterpret_cast<const unsigned char*>(raw.data()), int32_t(raw.size())));
    return value;
}

big small(uint32_t v)
{
    big value;
    value.set(v);
    return value;
}

// OpenSSL's name of a catalogue curve.
std::string openssl_name(ecc::named_curve id)
{
    // OpenSSL lists these two curves under their X9.62 names. Other names pass through unchanged,
    // so a new catalogue entry that OpenSSL spells differently needs a case here, or the OpenSSL
    // comparisons fail for it.
    const std::string name = ecc::hidden::catalogue(id).name;
    if (name == "secp192r1")
        return "prime192v1";
    if (name == "secp256r1")
        return "prime256v1";
    return name;
}

// Sets nothing but the id, because a record that carries both an id and explicit values is not
// valid. An id outside the catalogue gives an empty pointer.
qor::auto_ptr<ecc::curve> named(ecc::named_curve id)
{
    ecc::domain_parameters parameters;
    parameters.curve = id;
    return ecc::curve::create(parameters);
}

// A key pair of ours on a catalogue curve.
struct our_key
{
    qor::auto_ptr<ecc::curve> curve;
    qor::secure_buffer private_key;
    qor::array<unsigned char> public_key;

    explicit our_key(ecc::named_curve id) : curve(named(id))
    {
        // EXPECT rather than ASSERT, since gtest's fatal checks cannot be used in a constructor.
        // After a failure here the test runs on with whatever the two buffers hold.
        EXPECT_EQ(ecc::generate_key_pair(curve, private_key, public_key), 0u);
    }
};

bytes digest(const char* algorithm, const bytes& message)
{
    // Sized for OpenSSL's longest digest; `length` tells how much was written, 20 bytes for SHA1
    // and 64 for SHA512.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out, &length, EVP_get_digestbyname(algorithm), nullptr), 1);
    return bytes(out, out + length);
}

// OpenSSL keys built from our encodings and back.
struct openssl_key
{
    // Owned by the struct and released in the destructor, which is why copying is deleted: two
    // copies would free the same key. Null is fine there, as EVP_PKEY_free ignores it.
    EVP_PKEY* key = nullptr;
    openssl_key() = default;
    openssl_key(const openssl_key&) = delete;
    openssl_key& operator=(const openssl_key&) = delete;
    ~openssl_key() { EVP_PKEY_free(key); }
};

// An empty `private_key` makes a key that holds the public half alone, which is enough to verify
// or to act as an ECDH peer. The ASSERT checks leave this helper but not the calling test, so
// `out.key` may still be null when the caller goes on.
void make_openssl_key(openssl_key& out, ecc::named_curve id, const bytes& public_key, const bytes& private_key = {})
{
    const std::string group = openssl_name(id);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    // A size of 0 tells OpenSSL to measure the string itself. The builder keeps references to what
    // is pushed, so `group`, `public_key` and `d` must stay alive until OSSL_PARAM_BLD_to_param
    // has made its own copy.
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, public_key.data(), public_key.size());
    BIGNUM* d = nullptr;
    if (!private_key.empty()) {
        d = BN_bin2bn(private_key.data(), int(private_key.size()), nullptr);
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, d);
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    ASSERT_EQ(EVP_PKEY_fromdata_init(context), 1);
    ASSERT_EQ(
        EVP_PKEY_fromdata(context, &out.key, private_key.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params), 1)
        << group;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(d);
}

// Returns the public key as an encoded point and the private key as a big-endian number without
// leading zeros, so the latter can be shorter than the order.
void generate_openssl_key(openssl_key& out, ecc::named_curve id, bytes& public_key, bytes& private_key)
{
    const std::string group = openssl_name(id);
    out.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group.c_str());
    ASSERT_NE(out.key, nullptr) << group;
    // Ample for an uncompressed point: P-521 needs 1 + 2 * 66 = 133 bytes.
    unsigned char buffer[200];
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(out.key, OSSL_PKEY_PARAM_PUB_KEY, buffer, sizeof buffer, &length), 1);
    public_key.assign(buffer, buffer + length);
    // Starting from null makes OpenSSL allocate the number, which then belongs to this function.
    // BN_clear_free wipes the private value before releasing it.
    BIGNUM* d = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(out.key, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    private_key.resize(size_t(BN_num_bytes(d)));
    BN_bn2bin(d, private_key.data());
    BN_clear_free(d);
}

// OpenSSL verifies the DER form, while our signature is a pair of big-endian byte strings.
bytes der_signature(const ecc::signature& s)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing `sig` releases them and they must not be
    // freed on their own.
    ECDSA_SIG_set0(sig, BN_bin2bn(s.r.data(), s.r.size(), nullptr), BN_bin2bn(s.s.data(), s.s.size(), nullptr));
    // With a null pointer i2d_ECDSA_SIG allocates the output itself. The bytes are copied out
    // before that buffer goes back through OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    bytes out(der, der + length);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// Takes the finished hash: no digest is set on the context, so OpenSSL does not hash again.
// EVP_PKEY_verify gives 1 for a good signature, 0 for a bad one and a negative value for an error,
// and the last two both count as false here.
bool openssl_verifies(const openssl_key& key, const bytes& signature, const bytes& hash)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.key, nullptr);
    EVP_PKEY_verify_init(context);
    const int result = EVP_PKEY_verify(context, signature.data(), signature.size(), hash.data(), hash.size());
    EVP_PKEY_CTX_free(context);
    return result == 1;
}

ecc::signature openssl_sign(const openssl_key& key, const bytes& hash)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.key, nullptr);
    EVP_PKEY_sign_init(context);
    size_t length = 0;
    // With no output buffer this call reports the largest size a signature may take. The real DER
    // signature is often shorter, so the second call updates `length`, and the parse below goes by
    // that and not by the size of `der`.
    EVP_PKEY_sign(context, nullptr, &length, hash.data(), hash.size());
    bytes der(length);
    EXPECT_EQ(EVP_PKEY_sign(context, der.data(), &length, hash.data(), hash.size()), 1);
    EVP_PKEY_CTX_free(context);
    // d2i_ECDSA_SIG moves the pointer it is given past what it has read, so it gets a separate
    // cursor.
    const unsigned char* cursor = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, long(length));
    ecc::signature out;
    // Sized without leading zeros, so about one r in 256 is shorter than the order on P-256.
    // Verification therefore has to accept r and s of less than full length.
    bytes r(size_t(BN_num_bytes(ECDSA_SIG_get0_r(sig))));
    bytes s(size_t(BN_num_bytes(ECDSA_SIG_get0_s(sig))));
    BN_bn2bin(ECDSA_SIG_get0_r(sig), r.data());
    BN_bn2bin(ECDSA_SIG_get0_s(sig), s.data());
    out.r = qor::array<unsigned char>(view_of(r));
    out.s = qor::array<unsigned char>(view_of(s));
    ECDSA_SIG_free(sig);
    return out;
}

bytes openssl_derive(const openssl_key& mine, const openssl_key& peer)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(mine.key, nullptr);
    EVP_PKEY_derive_init(context);
    EVP_PKEY_derive_set_peer(context, peer.key);
    size_t length = 0;
    // Asks for the size first. The vector is cut to the length that the second call reports.
    EVP_PKEY_derive(context, nullptr, &length);
    bytes secret(length);
    EXPECT_EQ(EVP_PKEY_derive(context, secret.data(), &length), 1);
    EVP_PKEY_CTX_free(context);
    secret.resize(length);
    return secret;
}

// Points of order 2 and 4 on a curve with cofactor 4: n times points of the whole group of 4n points.
std::vector<ecc::point> small_order_points(const ecc::curve& curve)
{
    std::vector<ecc::point> found;
    // Multiplying by n leaves a point whose order divides 4, because 4n times a point is infinity.
    // Those that land on infinity are dropped, leaving orders 2 and 4. That subgroup has 4 points,
    // so at most three differ and the list repeats some of them. An x with no point on the curve
    // is passed over.
    for (uint32_t x = 1; x < 400 && found.size() < 8; ++x) {
        ecc::point p;
        p.at_infinity = false;
        p.x.set(x);
        p.y.set(0);
        if (!curve.group->decompress(p))
            continue;
        ecc::point low = curve.group->multiply(p, curve.order_field->modulus());
        if (!low.at_infinity)
            found.push_back(std::move(low));
    }
    return found;
}

qor::secure_buffer secure(const bytes& b)
{
    return qor::secure_buffer(view_of(b));
}
} // namespace

// Checks both sides of one step, 50 rounds at 159 and 34 at 160, and that 0 falls in the strictest
// row. Larger arguments get fewer rounds, down to 2 at 2048.
TEST(Prime, MillerRabinRoundsTable)
{
    EXPECT_EQ(qor::math::prime::miller_rabin_rounds(0), 50);
    EXPECT_EQ(qor::math::prime::miller_rabin_rounds(159), 50);
    EXPECT_EQ(qor::math::prime::miller_rabin_rounds(160), 34);
    EXPECT_EQ(qor::math::prime::miller_rabin_rounds(1024), 4);
    EXPECT_EQ(qor::math::prime::miller_rabin_rounds(1853), 3);
    EXPECT_EQ(qor::math::prime::miller_rabin_rounds(2048), 2);
}

TEST(Prime, ProbablePrimeTest)
{
    // The value 2 is expected to be refused, so a caller cannot use this test for the even prime.
    // 561 = 3 * 11 * 17 passes Fermat's test for bases coprime to it, but the strong test catches
    // it: 2^140 mod 561 is 67 and 2^280 is 1, so 67 is a square root of 1 other than 1 and 560.
    // The P-256 prime less 2 shows that a large composite is refused too.
    struct
    {
        const char* hex;
        int32_t rounds;
        bool prime;
    } const cases[] = {
        {"0", 5, false},
        {"1", 5, false},
        {"2", 5, false},
        {"3", 1, true},
        {"9", 10, false},
        {"231", 10, false}, // 561, a Carmichael number
        {"65", 10, true},
        {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", 17, true},
        {"ffffffff00000001000000000000000000000000fffffffffffffffffffffffd", 17, false},
        {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 17, true},
    };
    for (const auto& c : cases) {
        qor::math::prime::outcome out;
        qor::math::prime::is_probable_prime(out, from_hex_text(c.hex), c.rounds);
        EXPECT_EQ(out.result, c.prime) << c.hex;
        EXPECT_FALSE(out.cancelled);
    }
    // The callback asks to stop the second time it is polled. 0x65 is 101, a prime that the table
    // above accepts, so the false result comes from the cancellation alone. A caller has to look
    // at `cancelled` before reading false as composite.
    int32_t asked = 0;
    qor::math::prime::outcome out;
    qor::math::prime::is_probable_prime(out, from_hex_text("65"), 10, [&asked] { return ++asked == 2; });
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.cancelled);
}

TEST(Prime, SieveAndWellKnownPrimes)
{
    // Words run from the most significant to the least, so this is 2^32 and the low bit sits in
    // `candidate[1]`. The sieve moves the number forward in place.
    uint32_t candidate[2] = {1, 0};
    qor::math::prime::outcome out;
    qor::math::prime::sieve_to_next_candidate(out, candidate);
    ASSERT_TRUE(out.result);
    const big found(qor::array_const_ref<uint32_t>(candidate, 2));
    // The result and it minus one have no odd factor up to 17863, and nothing between qualifies.
    for (uint32_t q = 3; q <= 17863; q += 2) {
        // A remainder of 0 means that q divides the candidate, and 1 that it divides the candidate
        // less one. Composite q are skipped without loss, because a remainder of 0 or 1 modulo 9,
        // say, is the same modulo 3.
        const uint32_t r = big::remainder_by_word(found.words(), q);
        bool q_prime = true;
        for (uint32_t f = 3; f * f <= q; f += 2)
            q_prime = q_prime && q % f != 0;
        if (q_prime) {
            ASSERT_TRUE(r != 0 && r != 1) << q;
        }
    }
    EXPECT_EQ(candidate[1] & 1, 1u);
    uint32_t even[1] = {17863u * 2 + 2};
    qor::math::prime::sieve_to_next_candidate(out, even);
    EXPECT_EQ(even[0] & 1, 1u);
    // The start is made odd before the callback is first obeyed, so a cancelled call still leaves
    // 1001 in place of 1000. The caller's number is changed even when no candidate was found.
    uint32_t cancelled[1] = {1000};
    qor::math::prime::sieve_to_next_candidate(out, cancelled, [] { return true; });
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(cancelled[0], 1001u);

    // The prime and the order of P-256 are on the list, while the generator's x, a number of
    // similar size, is not.
    const ecc::hidden::catalogue_entry& p256 = ecc::hidden::catalogue(13);
    EXPECT_TRUE(qor::math::prime::is_well_known(p256.p));
    EXPECT_TRUE(qor::math::prime::is_well_known(p256.n));
    EXPECT_FALSE(qor::math::prime::is_well_known(p256.gx));
    const big modp_2048 = from_hex_text("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B"
                                        "22514A08798E3404DDEF9519B3CD3A431B"
                                        "302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7"
                                        "EDEE386BFB5A899FA5AE9F24117C4B1FE6"
                                        "49286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD"
                                        "961C62F356208552BB9ED529077096966D"
                                        "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A2"
                                        "8FB5C55DF06F4C52C9DE2BCBF695581718"
                                        "3995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF");
    EXPECT_TRUE(qor::math::prime::is_well_known(modp_2048.words()));
    // The prime ends in 64 one bits, so adding 2 carries out of them and leaves an odd number of
    // the same length. Closeness to a listed prime must not be enough.
    big plus_two(modp_2048);
    plus_two.add_word(2);
    EXPECT_FALSE(qor::math::prime::is_well_known(plus_two.words()));
}

TEST(Random, ValuesStayWithinTheirBound)
{
    // The bound itself may be drawn, so a bound of 0 leaves zero as the sole answer.
    const big::byte_source strong = qor::math::hidden::strong_random_source();
    big value;
    for (int i = 0; i < 20; ++i) {
        big::random_at_most(strong, value, small(0));
        EXPECT_TRUE(value.is_zero());
    }
    std::set<uint32_t> seen;
    // Stops as soon as the 256 values have been seen. With even draws the chance that 4000 of them
    // miss some value is about 256 * (255/256)^4000, or one run in 25,000.
    for (int i = 0; i < 4000 && seen.size() < 256; ++i) {
        big::random_at_most(strong, value, small(255));
        ASSERT_LE(value.low_word(), 255u);
        seen.insert(value.low_word());
    }
    EXPECT_EQ(seen.size(), 256u);
    // Bounds just above a byte boundary and of odd byte lengths reach their top and never pass it.
    for (const char* bound_hex : {"100", "101", "1ff", "10000000000000000000000000000000000000000", "7"}) {
        const big bound = from_hex_text(bound_hex);
        // Draws go on past 3000 until the top is seen: a 512-value bound misses it in 3000 draws once in 350 runs.
        const bool small_bound = big::bit_length(bound.words()) <= 9;
        int32_t tops = 0;
        // The wide bound gets 3000 draws and only the upper limit is checked, since its top value
        // would not turn up. For the small ones the cap of 60000 ends the loop if the top can
        // never be drawn, and the check below then fails.
        for (int i = 0; i < 3000 || (small_bound && tops == 0 && i < 60000); ++i) {
            big::random_at_most(strong, value, bound);
            ASSERT_LE(big::compare(value.words(), bound.words()), 0) << bound_hex;
            tops += big::compare(value.words(), bound.words()) == 0;
        }
        if (small_bound) {
            EXPECT_GT(tops, 0) << bound_hex;
        }
    }
    // The seed is fixed for a reason: 5000 even draws from 512 values miss at least one of them
    // about three times in a hundred, so a fresh seed would make the count below fail now and
    // then.
    qor::random::uniform::generator generator(77);
    for (const char* bound_hex : {"0", "ff", "100", "1ff"}) {
        const big bound = from_hex_text(bound_hex);
        std::set<std::string> values;
        for (int i = 0; i < 5000; ++i) {
            qor::math::hidden::random_integer_up_to(generator, value, bound);
            ASSERT_LE(big::compare(value.words(), bound.words()), 0) << bound_hex;
            values.insert(hex_of(value));
        }
        // The bound is included, so 1ff must give 511 + 1 = 512 different texts and 0 must give
        // one.
        EXPECT_EQ(int32_t(values.size()), int32_t(bound.low_word()) + 1) << bound_hex;
    }
    // Modulo 7 a draw that let zero through would hit it about once in seven, so 200 draws are
    // plenty to show it.
    const qor::math::hidden::unbounded_field_fp field(small(7));
    for (int i = 0; i < 200; ++i) {
        field.random_nonzero(value);
        ASSERT_TRUE(field.is_nonzero_reduced(value));
    }
}

TEST(PrimeField, SquareRootsAgreeWithPython)
{
    // 3 mod 4, 5 mod 8 and 1 mod 8, small and large.
    const char* const primes[] = {
        "7",
        "d",
        "11",
        "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
        "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
        "ffffffffffffffffffffffffffffffff000000000000000000000001",
        "a9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377",
    };
    std::mt19937 random(4711);
    std::vector<std::string> lines;
    for (const char* p_hex : primes) {
        const big p = from_hex_text(p_hex);
        const qor::math::hidden::unbounded_field_fp field(p);
        // Zero comes first because it is its own root and Euler's criterion does not cover it. For
        // the primes 7, 13 and 17 the counter modulo p walks through the whole field within 30
        // steps; the large primes get random nonzero values.
        for (int i = 0; i < 30; ++i) {
            big a;
            if (i == 0)
                a.set(0);
            else if (big::bit_length(p.words()) < 8)
                a.set(uint32_t(i) % p.low_word());
            else {
                field.random_nonzero(a);
            }
            // `sqrt` works in place, so it gets a copy and `a` stays as the value to check
            // against. When no root is found the script ignores what is left in `root`.
            big root(a);
            const bool found = field.sqrt(root);
            lines.push_back(std::string(p_hex) + " " + hex_of(a) + " " + (found ? "1" : "0") + " " + hex_of(root));
        }
    }
    // The script decides by Euler's criterion, a^((p - 1) / 2) = 1, whether a root should exist.
    // For p = 7, 2^3 = 8 is 1, so 2 must have a root, and 3 * 3 = 9 = 2 confirms it; 3^3 = 27 is
    // 6, so 3 must have none. Either of the two roots is accepted, since only the square is
    // compared.
    const auto results = qor::test::run_python_over(R"PY(
import sys
for line in open(sys.argv[1]):
    p, a, found, root = bytes.fromhex(line.strip()).decode().split()
    p, a, root = int(p, 16), int(a, 16), int(root, 16)
    residue = a == 0 or pow(a, (p - 1) // 2, p) == 1
    ok = (found == '1') == residue and (found == '0' or root * root % p == a)
    print('ok' if ok else 'bad')
)PY",
                                                    lines);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].empty() ? std::string() : results[i][0], "ok") << lines[i];
}

TEST(Catalogue, TablesEqualOpenSslExplicitParameters)
{
    qor::test::temp_folder folder;
    for (ecc::named_curve id = 1; id <= ecc::hidden::catalogue_size; ++id) {
        const std::string name = openssl_name(id);
        ASSERT_EQ(
            qor::test::run_program({"openssl", "ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout"},
                                   folder / "out.txt"),
            0);
        std::map<std::string, std::string> fields;
        std::string current;
        std::istringstream text(folder.read("out.txt"));
        // A line that starts at the margin and holds a colon opens a field, and what follows the
        // colon is its first part. Other lines are appended to the current field. The margin test
        // matters because the indented hex lines are full of colons themselves.
        for (std::string line; std::getline(text, line);) {
            const size_t colon = line.find(':');
            if (!line.starts_with(" ") && colon != std::string::npos) {
                current = line.substr(0, colon);
                std::string rest = line.substr(colon + 1);
                fields[current] = rest;
            } else if (!current.empty()) {
                fields[current] += line;
            }
        }
        // OpenSSL prints small numbers as "4 (0x4)" and large ones as colon-separated hex over
        // several lines. The first form yields the digits between "(0x" and ")", here "4".
        // Otherwise the hex digits are collected and the rest is dropped.
        auto value_of = [&](const std::string& key) {
            std::string raw = fields[key];
            const size_t paren = raw.find("(0x");
            if (paren != std::string::npos)
                return raw.substr(paren + 3, raw.find(')') - paren - 3);
            std::string hex;
            for (char c : raw)
                if (std::isxdigit((unsigned char)c))
                    hex.push_back(c);
            return hex;
        };
        // Word for word: the tables hold exactly the words the values need.
        auto words_of = [](const std::string& hex, int32_t count) {
            // `assign` reports false when the value does not fit in `count` words, so a value too
            // wide for the table fails the check and is not cut short. A smaller value is padded
            // to the width.
            const big v = from_hex_text(hex);
            std::vector<uint32_t> w(size_t(count), 0);
            EXPECT_TRUE(big::assign(qor::array_ref<uint32_t>(w.data(), count), v.words()));
            return w;
        };
        auto table = [](qor::array_const_ref<uint32_t> t) { return std::vector<uint32_t>(t.begin(), t.end()); };
        const ecc::hidden::catalogue_entry& entry = ecc::hidden::catalogue(id);
        SCOPED_TRACE(entry.name);
        // Bits rounded up to words, and at least one word so that a coefficient of zero still has
        // a table entry. 521 bits give (521 + 31) / 32 = 17 words.
        auto needed = [](const std::string& hex) {
            return std::max(1, (big::bit_length(from_hex_text(hex).words()) + 31) / 32);
        };
        const std::string p = value_of("Prime");
        EXPECT_EQ(table(entry.p), words_of(p, needed(p)));
        EXPECT_EQ(table(entry.a), words_of(value_of("A"), needed(value_of("A"))));
        EXPECT_EQ(table(entry.b), words_of(value_of("B"), needed(value_of("B"))));
        EXPECT_EQ(table(entry.n), words_of(value_of("Order"), needed(value_of("Order"))));
        // Drops the "04" that marks an uncompressed point, leaving x and y as halves of equal
        // length. They are compared at the width of p, because a coordinate may happen to be
        // smaller and still takes the full number of words in the table.
        const std::string g = value_of("Generator (uncompressed)").substr(2);
        EXPECT_EQ(table(entry.gx), words_of(g.substr(0, g.size() / 2), entry.p.size()));
        EXPECT_EQ(table(entry.gy), words_of(g.substr(g.size() / 2), entry.p.size()));
        EXPECT_EQ(std::to_string(entry.cofactor), std::to_string(std::stoul(value_of("Cofactor"), nullptr, 16)));

        const qor::auto_ptr<ecc::curve> built = named(id);
        ASSERT_TRUE(built);
        EXPECT_FALSE(built->generator.at_infinity);
        EXPECT_TRUE(built->group->is_on_curve(built->generator));
        EXPECT_EQ(big::compare(built->order_field->modulus().words(), entry.n), 0);
        // The order times the generator is infinity, which ties the table's n to its generator as
        // well as to OpenSSL's text.
        EXPECT_TRUE(built->group->multiply(built->generator, built->order_field->modulus()).at_infinity);
        EXPECT_TRUE(built->group->multiply(built->generator, small(0)).at_infinity);
        // Catalogue-built and plain fields of a catalogue modulus agree.
        const qor::auto_ptr<ecc::hidden::field::implementation> field =
            ecc::hidden::field::create(built->group->field().modulus());
        EXPECT_EQ(big::compare(field->modulus().words(), entry.p), 0);
    }
    EXPECT_EQ(ecc::hidden::catalogue(2).cofactor, 4u);
    EXPECT_EQ(ecc::hidden::catalogue(4).cofactor, 4u);
    // By Hasse's theorem an order may lie slightly above its prime, and for these curves it spills
    // into one more word. Buffers for scalars must be sized from n; one sized from p would lose
    // the top word.
    for (ecc::named_curve id : {5u, 6u, 7u, 10u})
        EXPECT_EQ(ecc::hidden::catalogue(id).n.size(), ecc::hidden::catalogue(id).p.size() + 1);
    qor::auto_ptr<ecc::hidden::field::implementation> shared;
    big prime;
    // Ids 1 and 2 stand on the same prime, so the prime made for 2 is accepted for 1 as well. Id
    // 13 has a different prime and must be refused a shared field for this one.
    ecc::hidden::make_prime(2, prime);
    EXPECT_TRUE(ecc::hidden::make_shared_prime_field(1, shared, prime));
    EXPECT_TRUE(ecc::hidden::make_shared_prime_field(2, shared, prime));
    EXPECT_FALSE(ecc::hidden::make_shared_prime_field(13, shared, prime));
    const qor::auto_ptr<ecc::hidden::field::implementation> odd = ecc::hidden::field::create(small(1000003));
    EXPECT_EQ(odd->modulus().low_word(), 1000003u);
}

namespace
{
// Writes the shortest big-endian form. Unlike `hex_of` it does not widen zero, which comes out as
// an empty buffer.
qor::secure_buffer integer_bytes(const big& v)
{
    qor::secure_buffer out;
    out.resize((big::bit_length(v.words()) + 7) / 8);
    big::to_big_endian_bytes(out, v.words());
    return out;
}

// Keeps leading zeros as written, which the records below depend on: "0231" stays two bytes and
// "00" stays one.
qor::secure_buffer hex_bytes(const std::string& hex)
{
    const std::string raw = qor::test::from_hex(hex);
    return qor::secure_buffer(bytes_view(reinterpret_cast<const unsigned char*>(raw.data()), int32_t(raw.size())));
}

// A catalogue curve written out as explicit parameters.
ecc::domain_parameters explicit_form(ecc::named_curve id)
{
    const qor::auto_ptr<ecc::curve> curve = named(id);
    qor::array<unsigned char> g;
    ecc::curve::encode_point(curve->generator, *curve, g);
    // The id stays unset, because a record with both an id and explicit numbers is refused. The
    // generator is taken in its encoded form, 65 bytes for P-256.
    ecc::domain_parameters out;
    out.p = integer_bytes(curve->group->field().modulus());
    out.a = integer_bytes(curve->group->a());
    out.b = integer_bytes(curve->group->b());
    out.generator.assign(g);
    out.order = integer_bytes(curve->order_field->modulus());
    out.cofactor = curve->cofactor;
    return out;
}
} // namespace

TEST(Curve, DomainParametersAndOids)
{
    ecc::domain_parameters record;
    // An id alone is valid; the same record with one byte of p added is not, and no curve is built
    // from it.
    record.curve = 13;
    EXPECT_TRUE(record.is_valid());
    record.p.assign(bytes_view(reinterpret_cast<const unsigned char*>("\x01"), 1));
    EXPECT_FALSE(record.is_valid());
    EXPECT_FALSE(ecc::curve::create(record));
    // `is_valid` looks at the form of the record and does not search the catalogue, so an unknown
    // id passes there. The refusal comes from `create`, whose result has to be checked.
    ecc::domain_parameters unknown;
    unknown.curve = 23;
    EXPECT_TRUE(unknown.is_valid());
    EXPECT_FALSE(ecc::curve::create(unknown));

    // Explicit P-256 parameters, then the same with a and b out of range and with a broken generator.
    const qor::auto_ptr<ecc::curve> p256 = named(13);
    const ecc::domain_parameters explicit_record = explicit_form(13);
    EXPECT_EQ(explicit_record.cofactor, 1u);
    EXPECT_TRUE(explicit_record.is_valid());
    const qor::auto_ptr<ecc::curve> rebuilt = ecc::curve::create(explicit_record);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(big::compare(rebuilt->generator.x.words(), p256->generator.x.words()), 0);
    // Coefficients must be below p, so a value equal to p is the first one out of range. A leading
    // 6 marks the hybrid point form, which is not accepted for the generator either.
    ecc::domain_parameters broken = explicit_record;
    broken.a = explicit_record.p;
    EXPECT_FALSE(ecc::curve::create(broken));
    broken = explicit_record;
    broken.b = explicit_record.p;
    EXPECT_FALSE(ecc::curve::create(broken));
    broken = explicit_record;
    broken.generator[0] = 6;
    EXPECT_FALSE(ecc::curve::create(broken));
    EXPECT_TRUE(explicit_record.equals(explicit_record));
    EXPECT_FALSE(explicit_record.equals(record));

    // The last row is an OID that has no entry: the lookup answers false and `id` stays 0. For the
    // others the way back from id to OID must give the same components.
    struct
    {
        std::vector<uint32_t> oid;
        ecc::named_curve id;
    } const oids[] = {{{1, 2, 840, 10045, 3, 1, 7}, 13},
                      {{1, 3, 132, 0, 34}, 14},
                      {{1, 3, 36, 3, 3, 2, 8, 1, 1, 7}, 19},
                      {{1, 3, 132, 0, 36}, 0}};
    for (const auto& c : oids) {
        ecc::named_curve id = 0;
        EXPECT_EQ(ecc::named_curve_from_oid(qor::array_const_ref<uint32_t>(c.oid.data(), int32_t(c.oid.size())), id),
                  c.id != 0);
        EXPECT_EQ(id, c.id);
        if (c.id != 0) {
            ecc::domain_parameters back;
            back.curve = c.id;
            qor::array<uint32_t> components;
            ASSERT_TRUE(back.curve_oid(components));
            EXPECT_EQ(std::vector<uint32_t>(components.begin(), components.end()), c.oid);
        }
    }
}

// Explicit parameters that hung the caller (a square root that never ended for a composite p = 1 mod 8,
// a key draw that never ended for an order below 2), or that no curve can have, give no curve; sound
// ones still give one that works.
TEST(Curve, HostileExplicitParametersAreRefused)
{
    const ecc::domain_parameters p256 = explicit_form(13);
    const auto changed = [&](auto change) {
        ecc::domain_parameters record = p256;
        change(record);
        return record;
    };
    // 561 = 3 11 17, 1 mod 8; x = 0 asks for the root of b = 13, which the method never finds there.
    ecc::domain_parameters composite;
    // The generator "020000" is the compressed form with x = 0 in two bytes, the width of this p.
    // 13 is 2 modulo 11, which is not a square there, so 13 has no root modulo 561 and the search
    // for one must be given up.
    composite.p = hex_bytes("0231");
    composite.a = hex_bytes("00");
    composite.b = hex_bytes("0d");
    composite.generator = hex_bytes("020000");
    composite.order = hex_bytes("05");
    ecc::domain_parameters p521 = explicit_form(15);
    // Hasse's theorem puts the number of points, order times cofactor, within 2 * sqrt(p) of p +
    // 1. An order of 2^257 or a cofactor of 3 is far beyond that for P-256. A cofactor of 0 means
    // that none was stated and is accepted. Changing the last byte of p from ff to fd gives p - 2,
    // and to fe an even number.
    const struct
    {
        const char* what;
        ecc::domain_parameters record;
        bool accepted;
    } cases[] = {
        {"composite p, 1 mod 8", composite, false},
        {"p - 2 of P-256 (composite)", changed([](ecc::domain_parameters& r) { r.p[r.p.size() - 1] -= 2; }), false},
        {"even p", changed([](ecc::domain_parameters& r) { r.p[r.p.size() - 1] ^= 1; }), false},
        {"order 0", changed([](ecc::domain_parameters& r) { r.order = hex_bytes("00"); }), false},
        {"order 1", changed([](ecc::domain_parameters& r) { r.order = hex_bytes("0001"); }), false},
        {"order beyond Hasse's bound",
         changed([](ecc::domain_parameters& r) { r.order = hex_bytes("02" + std::string(64, '0')); }), false},
        {"cofactor beyond Hasse's bound", changed([](ecc::domain_parameters& r) { r.cofactor = 3; }), false},
        {"cofactor 0xFFFFFFFF", changed([](ecc::domain_parameters& r) { r.cofactor = 0xFFFFFFFF; }), false},
        {"prime wider than 576 bits (2^607 - 1)", changed([](ecc::domain_parameters& r) {
             // 7f adds 7 bits to 150 * 4 = 600, giving 2^607 - 1, a true prime, so width is the
             // ground for refusal. The generator is widened to match: one tag byte and 76 bytes of
             // x.
             r.p = hex_bytes("7f" + std::string(150, 'f'));
             r.generator = hex_bytes("02" + std::string(152, '0'));
         }),
         false},
        {"P-256", p256, true},
        {"P-256 without cofactor", changed([](ecc::domain_parameters& r) { r.cofactor = 0; }), true},
        {"P-256 with an order of 40 leading zero bytes more", changed([](ecc::domain_parameters& r) {
             // 80 zero digits are 40 zero bytes in front of the same number, so the limit on the
             // order has to go by its value and not by the length of its buffer.
             const bytes_view order = r.order.view();
             r.order = hex_bytes(std::string(80, '0') + qor::test::to_hex(std::string(order.begin(), order.end())));
         }),
         true},
        {"secp112r2, cofactor 4", explicit_form(2), true},
        {"P-521", p521, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The refused records pass this check too, which shows that the numbers are judged in
        // `create`. An accepted curve then goes through a key pair, a signature and its
        // verification.
        ASSERT_TRUE(c.record.is_valid());
        const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(c.record);
        ASSERT_EQ(bool(curve), c.accepted);
        if (!c.accepted)
            continue;
        qor::secure_buffer private_key;
        qor::array<unsigned char> public_key;
        ASSERT_EQ(ecc::generate_key_pair(curve, private_key, public_key), 0u);
        const bytes hash(32, 0x42);
        ecc::signature signature;
        ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), private_key, curve, signature), 0u);
        EXPECT_EQ(ecc::ecdsa_verify(signature, view_of(hash), public_key, curve), 0u);
    }
}

// The loops that hostile values could keep going end: the square root of a composite modulus, the
// nonzero draw below 2, and signing with a generator whose multiples all have x = 0.
TEST(Curve, LoopsEndOnHostileValues)
{
    const qor::math::hidden::unbounded_field_fp composite(small(561));
    big root = small(13);
    EXPECT_FALSE(composite.sqrt(root));
    // Neither modulus has a nonzero reduced value, so a loop that redraws until it finds one would
    // run on. Starting `x` at 9 shows that the call really writes zero.
    for (uint32_t modulus : {0u, 1u}) {
        const qor::math::hidden::unbounded_field_fp field(small(modulus));
        big x = small(9);
        field.random_nonzero(x);
        EXPECT_TRUE(x.is_zero()) << modulus;
    }
    // y^2 = x^3 + x over the P-256 prime: (0, 0) has order 2, so k G is G or the point at infinity
    // and r is always 0.
    ecc::domain_parameters record = explicit_form(13);
    // The record keeps P-256's order although the point (0, 0) has order 2, and `create` takes it.
    // An accepted explicit curve therefore does not imply that n times the generator is infinity,
    // and signing has to end by itself: it returns 1 and leaves r empty.
    record.a = hex_bytes("01");
    record.b = hex_bytes("00");
    record.generator = hex_bytes("04" + std::string(128, '0'));
    const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(record);
    ASSERT_TRUE(curve);
    qor::secure_buffer private_key;
    qor::array<unsigned char> public_key;
    ASSERT_EQ(ecc::generate_key_pair(curve, private_key, public_key), 0u);
    ecc::signature signature;
    const bytes hash(32, 0x42);
    EXPECT_EQ(ecc::ecdsa_sign(view_of(hash), private_key, curve, signature), 1u);
    EXPECT_TRUE(signature.r.empty());
}

namespace
{
// The catalogue group behind the plain interface, so that the key operations take the interface path.
struct interface_only_group : ecc::hidden::group::implementation
{
    // Must be set before the first call, since each override forwards to it. A curve that holds
    // this wrapper gets false from `fast::serves_key_operations`, although the arithmetic behind
    // it is unchanged.
    qor::auto_ptr<ecc::hidden::group::implementation> inner;
    const ecc::hidden::field::implementation& field() const noexcept override { return inner->field(); }
    const big& a() const noexcept override { return inner->a(); }
    const big& b() const noexcept override { return inner->b(); }
    bool is_reduced(const big& v) const noexcept override { return inner->is_reduced(v); }
    bool is_nonzero_reduced(const big& v) const noexcept override { return inner->is_nonzero_reduced(v); }
    bool is_on_curve(const ecc::point& p) const override { return inner->is_on_curve(p); }
    bool decompress(ecc::point& p) const override { return inner->decompress(p); }
    ecc::point add(const ecc::point& p, const ecc::point& q) const override { return inner->add(p, q); }
    ecc::point multiply(const ecc::point& p, const big& k) const override { return inner->multiply(p, k); }
};
} // namespace

// Private scalars go only to the constant-time fast path: a group of another implementation is
// never handed one, and the operations that would need it fail as with no curve.
TEST(Curve, SecretScalarsNeverReachAnotherMultiplication)
{
    struct counting_group final : interface_only_group
    {
        // Mutable because `multiply` is const in the interface.
        mutable int multiplications = 0;
        ecc::point multiply(const ecc::point& p, const big& k) const override
        {
            ++multiplications;
            return inner->multiply(p, k);
        }
    };
    const our_key peer(13);
    qor::auto_ptr<ecc::curve> curve = named(13);
    // The curve's own group moves into the wrapper first, and the wrapper then takes its place in
    // the curve. From there the curve owns it, and the raw pointer stays just for reading the
    // count, valid as long as `curve` lives.
    auto* counting = new counting_group;
    counting->inner = std::move(curve->group);
    curve->group = qor::auto_ptr<ecc::hidden::group::implementation>(counting);
    qor::secure_buffer private_key;
    qor::array<unsigned char> public_key;
    EXPECT_EQ(ecc::generate_key_pair(curve, private_key, public_key), 1u);
    ecc::signature signature;
    const bytes hash(32, 0x42);
    EXPECT_EQ(ecc::ecdsa_sign(view_of(hash), peer.private_key, curve, signature), 1u);
    qor::secure_buffer secret;
    // Key generation and signing must have stopped with code 1 before multiplying. The peer's
    // point in the ECDH call costs one multiplication for its order check, and verification adds
    // two, one for the generator and one for the public key, which makes 3.
    EXPECT_EQ(counting->multiplications, 0);
    // Public scalars still go through the interface: the peer key's order check, then verification.
    EXPECT_EQ(ecc::ecdh_shared_secret(peer.private_key, peer.public_key, curve, secret), 1u);
    EXPECT_EQ(counting->multiplications, 1);
    // Signed on the peer's untouched curve, because the wrapped one cannot sign.
    ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), peer.private_key, peer.curve, signature), 0u);
    EXPECT_EQ(ecc::ecdsa_verify(signature, view_of(hash), peer.public_key, curve), 0u);
    EXPECT_EQ(counting->multiplications, 3);
}

TEST(Curve, PointDecoding)
{
    const qor::auto_ptr<ecc::curve> p256 = named(13);
    qor::array<unsigned char> encoded;
    ecc::curve::encode_point(p256->generator, *p256, encoded);
    ASSERT_EQ(encoded.size(), 65);
    bytes uncompressed = bytes_of(encoded);
    bytes compressed(uncompressed.begin(), uncompressed.begin() + 33);
    // The tag is 2 for an even y and 3 for an odd one, and the last of the 65 bytes holds y's low
    // bit. Flipping the tag must give the negated point: p is odd, so y and p - y differ in
    // parity.
    compressed[0] = 2 | (uncompressed[64] & 1);
    ecc::point out;
    ASSERT_TRUE(ecc::curve::decode_point(view_of(compressed), *p256, out));
    EXPECT_EQ(big::compare(out.y.words(), p256->generator.y.words()), 0);
    compressed[0] ^= 1;
    ASSERT_TRUE(ecc::curve::decode_point(view_of(compressed), *p256, out));
    big negated(p256->generator.y);
    p256->group->field().negate(negated);
    EXPECT_EQ(big::compare(out.y.words(), negated.words()), 0);
    ASSERT_TRUE(ecc::curve::decode_point(view_of(uncompressed), *p256, out));
    EXPECT_FALSE(out.at_infinity);
    // Not on the curve, still decoded.
    bytes off_curve = uncompressed;
    // Decoding checks the form and the range of the coordinates, not the curve equation. Code that
    // takes a point from outside has to call `is_on_curve` as well. A single zero byte decodes to
    // the point at infinity, which needs its own test too.
    off_curve[64] ^= 1;
    EXPECT_TRUE(ecc::curve::decode_point(view_of(off_curve), *p256, out));
    EXPECT_FALSE(p256->group->is_on_curve(out));
    EXPECT_TRUE(ecc::curve::decode_point(view_of(bytes{0}), *p256, out));
    EXPECT_TRUE(out.at_infinity);

    bytes beyond_p = uncompressed;
    // An x of 32 ff bytes is above p. It must be refused and not reduced, or two encodings would
    // stand for one point.
    std::fill(beyond_p.begin() + 1, beyond_p.begin() + 33, 0xFF);
    bytes hybrid = uncompressed;
    hybrid[0] = 6;
    const bytes rejected[] = {{},
                              {1},
                              bytes(uncompressed.begin(), uncompressed.begin() + 64),
                              [&] {
                                  bytes b = uncompressed;
                                  b.push_back(0);
                                  return b;
                              }(),
                              hybrid,
                              beyond_p,
                              bytes(beyond_p.begin(), beyond_p.begin() + 33)};
    // The 5 is a marker: a failed decode must leave the output as it was.
    ecc::point untouched;
    untouched.at_infinity = false;
    untouched.x.set(5);
    for (const bytes& b : rejected) {
        EXPECT_FALSE(ecc::curve::decode_point(view_of(b), *p256, untouched)) << b.size();
        EXPECT_EQ(untouched.x.low_word(), 5u);
    }
    // Compressed points decompress onto the curve, or fail where x has no point.
    for (uint32_t x = 0; x < 40; ++x) {
        bytes candidate(33, 0);
        candidate[0] = 2;
        candidate[32] = (unsigned char)x;
        ecc::point p;
        if (ecc::curve::decode_point(view_of(candidate), *p256, p)) {
            EXPECT_TRUE(p256->group->is_on_curve(p));
        }
    }
}

TEST(Group, AdditionEdgeCases)
{
    const qor::auto_ptr<ecc::curve> p256 = named(13);
    const ecc::hidden::group::implementation& group = *p256->group;
    const ecc::point& g = p256->generator;
    // The negative of (x, y) is (x, p - y). Adding the two meets equal x with different y, where
    // the slope formula would divide by zero; adding g to itself is the other such case and has to
    // switch to doubling.
    ecc::point minus_g = g;
    group.field().negate(minus_g.y);
    EXPECT_TRUE(group.add(g, minus_g).at_infinity);
    const ecc::point twice = group.add(g, g);
    const ecc::point by_two = group.multiply(g, small(2));
    EXPECT_EQ(big::compare(twice.x.words(), by_two.x.words()), 0);
    EXPECT_EQ(big::compare(group.add(ecc::point(), g).x.words(), g.x.words()), 0);
    EXPECT_EQ(big::compare(group.multiply(g, small(1)).y.words(), g.y.words()), 0);
    EXPECT_TRUE(group.multiply(ecc::point(), small(5)).at_infinity);
    // Infinity counts as on the curve, so this check alone does not make a point usable as a
    // public key.
    EXPECT_TRUE(group.is_on_curve(ecc::point()));
    ecc::point at_p = g;
    // p stands for the same residue as 0, but a coordinate that is not reduced is refused before
    // the equation matters.
    at_p.x = group.field().modulus();
    EXPECT_FALSE(group.is_on_curve(at_p));
}

TEST(Ecdsa, InteroperatesWithOpenSslOnEveryCurve)
{
    for (ecc::named_curve id = 1; id <= ecc::hidden::catalogue_size; ++id) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const our_key mine(id);
        const qor::auto_ptr<ecc::curve>& curve = mine.curve;
        const qor::secure_buffer& private_key = mine.private_key;
        const qor::array<unsigned char>& public_key = mine.public_key;
        // An uncompressed point: one tag byte and two coordinates of full width.
        EXPECT_EQ(public_key.size(), 1 + 2 * curve->coordinate_length());
        openssl_key theirs_of_ours;
        make_openssl_key(theirs_of_ours, id, bytes_of(public_key), bytes_of(private_key));
        // The digests have 20, 32 and 64 bytes, so small curves must cut them to the leftmost bits
        // of the order's length, while P-521 uses them whole. Both directions are checked, and our
        // own signature must pass our own verification as well.
        for (const char* algorithm : {"SHA1", "SHA256", "SHA512"}) {
            const bytes hash = digest(algorithm, bytes{1, 2, 3, (unsigned char)id});
            ecc::signature ours;
            ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), private_key, curve, ours), 0u);
            EXPECT_TRUE(openssl_verifies(theirs_of_ours, der_signature(ours), hash)) << algorithm;
            EXPECT_EQ(ecc::ecdsa_verify(ours, view_of(hash), public_key, curve), 0u);

            openssl_key openssl;
            bytes their_public;
            bytes their_private;
            generate_openssl_key(openssl, id, their_public, their_private);
            const ecc::signature theirs = openssl_sign(openssl, hash);
            EXPECT_EQ(ecc::ecdsa_verify(theirs, view_of(hash), view_of(their_public), curve), 0u) << algorithm;
            bytes other = hash;
            // The top bit is flipped because it counts on every curve. A change in the last byte
            // would fall outside the bits a short order keeps, and the signature would still
            // verify.
            other[0] ^= 0x80;
            EXPECT_EQ(ecc::ecdsa_verify(theirs, view_of(other), view_of(their_public), curve), 1u) << algorithm;
        }
    }
}

// Fixes the meaning of the result codes. Signing gives 1 without a curve, 2 for a private key
// outside 1 to n - 1 and 4 for an empty hash. Verification gives 1 for a signature that does not
// hold and 3 for an unusable public key, an empty hash or no curve.
TEST(Ecdsa, RangeChecksAndResultCodes)
{
    const our_key mine(13);
    const qor::auto_ptr<ecc::curve>& curve = mine.curve;
    const qor::secure_buffer& private_key = mine.private_key;
    const qor::array<unsigned char>& public_key = mine.public_key;
    const qor::auto_ptr<ecc::curve> none;
    EXPECT_LE(private_key.size(), 32);
    const bytes hash = digest("SHA256", bytes{9});
    ecc::signature good;
    ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), private_key, curve, good), 0u);
    ecc::signature again;
    ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), private_key, curve, again), 0u);
    // Each signature draws its own secret number, so r differs although key and hash are the same.
    // An r that repeats across different hashes would give the private key away.
    EXPECT_FALSE(bytes_of(good.r) == bytes_of(again.r));

    EXPECT_EQ(ecc::ecdsa_sign(bytes_view(), private_key, curve, again), 4u);
    EXPECT_EQ(ecc::ecdsa_sign(view_of(hash), qor::secure_buffer(), curve, again), 2u);
    EXPECT_EQ(ecc::ecdsa_sign(view_of(hash), private_key, none, again), 1u);
    qor::secure_buffer order_key;
    order_key.resize(32);
    big::to_big_endian_bytes(order_key, curve->order_field->modulus().words());
    EXPECT_EQ(ecc::ecdsa_sign(view_of(hash), order_key, curve, again), 2u);
    EXPECT_EQ(ecc::ecdsa_sign(view_of(hash), secure(bytes{0}), curve, again), 2u);

    qor::array<unsigned char> n_bytes;
    n_bytes.resize(32);
    big::to_big_endian_bytes(n_bytes, curve->order_field->modulus().words());
    // Steps 0 and 1 set r to 0 and to n, steps 2 and 3 do the same to s. These are the nearest
    // values outside the permitted range on either side, and they count as a bad signature, code
    // 1.
    for (int which = 0; which < 4; ++which) {
        ecc::signature bad = good;
        (which < 2 ? bad.r : bad.s) = which % 2 == 0 ? qor::array<unsigned char>({0}) : n_bytes;
        EXPECT_EQ(ecc::ecdsa_verify(bad, view_of(hash), public_key, curve), 1u) << which;
    }
    EXPECT_EQ(ecc::ecdsa_verify(good, view_of(hash), view_of(bytes{0}), curve), 3u);
    EXPECT_EQ(ecc::ecdsa_verify(good, bytes_view(), public_key, curve), 3u);
    EXPECT_EQ(ecc::ecdsa_verify(good, view_of(hash), public_key, none), 3u);
    bytes off_curve = bytes_of(public_key);
    off_curve[64] ^= 1;
    EXPECT_EQ(ecc::ecdsa_verify(good, view_of(hash), view_of(off_curve), curve), 3u);
}

TEST(Ecdh, SecretsEqualOpenSslDerive)
{
    for (ecc::named_curve id = 1; id <= ecc::hidden::catalogue_size; ++id) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const our_key mine(id);
        openssl_key openssl;
        bytes their_public;
        bytes their_private;
        generate_openssl_key(openssl, id, their_public, their_private);
        openssl_key ours_public;
        // Without the private key, as OpenSSL needs just our public half to act as the peer.
        make_openssl_key(ours_public, id, bytes_of(mine.public_key));
        qor::secure_buffer secret;
        ASSERT_EQ(ecc::ecdh_shared_secret(mine.private_key, view_of(their_public), mine.curve, secret), 0u);
        // The secret is the x coordinate at full width. Leading zeros are kept, or the two sides
        // would disagree whenever x happens to be short. For P-521 that is (521 + 7) / 8 = 66
        // bytes.
        EXPECT_EQ(secret.size(), mine.curve->coordinate_length());
        EXPECT_EQ(bytes_of(secret.view()), openssl_derive(openssl, ours_public));
        if (id == 15) {
            EXPECT_EQ(secret.size(), 66);
        }
    }
}

// Private keys at the ends of the range, where a window's accumulator is a small multiple of the
// peer's point or close to the order, give the reference arithmetic's secret at every tier; the
// blinding differs on each call, so each key runs twice.
TEST(Ecdh, EdgePrivateKeysEqualTheReference)
{
    const std::vector<qor::hidden::cpu_tier> tiers = qor::test::tiers_to_run();
    for (ecc::named_curve id : {13u, 14u, 19u}) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const our_key peer(id);
        const qor::auto_ptr<ecc::curve>& curve = peer.curve;
        // The cast holds for catalogue curves, whose group is of this type. It gives access to
        // `reference()`, the plain arithmetic that supplies the expected secret.
        const auto& group = static_cast<const ecc::hidden::group::fp_implementation&>(*curve->group);
        ecc::point peer_point;
        ASSERT_TRUE(ecc::curve::decode_point(peer.public_key, *curve, peer_point));
        const big& n = curve->order_field->modulus();
        std::vector<big> keys;
        // Takes k and n - k for 1 to 34. (n - k) P is the negative of k P, so both have the same x
        // and must yield the same secret by quite different digit patterns.
        for (uint32_t k = 1; k <= 34; ++k) {
            keys.push_back(small(k));
            big below(n);
            big::subtract_word(below.words(), k);
            keys.push_back(below);
        }
        for (const big& k : keys) {
            const ecc::point plain = group.reference().multiply(peer_point, k);
            ASSERT_FALSE(plain.at_infinity);
            bytes expected(size_t(curve->coordinate_length()));
            big::to_big_endian_bytes(qor::array_ref<unsigned char>(expected.data(), int32_t(expected.size())),
                                     plain.x.words());
            // Padded to the byte length of the order, so a key of 1 arrives as a long run of zeros
            // ending in 01.
            bytes key(size_t((big::bit_length(n.words()) + 7) / 8));
            big::to_big_endian_bytes(qor::array_ref<unsigned char>(key.data(), int32_t(key.size())), k.words());
            for (const qor::hidden::cpu_tier tier : tiers) {
                // The cap holds for the life of this object, so it has to stay in scope around
                // both rounds.
                const qor::hidden::scoped_tier_cap cap(tier);
                for (int round = 0; round < 2; ++round) {
                    qor::secure_buffer secret;
                    ASSERT_EQ(ecc::ecdh_shared_secret(secure(key), peer.public_key, curve, secret), 0u) << hex_of(k);
                    EXPECT_EQ(bytes_of(secret.view()), expected) << hex_of(k) << " " << qor::hidden::tier_name(tier);
                }
            }
        }
    }
}

// Uses id 4, one of the curves with cofactor 4, because P-256 has no points of small order. Code 1
// means no curve, 2 a bad private key and 3 a peer key that is refused.
TEST(Ecdh, ResultCodesAndSmallOrderPoints)
{
    const our_key mine(4);
    const qor::auto_ptr<ecc::curve>& curve = mine.curve;
    const qor::secure_buffer& private_key = mine.private_key;
    const qor::array<unsigned char>& public_key = mine.public_key;
    qor::secure_buffer secret;
    EXPECT_EQ(ecc::ecdh_shared_secret(qor::secure_buffer(), public_key, curve, secret), 2u);
    EXPECT_EQ(ecc::ecdh_shared_secret(private_key, bytes_view(), curve, secret), 3u);
    EXPECT_EQ(ecc::ecdh_shared_secret(private_key, public_key, qor::auto_ptr<ecc::curve>(), secret), 1u);
    EXPECT_EQ(ecc::ecdh_shared_secret(secure(bytes{0}), public_key, curve, secret), 2u);
    EXPECT_EQ(ecc::ecdh_shared_secret(private_key, view_of(bytes{0}), curve, secret), 3u);

    std::set<int> orders;
    for (const ecc::point& small_order : small_order_points(*curve)) {
        // Twice a point of order 2 is infinity; if it is not, the order must be 4, which the next
        // check confirms.
        const int order = curve->group->multiply(small_order, small(2)).at_infinity ? 2 : 4;
        ASSERT_TRUE(curve->group->multiply(small_order, small(4)).at_infinity);
        ASSERT_TRUE(curve->group->is_on_curve(small_order));
        qor::array<unsigned char> encoded;
        ecc::curve::encode_point(small_order, *curve, encoded);
        // These points satisfy the curve equation, so a test for that alone would let them in. It
        // takes the order check to refuse them: n is odd, so n times such a point is not infinity.
        // Otherwise the secret would take one of very few values and reveal the private key modulo
        // 4.
        EXPECT_EQ(ecc::ecdh_shared_secret(private_key, encoded, curve, secret), 3u) << order;
        orders.insert(order);
    }
    EXPECT_FALSE(orders.empty());
    EXPECT_TRUE(secret.empty());
}

namespace
{
// The (r, s) of a strict DER ECDSA-Sig-Value; false for anything else.
bool split_der_signature(const bytes& der, ecc::signature& out)
{
    size_t at = 0;
    // Reads a length in its shortest form. A byte below 0x80 is the length itself; 0x81 announces
    // one more byte, which must be 0x80 or above, so 0x81 0x8a is 138 and 0x81 0x45 is refused.
    // Longer forms are refused as well, which limits a length to 255.
    auto read_length = [&](size_t& length) {
        if (at >= der.size())
            return false;
        const unsigned char first = der[at++];
        if (first < 0x80) {
            length = first;
            return true;
        }
        if (first != 0x81 || at >= der.size() || der[at] < 0x80)
            return false;
        length = der[at++];
        return true;
    };
    size_t total = 0;
    // The order of the conditions matters, as each one moves the cursor on for the next. The
    // stated total has to end exactly at the last byte: two integers of 33 bytes make 2 * (2 + 33)
    // = 70, or 0x46.
    if (der.size() < 2 || der[at++] != 0x30 || !read_length(total) || at + total != der.size())
        return false;
    qor::array<unsigned char>* parts[] = {&out.r, &out.s};
    for (qor::array<unsigned char>* part : parts) {
        size_t length = 0;
        if (at >= der.size() || der[at++] != 0x02 || !read_length(length) || length == 0 || at + length > der.size())
            return false;
        const unsigned char* content = der.data() + at;
        // A set top bit would make the integer negative. A leading zero is allowed only where it
        // prevents that: 00 80 is kept and 00 7f is refused. The zero remains in the stored part,
        // so r may be 33 bytes on P-256. After a refusal `out` may be half filled.
        if ((content[0] & 0x80) != 0 || (length > 1 && content[0] == 0 && (content[1] & 0x80) == 0))
            return false;
        *part = qor::array<unsigned char>(bytes_view(content, int32_t(length)));
        at += length;
    }
    return at == der.size();
}

void check_wycheproof_ecdsa(const char* file_name, ecc::named_curve id, const char* algorithm)
{
    qor::json::value root;
    // When the vectors cannot be loaded the helper returns without checking anything.
    if (!qor::test::load_wycheproof(file_name, root))
        return;
    const qor::auto_ptr<ecc::curve> curve = named(id);
    int32_t checked = 0;
    int32_t valid = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        const bytes public_key = qor::test::wycheproof_bytes(group.get_dict().get("publicKey"), "uncompressed");
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const int64_t id_number = test.get_dict().get("tcId").get_int64();
            const qor::string& result = test.get_dict().get("result").get_string();
            ecc::signature signature;
            // Verification takes r and s and not DER, so vectors about malformed encodings are
            // passed over here.
            if (!split_der_signature(qor::test::wycheproof_bytes(test, "sig"), signature))
                continue;
            const bytes hash = digest(algorithm, qor::test::wycheproof_bytes(test, "msg"));
            const bool verifies = ecc::ecdsa_verify(signature, view_of(hash), view_of(public_key), curve) == 0;
            // A vector marked with anything but "valid" must fail to verify.
            EXPECT_EQ(verifies, result == qor::array_const_ref<char>("valid")) << file_name << " tcId " << id_number;
            ++checked;
            valid += verifies;
        }
    }
    // Guards against an empty success: if the parser refused nearly everything, the loop above
    // would pass with nothing tested.
    EXPECT_GT(checked, 100);
    EXPECT_GT(valid, 50);
}
} // namespace

TEST(Ecdsa, WycheproofP256Sha256)
{
    check_wycheproof_ecdsa("ecdsa_secp256r1_sha256_test.json", 13, "SHA256");
}

TEST(Ecdsa, WycheproofP384Sha384)
{
    check_wycheproof_ecdsa("ecdsa_secp384r1_sha384_test.json", 14, "SHA384");
}

TEST(Group, FastMultiplicationEqualsTheReference)
{
    std::mt19937 random(99);
    for (ecc::named_curve id = 1; id <= ecc::hidden::catalogue_size; ++id) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const qor::auto_ptr<ecc::curve> curve = named(id);
        const auto& group = static_cast<const ecc::hidden::group::fp_implementation&>(*curve->group);
        const big& n = curve->order_field->modulus();
        // Zero and n must give infinity, n - 1 the negated point and n + 1 the point itself. 15
        // and 16 stand on either side of a 4-bit digit.
        std::vector<big> scalars = {small(0), small(1), small(2), small(15), small(16), n};
        big n_minus_one(n);
        big::subtract_word(n_minus_one.words(), 1);
        scalars.push_back(n_minus_one);
        big n_plus_one(n);
        n_plus_one.add_word(1);
        scalars.push_back(n_plus_one);
        for (int i = 0; i < 4; ++i) {
            // Random values below n and blinded-length values above it.
            big k(n.word_count() + (i % 2) * 3);
            for (uint32_t& w : k.words())
                w = uint32_t(random());
            if (i % 2 == 0)
                curve->order_field->reduce(k);
            scalars.push_back(k);
        }
        // Scalars whose last variable-base addition meets its addend (16 m = d mod n) or its negative,
        // and one whose two fixed-base chunks sum to the same point: the additions' exceptional cases.
        big sixteen_inverse = small(16);
        curve->order_field->invert(sixteen_inverse);
        for (uint32_t d : {1u, 7u, 15u})
            for (bool negative : {false, true}) {
                // Builds 16 m + d with 16 m equal to d or -d modulo n. With n = 23 and d = 7, the
                // inverse of 16 is 13, m = 7 * 13 mod 23 = 22 and the scalar is 359: 16 * 22
                // leaves 7, so the last step adds 7 P to itself. For -7, m is 1 and the scalar 23,
                // which ends in infinity. The result must stay unreduced, or its digits would
                // change.
                big m = small(d);
                if (negative)
                    curve->order_field->negate(m);
                curve->order_field->multiply(m, sixteen_inverse);
                m.multiply_by_word(16);
                m.add_word(d);
                scalars.push_back(m);
            }
        // The fixed base's chunks span 6 c bits for c = (bits(n) - 7) / 6 windows: u 2^(6 c) + L with
        // L = u 2^(6 c) mod n below 2^(6 c - 1) puts the same point in both. An order just above a power
        // of two (secp160k1's) has no small u; the NIST curves have one.
        const int32_t chunk_bits = 6 * ((big::bit_length(n.words()) - 7) / 6);
        bool joined = false;
        for (uint32_t upper = 1; upper < (1u << 14) && !joined; ++upper) {
            // Two extra words leave room for the shift: up to 14 bits moved by 246 need 260, more
            // than the order's 256. The last word is the least significant one, so `upper` starts
            // there.
            big high(n.word_count() + 2);
            high.words()[high.word_count() - 1] = upper;
            big::shift_left(high.words(), chunk_bits);
            big low(high);
            curve->order_field->reduce(low);
            joined = big::bit_length(low.words()) < chunk_bits - 1;
            if (joined) {
                // `high` is zero below `chunk_bits` and `low` fits in there, so the sum sets the
                // two chunks side by side without a carry.
                high.add(low.words());
                scalars.push_back(high);
            }
        }
        if (id == 13 || id == 14) {
            // Makes sure that the search succeeded where a solution is known to exist, so this
            // case cannot drop out of the test unnoticed.
            EXPECT_TRUE(joined);
        }
        big other_scalar = small(12345);
        // A point other than the generator, so the multiplication for an arbitrary base is tested
        // beside the one for the fixed base.
        const ecc::point other = group.reference().multiply(curve->generator, other_scalar);
        for (const ecc::point* base : {static_cast<const ecc::point*>(&curve->generator), &other}) {
            for (const big& k : scalars) {
                const ecc::point plain = group.reference().multiply(*base, k);
                ecc::point secret;
                ASSERT_TRUE(
                    ecc::hidden::fast::multiply(group, *base, k, secret, ecc::hidden::fast::scalar_kind::secret));
                // Both the group's own multiplication and the one for secret scalars must match,
                // coordinates included, even where the result is infinity.
                for (const ecc::point& fast : {group.multiply(*base, k), secret}) {
                    ASSERT_EQ(fast.at_infinity, plain.at_infinity) << hex_of(k);
                    EXPECT_EQ(big::compare(fast.x.words(), plain.x.words()), 0) << hex_of(k);
                    EXPECT_EQ(big::compare(fast.y.words(), plain.y.words()), 0) << hex_of(k);
                }
            }
        }
    }
    // Points of small order on the cofactor-4 curve take the special cases of the additions.
    const qor::auto_ptr<ecc::curve> curve = named(4);
    const auto& group = static_cast<const ecc::hidden::group::fp_implementation&>(*curve->group);
    for (const ecc::point& low : small_order_points(*curve)) {
        // On a point P of order 4, 4 P is infinity, 5 P and 17 P are P again, and 255 P is 3 P.
        // Small multiples thus repeat and vanish, which does not happen with the generator at such
        // scalars.
        for (uint32_t k : {1u, 2u, 3u, 4u, 5u, 17u, 255u}) {
            const ecc::point plain = group.reference().multiply(low, small(k));
            ecc::point secret;
            ASSERT_TRUE(
                ecc::hidden::fast::multiply(group, low, small(k), secret, ecc::hidden::fast::scalar_kind::secret));
            for (const ecc::point& fast : {group.multiply(low, small(k)), secret}) {
                ASSERT_EQ(fast.at_infinity, plain.at_infinity) << k;
                EXPECT_EQ(big::compare(fast.x.words(), plain.x.words()), 0) << k;
                EXPECT_EQ(big::compare(fast.y.words(), plain.y.words()), 0) << k;
            }
        }
    }
}

// Explicit parameters on the P-256 prime with a = 1 (the generator's x and y, b to fit) keep the general
// doubling: the prime's own formulas assume a = -3.
TEST(Group, P256PrimeWithAnotherCoefficientEqualsTheReference)
{
    const qor::auto_ptr<ecc::curve> p256 = named(13);
    const ecc::hidden::field::implementation& field = p256->group->field();
    const ecc::point& g = p256->generator;
    // b = y^2 - x^3 - x.
    big b = g.y;
    field.multiply(b, g.y);
    big x3 = g.x;
    field.multiply(x3, g.x);
    field.multiply(x3, g.x);
    field.subtract(b, x3);
    field.subtract(b, g.x);
    const ecc::hidden::group::fp_implementation group(field.modulus(), small(1), b);
    ASSERT_TRUE(group.is_on_curve(g));
    for (uint32_t k : {1u, 2u, 3u, 31u, 0xFFFFFFFFu}) {
        const ecc::point plain = group.reference().multiply(g, small(k));
        ecc::point secret;
        ASSERT_TRUE(ecc::hidden::fast::multiply(group, g, small(k), secret, ecc::hidden::fast::scalar_kind::secret));
        for (const ecc::point& fast : {group.multiply(g, small(k)), secret}) {
            ASSERT_EQ(fast.at_infinity, plain.at_infinity) << k;
            EXPECT_EQ(big::compare(fast.x.words(), plain.x.words()), 0) << k;
            EXPECT_EQ(big::compare(fast.y.words(), plain.y.words()), 0) << k;
        }
    }
}

namespace
{
// A bound of 0 stands for the whole 64-bit range. The remainder is slightly uneven, which does not
// matter for test values.
uint64_t random_below(std::mt19937_64& random, uint64_t bound)
{
    return bound == 0 ? random() : random() % bound;
}

// Values below the 4-limb modulus m where the carries run longest: 0, 1, m - 1, m - 2, R mod m, and random ones.
std::vector<std::vector<uint64_t>> edge_values(const uint64_t* m, std::mt19937_64& random)
{
    std::vector<std::vector<uint64_t>> values = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    // The subtraction touches the lowest limb alone, so that limb has to be at least 2. Limbs run
    // from the least significant up.
    for (uint64_t less : {1u, 2u}) {
        std::vector<uint64_t> v(m, m + 4);
        v[0] -= less;
        values.push_back(v);
    }
    std::vector<uint64_t> r_mod_m(4);
    qor::math::montgomery::hidden::carry borrow = 0;
    for (size_t i = 0; i < 4; ++i)
        borrow = qor::math::montgomery::hidden::subtract_borrow(borrow, 0, m[i], r_mod_m[i]);
    values.push_back(r_mod_m);
    // A top limb below that of m keeps the value below m whatever the other three limbs are.
    for (int i = 0; i < 12; ++i)
        values.push_back({random(), random(), random(), random_below(random, m[3])});
    return values;
}
} // namespace

// The P-256 kernels, portable, MUL/ADC and MULX/ADX, give the generic Montgomery multiplication's limbs, and
// the four-limb MUL/ADC and MULX/ADX kernels (multiply and square) do for other moduli; additions and subtractions
// wrap at p, and halving doubles back.
TEST(Group, FieldKernelsEqualTheGenericOnes)
{
    namespace m = qor::math::montgomery::hidden;
    namespace p256 = ecc::hidden::p256;
    using limbs = std::vector<uint64_t>;
    // Asked once and used to guard the MULX/ADX calls, which would stop on an illegal instruction
    // on a processor without them.
    const bool adx = m::adx_kernels_available();
    std::mt19937_64 random(256);
    const uint64_t* p = p256::prime;
    // Montgomery reduction needs the negated inverse of the modulus's lowest limb, which exists
    // because the modulus is odd.
    const uint64_t p0 = m::negated_inverse(p[0]);
    const std::vector<limbs> values = edge_values(p, random);
    // Limbs are 64 bits with the lowest first, while the big integer's words are 32 bits with the
    // highest first. So i = 0 puts the low half of `v[0]` in word 7, i = 1 its high half in word
    // 6, and i = 7 the high half of `v[3]` in word 0.
    const auto big_of = [](const limbs& v) {
        big out(8);
        for (int i = 0; i < 8; ++i)
            out.words()[7 - i] = uint32_t(v[size_t(i / 2)] >> (32 * (i % 2)));
        return out;
    };
    const big prime = big_of(limbs(p, p + 4));
    for (const limbs& a : values)
        for (const limbs& b : values) {
            // `t` is scratch space for the generic multiplication, twice the four limbs and one
            // more.
            limbs expected(4), actual(4), t(9);
            m::multiply_limbs<4>(expected.data(), a.data(), b.data(), p, p0, 4, t.data());
            p256::multiply_portable(actual.data(), a.data(), b.data());
            EXPECT_EQ(actual, expected) << "portable multiply";
            p256::mul_kernels::multiply(actual.data(), a.data(), b.data());
            EXPECT_EQ(actual, expected) << "MUL/ADC multiply";
            if (adx) {
                p256::multiply_adx(actual.data(), a.data(), b.data());
                EXPECT_EQ(actual, expected) << "MULX/ADX multiply";
                m::multiply_4_adx(actual.data(), a.data(), b.data(), p, p0);
                EXPECT_EQ(actual, expected) << "four-limb MULX/ADX multiply";
            }
            // Squaring has its own kernels, and the expected value is the generic product of a
            // with itself.
            m::multiply_limbs<4>(expected.data(), a.data(), a.data(), p, p0, 4, t.data());
            p256::square_portable(actual.data(), a.data());
            EXPECT_EQ(actual, expected) << "portable square";
            p256::mul_kernels::square(actual.data(), a.data());
            EXPECT_EQ(actual, expected) << "MUL/ADC square";
            if (adx) {
                p256::square_adx(actual.data(), a.data());
                EXPECT_EQ(actual, expected) << "MULX/ADX square";
            }
            big sum = big_of(a);
            sum.add(big_of(b).words());
            sum.reduce(prime);
            p256::add(actual.data(), a.data(), b.data());
            EXPECT_EQ(big::compare(big_of(actual).words(), sum.words()), 0) << "add";
            big difference = big_of(a);
            // Adding p first keeps the difference from going below zero when b is larger than a.
            // The reduction then removes it where it was not needed.
            difference.add(prime.words());
            big::subtract(difference.words(), big_of(b).words());
            difference.reduce(prime);
            p256::subtract(actual.data(), a.data(), b.data());
            EXPECT_EQ(big::compare(big_of(actual).words(), difference.words()), 0) << "subtract";
            // Half of a is the value below p whose double is a.
            const p256::element half = p256::half(p256::load(a.data()));
            EXPECT_LT(big::compare(big_of(limbs(half.v, half.v + 4)).words(), prime.words()), 0) << "half";
            p256::store(actual.data(), p256::sum(half, half));
            EXPECT_EQ(actual, a) << "half";
        }
    // Odd moduli of every size up to 2^256 - 1, P-256's order and brainpoolP256r1's prime among them.
    const limbs order = {0xF3B9CAC2FC632551, 0xBCE6FAADA7179E84, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000};
    const limbs brainpool = {0x2013481D1F6E5377, 0x6E3BF623D5262028, 0x3E660A909D838D72, 0xA9FB57DBA1EEA9BC};
    // 2^256 - 1 is composite, which is fine here because Montgomery multiplication asks only for
    // an odd modulus. It leaves no spare bit at the top, so a carry out of the fourth limb has to
    // be handled.
    std::vector<limbs> moduli = {order, brainpool, {~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)}};
    // The lowest limb is made odd as the method requires. The top limb loses 10 more bits each
    // time, down to 64 - 50 = 14 bits, and is kept from being zero.
    for (int i = 0; i < 6; ++i)
        moduli.push_back({random() | 1, random(), random(), (random() >> (10 * i)) | 1});
    for (const limbs& n : moduli) {
        const uint64_t n0 = m::negated_inverse(n[0]);
        for (const limbs& a : edge_values(n.data(), random))
            for (const limbs& b : edge_values(n.data(), random)) {
                limbs expected(4), square(4), actual(4), t(9);
                m::multiply_limbs<4>(expected.data(), a.data(), b.data(), n.data(), n0, 4, t.data());
                m::multiply_limbs<4>(square.data(), a.data(), a.data(), n.data(), n0, 4, t.data());
#if defined(__x86_64__) && !defined(__clang__)
                m::multiply_4_mul(actual.data(), a.data(), b.data(), n.data(), n0);
                EXPECT_EQ(actual, expected) << "four-limb MUL/ADC multiply";
                // Output and input are the same array here, so the kernel must not write a limb
                // that it still has to read.
                actual = a;
                m::square_4_mul(actual.data(), actual.data(), n.data(), n0);
                EXPECT_EQ(actual, square) << "four-limb MUL/ADC square in place";
#endif
                if (!adx)
                    continue;
                m::multiply_4_adx(actual.data(), a.data(), b.data(), n.data(), n0);
                EXPECT_EQ(actual, expected);
                m::square_4_adx(actual.data(), a.data(), n.data(), n0);
                EXPECT_EQ(actual, square) << "four-limb MULX/ADX square";
            }
    }
}

// The key operations give the same results at every processor tier, the portable code among them:
// shared secrets equal, and each tier's signatures verify on the others.
TEST(Ecdsa, PortableAndAcceleratedKernelsAgree)
{
    for (ecc::named_curve id : {13u, 12u, 19u, 14u}) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const our_key mine(id);
        const our_key peer(id);
        const bytes hash = digest("SHA256", bytes{4, 5, 6});
        const std::vector<qor::hidden::cpu_tier> tiers = qor::test::tiers_to_run();
        std::vector<qor::secure_buffer> secrets(tiers.size());
        std::vector<ecc::signature> signatures(tiers.size());
        for (size_t t = 0; t < tiers.size(); ++t) {
            // Lasts for this pass of the loop, so the secret and the signature are both made under
            // the same tier.
            const qor::hidden::scoped_tier_cap cap(tiers[t]);
            ASSERT_EQ(ecc::ecdh_shared_secret(mine.private_key, peer.public_key, mine.curve, secrets[t]), 0u);
            ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), mine.private_key, mine.curve, signatures[t]), 0u);
            // Secrets can be compared byte for byte with the first tier's. Signatures cannot, as
            // their secret numbers differ, so they are cross-checked by verifying them under each
            // tier below.
            EXPECT_EQ(bytes_of(secrets[t].view()), bytes_of(secrets[0].view())) << qor::hidden::tier_name(tiers[t]);
        }
        for (const qor::hidden::cpu_tier tier : tiers) {
            const qor::hidden::scoped_tier_cap cap(tier);
            for (const ecc::signature& s : signatures)
                EXPECT_EQ(ecc::ecdsa_verify(s, view_of(hash), mine.public_key, mine.curve), 0u)
                    << qor::hidden::tier_name(tier);
        }
    }
}

// The one-pass verification answers as the group interface's two multiplications and addition do,
// on every curve: valid signatures, altered digests, r and s, values at the order's edges, the
// compressed public key and a key off the curve.
TEST(Ecdsa, OnePassVerificationEqualsTheInterfacePath)
{
    std::mt19937 random(41);
    for (ecc::named_curve id = 1; id <= ecc::hidden::catalogue_size; ++id) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const our_key mine(id);
        // A second curve object for the same id, since wrapping its group must not touch the one
        // in `mine`. The two assertions below make sure that the paths compared are really
        // different.
        qor::auto_ptr<ecc::curve> plain = named(id);
        auto* wrapper = new interface_only_group;
        wrapper->inner = std::move(plain->group);
        plain->group = qor::auto_ptr<ecc::hidden::group::implementation>(wrapper);
        ASSERT_TRUE(ecc::hidden::fast::serves_key_operations(*mine.curve));
        ASSERT_FALSE(ecc::hidden::fast::serves_key_operations(*plain));
        const bytes hash = digest("SHA512", bytes{7, (unsigned char)id});
        ecc::signature good;
        ASSERT_EQ(ecc::ecdsa_sign(view_of(hash), mine.private_key, mine.curve, good), 0u);
        const big& n = mine.curve->order_field->modulus();
        qor::array<unsigned char> n_bytes, n_less_one;
        n_bytes.resize((big::bit_length(n.words()) + 7) / 8);
        big::to_big_endian_bytes(n_bytes, n.words());
        big below(n);
        big::subtract_word(below.words(), 1);
        // Same byte length as n, so the two edge values differ in number and not in width.
        n_less_one.resize(n_bytes.size());
        big::to_big_endian_bytes(n_less_one, below.words());
        std::vector<ecc::signature> cases = {good};
        for (int which = 0; which < 2; ++which)
            for (const qor::array<unsigned char>& value :
                 {qor::array<unsigned char>({0}), qor::array<unsigned char>({1}), n_bytes, n_less_one}) {
                ecc::signature changed = good;
                (which == 0 ? changed.r : changed.s) = value;
                cases.push_back(changed);
            }
        ecc::signature flipped = good;
        flipped.s[flipped.s.size() - 1] ^= 1;
        cases.push_back(flipped);
        // The tag and x alone, with the low bit of y moved into the tag. It names the same key, so
        // it has to verify as well.
        bytes compressed(mine.public_key.begin(), mine.public_key.begin() + 1 + mine.curve->coordinate_length());
        compressed[0] = 2 | (mine.public_key[mine.public_key.size() - 1] & 1);
        bytes off_curve = bytes_of(mine.public_key);
        off_curve.back() ^= 1;
        const std::vector<bytes> keys = {bytes_of(mine.public_key), compressed, off_curve, bytes{0}};
        // Within the leftmost bits of the order's length, which are all that count.
        bytes other = hash;
        // One of the first 8 bytes, thus within the leftmost 64 bits, which even the shortest
        // order here exceeds.
        other[random() % 8] ^= 0x10;
        int valid = 0;
        for (const ecc::signature& s : cases)
            for (const bytes& key : keys)
                for (const bytes& d : {hash, other}) {
                    const uint32_t fast = ecc::ecdsa_verify(s, view_of(d), view_of(key), mine.curve);
                    EXPECT_EQ(fast, ecc::ecdsa_verify(s, view_of(d), view_of(key), plain));
                    valid += fast == 0;
                }
        // Of the 10 signatures, 4 keys and 2 digests, just the good signature over the unaltered
        // hash holds, once with the full key and once with the compressed one. Without this count
        // two paths that both refused everything would agree.
        EXPECT_EQ(valid, 2);
    }
}

// The inversion modulo the order, Fermat's and the binary method alike, equals the integers' inverse:
// random values and the edges on every curve, and on an explicit curve with a composite order the
// values that share a factor with it have none.
TEST(Ecdsa, OrderInversionEqualsTheIntegers)
{
    std::mt19937 random(77);
    // Compares both methods with `inverse_mod` on plain integers. The last argument chooses the
    // binary method, so the loop runs each of them on the same x.
    const auto check = [&](const ecc::curve& on, const big& x) {
        big expected(x);
        expected.inverse_mod(on.order_field->modulus().words());
        for (const bool binary : {false, true}) {
            big actual;
            ASSERT_TRUE(ecc::hidden::fast::invert_modulo_order(on, x, actual, binary));
            EXPECT_EQ(big::compare(actual.words(), expected.words()), 0) << hex_of(x) << " binary " << binary;
        }
    };
    for (ecc::named_curve id = 1; id <= ecc::hidden::catalogue_size; ++id) {
        SCOPED_TRACE(ecc::hidden::catalogue(id).name);
        const qor::auto_ptr<ecc::curve> curve = named(id);
        const big& n = curve->order_field->modulus();
        big n_less_one(n);
        big::subtract_word(n_less_one.words(), 1);
        // 1 and n - 1 are their own inverses, the latter because (-1) * (-1) = 1, and the inverse
        // of 2 is (n + 1) / 2.
        std::vector<big> values = {small(1), small(2), n_less_one};
        for (int i = 0; i < 4; ++i) {
            big k(n.word_count());
            for (uint32_t& w : k.words())
                w = uint32_t(random());
            curve->order_field->reduce(k);
            values.push_back(k);
        }
        for (const big& x : values)
            check(*curve, x);
    }
    // P-256 with the order 3 5 7 11 13: a composite the binary method handles and Fermat would not.
    ecc::domain_parameters record = explicit_form(13);
    // 0x3aa7 is 15015. The cofactor is set to 0, meaning not stated, because 15015 times 1 would
    // be far outside Hasse's range for this prime.
    record.order = hex_bytes("3aa7");
    record.cofactor = 0;
    const qor::auto_ptr<ecc::curve> composite = ecc::curve::create(record);
    ASSERT_TRUE(composite);
    // 2 has the inverse 7508, as 2 * 7508 = 15016, and 15014 is n - 1. The values 15, 77 and 1000
    // share a factor with the order and have no inverse; there the two methods must leave the same
    // answer as `inverse_mod`.
    for (uint32_t x : {1u, 2u, 4u, 15u, 77u, 1000u, 15014u})
        check(*composite, small(x));
}
