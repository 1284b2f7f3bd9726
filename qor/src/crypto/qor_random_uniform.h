// The fast uniform and normal pseudo-random generators (additive lagged Fibonacci) and the calling thread's shared one.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor::thread
{
class local_registry;
}

namespace qor::random::uniform
{
// Not for secrets: the state follows from the 32-bit seed. Not locked; one thread uses it.
class generator
{
public:
    static constexpr int32_t state_words = 55;

    // Seeded with a nonzero value drawn from the process's Fortuna generator.
    generator();
    // A reproducible sequence; the seed must not be 0 (raises general_exception).
    explicit generator(uint32_t seed);
    generator(const generator&) = delete;
    generator& operator=(const generator&) = delete;
    ~generator();

    uint32_t next() noexcept;
    // Uniform in [0, max]: draws again while the scaled value exceeds max, so no value is favoured.
    uint32_t uniform(uint32_t max) noexcept;

    // The registry name of the per-thread shared generator.
    static array_const_ref<char> name() noexcept { return "qor::random::uniform::generator"; }

    // Every position gets an alphabet character drawn uniformly; an empty alphabet leaves the range as it is.
    static array_ref<char> fill_from_alphabet(array_ref<char> range, generator& source,
                                              array_const_ref<char> alphabet) noexcept;
    // Every byte drawn uniformly, four from each draw.
    static array_ref<unsigned char> fill(array_ref<unsigned char> range, generator& source) noexcept;

    // Read by tests: the lag indices.
    int32_t lag_short() const noexcept { return m_k; }
    int32_t lag_long() const noexcept { return m_j; }

protected:
    // Fills the state from a nonzero seed and mixes it.
    void expand_seed(uint32_t seed) noexcept;

private:
    uint32_t m_x[state_words];
    int32_t m_k;
    int32_t m_j;
};

// The calling thread's shared record in its registry under generator::name(): the users' count and the generator.
struct shared_context
{
    int32_t count = 1;
    generator value;

    // Takes a reference on the calling thread's registry (stored into registry) and on its shared
    // record, creating and registering the record when the thread has none.
    static shared_context* acquire(thread::local_registry*& registry);
};

// A reference on the calling thread's shared generator, which the first reference creates in the
// thread's registry and the last one destroys. Use it on its own thread only.
class generator_ref
{
public:
    generator_ref();
    generator_ref(const generator_ref&) = delete;
    generator_ref& operator=(const generator_ref&) = delete;
    ~generator_ref();

    generator& get() const noexcept { return m_context->value; }
    uint32_t next() const noexcept { return m_context->value.next(); }

private:
    thread::local_registry* m_registry;
    shared_context* m_context;
};

// The names earlier callers use.
using thread_generator = generator_ref;
using thread_generator_holder = shared_context;
} // namespace qor::random::uniform

namespace qor::random::normal
{
// Normally distributed single-precision values by the polar method; each pair serves two draws.
class generator : public uniform::generator
{
public:
    generator() = default;
    explicit generator(uint32_t seed) : uniform::generator(seed) {}

    // mean + deviation * z, z standard normal.
    float draw(float mean, float deviation) noexcept;

private:
    float m_cached[2] = {};
    int32_t m_counter = 1;
};
} // namespace qor::random::normal
