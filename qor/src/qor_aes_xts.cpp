#include "qor_aes_xts.h"

#include "qor_exception.h"
#include "qor_wipe.h"

#include <cstring>

namespace qor::block_cipher_mode_of_operation
{
namespace
{
constexpr size_t batch_blocks = 8;

// Tweaks for a run of blocks, kept beside the data so the cipher can take the run in one call.
struct work_area
{
    unsigned char tweaks[batch_blocks][16];
    unsigned char block[16];
    work_area() noexcept = default;
    work_area(const work_area&) = delete;
    work_area& operator=(const work_area&) = delete;
    ~work_area() { hidden::wipe(this, sizeof *this); }
};

inline void xor_16(unsigned char* target, const unsigned char* source) noexcept
{
    for (int i = 0; i < 16; ++i)
        target[i] ^= source[i];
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
    unsigned char* const t = work.tweaks[0];
    std::memset(t, 0, 16);
    if (!tweak.empty())
        std::memcpy(t, tweak.data(), size_t(tweak.size()));
    tweak_key.encrypt_block_in_place(array_ref<unsigned char>(t, 16));

    unsigned char* p = data_unit.data();
    size_t remaining = size_t(data_unit.size());
    const size_t partial = remaining % 16;
    // With a partial block at the end, the last whole block is held back for the stealing step.
    size_t whole = remaining / 16 - (partial != 0 ? 1 : 0);
    while (whole != 0) {
        const size_t run = whole < batch_blocks ? whole : batch_blocks;
        for (size_t j = 1; j < run; ++j) {
            std::memcpy(work.tweaks[j], work.tweaks[j - 1], 16);
            multiply_by_alpha(array_ref<unsigned char>(work.tweaks[j], 16));
        }
        for (size_t j = 0; j < run; ++j)
            xor_16(p + 16 * j, work.tweaks[j]);
        run_blocks(data_key, Decrypt, p, run);
        for (size_t j = 0; j < run; ++j)
            xor_16(p + 16 * j, work.tweaks[j]);
        std::memcpy(t, work.tweaks[run - 1], 16);
        multiply_by_alpha(array_ref<unsigned char>(t, 16));
        p += 16 * run;
        remaining -= 16 * run;
        whole -= run;
    }
    if (partial == 0)
        return;

    // Ciphertext stealing over the last whole block and the m = partial bytes after it. Encryption
    // uses T for the whole block and T*alpha for the completed one; decryption the other way round.
    unsigned char* const next = work.tweaks[1];
    std::memcpy(next, t, 16);
    multiply_by_alpha(array_ref<unsigned char>(next, 16));
    unsigned char* const first_tweak = Decrypt ? next : t;
    unsigned char* const second_tweak = Decrypt ? t : next;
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
