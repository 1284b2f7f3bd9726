/*
 * Applies three DES passes to one 8-byte block, doing every permutation bit by bit through tables.
 * The key setters turn a 24-byte key into three subkey schedules in m_keys, and encrypt_block and
 * decrypt_block run the shared round code once per schedule. Within a pass, encryption and
 * decryption differ only in the order in which the subkeys are taken. The order of the three
 * schedules is fixed when the key is set, so encrypt_block needs set_encryption_key first and
 * decrypt_block needs set_decryption_key.
 */
#include "crypto/qor_tdea.h"

#include "core/qor_wipe.h"

#include <array>
#include <cstring>

namespace qor
{
namespace
{
// The tables as printed in the standard, bit 1 first; the code reads them through zero_based.
constexpr unsigned char ip_table[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr unsigned char inverse_ip_table[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                                38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                                36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                                34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr unsigned char e_table[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr unsigned char p_table[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// No entry is a multiple of 8, so the lowest bit of each key byte never reaches the schedule. The
// first 28 entries fill half C, the other 28 half D.
constexpr unsigned char pc1_table[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                         35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                         46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr unsigned char pc2_table[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The counts add up to 28, one full turn of a half, so after the last round the key state is back
// to what pc1 produced.
constexpr unsigned char rotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr unsigned char s_boxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

template <size_t N>
constexpr std::array<unsigned char, N> zero_based(const unsigned char (&table)[N])
{
    // Table entries start at 1, so the subtraction cannot wrap around.
    std::array<unsigned char, N> result{};
    for (size_t i = 0; i < N; ++i)
        result[i] = static_cast<unsigned char>(table[i] - 1);
    return result;
}

constexpr auto ip = zero_based(ip_table);
// Must stay the exact inverse of ip, or decryption would not restore the block. For example ip[0]
// is 57 and inverse_ip[57] is 0.
constexpr auto inverse_ip = zero_based(inverse_ip_table);
// Widens 32 bits to 48 by repeating bits at the group borders: the first group of six reads bits
// 31, 0, 1, 2, 3 and 4.
constexpr auto expansion = zero_based(e_table);
constexpr auto permutation_p = zero_based(p_table);
constexpr auto pc1 = zero_based(pc1_table);
constexpr auto pc2 = zero_based(pc2_table);

// Position 0 is the top bit of byte 0. Position 10 is in byte 1 (10 >> 3) and is shifted down by 5
// (7 - 2).
inline int get_bit(const unsigned char* bytes, int position) noexcept
{
    return (bytes[position >> 3] >> (7 - (position & 7))) & 1;
}

// Clears the bit as well as setting it, because rotate_key_halves overwrites bits that may hold 1.
inline void set_bit(unsigned char* bytes, int position, int value) noexcept
{
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (position & 7));
    if (value)
        bytes[position >> 3] |= mask;
    else
        bytes[position >> 3] &= static_cast<unsigned char>(~mask);
}

// Output bit i is input bit table[i]; the output is zeroed first.
template <size_t N>
void permute(unsigned char* output, const unsigned char* input, const std::array<unsigned char, N>& table) noexcept
{
    // The output is cleared before any input bit is read, so the two ranges must not overlap.
    std::memset(output, 0, (N + 7) / 8);
    for (size_t i = 0; i < N; ++i)
        set_bit(output, int(i), get_bit(input, table[i]));
}

// f(R, K) = P(S(E(R) xor K)), into four bytes.
void feistel(unsigned char (&out)[4], const unsigned char* right, const unsigned char* subkey) noexcept
{
    unsigned char expanded[6];
    permute(expanded, right, expansion);
    for (int i = 0; i < 6; ++i)
        expanded[i] ^= subkey[i];
    unsigned char substituted[4] = {};
    for (int box = 0; box < 8; ++box) {
        const int base = box * 6;
        // The outer two bits of the six choose the row and the inner four the column. The bits
        // 011011 give row 1 and column 13, which is entry 1 * 16 + 13 = 29 of the box.
        const int row = get_bit(expanded, base) << 1 | get_bit(expanded, base + 5);
        const int column = get_bit(expanded, base + 1) << 3 | get_bit(expanded, base + 2) << 2 |
                           get_bit(expanded, base + 3) << 1 | get_bit(expanded, base + 4);
        const unsigned char value = s_boxes[box][row * 16 + column];
        // Even boxes fill the high half of a byte and odd ones the low half. The OR relies on the
        // array starting at zero.
        substituted[box >> 1] |= static_cast<unsigned char>((box & 1) ? value : value << 4);
    }
    permute(out, substituted, permutation_p);
    hidden::wipe(expanded, sizeof expanded);
    hidden::wipe(substituted, sizeof substituted);
}

// Works in place: the block is read completely into the state before the last permutation writes
// it back.
void crypt_block(const tdea::schedule& keys, unsigned char* block, bool decrypt) noexcept
{
    unsigned char state[8];
    permute(state, block, ip);
    unsigned char* left = state;
    unsigned char* right = state + 4;
    unsigned char f[4];
    for (int round = 0; round < tdea::rounds; ++round) {
        // The subkeys are taken backwards to decrypt, so round 0 uses keys[15]. Together with the
        // swap after the last round this makes the same loop undo an encryption.
        feistel(f, right, keys[decrypt ? tdea::rounds - 1 - round : round]);
        for (int i = 0; i < 4; ++i) {
            // The new right half needs the old left byte, so it is computed before left[i] is
            // replaced. f was finished before this loop, so changing right here does not affect
            // it.
            const unsigned char next_right = static_cast<unsigned char>(left[i] ^ f[i]);
            left[i] = right[i];
            right[i] = next_right;
        }
    }
    // The output is IP^-1(R16 || L16).
    unsigned char swapped[8];
    // The loop also exchanged the halves in its last round. Putting right first cancels that
    // exchange, which decryption with reversed subkeys depends on.
    std::memcpy(swapped, right, 4);
    std::memcpy(swapped + 4, left, 4);
    permute(block, swapped, inverse_ip);
    hidden::wipe(state, sizeof state);
    hidden::wipe(swapped, sizeof swapped);
    hidden::wipe(f, sizeof f);
}
} // namespace

tdea::~tdea()
{
    hidden::wipe(m_keys, sizeof m_keys);
}

// Moves both halves one bit per pass, with the bit that leaves the front of a half returning at
// that half's own end. C and D must not mix: bit 28 goes to position 55, not to 27.
void tdea::rotate_key_halves(unsigned char (&state)[7], int32_t count) noexcept
{
    for (int32_t n = 0; n < count; ++n) {
        const int first_c = get_bit(state, 0);
        const int first_d = get_bit(state, 28);
        // Going upwards, each bit is read before it is overwritten. Only the two front bits would
        // be lost, which is why they are saved first.
        for (int i = 0; i < 27; ++i) {
            set_bit(state, i, get_bit(state, i + 1));
            set_bit(state, 28 + i, get_bit(state, 29 + i));
        }
        set_bit(state, 27, first_c);
        set_bit(state, 55, first_d);
    }
}

void tdea::des_key_schedule(schedule& keys, array_const_ref<unsigned char> key) noexcept
{
    unsigned char state[7];
    permute(state, key.data(), pc1);
    // The rotations accumulate: each subkey is picked from the state left by the round before, so
    // the rounds must be built in order.
    for (int32_t round = 0; round < rounds; ++round) {
        rotate_key_halves(state, rotations[round]);
        permute(keys[round], state, pc2);
    }
    hidden::wipe(state, sizeof state);
}

void tdea::des_encrypt_block(const schedule& keys, array_ref<unsigned char> block) noexcept
{
    crypt_block(keys, block.data(), false);
}

void tdea::des_decrypt_block(const schedule& keys, array_ref<unsigned char> block) noexcept
{
    crypt_block(keys, block.data(), true);
}

void tdea::set_encryption_key(array_const_ref<unsigned char> key) noexcept
{
    // Reads bytes 0 to 23 without looking at the length. Slot 0 gets K1, slot 1 K2 and slot 2 K3.
    for (int32_t slot = 0; slot < 3; ++slot)
        des_key_schedule(m_keys[slot], array_const_ref<unsigned char>(key.data() + 8 * slot, 8));
}

// Stores the keys in reverse, K3 in slot 0 and K1 in slot 2, so that decrypt_block can walk the
// slots upwards. The schedules themselves are not reversed; crypt_block does that.
void tdea::set_decryption_key(array_const_ref<unsigned char> key) noexcept
{
    for (int32_t slot = 0; slot < 3; ++slot)
        des_key_schedule(m_keys[slot], array_const_ref<unsigned char>(key.data() + 8 * (2 - slot), 8));
}

// The middle pass decrypts. If K1 equals K2, the first two passes cancel and the result is single
// DES under K3.
void tdea::encrypt_block(array_ref<unsigned char> block) const noexcept
{
    des_encrypt_block(m_keys[0], block);
    des_decrypt_block(m_keys[1], block);
    des_encrypt_block(m_keys[2], block);
}

void tdea::decrypt_block(array_ref<unsigned char> output, array_const_ref<unsigned char> input) const noexcept
{
    // An in-place call needs no copy. memmove allows input and output to overlap in part.
    if (output.data() != input.data())
        std::memmove(output.data(), input.data(), size_t(output.size() < block_size ? output.size() : block_size));
    // Undoes the last encryption pass first: D with K3, E with K2, then D with K1, given the slot
    // order of set_decryption_key.
    des_decrypt_block(m_keys[0], output);
    des_encrypt_block(m_keys[1], output);
    des_decrypt_block(m_keys[2], output);
}
} // namespace qor
