// Argon2d and Argon2i (version 1.3) key derivation; the lanes of each slice run at once on threads of the pool.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hash_blake2b.h"

#include <cstdint>

namespace qor::key_derivation_function
{
class argon2
{
public:
    static constexpr int32_t type_argon2d = 0;
    static constexpr int32_t type_argon2i = 1;
    static constexpr int32_t version_13 = 0x13;

    // No checks: the caller guarantees lanes >= 1, memory >= 8 * lanes (KiB) and passes >= 1.
    argon2(int32_t lanes, int32_t memory, int32_t passes, int32_t type, int32_t version = version_13) noexcept;
    argon2(const argon2&) noexcept = default;
    argon2& operator=(const argon2&) noexcept = default;
    ~argon2() = default;

    // Fills the whole output (its length is the tag length) with the tag; secret and associated data may be empty.
    array_ref<unsigned char> derive(array_ref<unsigned char> output, array_const_ref<unsigned char> password,
                                    array_const_ref<unsigned char> salt, array_const_ref<unsigned char> secret,
                                    array_const_ref<unsigned char> associated_data);

    // H': the computer has output length min(T, 64) and has been fed LE32(T) and the input; T is the output's
    // length. Leaves the computer restarted and fed LE32(T) again.
    static void variable_length_hash(hash::blake2b::computer& computer, array_ref<unsigned char> output);

private:
    struct block
    {
        uint64_t words[128];
    };
    struct position
    {
        uint32_t lane;
        uint32_t column;
    };

    // current ^= G(previous, reference).
    static void compress(block& current, const block& previous, const block& reference) noexcept;
    // Replaces the input block Z by G(0, G(0, Z)).
    static void next_addresses(block& addresses) noexcept;
    position reference_position(uint32_t p, uint32_t q, uint32_t lane, uint32_t column, uint32_t pass, uint32_t j1,
                                uint32_t j2) const noexcept;
    // Argon2i: the lane's address block, made anew when the index needs it, gives the position.
    position independent_reference(block& addresses, uint32_t p, uint32_t q, uint32_t lane, uint32_t column,
                                   uint32_t pass) const noexcept;
    // One lane's segment of a slice; lanes of one slice touch only their own blocks and finished slices.
    void fill_segment(block* blocks, uint32_t p, uint32_t q, uint32_t pass, uint32_t slice,
                      uint32_t lane) const noexcept;
    static void permute(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t& v4, uint64_t& v5,
                        uint64_t& v6, uint64_t& v7, uint64_t& v8, uint64_t& v9, uint64_t& v10, uint64_t& v11,
                        uint64_t& v12, uint64_t& v13, uint64_t& v14, uint64_t& v15) noexcept;

    int32_t m_lanes;
    int32_t m_memory;
    int32_t m_passes;
    int32_t m_type;
    int32_t m_version;
};
} // namespace qor::key_derivation_function
