// Secrets kept AES-128-CTR encrypted in memory while nobody uses them, under per-buffer random keys.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_secure_buffer.h"

#include <cstdint>

namespace qor
{
class protected_bytes;

class memory_protector
{
public:
    // Created open: the owner fills the buffer, then calls protect.
    memory_protector();
    memory_protector(const memory_protector&) = delete;
    memory_protector& operator=(const memory_protector&) = delete;
    // Does not decrypt; the owner releases the buffer.
    ~memory_protector();

    // Nested users are counted: the first unprotect decrypts, the last protect encrypts. A protect
    // without a matching unprotect is a caller's bug: it reports "Bug" and changes nothing, and in the
    // checked builds it then ends the process.
    void unprotect(array_ref<unsigned char> bytes);
    void protect(array_ref<unsigned char> bytes);
    // Exchanges the keys and counters of two protectors; their buffers must be exchanged with them.
    void swap(memory_protector& other) noexcept;

    // Holds a buffer open for the scope's lifetime, however the scope is left.
    class unprotect_scope
    {
    public:
        explicit unprotect_scope(const protected_bytes& secret);
        unprotect_scope(const unprotect_scope&) = delete;
        unprotect_scope& operator=(const unprotect_scope&) = delete;
        ~unprotect_scope();

    private:
        const protected_bytes* m_secret;
    };

    // Read by tests: the current users of the plaintext.
    int32_t access_count() const noexcept;

    struct state;

private:
    // Under the global lock: fills the random pad at the first registration, puts the state into the
    // last free slot of the protector list (or appends it) and masks its key.
    static void register_and_mask(state& s);

    state* m_state;
};

// A protector and the wiped buffer it guards, created open (see memory_protector). Opening and
// closing do not change the secret, so they work on const buffers too.
class protected_bytes
{
public:
    protected_bytes() = default;
    // An empty buffer closed at once, for records that own a secret before they read it.
    struct sealed_t
    {};
    static constexpr sealed_t sealed{};
    explicit protected_bytes(sealed_t);
    protected_bytes(const protected_bytes&) = delete;
    protected_bytes& operator=(const protected_bytes&) = delete;

    // Replaces the secret inside an unprotect scope, so the buffer ends as open or closed as it was,
    // also when the copy throws; the old block is wiped before it is freed.
    void assign(array_const_ref<unsigned char> plain);
    void swap(protected_bytes& other) noexcept;

    mutable memory_protector protector;
    mutable secure_buffer bytes;

    array_ref<unsigned char> range() const noexcept { return array_ref<unsigned char>(bytes.data(), bytes.size()); }
};
} // namespace qor
