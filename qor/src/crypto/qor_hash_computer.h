// A digest computer whose algorithm is picked at run time by number, kept in inline storage.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hash_md4.h"
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_hash_ripemd160.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace qor::hash
{
class computer
{
public:
    // The numbers are fixed: callers map peer-supplied names and codes onto them. Others act as unspecified.
    enum algorithm : int32_t
    {
        unspecified = 0,
        md4 = 1,
        md5 = 2,
        ripemd160 = 3,
        sha1 = 4,
        sha224 = 5,
        sha256 = 6,
        sha384 = 7,
        sha512 = 8,
        sha512_256 = 9,
    };

    class implementation
    {
    public:
        implementation(uint32_t id, uint32_t digest_bytes, uint32_t block_bytes) noexcept
            : m_algorithm(id), m_digest_bits(digest_bytes * 8), m_digest_bytes(digest_bytes), m_block_bytes(block_bytes)
        {
        }
        implementation(const implementation&) noexcept = default;
        implementation& operator=(const implementation&) = delete;
        virtual ~implementation() = default;
        virtual implementation* copy_to(void* storage) const noexcept = 0;
        virtual void update(array_const_ref<unsigned char> bytes) noexcept = 0;
        virtual array_const_ref<unsigned char> finish() = 0;
        virtual void reset() noexcept = 0;

        uint32_t m_algorithm;
        uint32_t m_digest_bits;
        uint32_t m_digest_bytes;
        uint32_t m_block_bytes;
    };

    class implementation_unspecified_ final : public implementation
    {
    public:
        implementation_unspecified_() noexcept : implementation(0, 0, 0) {}
        implementation* copy_to(void* storage) const noexcept override
        {
            return new (storage) implementation_unspecified_(*this);
        }
        void update(array_const_ref<unsigned char>) noexcept override {}
        array_const_ref<unsigned char> finish() noexcept override { return array_const_ref<unsigned char>(); }
        void reset() noexcept override {}
    };

    template <uint32_t Id, typename C, uint32_t DigestBytes, uint32_t BlockBytes>
    class implementation_ final : public implementation
    {
    public:
        implementation_() noexcept : implementation(Id, DigestBytes, BlockBytes), m_digest{} {}
        implementation_(const implementation_&) noexcept = default;
        ~implementation_() override { qor::hidden::wipe(m_digest, sizeof m_digest); }

        implementation* copy_to(void* storage) const noexcept override { return new (storage) implementation_(*this); }
        void update(array_const_ref<unsigned char> bytes) noexcept override
        {
            if constexpr (std::is_same_v<C, hash::md4::computer>)
                m_computer.update(bytes.data(), uint32_t(bytes.size()));
            else
                m_computer.update(bytes);
        }
        array_const_ref<unsigned char> finish() override
        {
            const auto result = m_computer.finish();
            std::memcpy(m_digest, result.data(), DigestBytes);
            return array_const_ref<unsigned char>(m_digest, int32_t(DigestBytes));
        }
        void reset() noexcept override { m_computer.reset(); }

    private:
        C m_computer;
        unsigned char m_digest[DigestBytes];
    };

    explicit computer(algorithm id) noexcept;
    computer(const computer& other) noexcept;
    computer& operator=(const computer& other) noexcept;
    ~computer();

    // Any data pending under the old algorithm is discarded and its state wiped.
    void set_algorithm(algorithm id) noexcept;

    algorithm id() const noexcept { return algorithm(m_implementation->m_algorithm); }
    int32_t digest_bits() const noexcept { return int32_t(m_implementation->m_digest_bits); }
    int32_t digest_size() const noexcept { return int32_t(m_implementation->m_digest_bytes); }
    int32_t block_size() const noexcept { return int32_t(m_implementation->m_block_bytes); }

    computer& update(array_const_ref<unsigned char> bytes) noexcept
    {
        m_implementation->update(bytes);
        return *this;
    }
    // The pieces are hashed as one continuous message.
    computer& update(array_const_ref<array_const_ref<unsigned char>> pieces) noexcept;
    // A view of the digest that stays valid until the next finish, set_algorithm or destruction.
    array_const_ref<unsigned char> finish() { return m_implementation->finish(); }
    // Discards the data since the last start; the last digest stays readable.
    void reset() noexcept { m_implementation->reset(); }

private:
    // SHA-512's is the largest implementation; the source checks that every other one fits.
    static constexpr size_t storage_size = sizeof(implementation_<8, hash::sha512::computer_optimized, 64, 128>);

    alignas(8) unsigned char m_storage[storage_size];
    implementation* m_implementation;
};
} // namespace qor::hash
