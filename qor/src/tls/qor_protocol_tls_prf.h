// The TLS pseudo-random functions (the MD5 plus SHA-1 one of TLS 1.0 and 1.1, the SHA-256 and SHA-384 ones of
// TLS 1.2), the master secret, and the handshake hashes that Finished messages sign; all without the heap.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_hmac.h"
#include "tls/qor_protocol_tls.h"

#include <cstddef>
#include <cstdint>

namespace qor
{
class protected_bytes;
} // namespace qor

namespace qor::protocol::tls::prf
{
// Byte ranges that follow the seed as one length-prefixed context value (the RFC 5705 exporter's form).
using context_list = array_const_ref<array_const_ref<unsigned char>>;

class abstract_prf
{
public:
    abstract_prf() noexcept = default;
    abstract_prf(const abstract_prf&) = delete;
    abstract_prf& operator=(const abstract_prf&) = delete;
    virtual ~abstract_prf() = default;

    // Fills the range with the next output bytes; one stream however it is split.
    virtual array_ref<unsigned char> generate(array_ref<unsigned char> out) noexcept = 0;
    // Draws as many output bytes as the range holds and compares them all, in time that does not depend on
    // where they differ; an empty range is equal.
    virtual bool verify(array_const_ref<unsigned char> expected) noexcept = 0;
};

// P_hash of RFC 5246 section 5 for one hash: A(i) and its output block, one block ahead. The label, seed and
// context are referenced and must outlive it; the secret lives only in the keyed HMAC.
template <typename C>
class p_hash_state
{
public:
    static constexpr int32_t block_size = C::digest_size;

    p_hash_state(array_const_ref<unsigned char> secret, array_const_ref<char> label,
                 array_const_ref<unsigned char> seed, context_list context) noexcept;
    p_hash_state(const p_hash_state&) = delete;
    p_hash_state& operator=(const p_hash_state&) = delete;
    ~p_hash_state();

    // Copies the next output bytes over the range, or XORs them into it.
    void draw(unsigned char* out, int32_t count) noexcept;
    void draw_xor(unsigned char* out, int32_t count) noexcept;

private:
    // The text that follows every A: the label, the seed and the context.
    void feed_text() noexcept;
    void next_block() noexcept;
    // The output block HMAC(A(i) + text) of the current A.
    void fill_block() noexcept;
    // The next output bytes copied over the range, or XORed into it.
    template <bool Xor>
    void take(unsigned char* out, int32_t count) noexcept;

    array_const_ref<char> m_label;
    array_const_ref<unsigned char> m_seed;
    context_list m_context;
    hash::hmac<C> m_hmac;
    unsigned char m_a[size_t(block_size)];
    unsigned char m_block[size_t(block_size)];
    int32_t m_position = 0;
};

extern template class p_hash_state<hash::md5::computer_optimized>;
extern template class p_hash_state<hash::sha1::computer_optimized>;
extern template class p_hash_state<hash::sha256::computer_optimized>;
extern template class p_hash_state<hash::sha384::computer_optimized>;

// P_MD5 over the first half of the secret XOR P_SHA-1 over the second (an odd middle byte is in both).
class prf_legacy final : public abstract_prf
{
public:
    prf_legacy(array_const_ref<unsigned char> secret, array_const_ref<char> label, array_const_ref<unsigned char> seed,
               context_list context) noexcept;

    array_ref<unsigned char> generate(array_ref<unsigned char> out) noexcept override;
    bool verify(array_const_ref<unsigned char> expected) noexcept override;

private:
    p_hash_state<hash::md5::computer_optimized> m_md5;
    p_hash_state<hash::sha1::computer_optimized> m_sha1;
};

// The TLS 1.2 form: one P_hash keyed with the whole secret.
template <typename C>
class prf_ final : public abstract_prf
{
public:
    prf_(array_const_ref<unsigned char> secret, array_const_ref<char> label, array_const_ref<unsigned char> seed,
         context_list context) noexcept
        : m_state(secret, label, seed, context)
    {
    }

    array_ref<unsigned char> generate(array_ref<unsigned char> out) noexcept override;
    bool verify(array_const_ref<unsigned char> expected) noexcept override;

private:
    p_hash_state<C> m_state;
};

extern template class prf_<hash::sha256::computer_optimized>;
extern template class prf_<hash::sha384::computer_optimized>;

// The PRF of a kind, built in place: no PRF ever lives on the heap. It lives for one derivation.
class prf_slot
{
public:
    // Raises "Unsupported TLS PRF algorithm" for any other kind.
    prf_slot(prf_algorithm kind, array_const_ref<unsigned char> secret, array_const_ref<char> label,
             array_const_ref<unsigned char> seed, context_list context = context_list());
    // The secret is open only while the PRF is keyed, also when that raises. The engine derives its keys for
    // protected stored data this way.
    prf_slot(prf_algorithm kind, const protected_bytes& secret, array_const_ref<char> label,
             array_const_ref<unsigned char> seed, context_list context = context_list());
    prf_slot(const prf_slot&) = delete;
    prf_slot& operator=(const prf_slot&) = delete;
    ~prf_slot();

    array_ref<unsigned char> generate(array_ref<unsigned char> out) noexcept { return m_prf->generate(out); }
    bool verify(array_const_ref<unsigned char> expected) noexcept { return m_prf->verify(expected); }

private:
    static constexpr size_t storage_size = sizeof(prf_legacy) > sizeof(prf_<hash::sha384::computer_optimized>)
                                               ? sizeof(prf_legacy)
                                               : sizeof(prf_<hash::sha384::computer_optimized>);

    alignas(std::max_align_t) unsigned char m_storage[storage_size];
    abstract_prf* m_prf = nullptr;
};

// Constructs the PRF of the kind in the storage; what both slot constructors use.
abstract_prf* create_prf(void* storage, prf_algorithm kind, array_const_ref<unsigned char> secret,
                         array_const_ref<char> label, array_const_ref<unsigned char> seed, context_list context);
} // namespace qor::protocol::tls::prf

namespace qor::protocol::tls
{
// PRF(pre-master secret, "master secret", client random + server random) of the parameters' PRF kind, 48 bytes
// into their master secret.
void compute_master_secret(security_parameters& parameters, array_const_ref<unsigned char> pre_master_secret);

// The RFC 5705 keying-material exporter without a context value, kept after the handshake for DTLS-SRTP.
class keying_material_exporter
{
public:
    explicit keying_material_exporter(const security_parameters& parameters) noexcept;
    keying_material_exporter(const keying_material_exporter&) = delete;
    keying_material_exporter& operator=(const keying_material_exporter&) = delete;
    ~keying_material_exporter() { clear(); }

    // Zeroes the randoms and the master secret.
    void clear() noexcept;
    // PRF(master secret, label, client random + server random) into the ranges in turn: they receive
    // consecutive parts of one stream.
    array_const_ref<array_ref<unsigned char>> export_keying_material(array_const_ref<array_ref<unsigned char>> outputs,
                                                                     array_const_ref<char> label) const;

private:
    unsigned char m_seed[64];
    unsigned char m_master_secret[48];
    prf_algorithm m_prf;
};
} // namespace qor::protocol::tls

namespace qor::protocol::tls::finished_hash_computer
{
// The digest of the handshake messages for one Finished computation: update, finish once, then digest.
class abstract_computer
{
public:
    abstract_computer() noexcept = default;
    abstract_computer(const abstract_computer&) = delete;
    abstract_computer& operator=(const abstract_computer&) = delete;
    virtual ~abstract_computer() = default;

    virtual void update(array_const_ref<unsigned char> bytes) noexcept = 0;
    virtual void finish() noexcept = 0;
    virtual array_const_ref<unsigned char> digest() const noexcept = 0;
};

// MD5 then SHA-1 of the same messages, 36 bytes.
class computer_legacy final : public abstract_computer
{
public:
    computer_legacy() noexcept = default;
    ~computer_legacy() override;

    void update(array_const_ref<unsigned char> bytes) noexcept override;
    void finish() noexcept override;
    array_const_ref<unsigned char> digest() const noexcept override
    {
        return array_const_ref<unsigned char>(m_digest, int32_t(sizeof m_digest));
    }

private:
    unsigned char m_digest[36] = {};
    hash::md5::computer_optimized m_md5;
    hash::sha1::computer_optimized m_sha1;
};

template <typename C>
class computer_ final : public abstract_computer
{
public:
    computer_() noexcept = default;
    ~computer_() override;

    void update(array_const_ref<unsigned char> bytes) noexcept override { m_hash.update(bytes); }
    void finish() noexcept override;
    array_const_ref<unsigned char> digest() const noexcept override
    {
        return array_const_ref<unsigned char>(m_digest, C::digest_size);
    }

private:
    unsigned char m_digest[C::digest_size] = {};
    C m_hash;
};

extern template class computer_<hash::sha256::computer_optimized>;
extern template class computer_<hash::sha384::computer_optimized>;

// The computer of a PRF kind, built in place: legacy, SHA-256 or SHA-384.
class computer_slot
{
public:
    // Raises "Unsupported TLS PRF algorithm" for any other kind.
    explicit computer_slot(prf_algorithm kind);
    computer_slot(const computer_slot&) = delete;
    computer_slot& operator=(const computer_slot&) = delete;
    ~computer_slot();

    void update(array_const_ref<unsigned char> bytes) noexcept { m_computer->update(bytes); }
    void finish() noexcept { m_computer->finish(); }
    // 36, 32 or 48 bytes.
    array_const_ref<unsigned char> digest() const noexcept { return m_computer->digest(); }

private:
    static constexpr size_t storage_size = sizeof(computer_legacy) > sizeof(computer_<hash::sha384::computer_optimized>)
                                               ? sizeof(computer_legacy)
                                               : sizeof(computer_<hash::sha384::computer_optimized>);

    alignas(std::max_align_t) unsigned char m_storage[storage_size];
    abstract_computer* m_computer = nullptr;
};
} // namespace qor::protocol::tls::finished_hash_computer
