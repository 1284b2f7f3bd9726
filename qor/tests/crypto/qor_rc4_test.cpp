/*
 * Checks the cipher against published key streams and against itself. Because the cipher XORs its
 * key stream onto the data, encrypting zero bytes exposes the stream, and key_stream uses this for
 * both the RFC samples and the comparisons. The second test covers the state kept between crypt
 * calls, long keys, and the restart that set_key brings.
 */
#include "crypto/qor_rc4.h"

#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor::test::from_hex;
using qor::test::to_hex;

std::string key_stream(const std::string& key, size_t length)
{
    qor::rc4 cipher;
    cipher.set_key(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), int32_t(key.size())));
    // The result is the key stream itself, since 0 XOR k = k. A fresh cipher object for each call
    // makes it start at offset 0.
    std::string bytes(length, '\0');
    cipher.crypt(qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(bytes.data()), int32_t(length)));
    return bytes;
}

// RFC 6229: the key stream at selected offsets for keys of 40, 128 and 256 bits.
TEST(Rc4, Rfc6229KeyStreams)
{
    struct sample
    {
        size_t offset;
        const char* bytes;
    };
    struct vector
    {
        const char* key;
        sample samples[6];
    };
    const vector vectors[] = {
        {"0102030405",
         {{0, "b2396305f03dc027ccc3524a0a1118a8"},
          {16, "6982944f18fc82d589c403a47a0d0919"},
          {240, "28cb1132c96ce286421dcaadb8b69eae"},
          {1520, "3294f744d8f9790507e70f62e5bbceea"},
          {3072, "ec0e11c479dc329dc8da7968fe965681"},
          {4096, "ff25b58995996707e51fbdf08b34d875"}}},
        {"0102030405060708090a0b0c0d0e0f10",
         {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
          {16, "5248c4959014126a6e8a84f11d1a9e1c"},
          {496, "b6d1e6c4a5e4771cad79538df295fb11"},
          {1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
          {2048, "8a44126411eaa78bd51e8d87a8879bf5"},
          {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"}}},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         {{0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},
          {16, "cfa45c9f7e714b54bdfa80027cb14380"},
          {752, "87084b3ba700bade955610672745b374"},
          {1536, "3e34135c79db010200767651cf263073"},
          {3056, "8aed95ee5b0dcbfbef4eb21d3a3f52f9"},
          {4096, "f3e4c0a2e02d1d01f7f0a74618af2b48"}}},
        {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a",
         {{0, "dd5bcb0018e922d494759d7c395d02d3"},
          {256, "f8cb6274db99b80b1d2012a98ed48f0e"},
          {1008, "5f40d59ec1b03b33738efa60b2255d31"},
          {2032, "13c4b9c1dfb66579eddd8a280b9f7316"},
          {3072, "9ea36c525531b880ba124334f57b0b70"},
          {4096, "370b1c1fe655916d97fd0d47ca1d72b8"}}},
    };
    for (const vector& v : vectors) {
        // The highest sample offset is 4096 and each sample is 16 bytes long, so 4112 bytes cover
        // them all.
        const std::string stream = key_stream(from_hex(v.key), 4112);
        for (const sample& s : v.samples)
            EXPECT_EQ(to_hex(stream.substr(s.offset, 16)), s.bytes) << v.key << " at " << s.offset;
    }
}

TEST(Rc4, SplitCallsContinueTheStreamAndDecryptionIsEncryption)
{
    const std::string key = from_hex("0102030405060708090a0b0c0d0e0f10");
    const std::string whole = key_stream(key, 1000);
    qor::rc4 cipher;
    cipher.set_key(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), 16));
    std::string parts(1000, '\0');
    auto* p = reinterpret_cast<unsigned char*>(parts.data());
    // The pieces of 1, 0, 499 and 500 bytes add up to the 1000 of the whole stream. The empty call
    // must not advance the state, or the bytes after it would differ.
    cipher.crypt(qor::array_ref<unsigned char>(p, 1));
    cipher.crypt(qor::array_ref<unsigned char>());
    cipher.crypt(qor::array_ref<unsigned char>(p + 1, 499));
    cipher.crypt(qor::array_ref<unsigned char>(p + 500, 500));
    EXPECT_EQ(parts, whole);

    // A key of 256 bytes uses every byte; the same key set again restarts the stream.
    std::string long_key(256, '\0');
    for (int i = 0; i < 256; ++i)
        long_key[size_t(i)] = char(i * 7 + 3);
    std::string changed = long_key;
    // Flipping one bit of the last key byte must alter the stream, which fails if the key setup
    // stops short of byte 256.
    changed[255] = char(changed[255] ^ 1);
    EXPECT_NE(key_stream(long_key, 64), key_stream(changed, 64));

    std::string message = "attack at dawn";
    qor::rc4 a;
    a.set_key(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), 16));
    auto range =
        qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(message.data()), int32_t(message.size()));
    a.crypt(range);
    EXPECT_NE(message, "attack at dawn");
    // Without setting the key again, the second crypt would go on from stream position 14 and not
    // undo the first, which started at position 0.
    a.set_key(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), 16));
    a.crypt(range);
    EXPECT_EQ(message, "attack at dawn");
}
} // namespace
