// The bulk protection of outgoing records: null, RC4, CBC (triple DES, AES) and AES-GCM, built in place in a
// connection state and keyed from the key block.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_rc4.h"
#include "crypto/qor_tdea.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_prf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace qor::protocol::tls::record_cipher
{
// The TLS header that protection works behind: type, version, length.
inline constexpr int32_t header_size = 5;

// Raises "Unsupported TLS cipher algorithm" for a cipher outside the table.
void check_bulk_cipher(bulk_cipher_algorithm cipher);

// Key bytes drawn from the key block into a buffer that is wiped when it goes.
template <int32_t N>
class key_bytes
{
public:
    explicit key_bytes(prf::prf_slot& key_block) noexcept { key_block.generate(array_ref<unsigned char>(m_bytes, N)); }
    key_bytes(const key_bytes&) = delete;
    key_bytes& operator=(const key_bytes&) = delete;
    ~key_bytes() { qor::hidden::wipe(m_bytes, sizeof m_bytes); }

    array_const_ref<unsigned char> view() const noexcept { return array_const_ref<unsigned char>(m_bytes, N); }

private:
    unsigned char m_bytes[size_t(N)];
};

// 64 fresh random bytes, wiped when they go: the secret of an IV generator, used once.
class random_secret
{
public:
    random_secret();
    random_secret(const random_secret&) = delete;
    random_secret& operator=(const random_secret&) = delete;
    ~random_secret() { qor::hidden::wipe(m_bytes, sizeof m_bytes); }

    array_const_ref<unsigned char> view() const noexcept { return array_const_ref<unsigned char>(m_bytes, 64); }

private:
    unsigned char m_bytes[64];
};

// The RC4 keystream over everything behind the header, both directions.
void apply_keystream(rc4& cipher, array<unsigned char>& record) noexcept;

// One block in place, for the CBC chaining.
inline void encrypt_block(const aes_optimized2& cipher, unsigned char* block) noexcept
{
    cipher.encrypt_block_in_place(array_ref<unsigned char>(block, aes_optimized2::block_size));
}
inline void encrypt_block(const tdea& cipher, unsigned char* block) noexcept
{
    cipher.encrypt_block(array_ref<unsigned char>(block, tdea::block_size));
}
// Whole blocks in place, each by itself; the chaining is the caller's.
void decrypt_blocks(const aes_optimized2& cipher, unsigned char* blocks, size_t count) noexcept;
void decrypt_blocks(const tdea& cipher, unsigned char* blocks, size_t count) noexcept;

// The GCM additional data: sequence number, type, version, plaintext length.
void additional_data(unsigned char (&out)[13], uint64_t sequence, const unsigned char* header, int32_t length) noexcept;
// A GCM context keyed with the next key bytes.
template <int32_t KeySize>
auto_ptr<block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2>> gcm_from_block(prf::prf_slot& key_block)
{
    auto_ptr<block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2>> context(
        new block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2>());
    const key_bytes<KeySize> key(key_block);
    context->set_key(key.view());
    return context;
}

// What both directions of a CBC suite keep: the version, the chaining value (from the key block, then the
// last ciphertext block) and the key schedule of their direction.
template <typename Cipher, int32_t KeySize>
struct cbc_keys
{
    static constexpr int32_t block_size = Cipher::block_size;

    cbc_keys(protocol_version record_version, prf::prf_slot& key_block, bool encrypting) noexcept
        : version(record_version)
    {
        const key_bytes<KeySize> key(key_block);
        if (encrypting)
            cipher.set_encryption_key(key.view());
        else
            cipher.set_decryption_key(key.view());
    }
    cbc_keys(const cbc_keys&) = delete;
    cbc_keys& operator=(const cbc_keys&) = delete;
    ~cbc_keys() { qor::hidden::wipe(chaining, sizeof chaining); }

    void take_iv(prf::prf_slot& key_block) noexcept
    {
        key_block.generate(array_ref<unsigned char>(chaining, block_size));
    }

    protocol_version version;
    unsigned char chaining[size_t(block_size)] = {};
    Cipher cipher;
};

// What both directions of AES-GCM keep: the context, the salt from the key block and the explicit nonce.
template <int32_t KeySize>
struct gcm_keys
{
    static constexpr int32_t tag_size = 16;
    static constexpr int32_t salt_size = 4;
    static constexpr int32_t nonce_size = 8;

    explicit gcm_keys(prf::prf_slot& key_block) : context(gcm_from_block<KeySize>(key_block)) {}
    gcm_keys(const gcm_keys&) = delete;
    gcm_keys& operator=(const gcm_keys&) = delete;
    ~gcm_keys()
    {
        qor::hidden::wipe(salt, sizeof salt);
        qor::hidden::wipe(explicit_nonce, sizeof explicit_nonce);
    }

    void take_iv(prf::prf_slot& key_block) noexcept { key_block.generate(array_ref<unsigned char>(salt, salt_size)); }
    // The record's nonce: the salt, then the explicit part.
    void nonce(unsigned char (&out)[salt_size + nonce_size]) const noexcept
    {
        std::memcpy(out, salt, salt_size);
        std::memcpy(out + salt_size, explicit_nonce, nonce_size);
    }

    unsigned char salt[salt_size] = {};
    unsigned char explicit_nonce[nonce_size] = {};
    auto_ptr<block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2>> context;
};
} // namespace qor::protocol::tls::record_cipher

namespace qor::protocol::tls::encryptor
{
// Every variant works in place on a buffer that holds the 5-byte header and the fragment with its MAC.
class abstract_encryptor
{
public:
    abstract_encryptor() noexcept = default;
    abstract_encryptor(const abstract_encryptor&) = delete;
    abstract_encryptor& operator=(const abstract_encryptor&) = delete;
    virtual ~abstract_encryptor() = default;

    virtual void encrypt(uint64_t sequence, array<unsigned char>& record) = 0;
    // Reads the IV or salt from the key block; nothing for the variants without one.
    virtual void take_iv(prf::prf_slot&) noexcept {}
};

class null_encryptor final : public abstract_encryptor
{
public:
    void encrypt(uint64_t, array<unsigned char>&) override {}
};

class stream_encryptor final : public abstract_encryptor
{
public:
    explicit stream_encryptor(prf::prf_slot& key_block) noexcept;

    void encrypt(uint64_t sequence, array<unsigned char>& record) override;

private:
    rc4 m_cipher;
};

// CBC over triple DES or AES: the chaining value carries from record to record (TLS 1.0) or starts from an
// explicit IV of a generator (TLS 1.1 on).
template <typename Cipher, int32_t KeySize>
class block_encryptor_ final : public abstract_encryptor
{
public:
    static constexpr int32_t block_size = Cipher::block_size;

    block_encryptor_(protocol_version version, prf_algorithm prf, prf::prf_slot& key_block);
    ~block_encryptor_() override;

    void encrypt(uint64_t sequence, array<unsigned char>& record) override;
    void take_iv(prf::prf_slot& key_block) noexcept override { m_keys.take_iv(key_block); }

private:
    // Fills the seed with fresh random bytes; the generator references it.
    array_const_ref<unsigned char> fresh_seed();

    record_cipher::cbc_keys<Cipher, KeySize> m_keys;
    unsigned char m_seed[64];
    prf::prf_slot m_iv_generator;
};

extern template class block_encryptor_<tdea, 24>;
extern template class block_encryptor_<aes_optimized2, 16>;
extern template class block_encryptor_<aes_optimized2, 32>;

// AES-GCM (RFC 5288): a 4-byte salt from the key block and an 8-byte explicit nonce counting from 1.
template <int32_t KeySize>
class aead_encryptor_ final : public abstract_encryptor
{
public:
    explicit aead_encryptor_(prf::prf_slot& key_block) : m_keys(key_block) {}

    void encrypt(uint64_t sequence, array<unsigned char>& record) override;
    void take_iv(prf::prf_slot& key_block) noexcept override { m_keys.take_iv(key_block); }

private:
    // Its explicit nonce is the counter.
    record_cipher::gcm_keys<KeySize> m_keys;
};

extern template class aead_encryptor_<16>;
extern template class aead_encryptor_<32>;
} // namespace qor::protocol::tls::encryptor

namespace qor::protocol::tls::record_cipher
{
// One object of a family of classes built in place in inline storage; a new slot holds the null one.
template <typename Base, typename Null, size_t Size>
class variant_slot
{
public:
    variant_slot() noexcept : m_object(new (m_storage) Null()) {}
    variant_slot(const variant_slot&) = delete;
    variant_slot& operator=(const variant_slot&) = delete;
    ~variant_slot() { m_object->~Base(); }

    // Replaces the object by a T; a T that raises leaves the null object behind.
    template <typename T, typename... A>
    void emplace(A&&... arguments)
    {
        static_assert(sizeof(T) <= Size && alignof(T) <= alignof(std::max_align_t));
        m_object->~Base();
        try {
            m_object = new (m_storage) T(std::forward<A>(arguments)...);
        } catch (...) {
            m_object = new (m_storage) Null();
            throw;
        }
    }

    Base* operator->() const noexcept { return m_object; }

private:
    alignas(std::max_align_t) unsigned char m_storage[Size];
    Base* m_object;
};

// Builds the family's variant of the bulk cipher in the slot, keyed from the key block. Raises "Unsupported
// TLS cipher algorithm" for a cipher outside the table and keeps what the slot held.
template <typename Family, typename Slot>
void emplace_cipher(Slot& slot, protocol_version version, bulk_cipher_algorithm cipher, prf_algorithm prf,
                    prf::prf_slot& key_block)
{
    check_bulk_cipher(cipher);
    switch (cipher) {
    case bulk_cipher_algorithm::null:
        slot.template emplace<typename Family::null>();
        return;
    case bulk_cipher_algorithm::rc4_128:
        slot.template emplace<typename Family::stream>(key_block);
        return;
    case bulk_cipher_algorithm::tdes_ede_cbc:
        slot.template emplace<typename Family::template block<tdea, 24>>(version, prf, key_block);
        return;
    case bulk_cipher_algorithm::aes_128_cbc:
        slot.template emplace<typename Family::template block<aes_optimized2, 16>>(version, prf, key_block);
        return;
    case bulk_cipher_algorithm::aes_256_cbc:
        slot.template emplace<typename Family::template block<aes_optimized2, 32>>(version, prf, key_block);
        return;
    case bulk_cipher_algorithm::aes_128_gcm:
        slot.template emplace<typename Family::template aead<16>>(key_block);
        return;
    case bulk_cipher_algorithm::aes_256_gcm:
        slot.template emplace<typename Family::template aead<32>>(key_block);
        return;
    }
}

// The largest of a family's variants.
template <typename Family>
inline constexpr size_t family_size = std::max({sizeof(typename Family::stream),
                                                sizeof(typename Family::template aead<32>),
                                                sizeof(typename Family::template block<tdea, 24>),
                                                sizeof(typename Family::template block<aes_optimized2, 32>)});
} // namespace qor::protocol::tls::record_cipher

namespace qor::protocol::tls
{
struct encryptor_family
{
    using null = encryptor::null_encryptor;
    using stream = encryptor::stream_encryptor;
    template <typename Cipher, int32_t KeySize>
    using block = encryptor::block_encryptor_<Cipher, KeySize>;
    template <int32_t KeySize>
    using aead = encryptor::aead_encryptor_<KeySize>;
};

// One direction's encryptor of a connection state; a new slot holds the null encryptor.
class encryptor_slot
{
public:
    // Replaces the encryptor by the one of the bulk cipher, keyed from the key block; the PRF drives the IV
    // generator of the CBC variants.
    void set(protocol_version version, bulk_cipher_algorithm cipher, prf_algorithm prf, prf::prf_slot& key_block)
    {
        record_cipher::emplace_cipher<encryptor_family>(m_slot, version, cipher, prf, key_block);
    }
    void take_iv(prf::prf_slot& key_block) noexcept { m_slot->take_iv(key_block); }
    void encrypt(uint64_t sequence, array<unsigned char>& record) { m_slot->encrypt(sequence, record); }

private:
    record_cipher::variant_slot<encryptor::abstract_encryptor, encryptor::null_encryptor,
                                record_cipher::family_size<encryptor_family>>
        m_slot;
};
} // namespace qor::protocol::tls
