// Triple DES (EDE with three independent keys) over a bit-serial DES core.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor
{
class tdea
{
public:
    static constexpr int32_t block_size = 8;
    static constexpr int32_t key_size = 24;
    static constexpr int32_t subkey_bytes = 6;
    static constexpr int32_t rounds = 16;

    // Sixteen 48-bit subkeys, each six bytes with bit 0 as the top bit of the first byte.
    using schedule = unsigned char[rounds][subkey_bytes];

    tdea() noexcept = default;
    tdea(const tdea&) = delete;
    tdea& operator=(const tdea&) = delete;
    ~tdea();

    // K1, K2 and K3 are bytes 0-7, 8-15 and 16-23 of a 24-byte key; other lengths are a caller error.
    void set_encryption_key(array_const_ref<unsigned char> key) noexcept;
    void set_decryption_key(array_const_ref<unsigned char> key) noexcept;
    // The first eight bytes of the range, in place.
    void encrypt_block(array_ref<unsigned char> block) const noexcept;
    // Copies min(8, output length) input bytes to the output, then decrypts them in place.
    void decrypt_block(array_ref<unsigned char> output, array_const_ref<unsigned char> input) const noexcept;

    // The single-DES core. The parity bits of the key are ignored.
    static void des_key_schedule(schedule& keys, array_const_ref<unsigned char> key) noexcept;
    static void des_encrypt_block(const schedule& keys, array_ref<unsigned char> block) noexcept;
    static void des_decrypt_block(const schedule& keys, array_ref<unsigned char> block) noexcept;
    // Rotates the 28-bit halves C (bits 0-27) and D (bits 28-55) of the 7-byte key state left.
    static void rotate_key_halves(unsigned char (&state)[7], int32_t count) noexcept;

private:
    schedule m_keys[3] = {};
};
} // namespace qor
