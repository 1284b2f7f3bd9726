// Keyed-hash message authentication (RFC 2104) over the block-buffered digest computers.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"

#include <cstdint>

namespace qor::key_derivation_function
{
template <typename C>
class pbkdf2;
}

namespace qor::hash
{
// Keyed once, then any number of MACs under that key. Always yields the full digest length; callers
// that send shortened tags truncate themselves. Built for MD5, SHA-1, SHA-256, SHA-384 and SHA-512.
template <typename C>
class hmac
{
public:
    static constexpr int32_t block_size = C::block_size;
    static constexpr int32_t mac_size = C::digest_size;
    using mac_type = typename C::digest_type;

    // Any key length; keys longer than the block are replaced by their digest.
    explicit hmac(array_const_ref<unsigned char> key) noexcept;
    // A copy carries the key and the message fed so far (key derivations branch from a common prefix).
    hmac(const hmac&) noexcept = default;
    hmac& operator=(const hmac&) = delete;
    ~hmac();

    hmac& update(array_const_ref<unsigned char> bytes) noexcept
    {
        m_inner.update(bytes);
        return *this;
    }
    // The MAC of everything fed since keying or the last finish or reset; ready for the next message.
    mac_type finish() noexcept;
    // Drops the message so far; the key stays.
    void reset() noexcept;

private:
    // Iterates the compression from the padded-key states itself.
    friend class key_derivation_function::pbkdf2<C>;

    // Always positioned just after the inner pad block.
    C m_inner;
    unsigned char m_inner_pad[size_t(block_size)];
    unsigned char m_outer_pad[size_t(block_size)];
};

extern template class hmac<md5::computer_optimized>;
extern template class hmac<sha1::computer_optimized>;
extern template class hmac<sha256::computer_optimized>;
extern template class hmac<sha384::computer_optimized>;
extern template class hmac<sha512::computer_optimized>;

using hmac_md5 = hmac<md5::computer_optimized>;
using hmac_sha1 = hmac<sha1::computer_optimized>;
using hmac_sha256 = hmac<sha256::computer_optimized>;
using hmac_sha384 = hmac<sha384::computer_optimized>;
using hmac_sha512 = hmac<sha512::computer_optimized>;
} // namespace qor::hash
