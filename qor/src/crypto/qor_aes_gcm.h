// AES in Galois/Counter Mode: authenticated encryption in place with tags of 4 to 16 bytes.
#pragma once

#include "crypto/qor_aes.h"
#include "crypto/qor_ghash.h"

#include <cstdint>

namespace qor::block_cipher_mode_of_operation::aead
{
template <typename Cipher>
class gcm_optimized1;

// Built once per key, then used for any number of messages.
template <>
class gcm_optimized1<aes_optimized2>
{
public:
    gcm_optimized1() noexcept = default;
    gcm_optimized1(const gcm_optimized1&) = delete;
    gcm_optimized1& operator=(const gcm_optimized1&) = delete;
    ~gcm_optimized1() = default;

    // The encryption schedule of a 16-, 24- or 32-byte key and the hash key derived from it.
    void set_key(array_const_ref<unsigned char> key) noexcept;
    // For callers that set the cipher themselves: H is the encryption of a zero block.
    void set_hash_key(array_const_ref<unsigned char> hash_key) noexcept { m_hash.set_hash_key(hash_key); }
    aes_optimized2& cipher() noexcept { return m_cipher; }

    // XORs the data with the keystream of the 16-byte counter block, whose last four bytes advance
    // after each whole block.
    void gctr(array_ref<unsigned char> counter, array_ref<unsigned char> data) noexcept;

    // Encrypts the data in place and writes the first tag.size() bytes of the tag. Raises
    // qor::general_exception for an empty IV or a tag length that decrypt refuses.
    void encrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data, array_ref<unsigned char> tag,
                 const array_const_ref<unsigned char>* additional_data, int32_t additional_data_count);
    // True with the plaintext in place when the tag (4, 8 or 12 to 16 bytes) matches; otherwise
    // false with the data untouched.
    bool decrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data, array_const_ref<unsigned char> tag,
                 const array_const_ref<unsigned char>* additional_data, int32_t additional_data_count) noexcept;

private:
    void pre_counter_block(array_const_ref<unsigned char> iv, unsigned char* j0) noexcept;
    // J0 and the first counter block, with the additional data hashed and padded.
    void start_message(array_const_ref<unsigned char> iv, const array_const_ref<unsigned char>* additional_data,
                       int32_t additional_data_count, unsigned char* j0, unsigned char* counter) noexcept;
    // The 16-byte tag block: E(K, J0) XOR the hash, which then starts the next message.
    void finish_tag(const unsigned char* j0, array_ref<unsigned char> tag) noexcept;

    aes_optimized2 m_cipher;
    ghash m_hash;
};
} // namespace qor::block_cipher_mode_of_operation::aead
