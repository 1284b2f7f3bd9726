/*
 * Checks the DES and triple DES block code in qor::tdea against fixed vectors, against OpenSSL and
 * against properties of the algorithm itself. Small helpers take keys and blocks as std::string,
 * build a fresh schedule or cipher object for each call and return the resulting 8 bytes. The
 * tests compare mostly in hex, so a mismatch prints readably. A tdea object is keyed for one
 * direction before use: the encryption key before encrypt_block, the decryption key before
 * decrypt_block.
 */
#include "crypto/qor_tdea.h"

#include "qor_test_child.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>

namespace
{
using qor::tdea;
using qor::test::from_hex;
using qor::test::to_hex;
using bytes_view = qor::array_const_ref<unsigned char>;

// The view does not own its bytes, so the string must outlive it. A temporary argument lasts until
// the end of the full expression, which is enough for a single call.
bytes_view view(const std::string& s)
{
    return bytes_view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

// The block is taken by value because the cipher overwrites it in place; the caller's string stays
// unchanged. It must hold at least 8 bytes, since the range length is fixed.
std::string des(const std::string& key, std::string block, bool decrypt)
{
    tdea::schedule keys;
    tdea::des_key_schedule(keys, view(key));
    qor::array_ref<unsigned char> range(reinterpret_cast<unsigned char*>(block.data()), 8);
    decrypt ? tdea::des_decrypt_block(keys, range) : tdea::des_encrypt_block(keys, range);
    return block;
}

std::string tdea_encrypt(const std::string& key, std::string block)
{
    tdea cipher;
    cipher.set_encryption_key(view(key));
    cipher.encrypt_block(qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(block.data()), 8));
    return block;
}

// Unlike encryption, decryption takes separate output and input ranges, so the result goes into
// its own 8-byte buffer.
std::string tdea_decrypt(const std::string& key, const std::string& block)
{
    tdea cipher;
    cipher.set_decryption_key(view(key));
    std::string out(8, '\0');
    cipher.decrypt_block(qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(out.data()), 8), view(block));
    return out;
}

// One ECB block through OpenSSL.
std::string openssl_block(const EVP_CIPHER* cipher, const std::string& key, const std::string& block, bool decrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char out[16];
    int length = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                                decrypt ? 0 : 1),
              1);
    // With padding on, a decrypting update holds back the last full block until the final call.
    // Turning it off makes the single update return all 8 bytes in both directions, so no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out, &length, reinterpret_cast<const unsigned char*>(block.data()), 8), 1);
    EXPECT_EQ(length, 8);
    EVP_CIPHER_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out), 8);
}

TEST(Tdea, PublishedVectors)
{
    struct single
    {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // FIPS 81 and the classic worked example of the standard's algorithm.
    const single singles[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    };
    for (const single& v : singles) {
        EXPECT_EQ(to_hex(des(from_hex(v.key), from_hex(v.plain), false)), v.cipher) << v.key;
        EXPECT_EQ(to_hex(des(from_hex(v.key), from_hex(v.cipher), true)), v.plain) << v.key;
    }

    // The TDEA example with three distinct keys.
    const std::string key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    // The spelling is part of the vector: the first block is "The qufc", and changing a letter
    // there would no longer match a826fd8ce53b855f.
    const std::string plain = "The qufck brown fox jump";
    const std::string expected = from_hex("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
    // Each 8-byte block is handled on its own, with no chaining, so block i of the text maps
    // directly to block i of the expected bytes.
    for (int block = 0; block < 3; ++block) {
        const std::string p = plain.substr(size_t(block) * 8, 8);
        const std::string c = expected.substr(size_t(block) * 8, 8);
        EXPECT_EQ(to_hex(tdea_encrypt(key, p)), to_hex(c)) << block;
        EXPECT_EQ(tdea_decrypt(key, c), p) << block;
    }
}

TEST(Tdea, AgreesWithOpenSslLegacyAndDefaultProviders)
{
    // Single DES lives in OpenSSL's legacy provider, triple DES in its default one.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
    // both have to be requested.
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(legacy, nullptr);
    ASSERT_NE(standard, nullptr);
    EVP_CIPHER* des_ecb = EVP_CIPHER_fetch(nullptr, "DES-ECB", "provider=legacy");
    EVP_CIPHER* ede3_ecb = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", "provider=default");
    ASSERT_NE(des_ecb, nullptr);
    ASSERT_NE(ede3_ecb, nullptr);

    // The fixed seed gives the same sequence on every run, so the round number printed on failure
    // is enough to reproduce a case.
    std::mt19937 random(46);
    auto random_bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = char(random());
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string key = random_bytes(24);
        const std::string block = random_bytes(8);
        const std::string k1 = key.substr(0, 8);
        EXPECT_EQ(to_hex(des(k1, block, false)), to_hex(openssl_block(des_ecb, k1, block, false))) << round;
        EXPECT_EQ(to_hex(des(k1, block, true)), to_hex(openssl_block(des_ecb, k1, block, true))) << round;
        EXPECT_EQ(to_hex(tdea_encrypt(key, block)), to_hex(openssl_block(ede3_ecb, key, block, false))) << round;
        // Any 8-byte value is a valid ciphertext block, so random input can be decrypted without
        // encrypting something first. The random keys also carry arbitrary parity bits.
        EXPECT_EQ(to_hex(tdea_decrypt(key, block)), to_hex(openssl_block(ede3_ecb, key, block, true))) << round;
    }
    EVP_CIPHER_free(des_ecb);
    EVP_CIPHER_free(ede3_ecb);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(standard);
}

TEST(Tdea, ParityBitsAndEqualKeyParts)
{
    // Flipping the low bit of every key byte changes nothing.
    const std::string key = from_hex("0123456789abcdef");
    std::string other_parity = key;
    // For example, 01 becomes 00 and 23 becomes 22.
    for (char& c : other_parity)
        c = char(c ^ 1);
    tdea::schedule a;
    tdea::schedule b;
    tdea::des_key_schedule(a, view(key));
    tdea::des_key_schedule(b, view(other_parity));
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);

    // K1 = K2 = K3 is single DES.
    const std::string block = from_hex("4e6f772069732074");
    // Triple DES encrypts, decrypts and encrypts again; with equal keys the first two steps cancel
    // and one encryption remains.
    EXPECT_EQ(tdea_encrypt(key + key + key, block), des(key, block, false));
    EXPECT_EQ(tdea_decrypt(key + key + key, block), des(key, block, true));
}

TEST(Tdea, DecryptCopiesAtMostOneBlockAndWorksInPlace)
{
    const std::string key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const std::string cipher = from_hex("a826fd8ce53b855f");
    tdea t;
    t.set_decryption_key(view(key));
    std::string buffer = cipher + "tail";
    auto* p = reinterpret_cast<unsigned char*>(buffer.data());
    // Input and output are the same 8 bytes here, and "tail" behind them must survive.
    t.decrypt_block(qor::array_ref<unsigned char>(p, 8), bytes_view(p, 8));
    EXPECT_EQ(buffer, "The qufctail");
    std::string wide(12, 'x');
    // Both ranges are 12 bytes long, yet only the first 8 may be written; the last four keep their
    // x.
    t.decrypt_block(qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(wide.data()), 12),
                    view(cipher + "more"));
    EXPECT_EQ(wide, "The qufcxxxx");
}

TEST(Tdea, RotateKeyHalvesKeepsEachHalfToItself)
{
    // C = bit 0 set, D = bit 28 set: one rotation moves each to the end of its own half.
    unsigned char state[7] = {0x80, 0, 0, 0x08, 0, 0, 0};
    tdea::rotate_key_halves(state, 1);
    const unsigned char expected[7] = {0, 0, 0, 0x10, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(state, expected, 7), 0);
    // 1 + 27 = 28 steps is a full turn of a 28-bit half, so both bits return to where they
    // started.
    tdea::rotate_key_halves(state, 27);
    const unsigned char back[7] = {0x80, 0, 0, 0x08, 0, 0, 0};
    EXPECT_EQ(std::memcmp(state, back, 7), 0);
}
} // namespace
