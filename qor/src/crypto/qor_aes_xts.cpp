#include "crypto/qor_aes_xts.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_wipe.h"

#include <cstring>

namespace qor::block_cipher_mode_of_operation
{
namespace
{
// A whole 512-byte unit goes to the cipher in one call.
constexpr size_t batch_blocks = 32;

// A tweak as two little-endian 64-bit halves, so that the multiplication by alpha is two shifts.
struct tweak_value
{
    uint64_t low;
    uint64_t high;
};

inline void times_alpha(tweak_value& t) noexcept
{
    const uint64_t carry = t.high >> 63;
    t.high = t.high << 1 | t.low >> 63;
    t.low = t.low << 1 ^ (0x87 & (0 - carry));
}

// Eight doublings at once: the byte shifted out of the top comes back reduced by x^7 + x^2 + x + 1.
inline tweak_value times_alpha_8(tweak_value t) noexcept
{
    const uint64_t carry = t.high >> 56;
    return {t.low << 8 ^ carry ^ carry << 1 ^ carry << 2 ^ carry << 7, t.high << 8 | t.low >> 56};
}

inline void store_tweak(unsigned char* p, tweak_value t) noexcept
{
    byte_order::store_le<uint64_t>(p, t.low);
    byte_order::store_le<uint64_t>(p + 8, t.high);
}

inline tweak_value load_tweak(const unsigned char* p) noexcept
{
    return {byte_order::load_le<uint64_t>(p), byte_order::load_le<uint64_t>(p + 8)};
}

// The tweaks of a run of blocks, kept in a row so that whitening the run is one flat XOR.
struct work_area
{
    unsigned char tweaks[batch_blocks][16];
    unsigned char block[16];
    tweak_value t;
    work_area() noexcept = default;
    work_area(const work_area&) = delete;
    work_area& operator=(const work_area&) = delete;
    ~work_area() { hidden::wipe(this, sizeof *this); }
};

inline void xor_words(unsigned char* target, const unsigned char* source, size_t bytes) noexcept
{
    for (size_t i = 0; i < bytes; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, target + i, 8);
        std::memcpy(&b, source + i, 8);
        a ^= b;
        std::memcpy(target + i, &a, 8);
    }
}

inline void xor_16(unsigned char* target, const unsigned char* source) noexcept
{
    xor_words(target, source, 16);
}

void run_blocks(const aes_optimized2& key, bool decrypt, unsigned char* data, size_t count) noexcept
{
    if (decrypt)
        hidden::aes_decrypt_blocks(key, data, count);
    else
        hidden::aes_encrypt_blocks(key, data, count);
}
} // namespace

void xts<aes_optimized2>::multiply_by_alpha(array_ref<unsigned char> value) noexcept
{
    unsigned char carry = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned char next = static_cast<unsigned char>(value[i] >> 7);
        value[i] = static_cast<unsigned char>((value[i] << 1) | carry);
        carry = next;
    }
    if (carry)
        value[0] ^= 0x87;
}

template <bool Decrypt>
void xts<aes_optimized2>::process(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const
{
    throw_general_exception_if(tweak.size() > 16, "tweak.size() > 16", QOR_LOCATION);
    throw_general_exception_if(data_unit_length < 16 || data_unit.size() != data_unit_length,
                               "data_unit.size() != data_unit_length", QOR_LOCATION);
    work_area work;
    unsigned char* const t = work.block;
    std::memset(t, 0, 16);
    if (!tweak.empty())
        std::memcpy(t, tweak.data(), size_t(tweak.size()));
    tweak_key.encrypt_block_in_place(array_ref<unsigned char>(t, 16));
    work.t = load_tweak(t);

    unsigned char* p = data_unit.data();
    const size_t partial = size_t(data_unit.size()) % 16;
    // With a partial block at the end, the last whole block is held back for the stealing step.
    size_t whole = size_t(data_unit.size()) / 16 - (partial != 0 ? 1 : 0);
    while (whole != 0) {
        const size_t run = whole < batch_blocks ? whole : batch_blocks;
        // Eight serial doublings, then each tweak from the one eight places back: independent steps.
        const size_t serial = run < 8 ? run : 8;
        for (size_t j = 0; j < serial; ++j) {
            store_tweak(work.tweaks[j], work.t);
            times_alpha(work.t);
        }
        for (size_t j = 8; j < run; ++j)
            store_tweak(work.tweaks[j], times_alpha_8(load_tweak(work.tweaks[j - 8])));
        if (run > 8) {
            work.t = load_tweak(work.tweaks[run - 1]);
            times_alpha(work.t);
        }
        xor_words(p, work.tweaks[0], 16 * run);
        run_blocks(data_key, Decrypt, p, run);
        xor_words(p, work.tweaks[0], 16 * run);
        p += 16 * run;
        whole -= run;
    }
    if (partial == 0)
        return;

    // Ciphertext stealing over the last whole block and the m = partial bytes after it. Encryption
    // uses T for the whole block and T*alpha for the completed one; decryption the other way round.
    unsigned char* const current = work.tweaks[0];
    store_tweak(current, work.t);
    times_alpha(work.t);
    unsigned char* const next = work.tweaks[1];
    store_tweak(next, work.t);
    unsigned char* const first_tweak = Decrypt ? next : current;
    unsigned char* const second_tweak = Decrypt ? current : next;
    unsigned char* const tail = p + 16;

    std::memcpy(work.block, p, 16);
    xor_16(work.block, first_tweak);
    run_blocks(data_key, Decrypt, work.block, 1);
    xor_16(work.block, first_tweak);
    // work.block is CC (or PP); its first m bytes become the final partial block.
    unsigned char stolen[16];
    std::memcpy(stolen, tail, partial);
    std::memcpy(tail, work.block, partial);
    std::memcpy(work.block, stolen, partial);
    hidden::wipe(stolen, sizeof stolen);
    xor_16(work.block, second_tweak);
    run_blocks(data_key, Decrypt, work.block, 1);
    xor_16(work.block, second_tweak);
    std::memcpy(p, work.block, 16);
}

void xts<aes_optimized2>::encrypt(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const
{
    process<false>(data_unit, tweak);
}

void xts<aes_optimized2>::decrypt(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const
{
    process<true>(data_unit, tweak);
}
} // namespace qor::block_cipher_mode_of_operation
