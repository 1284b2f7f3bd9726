/*
 * Checks the MD5, SHA-1 and SHA-2 digests against published values and against OpenSSL by running
 * one set of typed tests over a list of computers. Each list entry joins a computer to a name and
 * a compression path: the name selects both the published value and the OpenSSL algorithm, and the
 * path decides whether the CPU can run the entry at all. SetUp asks that question before a test
 * body starts, so a pinned path is not entered on a machine without its instructions. Digests are
 * compared as hex text, and several tests rely on finish leaving the computer ready for a new
 * message.
 */
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"
#include "qor_test_dead_storage.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;

// Borrows the string's bytes without copying them. A temporary argument lives until the end of the
// full expression, so view_of("abc") may be used inside one statement but must not be kept in a
// variable.
bytes_view view_of(const std::string& s)
{
    // Sizes are 32-bit signed here, so a message has to stay below 2^31 bytes.
    return bytes_view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

std::string hex_of(bytes_view bytes)
{
    std::string text;
    // Two hex digits and the terminating zero that snprintf writes.
    char pair[3];
    for (int32_t i = 0; i < bytes.size(); ++i) {
        // The 02 width keeps the leading zero, so byte 0x0a gives "0a" and a digest of n bytes
        // always gives 2n characters.
        std::snprintf(pair, sizeof pair, "%02x", bytes.data()[i]);
        text += pair;
    }
    return text;
}

// Computers pinned to one compression path, so that both paths meet the same vectors.
struct sha1_portable_traits : qor::hash::sha1::traits
{
    // n counts whole blocks, not bytes, which is why compress_two passes 1 for each of its
    // messages.
    static void compress(uint32_t* s, const unsigned char* b, size_t n) noexcept
    {
        qor::hash::sha1::hidden::compress_portable(s, b, n);
    }
    // Advances two unrelated states by one block each: s takes b, and t takes c. The portable path
    // does it with two separate calls, which gives the paired extension routine a plain
    // counterpart.
    static void compress_two(uint32_t* s, const unsigned char* b, uint32_t* t, const unsigned char* c) noexcept
    {
        qor::hash::sha1::hidden::compress_portable(s, b, 1);
        qor::hash::sha1::hidden::compress_portable(t, c, 1);
    }
};
struct sha1_extensions_traits : qor::hash::sha1::traits
{
    static void compress(uint32_t* s, const unsigned char* b, size_t n) noexcept
    {
        qor::hash::sha1::hidden::compress_sha_extensions(s, b, n);
    }
    static void compress_two(uint32_t* s, const unsigned char* b, uint32_t* t, const unsigned char* c) noexcept
    {
        // Both states go into one call here, so a mix-up between the two messages can only arise
        // on this path.
        qor::hash::sha1::hidden::compress_two_sha_extensions(s, b, t, c);
    }
};
// SHA-224 and SHA-256 share one compression function and differ in initial state and output
// length. Base supplies those parameters, and only compress is replaced.
template <typename Base>
struct sha256_portable_traits : Base
{
    static void compress(uint32_t* s, const unsigned char* b, size_t n) noexcept
    {
        qor::hash::sha256::hidden::compress_portable(s, b, n);
    }
};
template <typename Base>
struct sha256_extensions_traits : Base
{
    static void compress(uint32_t* s, const unsigned char* b, size_t n) noexcept
    {
        qor::hash::sha256::hidden::compress_sha_extensions(s, b, n);
    }
};
// The same scheme for the SHA-512 family, whose state words are 64 bits wide. It serves SHA-384,
// SHA-512 and SHA-512/256.
template <typename Base>
struct sha512_portable_traits : Base
{
    static void compress(uint64_t* s, const unsigned char* b, size_t n) noexcept
    {
        qor::hash::sha512::hidden::compress_portable(s, b, n);
    }
};
template <typename Base>
struct sha512_vector_traits : Base
{
    static void compress(uint64_t* s, const unsigned char* b, size_t n) noexcept
    {
        qor::hash::sha512::hidden::compress_vector(s, b, n);
    }
};
// Hands itself to block_computer as the derived type, so that each Traits gives a computer type of
// its own. algo::available depends on this when it compares a computer with
// pinned<sha1_extensions_traits>.
template <typename Traits>
class pinned : public qor::hash::hidden::block_computer<pinned<Traits>, Traits>
{
};

// Which compression code an entry exercises, and so which CPU check it needs.
enum class path
{
    // The library's own computer_optimized, with no path forced by the test.
    chosen,
    portable,
    extensions,
    vector
};

// One entry of the typed list. Name is a template argument, so it must point to an object with
// static storage; a string literal is not allowed there.
template <typename Computer, const char* Name, path Path>
struct algo
{
    using computer = Computer;
    static constexpr const char* name = Name;
    // Tells whether the current CPU can run this entry. Vector paths ask the SHA-512 check, while
    // chosen and portable ones answer true. Extension paths ask the SHA-1 check only for the
    // pinned SHA-1 computer; the rest, for example SHA-224 on extensions, fall through to the
    // SHA-256 check. An extension entry for another algorithm would need its own branch.
    static bool available()
    {
        if constexpr (Path == path::vector)
            return qor::hash::sha512::hidden::vector_available();
        else if constexpr (Path != path::extensions)
            return true;
        else if constexpr (std::is_same_v<Computer, pinned<sha1_extensions_traits>>)
            return qor::hash::sha1::hidden::sha_extensions_available();
        else
            return qor::hash::sha256::hidden::sha_extensions_available();
    }
};

// These spellings do double duty: expected_for compares them with its literals, and openssl_hex
// passes them to EVP_get_digestbyname. Changing one means checking both uses.
constexpr char md5_name[] = "MD5";
constexpr char sha1_name[] = "SHA1";
constexpr char sha224_name[] = "SHA224";
constexpr char sha256_name[] = "SHA256";
constexpr char sha384_name[] = "SHA384";
constexpr char sha512_name[] = "SHA512";
constexpr char sha512_256_name[] = "SHA512-256";

using namespace qor::hash;
using algorithms =
    ::testing::Types<algo<md5::computer_optimized, md5_name, path::chosen>,
                     algo<sha1::computer_optimized, sha1_name, path::chosen>,
                     algo<pinned<sha1_portable_traits>, sha1_name, path::portable>,
                     algo<pinned<sha1_extensions_traits>, sha1_name, path::extensions>,
                     algo<sha224::computer_optimized, sha224_name, path::chosen>,
                     algo<pinned<sha256_portable_traits<sha224::traits>>, sha224_name, path::portable>,
                     algo<pinned<sha256_extensions_traits<sha224::traits>>, sha224_name, path::extensions>,
                     algo<sha256::computer_optimized, sha256_name, path::chosen>,
                     algo<pinned<sha256_portable_traits<sha256::traits>>, sha256_name, path::portable>,
                     algo<pinned<sha256_extensions_traits<sha256::traits>>, sha256_name, path::extensions>,
                     algo<sha384::computer_optimized, sha384_name, path::chosen>,
                     algo<pinned<sha512_portable_traits<sha384::traits>>, sha384_name, path::portable>,
                     algo<pinned<sha512_vector_traits<sha384::traits>>, sha384_name, path::vector>,
                     algo<sha512::computer_optimized, sha512_name, path::chosen>,
                     algo<pinned<sha512_portable_traits<sha512::traits>>, sha512_name, path::portable>,
                     algo<pinned<sha512_vector_traits<sha512::traits>>, sha512_name, path::vector>,
                     algo<sha512_256::computer_optimized, sha512_256_name, path::chosen>,
                     algo<pinned<sha512_portable_traits<sha512_256::traits>>, sha512_256_name, path::portable>,
                     algo<pinned<sha512_vector_traits<sha512_256::traits>>, sha512_256_name, path::vector>>;

// One message with its published digest under each algorithm, in lower-case hex.
struct vector_case
{
    std::string message;
    // How many times message is repeated to form the real input. The million-byte example is
    // stored as "a" with 1000000.
    int repeat;
    // A null in this or a later column makes the test skip the case for that algorithm.
    const char* md5;
    const char* sha1;
    const char* sha224;
    const char* sha256;
    const char* sha384;
    const char* sha512;
    const char* sha512_256;
};

// 56 bytes, or 448 bits. With the 0x80 byte and the 8-byte length it needs 65 bytes, one more than
// a 64-byte block, so the padding spills into a second block.
const std::string fips_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits, which does the same to 128-byte blocks: 112 + 1 + 16 = 129.
const std::string fips_896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// FIPS 180-4 examples (NIST's for SHA-512/256) and the RFC 1321 test suite; nullptr where a standard publishes no
// value.
const std::vector<vector_case>& vectors()
{
    // Built on the first call and then shared by the typed tests, which only read it.
    static const std::vector<vector_case> cases = {
        {"", 1, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417"
         "a81a538327af927da3e",
         "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
        {"abc", 1, "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "80e2a9ac94fa54ca49f",
         "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
        {fips_448, 1, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd"
         "70354ec631238ca3445",
         "bde8e1f9f19bb9fd3406c90ec6bc47bd36d8ada9f11880dbc8a22a7078b6a461"},
        {fips_896, 1, nullptr, "a49b2446a02c645bf419f995b67091253a04a259",
         "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2"
         "6545e96e55b874be909",
         "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
        {"a", 1000000, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49a"
         "a2e4eadb217ad8cc09b",
         "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"},
        {"a", 1, "0cc175b9c0f1b6a831c399e269772661", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b", nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "d174ab98d277d9f5a5611c2c9f419d9f",
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 1,
         "57edf4a22be3c955ac49da2e2107b67a", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return cases;
}

// Picks the column for an algorithm name, or null where there is no published value. SHA-512 is
// the fallback, so a new name without its own branch would be compared with SHA-512 values.
const char* expected_for(const vector_case& c, const std::string& name)
{
    if (name == "MD5")
        return c.md5;
    if (name == "SHA1")
        return c.sha1;
    if (name == "SHA224")
        return c.sha224;
    if (name == "SHA256")
        return c.sha256;
    if (name == "SHA384")
        return c.sha384;
    if (name == "SHA512-256")
        return c.sha512_256;
    return c.sha512;
}

// The reference digest of message as lower-case hex, directly comparable with hex_of. The name has
// to be one that OpenSSL knows.
std::string openssl_hex(const std::string& name, bytes_view message)
{
    // Large enough for the longest digest OpenSSL produces; EVP_Digest then reports the real
    // length, such as 28 for SHA224.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = EVP_get_digestbyname(name.c_str());
    EXPECT_NE(md, nullptr);
    EXPECT_EQ(EVP_Digest(message.data(), size_t(message.size()), out, &length, md, nullptr), 1);
    return hex_of(bytes_view(out, int32_t(length)));
}

// Feeds one byte per call, so the pending block fills through as many calls as it has bytes.
template <typename Computer>
void feed_bytewise(Computer& c, bytes_view message)
{
    for (int32_t i = 0; i < message.size(); ++i) {
        // The single-byte call is compiled only for computers with 64-byte blocks. The others get
        // a view of length 1, which has the same effect on the digest.
        if constexpr (Computer::block_size == 64)
            c.update(message.data()[i]);
        else
            c.update(bytes_view(message.data() + i, 1));
    }
}

// The fixture for one list entry. In the tests TypeParam is the algo, used for its name, and
// TestFixture::computer is the class under test.
template <typename Algo>
class HashDigest : public ::testing::Test
{
protected:
    using computer = typename Algo::computer;
    // A skip raised in SetUp keeps the test body from running, so unsupported instructions are
    // never reached and the entry is reported as skipped instead of failed.
    void SetUp() override
    {
        if (!Algo::available())
            GTEST_SKIP() << "no SHA extensions on this CPU";
    }
    // Hashes the message in one update on a fresh computer, the baseline for the split and reuse
    // tests.
    static std::string digest_hex(bytes_view message)
    {
        computer c;
        return hex_of(c.update(message).finish());
    }
};
// Instantiates each TYPED_TEST below once per entry of algorithms.
TYPED_TEST_SUITE(HashDigest, algorithms);

// Takes each published message three ways: in one update, in uneven pieces, and byte by byte when
// it is short. A wrong result in only one of them points to the buffering, not the compression.
TYPED_TEST(HashDigest, PublishedVectorsInAnySplit)
{
    using computer_type = typename TestFixture::computer;
    for (const vector_case& c : vectors()) {
        const char* expected = expected_for(c, TypeParam::name);
        // No published value for this algorithm, so there is nothing to compare.
        if (!expected)
            continue;
        std::string message;
        for (int i = 0; i < c.repeat; ++i)
            message += c.message;
        // Names the case in a failure by at most 20 characters of its message and the repeat
        // count.
        SCOPED_TRACE(c.message.substr(0, 20) + " x" + std::to_string(c.repeat));
        const bytes_view whole = view_of(message);
        EXPECT_EQ(TestFixture::digest_hex(whole), expected);

        computer_type odd;
        // The step runs 1, 8, 57, 2, 15, 106 and so on, and stays within 1 to 199, so the loop
        // always advances and pieces fall both below and above a block. std::min cuts the last
        // piece: "abc" is fed as 1 byte and then 2. An empty message skips the loop, and finish is
        // called on an untouched computer.
        for (int32_t at = 0, step = 1; at < whole.size(); at += step, step = step * 7 % 199 + 1)
            odd.update(bytes_view(whole.data() + at, std::min(step, whole.size() - at)));
        EXPECT_EQ(hex_of(odd.finish()), expected);

        // Keeps the million-byte message out of the byte-by-byte run.
        if (message.size() < 4096) {
            computer_type bytewise;
            feed_bytewise(bytewise, whole);
            EXPECT_EQ(hex_of(bytewise.finish()), expected);
        }
    }
}

// Lengths around the point where the padding needs a second final block.
TYPED_TEST(HashDigest, PaddingBoundaries)
{
    // For 64-byte blocks 55 is the last length that fits with its padding (55 + 1 + 8 = 64), and
    // 119 is the same point one block later. For 128-byte blocks it is 111 (111 + 1 + 16 = 128).
    // Each list entry meets both groups, whatever its block size.
    for (int length : {55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129}) {
        // The fill letter varies with the length, for example 'D' for 55, since 55 % 26 is 3.
        const std::string message(size_t(length), char('A' + length % 26));
        SCOPED_TRACE(length);
        EXPECT_EQ(TestFixture::digest_hex(view_of(message)), openssl_hex(TypeParam::name, view_of(message)));
    }
}

// Every length that one block holds with its padding, over a block whose tail holds stale bytes.
TYPED_TEST(HashDigest, OneBlockDigestsOfEveryShortLength)
{
    using computer_type = typename TestFixture::computer;
    // The upper bound is included: one_block_message is itself a length that must work.
    for (int32_t length = 0; length <= computer_type::one_block_message; ++length) {
        unsigned char block[computer_type::block_size];
        // Stands for leftovers of earlier use. If the padding failed to overwrite some byte after
        // the message, 0xEE would enter the hash and the digest would differ.
        std::fill(std::begin(block), std::end(block), static_cast<unsigned char>(0xEE));
        for (int32_t i = 0; i < length; ++i)
            block[i] = static_cast<unsigned char>('a' + i % 26);
        const bytes_view message(block, length);
        // The reference is taken first because message is only a view into block, and block is
        // handed over as a writable array in the call that follows.
        const std::string expected = openssl_hex(TypeParam::name, message);
        SCOPED_TRACE(length);
        EXPECT_EQ(hex_of(computer_type::digest_of_one_block(block, length)), expected);
    }
}

// Two one-block messages digested side by side, of every pair of lengths in steps, over stale tails: each digest
// equals the message's own, whichever of the two it was.
TYPED_TEST(HashDigest, OneBlockDigestsSideBySideEqualTheirOwn)
{
    using computer_type = typename TestFixture::computer;
    using digest_type = decltype(std::declval<computer_type&>().finish());
    // Only computers that offer the paired call run this body; for the others it is discarded at
    // compile time and the test passes without doing anything.
    if constexpr (requires(unsigned char(&block)[computer_type::block_size], digest_type& d) {
                      computer_type::digests_of_one_block_each(block, 0, block, 0, d, d);
                  }) {
        // Both loops start at the empty message, and the different steps of 5 and 3 bring together
        // unequal as well as equal lengths.
        for (int32_t first = 0; first <= computer_type::one_block_message; first += 5)
            for (int32_t second = 0; second <= computer_type::one_block_message; second += 3) {
                unsigned char a[computer_type::block_size];
                unsigned char b[computer_type::block_size];
                // Different stale bytes here and different letter patterns below make the two
                // blocks distinct, so swapped or mixed states show up as a wrong digest.
                std::fill(std::begin(a), std::end(a), static_cast<unsigned char>(0xEE));
                std::fill(std::begin(b), std::end(b), static_cast<unsigned char>(0x11));
                for (int32_t i = 0; i < first; ++i)
                    a[i] = static_cast<unsigned char>('a' + i % 26);
                for (int32_t i = 0; i < second; ++i)
                    b[i] = static_cast<unsigned char>('A' + (i * 7) % 26);
                // Untouched copies for the single-message calls, taken before the paired call
                // receives a and b as writable arrays.
                unsigned char a_alone[computer_type::block_size];
                unsigned char b_alone[computer_type::block_size];
                std::copy(std::begin(a), std::end(a), a_alone);
                std::copy(std::begin(b), std::end(b), b_alone);
                digest_type a_digest;
                digest_type b_digest;
                computer_type::digests_of_one_block_each(a, first, b, second, a_digest, b_digest);
                SCOPED_TRACE(testing::Message() << first << " and " << second);
                // The single-message digest is itself held to OpenSSL in the test above, so
                // agreement with it is enough here.
                EXPECT_EQ(hex_of(a_digest), hex_of(computer_type::digest_of_one_block(a_alone, first)));
                EXPECT_EQ(hex_of(b_digest), hex_of(computer_type::digest_of_one_block(b_alone, second)));
            }
        // A fixed pair against OpenSSL directly, this time over zero tails: a three-byte message
        // beside an empty one.
        unsigned char block[computer_type::block_size] = {'a', 'b', 'c'};
        unsigned char other[computer_type::block_size] = {};
        digest_type abc;
        digest_type empty;
        computer_type::digests_of_one_block_each(block, 3, other, 0, abc, empty);
        EXPECT_EQ(hex_of(abc), openssl_hex(TypeParam::name, view_of("abc")));
        EXPECT_EQ(hex_of(empty), openssl_hex(TypeParam::name, bytes_view()));
    }
}

TYPED_TEST(HashDigest, FinishStartsOver)
{
    typename TestFixture::computer c;
    c.update(view_of("some message"));
    const std::string first = hex_of(c.finish());
    EXPECT_EQ(first, openssl_hex(TypeParam::name, view_of("some message")));
    // Nothing was fed since the last finish, so the result must be the digest of the empty
    // message, with no trace of "some message".
    EXPECT_EQ(hex_of(c.finish()), openssl_hex(TypeParam::name, bytes_view()));

    c.update(view_of("discarded"));
    // reset must drop bytes that are still pending, not only the chaining state: "discarded" is
    // far shorter than a block and has not been compressed yet.
    c.reset();
    EXPECT_EQ(hex_of(c.update(view_of("abc")).finish()), TestFixture::digest_hex(view_of("abc")));
}

TYPED_TEST(HashDigest, CopyTakenMidMessageIsIndependent)
{
    // 100 bytes leave 36 pending after one 64-byte block, or all 100 pending in a 128-byte block,
    // so the copy has to carry buffered bytes in both cases.
    const std::string head(100, 'h');
    typename TestFixture::computer source;
    source.update(view_of(head));
    typename TestFixture::computer copy = source;

    // The copy is fed before the source and both are finished afterwards, so a buffer shared
    // between them would spoil at least one result.
    copy.update(view_of("tail one"));
    source.update(view_of("tail two"));
    EXPECT_EQ(hex_of(copy.finish()), openssl_hex(TypeParam::name, view_of(head + "tail one")));
    EXPECT_EQ(hex_of(source.finish()), openssl_hex(TypeParam::name, view_of(head + "tail two")));

    // The source is used again after finish, and a copy taken from this second message must
    // continue like its source.
    source.update(view_of(head));
    typename TestFixture::computer same = source;
    EXPECT_EQ(hex_of(same.update(view_of("x")).finish()), hex_of(source.update(view_of("x")).finish()));
}

TYPED_TEST(HashDigest, AgreesWithOpenSslOverRandomSplits)
{
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 random(20261221);
    std::vector<unsigned char> data(4096);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    for (int round = 0; round < 300; ++round) {
        // 0 to 4096 inclusive, so empty and full-buffer messages can both occur.
        const int32_t length = int32_t(random() % 4097);
        // The start is drawn from the room that is left: a length of 4096 allows only offset 0,
        // and a length of 96 allows 0 to 4000. Most starts are unaligned, and the view never
        // leaves data.
        const bytes_view message(data.data() + random() % (4097 - uint32_t(length)), length);
        typename TestFixture::computer c;
        int32_t at = 0;
        while (at < length) {
            // May be 0, in which case the empty piece is fed and the loop draws again; it can also
            // be the whole remainder.
            const int32_t piece = int32_t(random() % uint32_t(length - at + 1));
            c.update(bytes_view(message.data() + at, piece));
            at += piece;
            // Now and then a default-constructed view goes in between, which must leave the state
            // as it was.
            if (random() % 4 == 0 && at < length)
                c.update(bytes_view());
        }
        ASSERT_EQ(hex_of(c.finish()), openssl_hex(TypeParam::name, message)) << "length " << length;
    }
}

TYPED_TEST(HashDigest, DestructionWipesState)
{
    using computer_type = typename TestFixture::computer;
    // Zeroed before construction, so that padding bytes the computer never writes do not count as
    // leftovers.
    alignas(computer_type) unsigned char storage[sizeof(computer_type)] = {};
    computer_type* c = new (storage) computer_type;
    // 150 bytes fill either two 64-byte blocks or one 128-byte block and leave 22 pending, so both
    // the chaining state and the buffer hold data to wipe.
    c->update(view_of(std::string(150, 's')));
    // Called by hand because the object lives in a plain byte array, which has no destructor to
    // run later.
    c->~computer_type();
    // Writes to an object that is about to end count as dead to an optimiser, so the storage
    // passes through here before its bytes are judged.
    qor::test::read_back(storage);
    for (unsigned char b : storage)
        ASSERT_EQ(b, 0);
}

// The digest value wipes itself as well, not only the computer that made it.
TEST(HashDigestValue, DestructionWipesBytes)
{
    alignas(sha256::digest) unsigned char storage[sizeof(sha256::digest)];
    auto* d = new (storage) sha256::digest(sha256::computer_optimized().update(view_of("abc")).finish());
    // Shows that the storage really held the digest, so the zeros found afterwards come from the
    // destructor.
    EXPECT_EQ(hex_of(*d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    d->~digest();
    qor::test::read_back(storage);
    for (unsigned char b : storage)
        ASSERT_EQ(b, 0);
}
} // namespace
