/*
 * Derives key bytes by PBKDF2 over HMAC as a continuous stream. The constructor keys m_prf with
 * the password and feeds it the salt once, and next_block copies that state for each new block.
 * Successive calls of read go on where the last one stopped.
 */
#include "qor_key_derivation_function_pbkdf2.h"

#include "qor_exception.h"
#include "qor_wipe.h"

#include <cstring>

namespace qor::key_derivation_function
{
template <typename C>
pbkdf2<C>::pbkdf2(int32_t iteration_count, array_const_ref<unsigned char> password,
                  array_const_ref<unsigned char> salt)
    : m_iteration_count(iteration_count), m_prf(password)
{
    std::memset(m_block, 0, sizeof m_block);
    if (iteration_count <= 0)
        throw_general_exception("_iteration_count <= 0", QOR_LOCATION);
    m_prf.update(salt);
}

template <typename C>
pbkdf2<C>::~pbkdf2()
{
    hidden::wipe(m_block, sizeof m_block);
}

template <typename C>
void pbkdf2<C>::next_block() noexcept
{
    // The block number follows the salt in big-endian order, as PBKDF2 requires: number 1 gives 00
    // 00 00 01.
    const unsigned char index[4] = {static_cast<unsigned char>(m_block_index >> 24),
                                    static_cast<unsigned char>(m_block_index >> 16),
                                    static_cast<unsigned char>(m_block_index >> 8),
                                    static_cast<unsigned char>(m_block_index)};
    // After its first finish the copy is keyed with the password alone: the PRF of every later U(j).
    hash::hmac<C> prf(m_prf);
    typename hash::hmac<C>::mac_type u = prf.update(index).finish();
    std::memcpy(m_block, u.data(), sizeof m_block);
    for (int32_t j = 1; j < m_iteration_count; ++j) {
        // Each U(j) is the MAC of the one before, and the block is the XOR of them all; a count of
        // 1 leaves U(1) alone.
        u = prf.update(u.view()).finish();
        for (int32_t i = 0; i < block_size; ++i)
            m_block[i] ^= u[i];
    }
    m_position = 0;
    m_available = block_size;
    ++m_block_index;
}

template <typename C>
array_ref<unsigned char> pbkdf2<C>::read(array_ref<unsigned char> out)
{
    unsigned char* p = out.data();
    int32_t left = out.size();
    while (left > 0) {
        // Leftover bytes go out first: with 64-byte blocks, two reads of 40 take 40, then 24 and
        // 16 of the next block.
        if (m_available == 0)
            next_block();
        const int32_t n = left < m_available ? left : m_available;
        std::memcpy(p, m_block + m_position, size_t(n));
        p += n;
        left -= n;
        m_position += n;
        m_available -= n;
    }
    return out;
}

template class pbkdf2<hash::sha512::computer_optimized>;
} // namespace qor::key_derivation_function
