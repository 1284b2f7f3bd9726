// The record MACs of the CBC and RC4 suites (HMAC with MD5, SHA-1, SHA-256 or SHA-384), keyed from the key
// block once per connection state and reused for every record, without the heap.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hmac.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_prf.h"

#include <cstddef>
#include <cstdint>

namespace qor::protocol::tls::mac
{
// Per record: update with each piece of the MAC input, finish, then result; reset drops a partial input.
class computer
{
public:
    explicit computer(int32_t size) noexcept : mac_size(size) {}
    computer(const computer&) = delete;
    computer& operator=(const computer&) = delete;
    virtual ~computer() = default;

    virtual void update(array_const_ref<unsigned char> bytes) noexcept = 0;
    // The MAC of everything fed since the last finish or reset; the next record can follow at once.
    virtual void finish() noexcept = 0;
    virtual array_const_ref<unsigned char> result() const noexcept = 0;
    virtual void reset() noexcept = 0;
    // finish, after an input of `length` bytes that could have been up to `longest`, then as many further
    // compressions as the longest input would have taken: the time no longer tells the length (CBC padding).
    virtual void finish_equalised(int64_t length, int64_t longest) noexcept = 0;

    // The MAC length in bytes.
    const int32_t mac_size;
};

// The GCM suites and the null suite: no MAC, an empty result.
class computer_null final : public computer
{
public:
    computer_null() noexcept : computer(0) {}

    void update(array_const_ref<unsigned char>) noexcept override {}
    void finish() noexcept override {}
    array_const_ref<unsigned char> result() const noexcept override { return array_const_ref<unsigned char>(); }
    void reset() noexcept override {}
    void finish_equalised(int64_t, int64_t) noexcept override {}
};

template <typename C>
class computer_hmac_ final : public computer
{
public:
    explicit computer_hmac_(array_const_ref<unsigned char> key) noexcept : computer(C::digest_size), m_hmac(key) {}
    ~computer_hmac_() override;

    void update(array_const_ref<unsigned char> bytes) noexcept override { m_hmac.update(bytes); }
    void finish() noexcept override;
    array_const_ref<unsigned char> result() const noexcept override
    {
        return array_const_ref<unsigned char>(m_result, C::digest_size);
    }
    void reset() noexcept override { m_hmac.reset(); }
    void finish_equalised(int64_t length, int64_t longest) noexcept override;

private:
    hash::hmac<C> m_hmac;
    unsigned char m_result[C::digest_size] = {};
};

extern template class computer_hmac_<hash::md5::computer_optimized>;
extern template class computer_hmac_<hash::sha1::computer_optimized>;
extern template class computer_hmac_<hash::sha256::computer_optimized>;
extern template class computer_hmac_<hash::sha384::computer_optimized>;

// One direction's MAC computer of a connection state, built in place; a new slot holds the null computer.
class computer_slot
{
public:
    computer_slot() noexcept;
    computer_slot(const computer_slot&) = delete;
    computer_slot& operator=(const computer_slot&) = delete;
    ~computer_slot();

    // Replaces the computer by the one of the kind, keyed with exactly mac_size bytes drawn from the key block
    // (none for null). Raises "Unsupported TLS MAC algorithm" for any other kind and keeps the computer it had.
    void create(mac_algorithm kind, prf::prf_slot& key_block);

    computer& operator*() const noexcept { return *m_computer; }
    computer* operator->() const noexcept { return m_computer; }

private:
    static constexpr size_t storage_size = sizeof(computer_hmac_<hash::sha384::computer_optimized>);

    alignas(std::max_align_t) unsigned char m_storage[storage_size];
    computer* m_computer;
};
} // namespace qor::protocol::tls::mac
