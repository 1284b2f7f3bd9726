#include "tls/qor_protocol_tls_mac.h"

#include "core/qor_exception.h"
#include "core/qor_wipe.h"

#include <cstring>
#include <new>

namespace qor::protocol::tls::mac
{
template <typename C>
computer_hmac_<C>::~computer_hmac_()
{
    qor::hidden::wipe(m_result, sizeof m_result);
}

template <typename C>
void computer_hmac_<C>::finish() noexcept
{
    const auto mac = m_hmac.finish();
    std::memcpy(m_result, mac.data(), C::digest_size);
}

template <typename C>
void computer_hmac_<C>::finish_equalised(int64_t length, int64_t longest) noexcept
{
    finish();
    // Compressions of the inner hash: the pad block, the input, the 0x80 byte and the length field.
    constexpr int64_t block = C::block_size;
    constexpr int64_t trailer = block == 64 ? 9 : 17;
    const auto compressions = [](int64_t n) { return (block + n + trailer + block - 1) / block; };
    // One call over whole blocks, the path the record's own blocks took; a padding of at most 256 bytes
    // saves at most five of them.
    constexpr int64_t most = 6;
    static const unsigned char zero[size_t(most * block)] = {};
    const int64_t extra = compressions(longest) - compressions(length);
    C dummy;
    dummy.update(array_const_ref<unsigned char>(zero, int32_t((extra < most ? extra : most) * block)));
}

template class computer_hmac_<hash::md5::computer_optimized>;
template class computer_hmac_<hash::sha1::computer_optimized>;
template class computer_hmac_<hash::sha256::computer_optimized>;
template class computer_hmac_<hash::sha384::computer_optimized>;

namespace
{
// Keys the HMAC with the next mac_size bytes of the key block, wiped once the HMAC holds them.
template <typename C>
computer* keyed(void* storage, prf::prf_slot& key_block) noexcept
{
    unsigned char key[C::digest_size];
    key_block.generate(array_ref<unsigned char>(key));
    computer* made = new (storage) computer_hmac_<C>(array_const_ref<unsigned char>(key, C::digest_size));
    qor::hidden::wipe(key, sizeof key);
    return made;
}
} // namespace

computer_slot::computer_slot() noexcept : m_computer(new (m_storage) computer_null()) {}

computer_slot::~computer_slot()
{
    m_computer->~computer();
}

void computer_slot::create(mac_algorithm kind, prf::prf_slot& key_block)
{
    throw_general_exception_if(kind < mac_algorithm::null || kind > mac_algorithm::hmac_sha384,
                               "Unsupported TLS MAC algorithm", QOR_LOCATION);
    m_computer->~computer();
    switch (kind) {
    case mac_algorithm::null:
        m_computer = new (m_storage) computer_null();
        return;
    case mac_algorithm::hmac_md5:
        m_computer = keyed<hash::md5::computer_optimized>(m_storage, key_block);
        return;
    case mac_algorithm::hmac_sha1:
        m_computer = keyed<hash::sha1::computer_optimized>(m_storage, key_block);
        return;
    case mac_algorithm::hmac_sha256:
        m_computer = keyed<hash::sha256::computer_optimized>(m_storage, key_block);
        return;
    case mac_algorithm::hmac_sha384:
        m_computer = keyed<hash::sha384::computer_optimized>(m_storage, key_block);
        return;
    }
}
} // namespace qor::protocol::tls::mac
