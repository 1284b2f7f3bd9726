// Counter mode over a block cipher: a keystream from a 128-bit big-endian counter, XORed in place.
#pragma once

#include "crypto/qor_aes.h"

#include <cstdint>

namespace qor::block_cipher_mode_of_operation
{
template <typename Cipher>
class ctr;

template <>
class ctr<aes_optimized2>
{
public:
    ctr() noexcept = default;
    ctr(const ctr&) = delete;
    ctr& operator=(const ctr&) = delete;
    ~ctr() { clear(); }

    // An encryption schedule of 16, 24 or 32 key bytes; the counter and keystream stay.
    void set_key(array_const_ref<unsigned char> key) noexcept { m_cipher.set_encryption_key(key); }
    // The next counter value (16 bytes); any keystream left over is dropped.
    void set_counter(array_const_ref<unsigned char> counter) noexcept;

    // Encrypts and decrypts alike; an empty range does nothing.
    void transform(array_ref<unsigned char> data) noexcept;

    const unsigned char* counter() const noexcept { return m_counter; }
    int32_t keystream_left() const noexcept { return m_keystream_left; }
    aes_optimized2& cipher() noexcept { return m_cipher; }

    // Zeroes the counter, the keystream and the key schedule.
    void clear() noexcept;

private:
    unsigned char m_counter[16] = {};
    unsigned char m_keystream[16] = {};
    const unsigned char* m_keystream_position = m_keystream;
    int32_t m_keystream_left = 0;
    aes_optimized2 m_cipher;
};
} // namespace qor::block_cipher_mode_of_operation
