/*
 * Tests HMAC over MD5, SHA-1, SHA-256, SHA-384 and SHA-512 against RFC vectors, OpenSSL and the
 * Wycheproof collections. A table joins each HMAC class to its OpenSSL digest and its sizes, so
 * that the key tests can loop over it, while tests that need the class itself are templates called
 * once per class. Most comparisons go through mac_of, which keys a fresh object and computes one
 * MAC; the reuse test measures longer-lived objects against it. The order of the table matters,
 * because the standard cases and the random test refer to it by index.
 */
#include "crypto/qor_hmac.h"

#include "qor_test_dead_storage.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;
using bytes = std::vector<unsigned char>;

// Views the vector's storage, which must not be resized or freed while the view is in use.
bytes_view view_of(const bytes& b)
{
    return bytes_view(b.data(), int32_t(b.size()));
}

bytes bytes_of(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

std::string hex_of(bytes_view b)
{
    std::string text;
    char pair[3];
    for (int32_t i = 0; i < b.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", b.data()[i]);
        text += pair;
    }
    return text;
}

// Returns the MAC as a plain byte vector, so that every H has the same function signature and its
// address fits into mac_function.
template <typename H>
bytes mac_of(const bytes& key, const bytes& message)
{
    H h(view_of(key));
    const auto mac = h.update(view_of(message)).finish();
    return bytes(mac.data(), mac.data() + mac.size());
}

using mac_function = bytes (*)(const bytes&, const bytes&);

// Type-erased description of one HMAC variant, for tests that treat the variants alike in a loop.
struct instance
{
    const char* name;
    mac_function mac;
    // A getter, not a digest pointer: it is called at the point of use.
    const EVP_MD* (*openssl_md)();
    // The B of HMAC: keys up to this many bytes are used as they are, and longer ones are hashed
    // first.
    int32_t block_size;
    int32_t mac_size;
};

// Reads the sizes from H itself, so they cannot drift from the class under test. The OpenSSL
// digest is passed by hand and must match H.
template <typename H>
constexpr instance make_instance(const char* name, const EVP_MD* (*md)())
{
    return {name, &mac_of<H>, md, H::block_size, H::mac_size};
}

// Indexes 0 to 4 are used by standard_cases and RandomSplitsAgainstOpenSsl. A new variant belongs
// at the end, or those numbers have to change with it.
const instance instances[] = {
    make_instance<qor::hash::hmac_md5>("HMAC-MD5", &EVP_md5),
    make_instance<qor::hash::hmac_sha1>("HMAC-SHA-1", &EVP_sha1),
    make_instance<qor::hash::hmac_sha256>("HMAC-SHA-256", &EVP_sha256),
    make_instance<qor::hash::hmac_sha384>("HMAC-SHA-384", &EVP_sha384),
    make_instance<qor::hash::hmac_sha512>("HMAC-SHA-512", &EVP_sha512),
};

// The reference MAC from OpenSSL's one-shot HMAC, cut to the length it reports.
bytes openssl_mac(const instance& in, const bytes& key, const bytes& message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty vector may return a null data pointer, so empty keys and messages point at this
    // byte instead. Their length is still passed as 0, and the byte is not part of the input.
    static const unsigned char nothing = 0;
    const unsigned char* k = key.empty() ? &nothing : key.data();
    const unsigned char* m = message.empty() ? &nothing : message.data();
    EXPECT_NE(HMAC(in.openssl_md(), k, int(key.size()), m, message.size(), out, &length), nullptr);
    return bytes(out, out + length);
}

bytes repeated(unsigned char value, size_t count)
{
    return bytes(count, value);
}

// The key 0x01, 0x02 up to 0x19 of the RFCs' fourth test case, 25 bytes long.
bytes counting_key()
{
    bytes key;
    for (unsigned char b = 1; b <= 25; ++b)
        key.push_back(b);
    return key;
}

// One RFC test case. source names the RFC, the hash and the case number, and is printed on
// failure.
struct standard_case
{
    const char* source;
    // Position in the instances table, 0 for HMAC-MD5 up to 4 for HMAC-SHA-512.
    int32_t instance_index;
    bytes key;
    bytes message;
    const char* mac; // shorter than the full MAC where the source publishes a truncated tag
};

std::vector<standard_case> standard_cases()
{
    const bytes hi = bytes_of("Hi There");
    const bytes jefe = bytes_of("Jefe");
    const bytes want = bytes_of("what do ya want for nothing?");
    const bytes truncation = bytes_of("Test With Truncation");
    // Used with keys of 80 bytes for the 64-byte blocks of MD5 and SHA-1, and of 131 bytes for
    // SHA-2, which is over both 64 and 128. Each of these keys is therefore replaced by its
    // digest.
    const bytes hash_key_first = bytes_of("Test Using Larger Than Block-Size Key - Hash Key First");
    const bytes larger_data = bytes_of("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data");
    const bytes long_text = bytes_of("This is a test using a larger than block-size key and a larger than block-size "
                                     "data. The key needs to be hashed before being used by the HMAC algorithm.");
    const bytes dd = repeated(0xdd, 50);
    const bytes cd = repeated(0xcd, 50);
    // The RFCs reuse the same messages for each hash, so only keys and results change between the
    // groups. Case 5 of RFC 4231 publishes just the first 128 bits, hence the 32 hex digits there.
    return {
        // RFC 2202, HMAC-MD5
        {"2202 md5 1", 0, repeated(0x0b, 16), hi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"2202 md5 2", 0, jefe, want, "750c783e6ab0b503eaa86e310a5db738"},
        {"2202 md5 3", 0, repeated(0xaa, 16), dd, "56be34521d144c88dbb8c733f0e8b3f6"},
        {"2202 md5 4", 0, counting_key(), cd, "697eaf0aca3a3aea3a75164746ffaa79"},
        {"2202 md5 5", 0, repeated(0x0c, 16), truncation, "56461ef2342edc00f9bab995690efd4c"},
        {"2202 md5 6", 0, repeated(0xaa, 80), hash_key_first, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"2202 md5 7", 0, repeated(0xaa, 80), larger_data, "6f630fad67cda0ee1fb1f562db3aa53e"},
        // RFC 2202, HMAC-SHA-1
        {"2202 sha1 1", 1, repeated(0x0b, 20), hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"2202 sha1 2", 1, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"2202 sha1 3", 1, repeated(0xaa, 20), dd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"2202 sha1 4", 1, counting_key(), cd, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"2202 sha1 5", 1, repeated(0x0c, 20), truncation, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {"2202 sha1 6", 1, repeated(0xaa, 80), hash_key_first, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"2202 sha1 7", 1, repeated(0xaa, 80), larger_data, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // RFC 4231, HMAC-SHA-256
        {"4231 sha256 1", 2, repeated(0x0b, 20), hi,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4231 sha256 2", 2, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"4231 sha256 3", 2, repeated(0xaa, 20), dd,
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4231 sha256 4", 2, counting_key(), cd, "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"4231 sha256 5", 2, repeated(0x0c, 20), truncation, "a3b6167473100ee06e0c796c2955552b"},
        {"4231 sha256 6", 2, repeated(0xaa, 131), hash_key_first,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"4231 sha256 7", 2, repeated(0xaa, 131), long_text,
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // RFC 4231, HMAC-SHA-384
        {"4231 sha384 1", 3, repeated(0x0b, 20), hi,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"4231 sha384 2", 3, jefe, want,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {"4231 sha384 3", 3, repeated(0xaa, 20), dd,
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
        {"4231 sha384 4", 3, counting_key(), cd,
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
        {"4231 sha384 5", 3, repeated(0x0c, 20), truncation, "3abf34c3503b2a23a46efc619baef897"},
        {"4231 sha384 6", 3, repeated(0xaa, 131), hash_key_first,
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {"4231 sha384 7", 3, repeated(0xaa, 131), long_text,
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
        // RFC 4231, HMAC-SHA-512
        {"4231 sha512 1", 4, repeated(0x0b, 20), hi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {"4231 sha512 2", 4, jefe, want,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {"4231 sha512 3", 4, repeated(0xaa, 20), dd,
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
         "b946a337bee8942674278859e13292fb"},
        {"4231 sha512 4", 4, counting_key(), cd,
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
         "a5f19741120c4f2de2adebeb10a298dd"},
        {"4231 sha512 5", 4, repeated(0x0c, 20), truncation, "415fad6271580a531d4179bc891d87a6"},
        {"4231 sha512 6", 4, repeated(0xaa, 131), hash_key_first,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
        {"4231 sha512 7", 4, repeated(0xaa, 131), long_text,
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
         "134676fb6de0446065c97440fa8c6a58"},
    };
}

TEST(Hmac, StandardVectors)
{
    for (const standard_case& c : standard_cases()) {
        const instance& in = instances[c.instance_index];
        const bytes mac = in.mac(c.key, c.message);
        // Checked against the full size, because the prefix comparison below would not notice a
        // MAC with extra or missing bytes at its end.
        ASSERT_EQ(int32_t(mac.size()), in.mac_size) << c.source;
        const std::string expected = c.mac;
        // Compares only as many digits as the source publishes: a 32-digit value checks the first
        // 16 bytes, and a full value checks the whole MAC.
        EXPECT_EQ(hex_of(view_of(mac)).substr(0, expected.size()), expected) << c.source;
    }
}

// Keys around the block size: up to B bytes used directly, longer ones replaced by their digest.
TEST(Hmac, KeyLengthsAgainstOpenSsl)
{
    const bytes message = bytes_of("key length boundary");
    for (const instance& in : instances) {
        // For HMAC-SHA-256 this gives 0, 1, 32, 63, 64, 65 and 135 bytes; for HMAC-SHA-384 it
        // gives 0, 1, 48, 127, 128, 129 and 263. The step from B to B + 1 is where the key starts
        // being hashed.
        for (const int32_t length :
             {0, 1, in.mac_size, in.block_size - 1, in.block_size, in.block_size + 1, 2 * in.block_size + 7}) {
            bytes key(static_cast<size_t>(length));
            // The sum wraps at 256, for example index 19 gives 128 + 133 = 261, stored as 5.
            // Neighbouring bytes differ, so a misplaced key byte changes the MAC.
            for (int32_t i = 0; i < length; ++i)
                key[size_t(i)] = static_cast<unsigned char>(0x80 + i * 7);
            EXPECT_EQ(in.mac(key, message), openssl_mac(in, key, message)) << in.name << " key " << length;
        }
    }
}

// States the key rules of HMAC as equalities between two of our own MACs, and so checks them
// without a reference MAC.
TEST(Hmac, KeyEquivalences)
{
    const bytes message = bytes_of("equivalent keys");
    for (const instance& in : instances) {
        // Keys are zero-extended to the block, so the empty key is a block of zeros.
        const bytes empty_mac = in.mac(bytes(), message);
        // bytes(n) holds n zero bytes, so this key is a full block of zeros; the next one is a
        // single zero byte. Both extend to the same block as the empty key.
        EXPECT_EQ(empty_mac, in.mac(bytes(size_t(in.block_size)), message)) << in.name;
        EXPECT_EQ(empty_mac, in.mac(bytes(1), message)) << in.name;

        // A key one byte over the block acts as its digest.
        bytes long_key(size_t(in.block_size + 1));
        for (size_t i = 0; i < long_key.size(); ++i)
            long_key[i] = static_cast<unsigned char>(i * 31 + 5);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_length = 0;
        // The key's digest comes from OpenSSL, so a mistake in our own hash cannot cancel out on
        // both sides of the comparison.
        ASSERT_EQ(EVP_Digest(long_key.data(), long_key.size(), digest, &digest_length, in.openssl_md(), nullptr), 1);
        EXPECT_EQ(in.mac(long_key, message), in.mac(bytes(digest, digest + digest_length), message)) << in.name;

        // A key of exactly B bytes is not hashed.
        const bytes block_key(long_key.begin(), long_key.begin() + in.block_size);
        // Overwrites digest and digest_length with the hash of the block-sized key.
        ASSERT_EQ(EVP_Digest(block_key.data(), block_key.size(), digest, &digest_length, in.openssl_md(), nullptr), 1);
        // Together with the equality above this fixes the limit: B + 1 bytes are hashed and B
        // bytes are not. A comparison that was off by one would make the two MACs equal.
        EXPECT_NE(in.mac(block_key, message), in.mac(bytes(digest, digest + digest_length), message)) << in.name;
    }
}

// Runs several messages through one object and compares each result with mac_of, which keys a new
// object every time.
template <typename H>
void check_reuse(const char* name)
{
    const bytes key = bytes_of("reused key");
    const bytes first = bytes_of("first message, long enough to run past one block of the digest: 0123456789abcdef"
                                 "0123456789abcdef0123456789abcdef0123456789abcdef");
    const bytes second = bytes_of("second");

    H h(view_of(key));
    // finish must leave the object keyed and at the start of a new message, since the second MAC
    // follows without a new key or a reset.
    const auto mac1 = h.update(view_of(first)).finish();
    const auto mac2 = h.update(view_of(second)).finish();
    EXPECT_EQ(bytes(mac1.data(), mac1.data() + mac1.size()), mac_of<H>(key, first)) << name;
    EXPECT_EQ(bytes(mac2.data(), mac2.data() + mac2.size()), mac_of<H>(key, second)) << name;

    // A finish with nothing fed gives the empty message's MAC.
    const auto empty = h.finish();
    EXPECT_EQ(bytes(empty.data(), empty.data() + empty.size()), mac_of<H>(key, bytes())) << name;

    // reset drops the pending bytes but keeps the key.
    h.update(view_of(first));
    // Were the first message to survive this call, the next MAC would cover both messages joined
    // together.
    h.reset();
    const auto after_reset = h.update(view_of(second)).finish();
    EXPECT_EQ(bytes(after_reset.data(), after_reset.data() + after_reset.size()), mac_of<H>(key, second)) << name;
}

TEST(Hmac, ReuseAndReset)
{
    check_reuse<qor::hash::hmac_md5>("HMAC-MD5");
    check_reuse<qor::hash::hmac_sha1>("HMAC-SHA-1");
    check_reuse<qor::hash::hmac_sha256>("HMAC-SHA-256");
    check_reuse<qor::hash::hmac_sha384>("HMAC-SHA-384");
    check_reuse<qor::hash::hmac_sha512>("HMAC-SHA-512");
}

// Builds the object in storage the test owns, destroys it there, and looks at the bytes that
// remain.
template <typename H>
void check_wiped_on_destruction(const char* name)
{
    // The zeros keep padding bytes that H never writes from being counted as leftovers.
    alignas(H) unsigned char storage[sizeof(H)] = {};
    // Three bytes over the block, 67 or 131, so the constructor takes the path that hashes the
    // key.
    const bytes key(size_t(H::block_size + 3), 0xa7);
    H* h = new (storage) H(view_of(key));
    // Short enough to stay pending, so key material and message bytes are both present when the
    // destructor runs.
    h->update(view_of(bytes_of("pending message bytes")));
    h->~H();
    qor::test::read_back(storage);
    // Counts the remaining bytes instead of stopping at the first, so a failure shows how much was
    // left behind.
    int32_t nonzero = 0;
    for (const unsigned char b : storage)
        nonzero += b != 0;
    EXPECT_EQ(nonzero, 0) << name;
}

TEST(Hmac, DestructionWipesPadsAndState)
{
    check_wiped_on_destruction<qor::hash::hmac_md5>("HMAC-MD5");
    check_wiped_on_destruction<qor::hash::hmac_sha1>("HMAC-SHA-1");
    check_wiped_on_destruction<qor::hash::hmac_sha256>("HMAC-SHA-256");
    check_wiped_on_destruction<qor::hash::hmac_sha384>("HMAC-SHA-384");
    check_wiped_on_destruction<qor::hash::hmac_sha512>("HMAC-SHA-512");
}

// H and in must describe the same algorithm, as the first gives our MAC and the second the
// reference. random is taken by reference, so each variant continues the sequence where the
// previous one stopped.
template <typename H>
void check_random_against_openssl(const instance& in, std::mt19937& random)
{
    bytes data(8192);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    for (int32_t round = 0; round < 150; ++round) {
        const size_t key_length = random() % 4097;
        const size_t message_length = random() % 4097;
        // A tail of data from a random offset. The offset is at most 4095, so at least 8192 - 4095
        // = 4097 bytes remain, enough for the longest key_length of 4096; the min below therefore
        // never shortens the key.
        const bytes key(data.begin() + long(random() % 4096), data.end());
        const bytes key_bytes(key.begin(), key.begin() + long(std::min(key_length, key.size())));
        // The last possible start is data.size() - message_length, so the message always lies
        // inside data.
        const size_t start = random() % (data.size() - message_length + 1);
        const bytes message(data.begin() + long(start), data.begin() + long(start + message_length));

        H h(view_of(key_bytes));
        size_t at = 0;
        while (at < message.size()) {
            // From 0 to everything that is left. A zero piece feeds an empty view and the loop
            // draws again.
            const size_t piece = random() % (message.size() - at + 1);
            h.update(bytes_view(message.data() + at, int32_t(piece)));
            at += piece;
        }
        const auto mac = h.finish();
        EXPECT_EQ(hex_of(mac.view()), hex_of(view_of(openssl_mac(in, key_bytes, message))))
            << in.name << " key " << key_bytes.size() << " message " << message.size();
    }
}

TEST(Hmac, RandomSplitsAgainstOpenSsl)
{
    // One generator with a fixed seed runs through the five calls, so the inputs of a later
    // variant depend on the calls before it. Reordering them changes the data but not what is
    // tested.
    std::mt19937 random(20261221);
    check_random_against_openssl<qor::hash::hmac_md5>(instances[0], random);
    check_random_against_openssl<qor::hash::hmac_sha1>(instances[1], random);
    check_random_against_openssl<qor::hash::hmac_sha256>(instances[2], random);
    check_random_against_openssl<qor::hash::hmac_sha384>(instances[3], random);
    check_random_against_openssl<qor::hash::hmac_sha512>(instances[4], random);
}

// Runs one Wycheproof file, in which each group states a tag size and its tests are marked as
// valid or not. A test passes when our verdict on its tag matches that mark.
template <typename H>
void check_wycheproof(const char* file_name)
{
    qor::json::value root;
    // Without a loaded file there is nothing to judge, and the function returns before the counts
    // at the end are checked.
    if (!qor::test::load_wycheproof(file_name, root))
        return;

    int32_t valid = 0;
    int32_t invalid = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        const int64_t tag_bits = group.get_dict().get("tagSize").get_int64();
        // A tag must be a whole number of bytes and no longer than the full MAC. This also bounds
        // the comparison below, which reads as many MAC bytes as the tag has.
        ASSERT_TRUE(tag_bits > 0 && tag_bits % 8 == 0 && tag_bits <= H::mac_size * 8) << tag_bits;
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const int64_t id = test.get_dict().get("tcId").get_int64();
            const bool expect_valid = qor::test::wycheproof_expects_valid(test);

            const bytes key = qor::test::wycheproof_bytes(test, "key");
            const bytes message = qor::test::wycheproof_bytes(test, "msg");
            const bytes tag = qor::test::wycheproof_bytes(test, "tag");
            H h(view_of(key));
            const auto mac = h.update(view_of(message)).finish();
            // The length is tested first, so std::equal sees only tags of the group's size. With
            // 128 tag bits the 16 tag bytes are compared with the first 16 bytes of the MAC, which
            // is how a truncated tag is verified.
            const bool verifies = int64_t(tag.size()) * 8 == tag_bits && std::equal(tag.begin(), tag.end(), mac.data());
            EXPECT_EQ(verifies, expect_valid) << file_name << " tcId " << id;
            (expect_valid ? valid : invalid) += 1;
        }
    }
    // Both kinds must have occurred; otherwise a file with no tests, or with one verdict only,
    // would pass while proving little.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

TEST(Hmac, WycheproofSha1)
{
    check_wycheproof<qor::hash::hmac_sha1>("hmac_sha1_test.json");
}

TEST(Hmac, WycheproofSha256)
{
    check_wycheproof<qor::hash::hmac_sha256>("hmac_sha256_test.json");
}
} // namespace
