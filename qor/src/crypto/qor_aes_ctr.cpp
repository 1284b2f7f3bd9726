/*
 * XORs data with keystream in three stages: bytes left from the previous call, whole blocks in
 * bulk, then a tail from one buffered block whose unused bytes wait for the next call.
 */
#include "crypto/qor_aes_ctr.h"

#include "core/qor_wipe.h"

#include <cstring>

namespace qor::block_cipher_mode_of_operation
{
void ctr<aes_optimized2>::set_counter(array_const_ref<unsigned char> counter) noexcept
{
    std::memcpy(m_counter, counter.data(), sizeof m_counter);
    hidden::wipe(m_keystream, sizeof m_keystream);
    m_keystream_position = m_keystream;
    m_keystream_left = 0;
}

void ctr<aes_optimized2>::transform(array_ref<unsigned char> data) noexcept
{
    unsigned char* p = data.data();
    size_t remaining = size_t(data.size());
    // After a 5-byte call 11 bytes are left; a 20-byte call takes those here and 9 from a new
    // block, leaving 7.
    while (remaining != 0 && m_keystream_left != 0) {
        *p++ ^= *m_keystream_position++;
        --m_keystream_left;
        --remaining;
    }
    // With data remaining, the leftover is spent, so this starts on a block boundary.
    if (remaining >= 16) {
        const size_t blocks = remaining / 16;
        hidden::aes_xor_counter_keystream(m_cipher, m_counter, 16, p, blocks);
        p += 16 * blocks;
        remaining -= 16 * blocks;
    }
    if (remaining != 0) {
        m_cipher.encrypt_block(array_ref<unsigned char>(m_keystream), array_const_ref<unsigned char>(m_counter));
        // Advanced at once, so this counter block is not used again.
        increment_big_endian_counter(array_ref<unsigned char>(m_counter));
        m_keystream_position = m_keystream;
        m_keystream_left = 16;
        while (remaining != 0) {
            *p++ ^= *m_keystream_position++;
            --m_keystream_left;
            --remaining;
        }
    }
}

void ctr<aes_optimized2>::clear() noexcept
{
    hidden::wipe(m_counter, sizeof m_counter);
    hidden::wipe(m_keystream, sizeof m_keystream);
    m_keystream_position = m_keystream;
    m_keystream_left = 0;
    m_cipher.clear();
}
} // namespace qor::block_cipher_mode_of_operation
