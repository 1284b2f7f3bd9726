#include "qor_random_uniform.h"

#include "qor_system_random.h"
#include "qor_thread_local_registry.h"
#include "qor_wipe.h"

namespace qor::random::uniform
{
namespace
{
// The short lag of the recurrence x[n] = x[n - 24] + x[n - 55] (mod 2^32); the long one is the state size.
constexpr int32_t short_lag = 24;

// The outputs skipped after seeding, so that the words derived from the seed are mixed.
constexpr int32_t warm_up_outputs = 4 * generator::state_words;

uint32_t nonzero_system_seed()
{
    system_source source;
    uint32_t value = 0;
    while (value == 0) {
        unsigned char bytes[4];
        source.fill(bytes);
        value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        hidden::wipe(bytes, sizeof bytes);
    }
    return value;
}
} // namespace

generator::generator()
{
    seed(nonzero_system_seed());
}

generator::generator(uint32_t seed_value) noexcept
{
    seed(seed_value);
}

generator::~generator()
{
    hidden::wipe(m_state, sizeof m_state);
}

void generator::seed(uint32_t value) noexcept
{
    // The state words come from a 64-bit mixing sequence over the seed.
    uint64_t x = value;
    for (uint32_t& word : m_state) {
        x += 0x9E3779B97F4A7C15u;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        word = uint32_t((z ^ (z >> 31)) >> 32);
    }
    // The full period needs at least one odd word.
    m_state[0] |= 1;
    m_lag_long = state_words - 1;
    m_lag_short = short_lag - 1;
    for (int32_t i = 0; i < warm_up_outputs; ++i)
        next();
}

uint32_t generator::next() noexcept
{
    const uint32_t value = m_state[m_lag_long] += m_state[m_lag_short];
    m_lag_long = m_lag_long == 0 ? state_words - 1 : m_lag_long - 1;
    m_lag_short = m_lag_short == 0 ? state_words - 1 : m_lag_short - 1;
    return value;
}

uint32_t generator::uniform(uint32_t max) noexcept
{
    if (max == 0xFFFFFFFFu)
        return next();
    const uint32_t range = max + 1;
    // Values below 2^32 mod range would make the low results more likely.
    const uint32_t threshold = uint32_t(-range) % range;
    for (;;) {
        const uint32_t value = next();
        if (value >= threshold)
            return value % range;
    }
}

array_ref<char> generator::fill_from_alphabet(array_ref<char> range, generator& source,
                                              array_const_ref<char> alphabet) noexcept
{
    if (alphabet.empty())
        return range;
    const uint32_t last = uint32_t(alphabet.size() - 1);
    for (char& c : range)
        c = alphabet[int32_t(source.uniform(last))];
    return range;
}

thread_generator::thread_generator() : m_registry(thread::local_registry::acquire()), m_holder(nullptr)
{
    m_holder = static_cast<thread_generator_holder*>(thread::local_registry::find(m_registry, generator::name()));
    if (m_holder) {
        ++m_holder->count;
        return;
    }
    try {
        m_holder = new thread_generator_holder;
        thread::local_registry::set(m_registry, generator::name(), m_holder);
    } catch (...) {
        delete m_holder;
        thread::local_registry::release(m_registry);
        throw;
    }
}

thread_generator::~thread_generator()
{
    if (--m_holder->count <= 0) {
        thread::local_registry::set(m_registry, generator::name(), nullptr);
        delete m_holder;
    }
    thread::local_registry::release(m_registry);
}
} // namespace qor::random::uniform
