// Cipher feedback mode with a full-block segment (CFB-128, NIST SP 800-38A) over a block cipher.
#pragma once

#include "crypto/qor_aes.h"

#include <cstdint>

namespace qor::block_cipher_mode_of_operation
{
template <typename Cipher>
class cfb;

template <>
class cfb<aes_optimized2>
{
public:
    cfb() noexcept = default;
    cfb(const cfb&) = delete;
    cfb& operator=(const cfb&) = delete;
    ~cfb() { clear(); }

    // An encryption schedule of 16, 24 or 32 key bytes: both directions only encrypt blocks.
    void set_key(array_const_ref<unsigned char> key) noexcept { m_cipher.set_encryption_key(key); }
    // The initialisation vector (16 bytes) starts a new message.
    void set_iv(array_const_ref<unsigned char> iv) noexcept;

    // In place; a message may come in pieces of any length.
    void encrypt(array_ref<unsigned char> data) noexcept { transform(data, true); }
    void decrypt(array_ref<unsigned char> data) noexcept { transform(data, false); }

    // Zeroes the feedback register and the key schedule.
    void clear() noexcept;

private:
    void transform(array_ref<unsigned char> data, bool encrypting) noexcept;

    // The previous ciphertext block; the keystream of the current one.
    unsigned char m_feedback[16] = {};
    unsigned char m_keystream[16] = {};
    int32_t m_position = 16;
    aes_optimized2 m_cipher;
};
} // namespace qor::block_cipher_mode_of_operation
