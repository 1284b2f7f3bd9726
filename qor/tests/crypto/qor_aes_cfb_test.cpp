/*
 * Tests AES in CFB mode with 128-bit feedback against published vectors and against OpenSSL. A
 * mode object takes a key and then an IV, works in place, and carries its feedback from one call
 * to the next. A message may therefore be passed in pieces of any size, but a new message or a
 * change of direction needs the IV set again.
 */
#include "crypto/qor_aes_cfb.h"

#include "qor_cipher_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace
{
using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using qor::test::range;
using qor::test::view;

using cfb = qor::block_cipher_mode_of_operation::cfb<qor::aes_optimized2>;

// NIST SP 800-38A F.3.13 and F.3.14 (CFB128-AES128).
TEST(AesCfb, Sp800_38aVectorsBothDirections)
{
    const byte_vector key = bytes_from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const byte_vector iv = bytes_from_hex("000102030405060708090a0b0c0d0e0f");
    const byte_vector plaintext = bytes_from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const char* const ciphertext = "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                                   "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6";
    cfb mode;
    mode.set_key(view(key));
    mode.set_iv(view(iv));
    byte_vector work = plaintext;
    mode.encrypt(range(work));
    EXPECT_EQ(hex_from_bytes(work), ciphertext);
    // Encrypting has moved the feedback on, so decryption has to start from the IV again; the key
    // stays in force.
    mode.set_iv(view(iv));
    mode.decrypt(range(work));
    EXPECT_EQ(work, plaintext);
}

// Pieces of every size, so a partial block's feedback carries into the next call, for every key size.
TEST(AesCfb, MatchesOpenSslAcrossSplits)
{
    std::mt19937 random(311);
    for (const int key_size : {16, 24, 32}) {
        byte_vector key(static_cast<size_t>(key_size));
        byte_vector iv(16);
        // 333 bytes are 20 blocks and 13 bytes, so the data ends in a partial block.
        byte_vector data(333);
        for (auto* bytes : {&key, &iv, &data})
            for (auto& b : *bytes)
                b = static_cast<unsigned char>(random());

        const EVP_CIPHER* const evp = key_size == 16   ? EVP_aes_128_cfb128()
                                      : key_size == 24 ? EVP_aes_192_cfb128()
                                                       : EVP_aes_256_cfb128();
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(context, evp, nullptr, key.data(), iv.data()), 1);
        byte_vector expected(data.size());
        int written = 0;
        // A single call over all the data gives the reference. CFB needs no padding, so the output
        // is as long as the input.
        ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &written, data.data(), int(data.size())), 1);
        EVP_CIPHER_CTX_free(context);

        for (const bool encrypting : {true, false}) {
            cfb mode;
            mode.set_key(view(key));
            mode.set_iv(view(iv));
            // Decryption starts from OpenSSL's ciphertext and not from our own, so an error made
            // alike in both directions cannot cancel out.
            byte_vector work = encrypting ? data : expected;
            for (size_t at = 0; at < work.size();) {
                // Gives 0 to 39 bytes, capped by what is left. A piece of 0 makes an empty call,
                // which must not disturb the feedback, and the loop simply draws again.
                const size_t piece = std::min(work.size() - at, size_t(random() % 40));
                const qor::array_ref<unsigned char> part(work.data() + at, int32_t(piece));
                encrypting ? mode.encrypt(part) : mode.decrypt(part);
                at += piece;
            }
            EXPECT_EQ(work, encrypting ? expected : data) << key_size << " " << encrypting;
        }
    }
}
} // namespace
