/*
 * Tests AES with the known answers of FIPS 197, checks how the key schedule is laid out, and
 * compares the multi-block routines with OpenSSL. The Aes tests take a processor tier as their
 * parameter and the fixture caps the kernels to it, so the same inputs go through each tier that
 * can run. The counter test does not depend on the tier and runs once. Each cipher object is given
 * a key for one direction before it handles blocks.
 */
#include "qor_aes.h"

#include "qor_cipher_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

namespace
{
using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using qor::test::range;
using qor::test::view;

class Aes : public qor::test::cipher_path_test
{
};
QOR_CIPHER_PATHS(Aes);

struct fips197_case
{
    const char* key;
    const char* ciphertext;
};

// One row per key size of 16, 24 and 32 bytes, sharing one plaintext. The schedule test takes row
// 0 by index, so the 16-byte key must stay first.
const fips197_case appendix_c[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST_P(Aes, Fips197AppendixCBothDirections)
{
    const byte_vector plaintext = bytes_from_hex("00112233445566778899aabbccddeeff");
    for (const fips197_case& c : appendix_c) {
        const byte_vector key = bytes_from_hex(c.key);
        qor::aes_optimized2 encryptor;
        encryptor.set_encryption_key(view(key));
        // The round count is the key length in 32-bit words plus 6: 16 / 4 + 6 = 10, then 12 and
        // 14 for the longer keys.
        EXPECT_EQ(encryptor.round_count(), int32_t(key.size() / 4 + 6));
        byte_vector block(16);
        encryptor.encrypt_block(range(block), view(plaintext));
        EXPECT_EQ(hex_from_bytes(block), c.ciphertext) << c.key;

        qor::aes_optimized2 decryptor;
        decryptor.set_decryption_key(view(key));
        byte_vector back(16);
        decryptor.decrypt_block(range(back), view(block));
        EXPECT_EQ(back, plaintext) << c.key;

        // From here block is both source and destination: it goes from ciphertext to plaintext and
        // back, so overlapping buffers must give the same results as separate ones.
        decryptor.decrypt_block_in_place(range(block));
        EXPECT_EQ(block, plaintext) << c.key;
        encryptor.encrypt_block(range(block), view(block));
        EXPECT_EQ(hex_from_bytes(block), c.ciphertext) << c.key;
    }
}

TEST_P(Aes, EncryptionScheduleIsStoredInReverseRoundOrder)
{
    const byte_vector key = bytes_from_hex(appendix_c[0].key);
    qor::aes_optimized2 cipher;
    cipher.set_encryption_key(view(key));
    // This pointer is read again after clear(), so the check relies on the schedule staying at the
    // same address.
    const uint32_t* words = cipher.round_keys();
    // A 16-byte key expands to 11 round keys of 4 words, 44 in all. In reverse order the first
    // round key, which is the key itself, sits at words 40 to 43 and the last one at words 0 to 3.
    EXPECT_EQ(words[40], 0x00010203u);
    EXPECT_EQ(words[43], 0x0c0d0e0fu);
    // The last round key of the FIPS 197 appendix C.1 expansion.
    EXPECT_EQ(words[0], 0x13111d7fu);
    EXPECT_EQ(words[3], 0x4d2b30c5u);
    // Words beyond the 44 in use must be zero, not leftovers.
    for (int i = 44; i < qor::aes_optimized2::schedule_words; ++i)
        EXPECT_EQ(words[i], 0u) << i;

    cipher.clear();
    for (int i = 0; i < qor::aes_optimized2::schedule_words; ++i)
        EXPECT_EQ(words[i], 0u) << i;
    EXPECT_EQ(cipher.round_count(), 0);
    EXPECT_EQ(cipher.key_words(), 0);
}

// Many blocks through the bulk paths, where the processor path works eight blocks at a time.
TEST_P(Aes, BulkBlocksMatchOpenSsl)
{
    // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (const int key_size : {16, 24, 32}) {
        byte_vector key(static_cast<size_t>(key_size));
        for (auto& b : key)
            b = static_cast<unsigned char>(random());
        // 21 blocks make two groups of eight with five left over, so both the grouped path and the
        // remainder are exercised.
        byte_vector data(16 * 21);
        for (auto& b : data)
            b = static_cast<unsigned char>(random());

        const EVP_CIPHER* const ecb = key_size == 16   ? EVP_aes_128_ecb()
                                      : key_size == 24 ? EVP_aes_192_ecb()
                                                       : EVP_aes_256_ecb();
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(context, ecb, nullptr, key.data(), nullptr), 1);
        // With padding off and whole blocks as input, the update call writes all 336 bytes and no
        // final call is needed.
        EVP_CIPHER_CTX_set_padding(context, 0);
        byte_vector expected(data.size());
        int written = 0;
        ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &written, data.data(), int(data.size())), 1);
        EVP_CIPHER_CTX_free(context);

        qor::aes_optimized2 encryptor;
        encryptor.set_encryption_key(view(key));
        byte_vector work = data;
        qor::hidden::aes_encrypt_blocks(encryptor, work.data(), work.size() / 16);
        EXPECT_EQ(work, expected) << key_size;

        qor::aes_optimized2 decryptor;
        decryptor.set_decryption_key(view(key));
        qor::hidden::aes_decrypt_blocks(decryptor, work.data(), work.size() / 16);
        EXPECT_EQ(work, data) << key_size;
    }
}

TEST(AesCounter, IncrementBigEndianCounter)
{
    // The carry runs from the last byte: both ff bytes become 00, then 00 becomes 01 and absorbs
    // it, so 0 is returned.
    byte_vector value = bytes_from_hex("00ffff");
    EXPECT_EQ(qor::increment_big_endian_counter(range(value)), 0);
    EXPECT_EQ(hex_from_bytes(value), "010000");

    // The carry leaves the first byte, so the value wraps to zero and the call returns 1.
    value = bytes_from_hex("ffff");
    EXPECT_EQ(qor::increment_big_endian_counter(range(value)), 1);
    EXPECT_EQ(hex_from_bytes(value), "0000");

    value = bytes_from_hex("12fe");
    EXPECT_EQ(qor::increment_big_endian_counter(range(value)), 0);
    EXPECT_EQ(hex_from_bytes(value), "12ff");

    // With no byte to absorb it, the carry comes straight back as 1.
    EXPECT_EQ(qor::increment_big_endian_counter(qor::array_ref<unsigned char>()), 1);
}
} // namespace
