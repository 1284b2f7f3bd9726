/*
 * Checks the AES block cipher, its bulk helpers and its counter mode against published vectors,
 * OpenSSL and the portable code. A key is first set on a cipher object for one direction, and that
 * object then serves single-block calls or the bulk helpers, while the ctr template holds a cipher
 * of its own. The random tests draw from generators with fixed seeds, so a failing round comes
 * back with the same keys, data and split points.
 */
#include "crypto/qor_aes.h"
#include "crypto/qor_aes_ctr.h"

#include "qor_cipher_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace
{
using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using qor::test::range;
using qor::test::view;

// Adds nothing to the shared fixture; a separate type gives these cases their own suite name,
// which TEST_P and QOR_CIPHER_PATHS both use.
class Aes : public qor::test::cipher_path_test
{};
QOR_CIPHER_PATHS(Aes);

// Both fields are hex text. The plaintext is the same for every entry, so the test holds it
// instead.
struct fips197_case
{
    const char* key;
    const char* ciphertext;
};

// Entry 0 is also used by the schedule and leftover tests. The schedule test relies on it being a
// 16-byte key, because its word indexes assume ten rounds.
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
        // The round count is the key length in 32-bit words plus 6: 16 bytes give 4 + 6 = 10, 24
        // give 12 and 32 give 14.
        EXPECT_EQ(encryptor.round_count(), int32_t(key.size() / 4 + 6));
        byte_vector block(16);
        encryptor.encrypt_block(range(block), view(plaintext));
        EXPECT_EQ(hex_from_bytes(block), c.ciphertext) << c.key;

        qor::aes_optimized2 decryptor;
        decryptor.set_decryption_key(view(key));
        byte_vector back(16);
        decryptor.decrypt_block(range(back), view(block));
        EXPECT_EQ(back, plaintext) << c.key;

        // The block still holds the ciphertext, so this turns it back into plaintext within one
        // buffer. The encryption that follows passes that buffer as both output and input, which
        // checks that overlapping arguments give the same result.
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
    // This pointer is kept across clear() below, so the later loop reads the cipher's own storage
    // rather than a copy.
    const uint32_t* words = cipher.round_keys();
    // Round 0 uses the key itself. With ten rounds stored last first, round r starts at word 4 *
    // (10 - r), which puts the key at words 40 to 43. Words inside a round key keep their order,
    // and each reads its four bytes as a big-endian value.
    EXPECT_EQ(words[40], 0x00010203u);
    EXPECT_EQ(words[43], 0x0c0d0e0fu);
    // The last round key of the FIPS 197 appendix C.1 expansion.
    EXPECT_EQ(words[0], 0x13111d7fu);
    EXPECT_EQ(words[3], 0x4d2b30c5u);
    // Ten rounds need 11 round keys, or 44 words; the rest of the array, sized for longer keys,
    // must stay zero.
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
    std::mt19937 random(11);
    for (const int key_size : {16, 24, 32}) {
        byte_vector key(static_cast<size_t>(key_size));
        for (auto& b : key)
            b = static_cast<unsigned char>(random());
        // 21 blocks make two groups of eight and five left over, so the tail is covered as well as
        // the full groups.
        byte_vector data(16 * 21);
        for (auto& b : data)
            b = static_cast<unsigned char>(random());

        const EVP_CIPHER* const ecb = key_size == 16   ? EVP_aes_128_ecb()
                                      : key_size == 24 ? EVP_aes_192_ecb()
                                                       : EVP_aes_256_ecb();
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(context, ecb, nullptr, key.data(), nullptr), 1);
        // The 336 input bytes are whole blocks, so with padding off the update call yields all the
        // ciphertext and no final call is needed.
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

// Pieces of every size, so the keystream left over from one call carries into the next and the
// 128-bit counter carries across its 64-bit halves.
TEST_P(Aes, CounterModeMatchesOpenSslAcrossSplits)
{
    std::mt19937 random(117);
    // The 700 bytes below take 44 counter values. The second counter carries into its upper half
    // at the third block, and the last one wraps to all zeros at the fourth.
    const char* const counters[] = {"000102030405060708090a0b0c0d0e0f", "0000000000000000fffffffffffffffe",
                                    "fffffffffffffffffffffffffffffffd"};
    for (const int key_size : {16, 24, 32})
        for (const char* counter_hex : counters) {
            byte_vector key(static_cast<size_t>(key_size));
            for (auto& b : key)
                b = static_cast<unsigned char>(random());
            const byte_vector counter = bytes_from_hex(counter_hex);
            byte_vector data(700);
            for (auto& b : data)
                b = static_cast<unsigned char>(random());

            const EVP_CIPHER* const mode = key_size == 16   ? EVP_aes_128_ctr()
                                           : key_size == 24 ? EVP_aes_192_ctr()
                                                            : EVP_aes_256_ctr();
            EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex(context, mode, nullptr, key.data(), counter.data()), 1);
            byte_vector expected(data.size());
            int written = 0;
            ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &written, data.data(), int(data.size())), 1);
            EVP_CIPHER_CTX_free(context);

            qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> stream;
            stream.set_key(view(key));
            stream.set_counter(view(counter));
            byte_vector work = data;
            for (size_t at = 0; at < work.size();) {
                // A piece is 0 to 149 bytes, cut to what remains. A zero piece leaves the position
                // alone and simply draws again, so empty calls in mid-stream are covered too.
                const size_t piece = std::min(work.size() - at, size_t(random() % 150));
                stream.transform(qor::array_ref<unsigned char>(work.data() + at, int32_t(piece)));
                at += piece;
            }
            EXPECT_EQ(work, expected) << key_size << " " << counter_hex;
        }
}

TEST_P(Aes, CounterModeKeepsKeystreamLeftBetweenCalls)
{
    const byte_vector key = bytes_from_hex(appendix_c[0].key);
    qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> stream;
    stream.set_key(view(key));
    stream.set_counter(view(byte_vector(16)));
    byte_vector first(5);
    stream.transform(range(first));
    // Five of the block's 16 keystream bytes are used, leaving 11. The counter already reads 1,
    // since it names the next block to encrypt, not the one being consumed.
    EXPECT_EQ(stream.keystream_left(), 11);
    EXPECT_EQ(hex_from_bytes(stream.counter(), 16), "00000000000000000000000000000001");
    stream.transform(qor::array_ref<unsigned char>());
    EXPECT_EQ(stream.keystream_left(), 11);

    // Transforming zero bytes exposes the keystream itself, so the 5 and 11 bytes joined must
    // equal the encryption of the all-zero counter block.
    qor::aes_optimized2 cipher;
    cipher.set_encryption_key(view(key));
    byte_vector block(16);
    cipher.encrypt_block_in_place(range(block));
    byte_vector rest(11);
    stream.transform(range(rest));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, block);
    EXPECT_EQ(stream.keystream_left(), 0);

    stream.clear();
    EXPECT_EQ(hex_from_bytes(stream.counter(), 16), std::string(32, '0'));
    EXPECT_EQ(stream.cipher().round_count(), 0);
}

TEST(AesCounter, IncrementBigEndianCounter)
{
    // The carry runs from the last byte towards the first. The result is 0 when some byte absorbs
    // it and 1 when it leaves the top.
    byte_vector value = bytes_from_hex("00ffff");
    EXPECT_EQ(qor::increment_big_endian_counter(range(value)), 0);
    EXPECT_EQ(hex_from_bytes(value), "010000");

    value = bytes_from_hex("ffff");
    EXPECT_EQ(qor::increment_big_endian_counter(range(value)), 1);
    EXPECT_EQ(hex_from_bytes(value), "0000");

    value = bytes_from_hex("12fe");
    EXPECT_EQ(qor::increment_big_endian_counter(range(value)), 0);
    EXPECT_EQ(hex_from_bytes(value), "12ff");

    // With no byte to absorb the carry, an empty range reports it straight back.
    EXPECT_EQ(qor::increment_big_endian_counter(qor::array_ref<unsigned char>()), 1);
}
// The counter keystream of the tier against the portable code: both counter widths, counters whose low
// word wraps inside the run (a 16-byte counter then carries into the word above), random block counts
// and unaligned data.
TEST_P(Aes, CounterKeystreamAgreesWithPortableCodeAcrossWordWraps)
{
    std::mt19937 random(197);
    for (int round = 0; round < 60; ++round) {
        byte_vector key(size_t(16 + 8 * (round % 3)));
        for (auto& b : key)
            b = static_cast<unsigned char>(random());
        qor::aes_optimized2 cipher;
        cipher.set_encryption_key(view(key));
        byte_vector counter(16);
        for (auto& b : counter)
            b = static_cast<unsigned char>(random());
        // Every other counter starts a few blocks before its low word wraps.
        if (round % 2 == 0) {
            // The low word starts between 0xFFFFFFD8 and 0xFFFFFFFF, so it wraps after 1 to 40
            // blocks.
            counter[12] = counter[13] = counter[14] = 0xFF;
            counter[15] = static_cast<unsigned char>(0xFF - random() % 40);
        }
        // Width changes every two rounds and the near-wrap start every round, so four rounds cover
        // all four combinations.
        const int width = round % 4 < 2 ? 16 : 4;
        const size_t blocks = random() % 257;
        const size_t offset = random() % 32;
        // The 32 spare bytes leave room for the largest offset, 31, after the whole blocks.
        byte_vector buffer(16 * blocks + 32);
        for (auto& b : buffer)
            b = static_cast<unsigned char>(random());
        // Copied before the call below, which works in place on the buffer.
        byte_vector expected(buffer.begin() + std::ptrdiff_t(offset),
                             buffer.begin() + std::ptrdiff_t(offset + 16 * blocks));
        byte_vector expected_counter = counter;
        qor::hidden::aes_xor_counter_keystream(cipher, counter.data(), width, buffer.data() + offset, blocks);
        {
            // The cap lasts only for this inner scope, so the next round's first call runs on the
            // tier under test again.
            const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
            qor::hidden::aes_xor_counter_keystream(cipher, expected_counter.data(), width, expected.data(), blocks);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + std::ptrdiff_t(offset)))
            << round << " " << blocks;
        // The counters must match as well as the data, or a following call would continue from a
        // different block.
        EXPECT_EQ(counter, expected_counter) << round;
    }
}
} // namespace
