// The process's cryptographically strong random generator: 32 entropy pools over an AES-256 counter-mode generator.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_hash_sha2.h"

#include <cstdint>
#include <mutex>

namespace qor::random::fortuna
{
// The time base of the reseed rule: a monotonic tick count and its ticks per second.
class clock
{
public:
    virtual ~clock() = default;
    virtual int64_t now() noexcept = 0;
    virtual int64_t frequency() noexcept = 0;
};

// The platform's random bytes; it may raise.
class entropy_source
{
public:
    virtual ~entropy_source() = default;
    virtual void generate(array_ref<unsigned char> bytes) = 0;
};

// The accumulator and generator. Not locked: the owning state serialises every call.
class prng
{
public:
    static constexpr int32_t pool_count = 32;
    static constexpr int32_t key_size = 32;
    static constexpr int32_t counter_size = 16;
    static constexpr int32_t max_chunk = 1 << 20;

    explicit prng(clock& time) noexcept;
    prng(const prng&) = delete;
    prng& operator=(const prng&) = delete;
    ~prng();

    // Drops events with a source of 256 or more, a pool outside 0-31 or a length outside 1-32.
    void add_random_event(int32_t source, int32_t pool, array_const_ref<unsigned char> bytes) noexcept;
    bool is_seeded() const noexcept;
    // Reseeds from the pools when pool 0 holds enough and the last reseed is over 100 ms ago, then
    // produces the output.
    void random_data(array_ref<unsigned char> out);
    // key = SHA-256(key || seed); the counter advances by one.
    void reseed(array_const_ref<unsigned char> seed) noexcept;
    // The output in chunks of at most 1 MiB, each followed by a fresh key.
    void pseudo_random_data(array_ref<unsigned char> out);
    // AES-256 of the successive counter values; raises general_exception while the counter is zero.
    void generate_blocks(array_ref<unsigned char> out);

    // Read by tests.
    int32_t pool0_bytes() const noexcept { return m_pool0_bytes; }
    int32_t reseed_count() const noexcept { return m_reseed_count; }
    array_const_ref<unsigned char> key() const noexcept { return m_key; }
    array_const_ref<unsigned char> counter() const noexcept { return m_counter; }

private:
    clock* m_clock;
    int32_t m_pool0_bytes = 0;
    int32_t m_reseed_count = 0;
    int64_t m_last_reseed;
    hash::sha256::computer_optimized m_pools[pool_count];
    unsigned char m_key[key_size] = {};
    // A 128-bit little-endian number; zero until the first reseed.
    unsigned char m_counter[counter_size] = {};
};

// The generator with its lock, its platform source and the round-robin pool of the platform samples.
// Every operation may be called from any thread.
class state
{
public:
    static constexpr int32_t sample_size = 32;

    state(clock& time, entropy_source& source) noexcept;
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    // Adds platform samples until the generator is seeded (at least one), then the output.
    void fill(array_ref<unsigned char> out);
    // The same sampling, then four output bytes read little-endian: the seed of a uniform generator.
    uint32_t draw_seed();
    // Adds a timing event and returns the next pool index of its source.
    int32_t add_event(int32_t source, int32_t pool, array_const_ref<unsigned char> bytes) noexcept;

    // Fork handling: the forking thread holds the lock across fork; the child's next draw first
    // reseeds from a fresh platform sample, so parent and child never share output.
    void before_fork() noexcept;
    void after_fork_in_parent() noexcept;
    void after_fork_in_child() noexcept;

    // Read by tests, with no draw running.
    const prng& core() const noexcept { return m_prng; }

private:
    // With the lock held.
    void sample_until_seeded();

    std::mutex m_lock;
    prng m_prng;
    entropy_source* m_source;
    int32_t m_pool_index = 0;
    bool m_reseed_pending = false;
};

// The process-wide state on the system's random source and monotonic clock, created on first use.
state& instance();
void fill(array_ref<unsigned char> out);
// How many forks this process is a child of, counted from the first use of the process generator (whose fork
// handler counts them), which comes before any bytes that a fork could duplicate.
uint32_t forks() noexcept;
int32_t add_event(int32_t source, int32_t pool, array_const_ref<unsigned char> bytes) noexcept;
} // namespace qor::random::fortuna
