/*
 * Compares BLAKE2b digests with fixed expected values, with and without a key, for several output
 * lengths and for messages around the 128-byte block edge. Keys and messages are built from
 * formulas, so a table row needs only lengths and the expected hex text. The helper digest_of
 * feeds a message and finishes it; finishing also readies the computer for another message with
 * the same key and output length, so many tests reuse one object. The remaining tests cover reset,
 * copying and the size of the output.
 */
#include "crypto/qor_hash_blake2b.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::fixed_bytes;
using qor::hash::blake2b::computer;

// Follows the digest's current size rather than its capacity of 64, so a one-byte digest gives two
// characters.
std::string hex_of(const fixed_bytes<64>& digest)
{
    std::string text;
    for (int32_t i = 0; i < digest.size(); ++i) {
        text += "0123456789abcdef"[digest[i] >> 4];
        text += "0123456789abcdef"[digest[i] & 15];
    }
    return text;
}

// The view borrows the vector's bytes, so the vector must outlive it. An empty vector gives an
// empty view, which the computer takes as no key at all.
array_const_ref<unsigned char> view_of(const std::vector<unsigned char>& bytes)
{
    return array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size()));
}

// Yields 1, 8, 15 and so on, modulo 256. The keyed rows of the table depend on this formula, so
// changing it invalidates their digests.
std::vector<unsigned char> key_of(int length)
{
    std::vector<unsigned char> key;
    for (int i = 0; i < length; ++i)
        key.push_back(static_cast<unsigned char>(i * 7 + 1));
    return key;
}

// The period of 251 is out of step with the 128-byte block, so neighbouring blocks differ and a
// block that is skipped or hashed twice changes the digest. The table's digests depend on this
// pattern as well.
std::vector<unsigned char> message_of(int length)
{
    std::vector<unsigned char> message;
    for (int i = 0; i < length; ++i)
        message.push_back(static_cast<unsigned char>(i % 251));
    return message;
}

// Takes the computer by reference, so data already fed to it and not yet finished becomes part of
// this digest.
std::string digest_of(computer& c, array_const_ref<unsigned char> message)
{
    fixed_bytes<64> out;
    c.update(message).finish(out);
    return hex_of(out);
}

TEST(Blake2b, MatchesThePublishedVectors)
{
    // Spelled out as characters because a string literal would add a terminating zero as a fourth
    // byte.
    static const unsigned char abc[] = {'a', 'b', 'c'};
    computer unkeyed(64, {});
    EXPECT_EQ(digest_of(unkeyed, abc), "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // The same object now hashes an empty message; the match shows that nothing of "abc" was left
    // after finish.
    EXPECT_EQ(digest_of(unkeyed, {}), "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
                                      "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");

    // These expected digests belong to the key bytes 0 to 63, so key_of, which starts at 1 and
    // steps by 7, cannot supply them.
    std::vector<unsigned char> key;
    for (int i = 0; i < 64; ++i)
        key.push_back(static_cast<unsigned char>(i));
    computer keyed(64, view_of(key));
    EXPECT_EQ(digest_of(keyed, {}), "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786"
                                    "b5e996e8f0f4eb981fc214b005f42d2ff4233499391653df7aefcbc13fc51568");
    static const unsigned char zero[] = {0};
    EXPECT_EQ(digest_of(keyed, zero), "961f6dd1e4dd30f63901690c512e78e4b45e4742ed197c3c5e45c549fd25f2e4"
                                      "187b0bc9fe30492b16b0d0bc4ef9b0f34c7003fac09a5ef1532e69430234cebd");
}

struct reference_case
{
    // Lengths are in bytes, and 0 means unkeyed. A key of any other length puts one whole 128-byte
    // block ahead of the message, so key 64 with message 128 makes exactly two full blocks.
    int key_length;
    int message_length;
    int output_length;
    // Lowercase hex with two characters for each output byte, so an output of 20 bytes needs 40
    // characters.
    const char* digest;
};

// Block edges (127/128/129/256 bytes), key blocks alone and followed by exactly one block, short outputs.
const reference_case reference_cases[] = {
    {0, 0, 64,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d"
     "56f701afe9be2ce"},
    {0, 3, 64,
     "40a374727302d9a4769c17b5f409ff32f58aa24ff122d7603e4fda1509e919d4107a52c57570a6d94e50967aea573b11f86f473f537565c66"
     "f7039830a85d186"},
    {0, 127, 64,
     "b6292669ccd38d5f01caae96ba272c76a879a45743afa0725d83b9ebb26665b731f1848c52f11972b6644f554c064fa90780dbbbf3a89d4fc"
     "31f67df3e5857ef"},
    {0, 128, 64,
     "2319e3789c47e2daa5fe807f61bec2a1a6537fa03f19ff32e87eecbfd64b7e0e8ccff439ac333b040f19b0c4ddd11a61e24ac1fe0f10a0398"
     "06c5dcc0da3d115"},
    {0, 129, 64,
     "f59711d44a031d5f97a9413c065d1e614c417ede998590325f49bad2fd444d3e4418be19aec4e11449ac1a57207898bc57d76a1bcf3566292"
     "c20c683a5c4648f"},
    {0, 256, 64,
     "93463ac058b6163eb43be3f5bb32b28541498f4e3366f1effe253ad44e1e076e41c3616046027c82a7124f8f4746668ad10b12e8e25a95ac8"
     "f3151df01cd5a93"},
    {0, 1000, 64,
     "c11e1c0340bd7e5a1b275f1230c962fad215ecb1391486e74e31b960a2f2996381a5fad092da06841d5f26e38f6ecfeaf441acbcd1c2de61a"
     "ef121e7927175f5"},
    {64, 0, 64,
     "09c722ccbfff0ed89e50c847595fdc5ea77522e3f9a8073075a2cf53d9878abf059ea842d7b8f1177b1a067473d63c3728dd2b5c59401c1eb"
     "0fe678223b3d9ac"},
    {64, 1, 64,
     "e1767ace6ac0c65aa6cb388e72da9ec572fcf42b79d09581d56eee8fe0996cb59ec3fa29d78edc6a7aac4b0731f1e8c8e9be22cf6a7f1eb14"
     "5f02a8b55689473"},
    {64, 128, 64,
     "de2e3b4e346c0497709e2031f950e0b3d916b3a11c2149cd6e8d8f1e80f562558a882df8c6d39aaaa7099fb66f7c363d37270563e88f40bce"
     "06945bfe1e5fe28"},
    {64, 129, 64,
     "0869a17470f893eace290a8eb5c29435281154bbfb397a8627b99b3a5b62692401a3f18e58ebf420db91498bd492604018aa917d8c619458a"
     "ff4049025c0d058"},
    {16, 255, 64,
     "930374684235050a63787804d84d4d5252c671b6ff8150e7977b8c1686c410fa886602bcd916a284f9d12901d1f326cc8c1258660a71fd5cc"
     "4d41acc034c3fba"},
    {1, 1, 64,
     "f9c41baff9aebc1c931d970342ce6bc01bc3d7a7660f3af73bf0c4d942c6a05365983a007598f29caa02521620ee51f197ff5ec0ee3f8ddc9"
     "aefc921bdeb0a0d"},
    {0, 0, 1, "2e"},
    {0, 0, 32, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
    {0, 100, 1, "8c"},
    {0, 100, 32, "5ac86383dec1db602fdbc2c978c3fe1bf4328fea1e1b495b68be2c3b67ba033b"},
    {0, 100, 48, "313b0350c45772ff6787f1e2831cafc6c8d77162be100819e5142f1f398bb0fb3a3123fbff2c94927f7196386952067c"},
    {32, 100, 32, "dd7b1fb02b0f5ebb8545ad975a69722a1f3154e9b6e2ebe95d44f87eb81bd9e4"},
    {7, 300, 20, "0cb8895ed61574b4b2effbee7ec7fed096cd1209"},
};

TEST(Blake2b, AgreesWithReferenceDigestsWholeAndInRandomPieces)
{
    std::mt19937 random(12345);
    for (const reference_case& rc : reference_cases) {
        SCOPED_TRACE(testing::Message() << "key " << rc.key_length << ", message " << rc.message_length << ", output "
                                        << rc.output_length);
        const std::vector<unsigned char> key = key_of(rc.key_length);
        const std::vector<unsigned char> message = message_of(rc.message_length);
        computer c(rc.output_length, view_of(key));
        EXPECT_EQ(digest_of(c, view_of(message)), rc.digest);

        // No reset is needed between rounds, because each finish leaves the computer at the start
        // of a new message.
        for (int round = 0; round < 20; ++round) {
            int32_t done = 0;
            while (done < rc.message_length) {
                // Adding 1 lets a piece be anything from nothing to all that is left: with 3 bytes
                // to go it is 0, 1, 2 or 3. It can never overshoot, and an empty update must not
                // disturb the state. A message of length 0 skips the loop and finishes at once.
                const int32_t piece = int32_t(random() % uint32_t(rc.message_length - done + 1));
                c.update(view_of(message).slice(done, piece));
                done += piece;
            }
            fixed_bytes<64> out;
            c.finish(out);
            EXPECT_EQ(hex_of(out), rc.digest);
        }
    }
}

TEST(Blake2b, RestartsWithTheSameKeyAndLength)
{
    const std::vector<unsigned char> key = key_of(64);
    computer c(64, view_of(key));
    const std::string empty = digest_of(c, {});
    EXPECT_EQ(digest_of(c, {}), empty);
    const std::vector<unsigned char> message = message_of(200);
    const std::string full = digest_of(c, view_of(message));
    // Leaves a message half fed, so reset has something to drop. If it kept the 77 bytes or lost
    // the key, the last digest would differ from full.
    c.update(view_of(message).slice(0, 77));
    c.reset();
    EXPECT_EQ(digest_of(c, view_of(message)), full);
}

TEST(Blake2b, CopyTakenMidMessageIsIndependent)
{
    const std::vector<unsigned char> message = message_of(300);
    computer c(64, {});
    const std::string full = digest_of(c, view_of(message));
    // 130 bytes pass the block edge by 2, so the copy must carry over both the chained hash state
    // and a partly filled buffer. The other 170 bytes go to each object before either finishes,
    // which would expose shared state.
    c.update(view_of(message).slice(0, 130));
    computer copy = c;
    c.update(view_of(message).slice(130));
    copy.update(view_of(message).slice(130));
    fixed_bytes<64> a;
    fixed_bytes<64> b;
    c.finish(a);
    copy.finish(b);
    EXPECT_EQ(hex_of(a), full);
    EXPECT_EQ(hex_of(b), full);
}

TEST(Blake2b, OutputLengthsAreNotPrefixesOfOneAnother)
{
    const std::vector<unsigned char> message = message_of(50);
    computer one(1, {});
    computer half(32, {});
    computer whole(64, {});
    const std::string d1 = digest_of(one, view_of(message));
    const std::string d32 = digest_of(half, view_of(message));
    const std::string d64 = digest_of(whole, view_of(message));
    EXPECT_EQ(d1.size(), 2u);
    EXPECT_EQ(d32.size(), 64u);
    // BLAKE2b mixes the output length into its initial state, so a 32-byte digest is not a cut-off
    // 64-byte one. The 64 hex characters taken here are the first 32 bytes.
    EXPECT_NE(d32, d64.substr(0, 64));
    // One byte could match by chance, but the message is fixed, so the outcome is the same on
    // every run.
    EXPECT_NE(d1, d32.substr(0, 2));
}

TEST(Blake2b, FinishReplacesEarlierOutputContent)
{
    static const unsigned char stale[] = {1, 2, 3};
    // Starts with a size of 3, so the check shows that finish sets the size to the computer's
    // output length instead of keeping or extending the old content. No update is made, so the
    // digest is that of an empty message.
    fixed_bytes<64> out{array_const_ref<unsigned char>(stale)};
    computer c(16, {});
    c.finish(out);
    EXPECT_EQ(out.size(), 16);
}

TEST(Blake2b, OutputLongerThanSixtyFourBytesRaises)
{
    // Construction stands outside the throwing check: a length of 65 is accepted here and rejected
    // only when the digest is asked for.
    computer c(65, {});
    fixed_bytes<64> out;
    EXPECT_ANY_THROW(c.finish(out));
}
} // namespace
