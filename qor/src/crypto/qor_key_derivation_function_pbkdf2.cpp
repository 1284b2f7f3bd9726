#include "crypto/qor_key_derivation_function_pbkdf2.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_wipe.h"

#include <cstring>
#include <type_traits>

namespace qor::key_derivation_function
{
namespace
{
// The chaining values after the inner and outer pad blocks, and the one padded block that every
// later U(j) makes of its 64-byte predecessor.
struct iteration_state
{
    uint64_t inner[8];
    uint64_t outer[8];
    uint64_t chaining[8];
    unsigned char block[128];
    iteration_state() noexcept = default;
    iteration_state(const iteration_state&) = delete;
    iteration_state& operator=(const iteration_state&) = delete;
    ~iteration_state() { hidden::wipe(this, sizeof *this); }
};

void start_state(uint64_t* state, const unsigned char* pad) noexcept
{
    std::memcpy(state, hash::sha2::hidden::initial_512, 64);
    hash::sha512::hidden::compress(state, pad, 1);
}

// One compression of the block from the given start, written back over the block's first 64 bytes.
void compress_into_block(iteration_state& s, const uint64_t* start) noexcept
{
    std::memcpy(s.chaining, start, 64);
    hash::sha512::hidden::compress(s.chaining, s.block, 1);
    for (int i = 0; i < 8; ++i)
        byte_order::store_be<uint64_t>(s.block + 8 * i, s.chaining[i]);
}
} // namespace

template <typename C>
pbkdf2<C>::pbkdf2(int32_t iteration_count, array_const_ref<unsigned char> password, array_const_ref<unsigned char> salt)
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
    static_assert(std::is_same_v<C, hash::sha512::computer_optimized>, "the iteration is SHA-512's");
    unsigned char index[4];
    byte_order::store_be<uint32_t>(index, m_block_index);
    hash::hmac<C> prf(m_prf);
    const typename hash::hmac<C>::mac_type u = prf.update(index).finish();
    std::memcpy(m_block, u.data(), sizeof m_block);
    if (m_iteration_count > 1) {
        // U(j) = SHA-512(outer pad || SHA-512(inner pad || U(j-1))): both messages are one padded block
        // after the pad block, 192 bytes long.
        iteration_state s;
        start_state(s.inner, m_prf.m_inner_pad);
        start_state(s.outer, m_prf.m_outer_pad);
        std::memcpy(s.block, u.data(), 64);
        std::memset(s.block + 64, 0, 64);
        s.block[64] = 0x80;
        s.block[126] = (192 * 8) >> 8;
        s.block[127] = (192 * 8) & 0xFF;
        for (int32_t j = 1; j < m_iteration_count; ++j) {
            compress_into_block(s, s.inner);
            compress_into_block(s, s.outer);
            for (int32_t i = 0; i < block_size; ++i)
                m_block[i] ^= s.block[i];
        }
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
