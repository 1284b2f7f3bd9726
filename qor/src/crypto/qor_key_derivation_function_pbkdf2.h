// PBKDF2 (RFC 8018) over HMAC: a generator whose output is read block by block.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hmac.h"

#include <cstdint>

namespace qor::key_derivation_function
{
// Built for SHA-512.
template <typename C>
class pbkdf2
{
public:
    static constexpr int32_t block_size = C::digest_size;

    // The password keys the HMAC and the salt is fed once. A count below 1 raises general_exception
    // with "_iteration_count <= 0".
    pbkdf2(int32_t iteration_count, array_const_ref<unsigned char> password, array_const_ref<unsigned char> salt);
    pbkdf2(const pbkdf2&) = delete;
    pbkdf2& operator=(const pbkdf2&) = delete;
    ~pbkdf2();

    // Fills the range with the next derived bytes and returns it; consecutive reads continue the output.
    array_ref<unsigned char> read(array_ref<unsigned char> out);

private:
    // T(i) of RFC 8018 into the output block.
    void next_block() noexcept;

    int32_t m_iteration_count;
    hash::hmac<C> m_prf;
    unsigned char m_block[size_t(block_size)];
    int32_t m_position = 0;
    int32_t m_available = 0;
    uint32_t m_block_index = 1;
};

extern template class pbkdf2<hash::sha512::computer_optimized>;
} // namespace qor::key_derivation_function
