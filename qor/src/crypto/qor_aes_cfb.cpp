/*
 * Makes a byte stream from the block cipher: encrypting the feedback register gives 16 bytes of
 * keystream, and the ciphertext refills the register byte by byte, so a message may pause
 * mid-block between calls.
 */
#include "crypto/qor_aes_cfb.h"

#include "core/qor_wipe.h"

#include <cstring>

namespace qor::block_cipher_mode_of_operation
{
void cfb<aes_optimized2>::set_iv(array_const_ref<unsigned char> iv) noexcept
{
    std::memcpy(m_feedback, iv.data(), sizeof m_feedback);
    hidden::wipe(m_keystream, sizeof m_keystream);
    // 16 means the keystream is used up, so the first byte encrypts the IV.
    m_position = 16;
}

void cfb<aes_optimized2>::transform(array_ref<unsigned char> data, bool encrypting) noexcept
{
    unsigned char* p = data.data();
    for (int32_t i = 0; i < data.size(); ++i) {
        if (m_position == 16) {
            m_cipher.encrypt_block(array_ref<unsigned char>(m_keystream), array_const_ref<unsigned char>(m_feedback));
            m_position = 0;
        }
        // Saved before the in-place write, because decryption feeds back the ciphertext.
        const unsigned char in = p[i];
        const unsigned char out = in ^ m_keystream[m_position];
        p[i] = out;
        // The next block's keystream comes from this block's ciphertext.
        m_feedback[m_position++] = encrypting ? out : in;
    }
}

void cfb<aes_optimized2>::clear() noexcept
{
    hidden::wipe(m_feedback, sizeof m_feedback);
    hidden::wipe(m_keystream, sizeof m_keystream);
    m_position = 16;
    m_cipher.clear();
}
} // namespace qor::block_cipher_mode_of_operation
