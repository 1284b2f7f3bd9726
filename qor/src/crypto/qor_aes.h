// The AES block cipher (128-, 192- and 256-bit keys), with AES-NI when the processor has it.
#pragma once

#include "core/qor_array_ref.h"

#include <cstddef>
#include <cstdint>

namespace qor
{
// One key schedule for one direction. Round keys are big-endian words; an encryption schedule holds
// round key 0 at the top (words 4*Nr..4*Nr+3), a decryption schedule holds it at the bottom, and both
// directions walk their schedule from the top down. Beside it the same round keys are kept in the
// byte order and the order of use of the AES instructions, so that no call rebuilds them.
class aes_optimized2
{
public:
    static constexpr int32_t block_size = 16;
    static constexpr int32_t schedule_words = 60;

    aes_optimized2() noexcept = default;
    aes_optimized2(const aes_optimized2& other) noexcept = default;
    aes_optimized2& operator=(const aes_optimized2& other) noexcept = default;
    ~aes_optimized2() { clear(); }

    // The key is 16, 24 or 32 bytes long; other lengths are not supported.
    void set_encryption_key(array_const_ref<unsigned char> key) noexcept;
    void set_decryption_key(array_const_ref<unsigned char> key) noexcept;

    // The range holds at least 16 bytes.
    void encrypt_block_in_place(array_ref<unsigned char> block) const noexcept;
    void decrypt_block_in_place(array_ref<unsigned char> block) const noexcept;
    // Copies min(16, output length) input bytes to the output unless both are the same memory, then
    // works on the output in place.
    void encrypt_block(array_ref<unsigned char> output, array_const_ref<unsigned char> input) const noexcept;
    void decrypt_block(array_ref<unsigned char> output, array_const_ref<unsigned char> input) const noexcept;

    void clear() noexcept;

    const uint32_t* round_keys() const noexcept { return m_round_keys; }
    int32_t round_count() const noexcept { return m_round_count; }
    int32_t key_words() const noexcept { return m_key_words; }
    // Round key i (0 to round_count()) as the AES instructions take it.
    const unsigned char* instruction_key(int32_t i) const noexcept { return m_instruction_keys[i]; }

private:
    void expand_key(array_const_ref<unsigned char> key) noexcept;
    void set_instruction_keys() noexcept;

    uint32_t m_round_keys[schedule_words] = {};
    int32_t m_round_count = 0;
    int32_t m_key_words = 0;
    // Not aligned beyond the words: contexts live inside records that foreign allocators place.
    unsigned char m_instruction_keys[schedule_words / 4][16] = {};
};

// Adds one to the range read as a big-endian number; returns 1 when it wrapped to zero (and for an
// empty range), else 0.
int increment_big_endian_counter(array_ref<unsigned char> counter) noexcept;

namespace hidden
{
// The AES, GCM and XTS kernels the active processor tier allows: the table code, 128-bit AES-NI with
// carry-less multiply, VAES and VPCLMULQDQ on 256-bit vectors, or the same on 512-bit vectors.
enum class aes_kernels
{
    portable,
    ni,
    vaes256,
    vaes512,
};
aes_kernels aes_kernels_taken() noexcept;
inline bool aes_acceleration_enabled() noexcept
{
    return aes_kernels_taken() != aes_kernels::portable;
}

// Many blocks at once, each block in place: the modes' bulk paths.
void aes_encrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept;
void aes_decrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept;
// XORs `count` whole blocks with the keystream of successive counter blocks; the counter advances
// as a big-endian number over its last `width` bytes (4 or 16) and holds the next value afterwards.
void aes_xor_counter_keystream(const aes_optimized2& cipher, unsigned char* counter, int width, unsigned char* data,
                               size_t count) noexcept;
} // namespace hidden
} // namespace qor
