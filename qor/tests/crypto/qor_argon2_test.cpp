/*
 * Checks the Argon2d and Argon2i tags of the key derivation class against published vectors, a
 * table of stored tags and, when QOR_TEST_HAVE_LIBARGON2 is defined, the libargon2 library. The
 * derive helper builds a new object for each call and returns the tag as bytes, which are compared
 * as hex with the stored text or directly with the library's output. The same table drives both
 * the stored-tag test and the library test, and the latter adds random parameters from a fixed
 * seed. One further test reuses a single object to show that a derivation leaves nothing behind
 * that changes the next.
 */
#include "crypto/qor_argon2.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifdef QOR_TEST_HAVE_LIBARGON2
#include <argon2.h>
#endif

namespace
{
using qor::array_const_ref;
using qor::array_ref;
using qor::key_derivation_function::argon2;

using bytes = std::vector<unsigned char>;

// The view is built from the vector's own pointer, so `b` must outlive it and must not be resized
// while the view is in use.
array_const_ref<unsigned char> view_of(const bytes& b)
{
    return array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
}

// Leaves out the terminating zero: "password" gives 8 bytes. Including it would change the tag.
bytes bytes_of(const char* text)
{
    return bytes(text, text + std::char_traits<char>::length(text));
}

// Writes lower-case digits with the high half of the byte first, so 0x4f becomes "4f". The stored
// tags are compared as text and must use the same case.
std::string hex_of(const bytes& b)
{
    std::string text;
    for (unsigned char c : b) {
        text += "0123456789abcdef"[c >> 4];
        text += "0123456789abcdef"[c & 15];
    }
    return text;
}

// The type comes first here but last in the argon2 constructor. These parameters are all int32_t,
// so the compiler will not notice a swap.
bytes derive(int32_t type, int32_t lanes, int32_t memory, int32_t passes, int32_t tag_length, const bytes& password,
             const bytes& salt, const bytes& secret, const bytes& associated)
{
    // The filler makes tag bytes that the derivation failed to write show up as ee in a mismatch.
    bytes tag(size_t(tag_length), 0xEE);
    argon2 kdf(lanes, memory, passes, type);
    kdf.derive(array_ref<unsigned char>(tag.data(), tag_length), view_of(password), view_of(salt), view_of(secret),
               view_of(associated));
    return tag;
}

// RFC 9106 sections 5.1 and 5.2.
TEST(Argon2, MatchesThePublishedVectors)
{
    // With 4 lanes, 32 blocks is the smallest memory Argon2 allows, 8 per lane. That gives 32 / (4
    // * 4) = 2 blocks per segment.
    const bytes password(32, 0x01);
    const bytes salt(16, 0x02);
    const bytes secret(8, 0x03);
    const bytes associated(12, 0x04);
    EXPECT_EQ(hex_of(derive(argon2::type_argon2d, 4, 32, 3, 32, password, salt, secret, associated)),
              "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb");
    EXPECT_EQ(hex_of(derive(argon2::type_argon2i, 4, 32, 3, 32, password, salt, secret, associated)),
              "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8");
}

// One row of derivation inputs with its expected tag. The password and salt are not stored,
// because the tests that walk the table use the same two strings for each row.
struct parameter_case
{
    // 0 is Argon2d and 1 is Argon2i, the numbers the standard gives them.
    int32_t type;
    int32_t lanes;
    // Counted in 1 KiB blocks and rounded down to a multiple of 4 * lanes: 40 with 4 lanes becomes
    // 32. With 1024 on one lane a segment has 1024 / 4 = 256 blocks, more than the 128 addresses
    // in one address block.
    int32_t memory;
    int32_t passes;
    // In bytes, so `tag` must hold twice as many hex digits.
    int32_t tag_length;
    // Adds the strings "secret!" and "associated" as inputs; otherwise both are empty.
    bool with_secret_and_data;
    const char* tag;
};

// Two blocks per segment (m = 8p), memory rounded down (37 -> 36 blocks), tags of 16, 65 and 100 bytes, an
// Argon2i segment longer than one address block, several lanes and passes.
const parameter_case parameter_cases[] = {
    {0, 1, 8, 1, 32, false, "c519e603ac603ec1aeb5b71ec44a6179e3f3975b14c0c97e3914c79e6363e178"},
    {1, 1, 8, 1, 32, false, "cbf2bce47e6d23999626143fabc5db69164743ee000ddd3f8895a6f82cfb9a6e"},
    {0, 2, 16, 2, 32, false, "59f20a66a4c31bf0438a2f494867c32120409a91380f0687aefee984ba86bda8"},
    {1, 2, 16, 2, 32, false, "7fbb85db7e9636115f2fd0f29ea4214baaada18b39fffed7875eeb9fa9b308c5"},
    {0, 1, 37, 2, 32, false, "ccdcd3fcd1d7b66f080bb5e18a759eae506b0bbb8693dea2472084d6cfe15a3a"},
    {1, 1, 37, 2, 32, false, "1007afc572a189569bed6ad319aef6a067587ea30e518a6717f2c212ee1a23d4"},
    {0, 1, 64, 1, 16, false, "954b30361edd4ca6a504a319189feb48"},
    {1, 1, 64, 1, 100, false,
     "351db1a4af1f4525fa90e5198c5eaa68bd41a7e46b8f317423434ebf724a2366fb86fc9d7f112b0c213971974e834784e022d301bb4545888"
     "7c78ba6e75de43330f2e2fc8d5e6089f6e755881ed8188366a30018d96f619fed8dbd1f48e239cce01eb2a8"},
    {0, 2, 64, 1, 100, false,
     "5ce06b1a5452d9ee8e388326ae9dbd46a39501127d78659096966219a7e603b9dba1a36b7d9df7537cc846d249148048c3c756f9041be903b"
     "b7927060498fe87e9ee78e80fcbe1e84f005877b4681cf731c1a90ef30e29d3d511a8c21d8a79797ef5da85"},
    {1, 1, 1024, 2, 32, false, "fc0a265b35c6b8ee7a421997137a7dff447cd550f04d4683d7140c906c3e21b4"},
    {0, 3, 96, 2, 64, true,
     "3d843f4b63173859412d28f650de0877fbb513bbd604c072344e0b56c666bc325f17d0a0136d650829a9c73e58d8c2d816cc65dc343d4e4f5"
     "e140976dcbdb212"},
    {1, 4, 40, 3, 65, true,
     "12a43ddda2f439616c7d73e61ed0895158bf1b44264c2bf8253854f58518d27d19f1f3a629b60d9e92f15519da0224cb3fdccdc555f303915"
     "cf06525b8f5a6937d"},
};

TEST(Argon2, MatchesReferenceTagsForTheParameterCases)
{
    for (const parameter_case& pc : parameter_cases) {
        // A mismatch does not stop the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(testing::Message() << "type " << pc.type << ", p " << pc.lanes << ", m " << pc.memory << ", t "
                                        << pc.passes << ", T " << pc.tag_length);
        const bytes secret = pc.with_secret_and_data ? bytes_of("secret!") : bytes();
        const bytes associated = pc.with_secret_and_data ? bytes_of("associated") : bytes();
        EXPECT_EQ(hex_of(derive(pc.type, pc.lanes, pc.memory, pc.passes, pc.tag_length, bytes_of("password"),
                                bytes_of("somesalt"), secret, associated)),
                  pc.tag);
    }
}

TEST(Argon2, ObjectCanDeriveRepeatedly)
{
    // One object serves both derivations, so working memory or counters left over from the first
    // would show up in the second tag.
    argon2 kdf(2, 16, 2, argon2::type_argon2i);
    const bytes password = bytes_of("password");
    const bytes salt = bytes_of("somesalt");
    bytes first(32);
    bytes second(32);
    kdf.derive(array_ref<unsigned char>(first.data(), 32), view_of(password), view_of(salt), {}, {});
    kdf.derive(array_ref<unsigned char>(second.data(), 32), view_of(password), view_of(salt), {}, {});
    EXPECT_EQ(first, second);
}

#ifdef QOR_TEST_HAVE_LIBARGON2
// The byte inputs are taken by value because argon2_context holds non-const pointers and so needs
// writable buffers.
bytes derive_with_library(int32_t type, int32_t lanes, int32_t memory, int32_t passes, int32_t tag_length,
                          bytes password, bytes salt, bytes secret, bytes associated)
{
    bytes tag(static_cast<size_t>(tag_length));
    // Zeroing leaves the allocator callbacks null, which makes libargon2 use its own allocation,
    // and leaves the flags clear.
    argon2_context context = {};
    context.out = tag.data();
    context.outlen = uint32_t(tag_length);
    context.pwd = password.data();
    context.pwdlen = uint32_t(password.size());
    context.salt = salt.data();
    context.saltlen = uint32_t(salt.size());
    // An empty secret is passed as null with length 0, so the call does not depend on what data()
    // returns for an empty vector.
    context.secret = secret.empty() ? nullptr : secret.data();
    context.secretlen = uint32_t(secret.size());
    context.ad = associated.empty() ? nullptr : associated.data();
    context.adlen = uint32_t(associated.size());
    context.t_cost = uint32_t(passes);
    context.m_cost = uint32_t(memory);
    context.lanes = uint32_t(lanes);
    // The thread count affects speed but not the tag; the lane count above is the one that enters
    // the result.
    context.threads = 1;
    // The version number is hashed into the tag, so another value here would give different output
    // for the same inputs.
    context.version = ARGON2_VERSION_13;
    EXPECT_EQ(argon2_ctx(&context, type == argon2::type_argon2i ? Argon2_i : Argon2_d), ARGON2_OK);
    return tag;
}

TEST(Argon2, AgreesWithLibargon2)
{
    for (const parameter_case& pc : parameter_cases) {
        SCOPED_TRACE(testing::Message() << "type " << pc.type << ", p " << pc.lanes << ", m " << pc.memory);
        const bytes secret = pc.with_secret_and_data ? bytes_of("secret!") : bytes();
        const bytes associated = pc.with_secret_and_data ? bytes_of("associated") : bytes();
        EXPECT_EQ(derive(pc.type, pc.lanes, pc.memory, pc.passes, pc.tag_length, bytes_of("password"),
                         bytes_of("somesalt"), secret, associated),
                  derive_with_library(pc.type, pc.lanes, pc.memory, pc.passes, pc.tag_length, bytes_of("password"),
                                      bytes_of("somesalt"), secret, associated));
    }

    // The fixed seed repeats the same 24 parameter sets on each run. The draws are taken in order,
    // so a new one shifts those after it.
    std::mt19937 random(2024);
    const auto random_bytes = [&](uint32_t min, uint32_t max) {
        // Both bounds are included: for 8 and 40 the length is 8 plus a remainder from 0 to 32.
        bytes b(min + random() % (max - min + 1));
        for (unsigned char& c : b)
            c = static_cast<unsigned char>(random());
        return b;
    };
    for (int round = 0; round < 24; ++round) {
        // Alternates the two types, giving 12 rounds of each.
        const int32_t type = round % 2;
        const int32_t lanes = int32_t(1 + random() % 4);
        // Starts at the minimum of 8 blocks per lane and adds 0 to 63, so rounding is often
        // needed: 3 lanes with 5 extra is 29, which is used as 24.
        const int32_t memory = 8 * lanes + int32_t(random() % 64);
        const int32_t passes = int32_t(1 + random() % 3);
        // From 4, the shortest tag Argon2 allows, to 153. Tags beyond 64 bytes need several
        // chained hash outputs, so both forms of the final hash can occur.
        const int32_t tag_length = int32_t(4 + random() % 150);
        const bytes password = random_bytes(0, 80);
        // Eight bytes is the shortest salt libargon2 accepts; the other three inputs may be empty.
        const bytes salt = random_bytes(8, 40);
        const bytes secret = random_bytes(0, 32);
        const bytes associated = random_bytes(0, 40);
        SCOPED_TRACE(testing::Message() << "type " << type << ", p " << lanes << ", m " << memory << ", t " << passes
                                        << ", T " << tag_length);
        EXPECT_EQ(derive(type, lanes, memory, passes, tag_length, password, salt, secret, associated),
                  derive_with_library(type, lanes, memory, passes, tag_length, password, salt, secret, associated));
    }
}
#endif
} // namespace
