#include "crypto/qor_memory_protector.h"

#include "core/qor_array.h"
#include "core/qor_incident.h"
#include "core/qor_thread_check.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes_ctr.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace qor
{
struct memory_protector::state
{
    std::mutex lock;
    int32_t access_count = 1;
    // XORed with the global mask while registered.
    unsigned char key[16];
    // Eight random bytes and a 64-bit big-endian block count.
    unsigned char counter[16];
};

namespace
{
constexpr int32_t pad_size = 256;

// The protector list and the random pad whose digest masks every registered key.
struct registry
{
    std::mutex lock;
    array<memory_protector::state*> list;
    unsigned char pad[pad_size];
};

registry& global()
{
    static registry instance;
    return instance;
}

// Kept out of line: GCC 12 sees out-of-bounds copies in the inlined digest of a constant-size pad.
// clang knows no noipa and needs none.
#ifdef __clang__
#define QOR_OUT_OF_LINE [[gnu::noinline]]
#else
#define QOR_OUT_OF_LINE [[gnu::noipa]]
#endif
QOR_OUT_OF_LINE hash::sha512::digest digest_of(array_const_ref<unsigned char> pad) noexcept
{
    hash::sha512::computer_optimized hasher;
    return hasher.update(pad).finish();
}
#undef QOR_OUT_OF_LINE

// The first 16 bytes of SHA-512(pad), XORed into a key.
void apply_mask(const hash::sha512::digest& mask, unsigned char (&key)[16]) noexcept
{
    for (int i = 0; i < 16; ++i)
        key[i] ^= mask[i];
}

// With the global lock held: into the last empty slot of the list, else appended.
void enlist(registry& r, memory_protector::state& s)
{
    for (int32_t i = r.list.size() - 1; i >= 0; --i)
        if (r.list[i] == nullptr) {
            r.list[i] = &s;
            return;
        }
    r.list.push_back(&s);
}

void unregister(registry& r, memory_protector::state& s) noexcept
{
    for (int32_t i = 0; i < r.list.size(); ++i)
        if (r.list[i] == &s) {
            r.list[i] = nullptr;
            return;
        }
}

// XORs the AES-128 counter-mode key stream under the plain key into the bytes and leaves the advanced
// counter in place. The key is unmasked only while the schedule is built, under the global lock.
void transform(memory_protector::state& s, unsigned char (&counter)[16], array_ref<unsigned char> bytes)
{
    block_cipher_mode_of_operation::ctr<aes_optimized2> context;
    {
        registry& r = global();
        const std::lock_guard<std::mutex> hold(r.lock);
        unregister(r, s);
        const hash::sha512::digest mask = digest_of(array_const_ref<unsigned char>(r.pad, pad_size));
        apply_mask(mask, s.key);
        context.set_key(s.key);
        apply_mask(mask, s.key);
        // Its own slot is free again, so this allocates nothing.
        enlist(r, s);
    }
    context.set_counter(counter);
    context.transform(bytes);
    std::memcpy(counter, context.counter(), sizeof counter);
}
} // namespace

void memory_protector::register_and_mask(state& s)
{
    registry& r = global();
    const std::lock_guard<std::mutex> hold(r.lock);
    if (r.list.capacity() == 0)
        random::fortuna::fill(array_ref<unsigned char>(r.pad, pad_size));
    enlist(r, s);
    apply_mask(digest_of(array_const_ref<unsigned char>(r.pad, pad_size)), s.key);
}

memory_protector::memory_protector() : m_state(new state)
{
    random::fortuna::fill(m_state->key);
    random::fortuna::fill(array_ref<unsigned char>(m_state->counter, 8));
    std::memset(m_state->counter + 8, 0, 8);
    try {
        register_and_mask(*m_state);
    } catch (...) {
        hidden::wipe(m_state->key, sizeof m_state->key);
        delete m_state;
        throw;
    }
}

memory_protector::~memory_protector()
{
    {
        registry& r = global();
        const std::lock_guard<std::mutex> hold(r.lock);
        unregister(r, *m_state);
    }
    hidden::wipe(m_state->key, sizeof m_state->key);
    hidden::wipe(m_state->counter, sizeof m_state->counter);
    delete m_state;
    hidden::poison(m_state, reinterpret_cast<state*>(intptr_t(-1)));
}

int32_t memory_protector::access_count() const noexcept
{
    const std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->access_count;
}

void memory_protector::unprotect(array_ref<unsigned char> bytes)
{
    const std::lock_guard<std::mutex> hold(m_state->lock);
    if (m_state->access_count++ != 0)
        return;
    transform(*m_state, m_state->counter, bytes);
}

void memory_protector::protect(array_ref<unsigned char> bytes)
{
    const std::lock_guard<std::mutex> hold(m_state->lock);
    if (m_state->access_count <= 0) {
        // Encrypting again would hand the next user ciphertext as its secret.
        if (incident::hidden::log log = incident::log_bug(QOR_LOCATION); log.entry)
            log.message("qor::memory_protector::protect\nProtect without a matching unprotect.");
        QOR_ASSERT(false && "protect without a matching unprotect");
        return;
    }
    if (--m_state->access_count != 0)
        return;
    // The state keeps its counter: the next unprotect decrypts with the same key stream.
    unsigned char counter[16];
    std::memcpy(counter, m_state->counter, sizeof counter);
    transform(*m_state, counter, bytes);
    hidden::wipe(counter, sizeof counter);
}

void memory_protector::swap(memory_protector& other) noexcept
{
    std::swap(m_state, other.m_state);
}

memory_protector::unprotect_scope::unprotect_scope(const protected_bytes& secret) : m_secret(&secret)
{
    secret.protector.unprotect(secret.range());
}

memory_protector::unprotect_scope::~unprotect_scope()
{
    m_secret->protector.protect(m_secret->range());
}

protected_bytes::protected_bytes(sealed_t)
{
    protector.protect(range());
}

void protected_bytes::assign(array_const_ref<unsigned char> plain)
{
    const memory_protector::unprotect_scope open(*this);
    bytes.assign(plain);
}

void protected_bytes::swap(protected_bytes& other) noexcept
{
    protector.swap(other.protector);
    bytes.swap(other.bytes);
}
} // namespace qor
