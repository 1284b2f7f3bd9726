#include "crypto/qor_hmac.h"

#include "core/qor_wipe.h"

#include <cstring>

namespace qor::hash
{
template <typename C>
hmac<C>::hmac(array_const_ref<unsigned char> key) noexcept
{
    std::memset(m_inner_pad, 0, sizeof m_inner_pad);
    std::memset(m_outer_pad, 0, sizeof m_outer_pad);
    if (key.size() <= block_size) {
        if (key.size() != 0) {
            std::memcpy(m_inner_pad, key.data(), size_t(key.size()));
            std::memcpy(m_outer_pad, key.data(), size_t(key.size()));
        }
    } else {
        C key_computer;
        const mac_type key_digest = key_computer.update(key).finish();
        std::memcpy(m_inner_pad, key_digest.data(), size_t(mac_size));
        std::memcpy(m_outer_pad, key_digest.data(), size_t(mac_size));
    }
    for (int32_t i = 0; i < block_size; ++i) {
        m_inner_pad[i] ^= 0x36;
        m_outer_pad[i] ^= 0x5c;
    }
    m_inner.update(array_const_ref<unsigned char>(m_inner_pad, block_size));
}

template <typename C>
hmac<C>::~hmac()
{
    qor::hidden::wipe(m_inner_pad, sizeof m_inner_pad);
    qor::hidden::wipe(m_outer_pad, sizeof m_outer_pad);
}

template <typename C>
typename hmac<C>::mac_type hmac<C>::finish() noexcept
{
    const mac_type inner_digest = m_inner.finish();
    m_inner.update(array_const_ref<unsigned char>(m_inner_pad, block_size));
    C outer;
    outer.update(array_const_ref<unsigned char>(m_outer_pad, block_size));
    outer.update(inner_digest.view());
    return outer.finish();
}

template <typename C>
void hmac<C>::reset() noexcept
{
    m_inner.reset();
    m_inner.update(array_const_ref<unsigned char>(m_inner_pad, block_size));
}

template class hmac<md5::computer_optimized>;
template class hmac<sha1::computer_optimized>;
template class hmac<sha256::computer_optimized>;
template class hmac<sha384::computer_optimized>;
template class hmac<sha512::computer_optimized>;
} // namespace qor::hash
