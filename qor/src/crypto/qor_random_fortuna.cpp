/*
 * Spreads platform samples over hashed entropy pools, folds the pools into an AES-256 key and
 * encrypts a running counter under that key to make the output. A draw through state takes the
 * lock, adds samples until the generator counts as seeded, then lets prng reseed if one is due and
 * generate. prng has no lock of its own, so process-wide callers reach it through instance(). Fork
 * handlers hold the lock across a fork and make the child mix in a new sample before its next
 * output.
 */
#include "crypto/qor_random_fortuna.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_system_random.h"
#include "core/qor_time_platform.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

namespace qor::random::fortuna
{
namespace
{
constexpr int64_t reseed_interval_ms = 100;

// Little-endian increment: the carry reaches the next byte only when the current one wraps to 0,
// so FF 00 becomes 00 01.
void increment_counter(unsigned char (&counter)[prng::counter_size]) noexcept
{
    for (unsigned char& byte : counter)
        if (++byte != 0)
            break;
}

// Looks at all n bytes instead of stopping at the first nonzero one, so the run time does not
// depend on the content.
bool all_zero(const unsigned char* p, size_t n) noexcept
{
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= p[i];
    return any == 0;
}

void refuse_unseeded(const unsigned char (&counter)[prng::counter_size])
{
    if (all_zero(counter, sizeof counter))
        throw_general_exception("Attempt to use unseeded Fortuna PRNG generator", QOR_LOCATION);
}

// AES-256 of the successive counter values, all of them encrypted in one pass.
void counter_blocks(const aes_optimized2& cipher, unsigned char (&counter)[prng::counter_size],
                    array_ref<unsigned char> out) noexcept
{
    unsigned char* p = out.data();
    const size_t blocks = size_t(out.size()) / 16;
    for (size_t i = 0; i < blocks; ++i) {
        std::memcpy(p + 16 * i, counter, 16);
        increment_counter(counter);
    }
    hidden::aes_encrypt_blocks(cipher, p, blocks);
    // A short tail still uses up a whole counter value: 20 bytes of output take two values, and
    // the last 12 bytes of the second block are wiped unused.
    const int32_t left = out.size() % 16;
    if (left > 0) {
        unsigned char block[16];
        std::memcpy(block, counter, 16);
        cipher.encrypt_block_in_place(block);
        increment_counter(counter);
        std::memcpy(p + 16 * blocks, block, size_t(left));
        hidden::wipe(block, sizeof block);
    }
}
} // namespace

prng::prng(clock& time) noexcept : m_clock(&time), m_last_reseed(time.now()) {}

prng::~prng()
{
    hidden::wipe(m_key, sizeof m_key);
    hidden::wipe(m_counter, sizeof m_counter);
    for (hash::sha256::computer_optimized& pool : m_pools)
        pool.reset();
}

void prng::add_random_event(int32_t source, int32_t pool, array_const_ref<unsigned char> bytes) noexcept
{
    if (source < 0 || source >= 256 || pool < 0 || pool >= pool_count || bytes.size() < 1 || bytes.size() > 32)
        return;
    // The source and length go into the hash ahead of the data, which keeps the boundaries between
    // events distinct.
    const unsigned char header[2] = {static_cast<unsigned char>(source), static_cast<unsigned char>(bytes.size())};
    m_pools[pool].update(header).update(bytes);
    // Only pool 0 decides when a reseed is possible. A 32-byte sample counts as 34, so two of them
    // pass the threshold of 64.
    if (pool == 0)
        m_pool0_bytes += bytes.size() + 2;
}

bool prng::is_seeded() const noexcept
{
    // Seeded means a reseed from the pools has happened, the next random_data will make one, or a
    // direct reseed has moved the counter off zero.
    return m_reseed_count != 0 || m_pool0_bytes >= 64 || !all_zero(m_counter, sizeof m_counter);
}

void prng::random_data(array_ref<unsigned char> out)
{
    if (m_pool0_bytes >= 64) {
        const int64_t now = m_clock->now();
        const int64_t elapsed_ms = time::counter_to_milliseconds(now - m_last_reseed, m_clock->frequency());
        // The first reseed does not wait for the interval; later ones need more than 100 ms.
        if (m_reseed_count == 0 || elapsed_ms > reseed_interval_ms) {
            ++m_reseed_count;
            m_pool0_bytes = 0;
            unsigned char seed[pool_count * hash::sha256::digest::size()];
            int32_t length = 0;
            for (int32_t i = 0; i < pool_count; ++i) {
                // Pool i takes part when the reseed count is a multiple of 2^i: count 3 uses pool
                // 0 alone, count 4 uses pools 0, 1 and 2. Higher pools therefore gather events for
                // longer between uses.
                if (i > 0 && (uint32_t(m_reseed_count) & ((uint32_t(1) << i) - 1)) != 0)
                    break;
                const hash::sha256::digest d = m_pools[i].finish();
                std::memcpy(seed + length, d.data(), size_t(d.size()));
                length += d.size();
            }
            reseed(array_const_ref<unsigned char>(seed, length));
            m_last_reseed = now;
            hidden::wipe_1024_bytes(seed);
        }
    }
    pseudo_random_data(out);
}

void prng::reseed(array_const_ref<unsigned char> seed) noexcept
{
    hash::sha256::computer_optimized hasher;
    // The old key is hashed in with the seed, so earlier entropy carries over into the new key.
    const hash::sha256::digest next = hasher.update(m_key).update(seed).finish();
    std::memcpy(m_key, next.data(), sizeof m_key);
    increment_counter(m_counter);
}

void prng::pseudo_random_data(array_ref<unsigned char> out)
{
    unsigned char* p = out.data();
    int32_t left = out.size();
    while (left > 0) {
        const int32_t chunk = left < max_chunk ? left : max_chunk;
        // The chunk and the next key come from one key schedule: the key changes only after both.
        refuse_unseeded(m_counter);
        aes_optimized2 cipher;
        cipher.set_encryption_key(m_key);
        counter_blocks(cipher, m_counter, array_ref<unsigned char>(p, chunk));
        // Overwrites the key with the next two counter blocks, so the chunk just produced cannot
        // be recomputed from the state left behind. An empty request never enters the loop and
        // leaves the key as it was.
        counter_blocks(cipher, m_counter, m_key);
        p += chunk;
        left -= chunk;
    }
}

void prng::generate_blocks(array_ref<unsigned char> out)
{
    refuse_unseeded(m_counter);
    aes_optimized2 cipher;
    cipher.set_encryption_key(m_key);
    counter_blocks(cipher, m_counter, out);
}

state::state(clock& time, entropy_source& source) noexcept : m_prng(time), m_source(&source) {}

void state::sample_until_seeded()
{
    unsigned char sample[sample_size];
    try {
        // Runs in a forked child and goes straight into the key, past the pools and the 100 ms
        // rule. The flag is cleared last, so a source that raises leaves the reseed pending.
        if (m_reseed_pending) {
            m_source->generate(sample);
            m_prng.reseed(sample);
            m_reseed_pending = false;
        }
        // Samples go round the pools in turn. From a new state with no other events it takes 33 of
        // them: pool 0 gets the first and the 33rd.
        do {
            m_source->generate(sample);
            m_prng.add_random_event(0, m_pool_index, sample);
            m_pool_index = (m_pool_index + 1) % prng::pool_count;
        } while (!m_prng.is_seeded());
    } catch (...) {
        hidden::wipe(sample, sizeof sample);
        throw;
    }
    hidden::wipe(sample, sizeof sample);
}

void state::fill(array_ref<unsigned char> out)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    sample_until_seeded();
    m_prng.random_data(out);
}

uint32_t state::draw_seed()
{
    unsigned char bytes[4];
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        sample_until_seeded();
        m_prng.random_data(bytes);
    }
    const uint32_t seed = byte_order::load_le<uint32_t>(bytes);
    hidden::wipe(bytes, sizeof bytes);
    return seed;
}

int32_t state::add_event(int32_t source, int32_t pool, array_const_ref<unsigned char> bytes) noexcept
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_prng.add_random_event(source, pool, bytes);
    return (pool + 1) % prng::pool_count;
}

void state::before_fork() noexcept
{
    m_lock.lock();
}

void state::after_fork_in_parent() noexcept
{
    m_lock.unlock();
}

void state::after_fork_in_child() noexcept
{
    // Only the forking thread survives, and it holds the lock.
    m_reseed_pending = true;
    m_lock.unlock();
}

namespace
{
std::atomic<uint32_t> fork_count{0};

class performance_clock final : public clock
{
public:
    int64_t now() noexcept override { return time::performance_counter(); }
    int64_t frequency() noexcept override { return time::performance_frequency(); }
};

class system_entropy final : public entropy_source
{
public:
    void generate(array_ref<unsigned char> bytes) override { m_source.fill(bytes); }

private:
    system_source m_source;
};

// The clock and the source are declared before the generator because it keeps pointers to both.
struct process_state
{
    performance_clock time;
    system_entropy source;
    fortuna::state generator{time, source};

    process_state()
    {
        ::pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork_in_parent(); },
                         [] {
                             instance().after_fork_in_child();
                             fork_count.fetch_add(1, std::memory_order_relaxed);
                         });
    }
};
} // namespace

state& instance()
{
    static process_state process;
    return process.generator;
}

void fill(array_ref<unsigned char> out)
{
    instance().fill(out);
}

int32_t add_event(int32_t source, int32_t pool, array_const_ref<unsigned char> bytes) noexcept
{
    return instance().add_event(source, pool, bytes);
}

uint32_t forks() noexcept
{
    return fork_count.load(std::memory_order_relaxed);
}
} // namespace qor::random::fortuna
