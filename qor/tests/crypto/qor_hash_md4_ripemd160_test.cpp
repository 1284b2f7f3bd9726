/*
 * Tests MD4 and RIPEMD-160 against published digests, then checks that splitting the input,
 * finishing twice and copying a computer half-way do not change the results. Small helpers turn a
 * message into lower-case hex with a fresh computer, and the later tests use these one-shot
 * results as their reference. RIPEMD-160 is also compared with libcrypto on random data, while MD4
 * rests on fixed values, including messages long enough to carry its bit count past 32 bits.
 */
#include "core/qor_hex.h"
#include "crypto/qor_hash_md4.h"
#include "crypto/qor_hash_ripemd160.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;

// Refers to the string's own memory, so the string must outlive the view and any pointer taken
// from it.
array_const_ref<unsigned char> bytes_of(const std::string& text)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
}

// N is deduced, so one helper serves both digest lengths: 16 bytes for MD4 and 20 for RIPEMD-160.
template <int32_t N>
std::string hex_of(const qor::hash::digest<N>& digest)
{
    const qor::string text = qor::to_hex_string(digest.view(), true);
    return std::string(text.data(), size_t(text.size()));
}

std::string md4_of(const std::string& message)
{
    // This computer takes a pointer and a 32-bit length, where the RIPEMD-160 one below takes a
    // view.
    qor::hash::md4::computer c;
    return hex_of(c.update(bytes_of(message).data(), uint32_t(message.size())).finish());
}

std::string ripemd160_of(const std::string& message)
{
    qor::hash::ripemd160::computer c;
    return hex_of(c.update(bytes_of(message)).finish());
}

// "abc...zabc..." of the given length, for the final-pad boundaries.
std::string alphabet(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(char('a' + i % 26));
    return s;
}

// 80 bytes: one full block and a 16-byte remainder, which is padded in the second block.
const std::string digits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 62 bytes: less than a block, yet too long for the padding to fit behind it, so two blocks are
// compressed.
const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// message is a std::string, not a literal, so that a case can be generated, such as the million
// letters for RIPEMD-160.
struct vector_case
{
    std::string message;
    const char* digest;
};

TEST(Md4, Rfc1320Vectors)
{
    const vector_case cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {alnum, "043f8582f241db351ce627e153e7f0e4"},
        {digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md4_of(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md4, FinalPadBoundaries)
{
    // One final block up to 55 bytes, two from 56; values of the published function.
    const struct
    {
        // 119 and 120 repeat the 55 and 56 boundary one block later: 119 + 1 + 8 = 128 ends with
        // the second block, and 120 needs a third.
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "dd3d4546abbd95d12059090017f36605"},  {56, "e72e93b48028e33f5cf0fa49017436c5"},
        {63, "4f58683635e5c54a102b623ac768a8d0"},  {64, "0e15e9469255749a626ab50d260ca5de"},
        {65, "8e4bed68550b86c596869bc952bebfba"},  {119, "1ac68952bb71cb863e7fab2ba18e0298"},
        {120, "e787de409d1ad1c3094d67f980811c53"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md4_of(alphabet(c.length)), c.digest) << c.length << " bytes";
}

TEST(Md4, BitCountCarriesIntoTheHighHalf)
{
    // 2^29 bytes are 2^32 bits: the low half of the count wraps; values of the published function.
    const struct
    {
        // 64 bits wide, as the count is followed in bytes. The first case gives a bit count with
        // low half 0 and high half 1; the second gives low half 520, from the 65 extra bytes.
        uint64_t length;
        const char* digest;
    } cases[] = {{uint64_t(1) << 29, "1ddb4210749e8db79d0240b66f7a2168"},
                 {(uint64_t(1) << 29) + 65, "0160a963125210bab20eabf842be633e"}};
    // One 64 KiB buffer of zeros is fed again and again, so half a gigabyte is hashed without
    // being allocated: 2^29 bytes take 8192 updates.
    std::vector<unsigned char> zeros(1 << 16);
    for (const auto& c : cases) {
        qor::hash::md4::computer md4;
        uint64_t left = c.length;
        while (left > 0) {
            // The last piece is whatever is left. In the second case that is 65 bytes, one block
            // and one byte more.
            const uint32_t n = uint32_t(left < zeros.size() ? left : zeros.size());
            md4.update(zeros.data(), n);
            left -= n;
        }
        EXPECT_EQ(hex_of(md4.finish()), c.digest) << c.length << " bytes";
    }
}

TEST(Ripemd160, ReferenceVectors)
{
    const vector_case cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {alnum, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {digits80, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ripemd160_of(c.message), c.digest) << c.message.size() << " bytes";
}

// The same lengths as for MD4, because RIPEMD-160 also uses 64-byte blocks and an 8-byte length.
TEST(Ripemd160, FinalPadBoundaries)
{
    const struct
    {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "75f6e327c514be052bdd410fdc0f6bed2e703249"},  {56, "056b3f24e189536f8819b8e6be02a4376288de08"},
        {63, "88d3b31ea17bd3487da4352d8d44e72843f4c112"},  {64, "c5c50e8d87bdc081dd5c2c1e6dbf541e8f502416"},
        {65, "4bc74cbe399ab68263d76278f0e4bc341696f4ea"},  {119, "4db8e511326bd50148834c0b8edc61b2a123f114"},
        {120, "25c3b35237a91a73093a0b82142c1789e7f39868"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ripemd160_of(alphabet(c.length)), c.digest) << c.length << " bytes";
}

// Drives both algorithms with the same message and the same two cut points, compares them with the
// one-shot digests, and then repeats the comparison with copies made at the first cut.
TEST(Md4Ripemd160, RandomSplitsSecondFinishAndCopies)
{
    std::mt19937 random(1320);
    for (int round = 0; round < 200; ++round) {
        // 0 to 299 bytes, so a message covers anything from no data to several blocks.
        std::string message(random() % 300, '\0');
        for (char& ch : message)
            ch = char(random());
        const size_t first = message.empty() ? 0 : random() % (message.size() + 1);
        // The cut points satisfy first <= second <= size. With 10 bytes and first at 4, second
        // lies between 4 and 10, so any of the three pieces may be empty.
        const size_t second = first + (message.size() == first ? 0 : random() % (message.size() - first + 1));

        qor::hash::md4::computer md4;
        qor::hash::ripemd160::computer ripemd;
        // Feeds the byte range from..to to both source computers. slice takes a start and a
        // length, hence the subtraction.
        const auto feed = [&](size_t from, size_t to) {
            md4.update(bytes_of(message).data() + from, uint32_t(to - from));
            ripemd.update(bytes_of(message).slice(int32_t(from), int32_t(to - from)));
        };
        feed(0, first);
        // Copied after the first piece, with up to 63 bytes possibly waiting in the buffer.
        qor::hash::md4::computer md4_copy = md4;
        qor::hash::ripemd160::computer ripemd_copy = ripemd;
        feed(first, second);
        feed(second, message.size());
        EXPECT_EQ(hex_of(md4.finish()), md4_of(message)) << message.size() << " split " << first << ", " << second;
        EXPECT_EQ(hex_of(ripemd.finish()), ripemd160_of(message));
        // A second finish with nothing fed must give the empty message's digest, which shows that
        // the first one reset the state.
        EXPECT_EQ(hex_of(md4.finish()), md4_of(""));
        EXPECT_EQ(hex_of(ripemd.finish()), ripemd160_of(""));

        // The copies continue the first part on their own, untouched by the source's later bytes.
        md4_copy.update(bytes_of(message).data() + first, uint32_t(message.size() - first));
        ripemd_copy.update(bytes_of(message).slice(int32_t(first), int32_t(message.size() - first)));
        EXPECT_EQ(hex_of(md4_copy.finish()), md4_of(message));
        EXPECT_EQ(hex_of(ripemd_copy.finish()), ripemd160_of(message));
    }
}

TEST(Ripemd160, AgreesWithLibcrypto)
{
    // Fetched by name from the loaded providers. A null result means that none of them offers
    // RIPEMD160, and the test stops here.
    EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    ASSERT_NE(md, nullptr);
    std::mt19937 random(10118);
    std::vector<unsigned char> message(4096);
    for (auto& b : message)
        b = (unsigned char)random();
    for (int round = 0; round < 300; ++round) {
        const uint32_t length = uint32_t(random() % 4097);
        // Between 0 and length inclusive, so either of the two updates may be empty.
        const uint32_t split = uint32_t(random() % (length + 1));
        qor::hash::ripemd160::computer c;
        c.update(array_const_ref<unsigned char>(message.data(), int32_t(split)));
        c.update(array_const_ref<unsigned char>(message.data() + split, int32_t(length - split)));
        const auto ours = c.finish();

        unsigned char theirs[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(message.data(), length, theirs, &size, md, nullptr), 1);
        // Confirms the size before 20 bytes of theirs are compared.
        ASSERT_EQ(size, 20u);
        EXPECT_TRUE(ours.view() == array_const_ref<unsigned char>(theirs, 20))
            << "length " << length << " split " << split;
    }
    // A fetched EVP_MD belongs to the caller and is released here, after its last use.
    EVP_MD_free(md);
}
} // namespace
