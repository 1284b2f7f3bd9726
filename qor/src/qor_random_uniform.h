// The uniform pseudo-random generator (additive lagged Fibonacci) and the calling thread's shared one.
#pragma once

#include "qor_array_ref.h"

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

    // Seeded with a nonzero value drawn from the system random source.
    generator();
    // A reproducible sequence.
    explicit generator(uint32_t seed) noexcept;
    generator(const generator&) = delete;
    generator& operator=(const generator&) = delete;
    ~generator();

    uint32_t next() noexcept;
    // Uniform in [0, max], without the bias of a plain remainder.
    uint32_t uniform(uint32_t max) noexcept;

    // The registry name of the per-thread shared generator.
    static array_const_ref<char> name() noexcept { return "qor::random::uniform::generator"; }

    // Every position gets an alphabet character drawn uniformly; an empty alphabet leaves the range as it is.
    static array_ref<char> fill_from_alphabet(array_ref<char> range, generator& source,
                                              array_const_ref<char> alphabet) noexcept;

private:
    void seed(uint32_t value) noexcept;

    uint32_t m_state[state_words];
    int32_t m_lag_short;
    int32_t m_lag_long;
};

// What the thread's registry holds under generator::name(): the users' count and the generator.
struct thread_generator_holder
{
    int32_t count = 1;
    generator value;
};

// A reference on the calling thread's shared generator, which the first reference creates in the
// thread's registry and the last one destroys. Use it on its own thread only.
class thread_generator
{
public:
    thread_generator();
    thread_generator(const thread_generator&) = delete;
    thread_generator& operator=(const thread_generator&) = delete;
    ~thread_generator();

    generator& get() const noexcept { return m_holder->value; }

private:
    thread::local_registry* m_registry;
    thread_generator_holder* m_holder;
};
} // namespace qor::random::uniform
