/*
 * Builds RC4's byte permutation from a key and XORs the resulting stream over data in place;
 * set_key must run before crypt.
 */
#include "crypto/qor_rc4.h"

#include "core/qor_wipe.h"

namespace qor
{
rc4::~rc4()
{
    hidden::wipe(m_s, sizeof m_s);
    hidden::wipe(&m_i, 1);
    hidden::wipe(&m_j, 1);
}

void rc4::set_key(array_const_ref<unsigned char> key) noexcept
{
    for (int n = 0; n < 256; ++n)
        m_s[n] = static_cast<unsigned char>(n);
    m_i = 0;
    m_j = 0;
    unsigned char t = 0;
    int32_t p = 0;
    for (int n = 0; n < 256; ++n) {
        t = static_cast<unsigned char>(t + key[p] + m_s[n]);
        const unsigned char held = m_s[n];
        m_s[n] = m_s[t];
        m_s[t] = held;
        // A key shorter than 256 bytes is repeated.
        if (++p == key.size())
            p = 0;
    }
}

void rc4::crypt(array_ref<unsigned char> bytes) noexcept
{
    unsigned char i = m_i;
    unsigned char j = m_j;
    for (unsigned char& b : bytes) {
        ++i;
        j = static_cast<unsigned char>(j + m_s[i]);
        const unsigned char held = m_s[i];
        m_s[i] = m_s[j];
        m_s[j] = held;
        b ^= m_s[static_cast<unsigned char>(m_s[i] + m_s[j])];
    }
    // Storing the indices back lets the next call continue the stream; both wrap at 256 by their
    // type.
    m_i = i;
    m_j = j;
}
} // namespace qor
