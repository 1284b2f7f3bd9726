// The GCM authentication hash over associated data and ciphertext, with carry-less multiply when present.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_aes.h"

#include <cstdint>

namespace qor::block_cipher_mode_of_operation::aead
{
// One object per key, reused message after message: update with the associated data (any split),
// pad, update with the ciphertext (any split), final.
class ghash
{
public:
    ghash() noexcept = default;
    ghash(const ghash&) = delete;
    ghash& operator=(const ghash&) = delete;
    ~ghash();

    // Builds the multiplication tables for the hash key H (16 bytes) and starts a message.
    void set_hash_key(array_const_ref<unsigned char> hash_key) noexcept;

    void update(array_const_ref<unsigned char> bytes) noexcept;
    // Encrypts the data's whole blocks in place with the counter mode of the cipher (the counter's last
    // four bytes advancing after each block) and hashes the ciphertext in the same pass, as the mode's
    // gctr followed by update would; the counter holds the next value afterwards. False, with nothing
    // done, where the AES and carry-less multiply instructions are not taken or a partial block is
    // pending.
    bool encrypt_and_update(const aes_optimized2& cipher, array_ref<unsigned char> counter,
                            array_ref<unsigned char> data) noexcept;
    // The same for opening: hashes the data's whole blocks as ciphertext and decrypts them in place in
    // the same pass.
    bool decrypt_and_update(const aes_optimized2& cipher, array_ref<unsigned char> counter,
                            array_ref<unsigned char> data) noexcept;
    // Completes a partial block with zeros; later input counts as ciphertext.
    void pad() noexcept;
    // Writes the 16-byte hash into `out` and starts the next message; the key stays.
    void final(array_ref<unsigned char> out) noexcept;

    uint64_t aad_bits() const noexcept { return m_aad_bits; }
    uint64_t data_bits() const noexcept { return m_data_bits; }

private:
    bool crypt_and_update(const aes_optimized2& cipher, array_ref<unsigned char> counter, array_ref<unsigned char> data,
                          bool open) noexcept;
    void multiply_block() noexcept;
    void multiply_blocks(const unsigned char* blocks, size_t count) noexcept;
    void reset_message() noexcept;

    uint64_t m_aad_bits = 0;
    uint64_t m_data_bits = 0;
    uint64_t* m_counter = &m_aad_bits;
    unsigned char m_block[16] = {};
    unsigned char* m_cursor = m_block;
    int32_t m_room = 16;
    unsigned char m_state[16] = {};
    uint64_t m_hash_key[2] = {};
    // Table t, entry j: H times the nibble j at bits 4t..4t+3, as big-endian halves.
    uint64_t m_tables[32][16][2] = {};
    // H^1..H^16 in the byte-reflected form of the carry-less multiply paths.
    alignas(16) unsigned char m_powers[16][16] = {};
    bool m_accelerated = false;
};
} // namespace qor::block_cipher_mode_of_operation::aead
