// The bulk opening of received records: null, RC4, CBC (triple DES, AES) and AES-GCM, built in place in a
// connection state and keyed from the key block.
#pragma once

#include "tls/qor_protocol_tls_record_encryptor.h"

#include <cstddef>
#include <cstdint>

namespace qor::protocol::tls::decryptor
{
// What a CBC decryptor leaves for the MAC check, so that padding and MAC fail alike and in the same time:
// the padding stays in the record; `length` bytes of it are to go (1 when it is malformed), `good` is all
// ones when it is well formed, and `window` is the most bytes that could have been padding (0: no padding).
struct padding
{
    uint64_t length = 0;
    uint64_t good = ~uint64_t(0);
    int32_t window = 0;
};

// Every variant works in place on a buffer that holds the 5-byte header and the protected fragment.
class abstract_decryptor
{
public:
    abstract_decryptor() noexcept = default;
    abstract_decryptor(const abstract_decryptor&) = delete;
    abstract_decryptor& operator=(const abstract_decryptor&) = delete;
    virtual ~abstract_decryptor() = default;

    // No alert, or the alert of a malformed record.
    virtual alert decrypt(uint64_t sequence, array<unsigned char>& record, padding& out) noexcept = 0;
    virtual void take_iv(prf::prf_slot&) noexcept {}
};

class null_decryptor final : public abstract_decryptor
{
public:
    alert decrypt(uint64_t, array<unsigned char>&, padding&) noexcept override { return no_alert; }
};

class stream_decryptor final : public abstract_decryptor
{
public:
    explicit stream_decryptor(prf::prf_slot& key_block) noexcept;

    alert decrypt(uint64_t sequence, array<unsigned char>& record, padding& out) noexcept override;

private:
    rc4 m_cipher;
};

template <typename Cipher, int32_t KeySize>
class block_decryptor_ final : public abstract_decryptor
{
public:
    static constexpr int32_t block_size = Cipher::block_size;

    // The PRF drives the IV generator on the encrypting side; a decryptor has none.
    block_decryptor_(protocol_version version, prf_algorithm, prf::prf_slot& key_block) noexcept
        : m_keys(version, key_block, false)
    {
    }

    alert decrypt(uint64_t sequence, array<unsigned char>& record, padding& out) noexcept override;
    void take_iv(prf::prf_slot& key_block) noexcept override { m_keys.take_iv(key_block); }

private:
    record_cipher::cbc_keys<Cipher, KeySize> m_keys;
};

extern template class block_decryptor_<tdea, 24>;
extern template class block_decryptor_<aes_optimized2, 16>;
extern template class block_decryptor_<aes_optimized2, 32>;

template <int32_t KeySize>
class aead_decryptor_ final : public abstract_decryptor
{
public:
    explicit aead_decryptor_(prf::prf_slot& key_block) : m_keys(key_block) {}

    alert decrypt(uint64_t sequence, array<unsigned char>& record, padding& out) noexcept override;
    void take_iv(prf::prf_slot& key_block) noexcept override { m_keys.take_iv(key_block); }

private:
    record_cipher::gcm_keys<KeySize> m_keys;
};

extern template class aead_decryptor_<16>;
extern template class aead_decryptor_<32>;
} // namespace qor::protocol::tls::decryptor

namespace qor::protocol::tls
{
struct decryptor_family
{
    using null = decryptor::null_decryptor;
    using stream = decryptor::stream_decryptor;
    template <typename Cipher, int32_t KeySize>
    using block = decryptor::block_decryptor_<Cipher, KeySize>;
    template <int32_t KeySize>
    using aead = decryptor::aead_decryptor_<KeySize>;
};

// One direction's decryptor of a connection state; a new slot holds the null decryptor.
class decryptor_slot
{
public:
    // As encryptor_slot::set; only an encryptor has an IV generator, the PRF is not used.
    void set(protocol_version version, bulk_cipher_algorithm cipher, prf::prf_slot& key_block)
    {
        record_cipher::emplace_cipher<decryptor_family>(m_slot, version, cipher, prf_algorithm::legacy, key_block);
    }
    void take_iv(prf::prf_slot& key_block) noexcept { m_slot->take_iv(key_block); }
    alert decrypt(uint64_t sequence, array<unsigned char>& record, decryptor::padding& out) noexcept
    {
        return m_slot->decrypt(sequence, record, out);
    }

private:
    record_cipher::variant_slot<decryptor::abstract_decryptor, decryptor::null_decryptor,
                                record_cipher::family_size<decryptor_family>>
        m_slot;
};
} // namespace qor::protocol::tls
