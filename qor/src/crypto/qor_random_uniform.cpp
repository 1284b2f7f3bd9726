/*
 * Generates fast pseudo-random numbers from a ring of 55 words, where next() adds two words at a
 * fixed distance; the integer, byte, alphabet and normal draws all rest on it. A 32-bit seed,
 * drawn from Fortuna or given by the caller, is expanded into the ring and mixed before first use.
 * generator_ref shares one generator per thread through the thread's registry, counting references
 * without a lock.
 */
#include "crypto/qor_random_uniform.h"

#include "core/qor_exception.h"
#include "core/qor_thread_local_registry.h"
#include "core/qor_wipe.h"
#include "crypto/qor_random_fortuna.h"

#include <cmath>

namespace qor::random::uniform
{
namespace
{
constexpr int32_t warm_up_steps = 1024;

inline int32_t step_down(int32_t index) noexcept
{
    return index == 0 ? generator::state_words - 1 : index - 1;
}
} // namespace

generator::generator()
{
    uint32_t seed = 0;
    // Zero must not reach expand_seed: its sequence would stay at zero, no word would be odd and
    // the loop there would not end.
    while (seed == 0)
        seed = fortuna::instance().draw_seed();
    expand_seed(seed);
}

generator::generator(uint32_t seed)
{
    if (seed == 0)
        throw_general_exception("seed == 0", QOR_LOCATION);
    expand_seed(seed);
}

generator::~generator()
{
    hidden::wipe(m_x, sizeof m_x);
}

void generator::expand_seed(uint32_t seed) noexcept
{
    m_k = 23;
    m_j = 54;
    uint32_t s = seed;
    // Sixteen-bit words from a multiply-with-carry sequence; the period needs at least one odd word.
    for (;;) {
        bool any_odd = false;
        for (uint32_t& word : m_x) {
            // Seed 1 gives the words 18000 and then 55552. The upper half of s is the carry into
            // the next step.
            s = (s & 0xFFFF) * 18000 + (s >> 16);
            word = s & 0xFFFF;
            any_odd = any_odd || (word & 1) != 0;
        }
        if (any_odd)
            break;
    }
    for (int32_t i = 0; i < warm_up_steps; ++i)
        next();
}

uint32_t generator::next() noexcept
{
    // The word at m_j was written 55 steps ago and the one at m_k 24 steps ago; their sum modulo
    // 2^32 replaces the older.
    const uint32_t value = m_x[m_j] += m_x[m_k];
    m_j = step_down(m_j);
    m_k = step_down(m_k);
    return value;
}

uint32_t generator::uniform(uint32_t max) noexcept
{
    // Here max + 1 would wrap to 0 and the division below would fail.
    if (max == 0xFFFFFFFFu)
        return next();
    // For max 9 the divisor is 429496729, so draws from 4294967290 up scale to 10 and are
    // rejected.
    const uint32_t divisor = 0xFFFFFFFFu / (max + 1);
    for (;;) {
        const uint32_t value = next() / divisor;
        if (value <= max)
            return value;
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

array_ref<unsigned char> generator::fill(array_ref<unsigned char> range, generator& source) noexcept
{
    unsigned char* p = range.data();
    int32_t left = range.size();
    for (; left >= 4; left -= 4, p += 4) {
        const uint32_t value = source.next();
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    if (left > 0) {
        const uint32_t value = source.next();
        for (int i = 0; i < left; ++i)
            p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return range;
}

shared_context* shared_context::acquire(thread::local_registry*& registry)
{
    registry = thread::local_registry::acquire();
    auto* context = static_cast<shared_context*>(thread::local_registry::find(registry, generator::name()));
    if (context) {
        ++context->count;
        return context;
    }
    try {
        context = new shared_context;
        thread::local_registry::set(registry, generator::name(), context);
    } catch (...) {
        delete context;
        thread::local_registry::release(registry);
        throw;
    }
    return context;
}

// m_registry is declared first, so it is set to null before acquire stores the registry in it.
generator_ref::generator_ref() : m_registry(nullptr), m_context(shared_context::acquire(m_registry)) {}

generator_ref::~generator_ref()
{
    if (--m_context->count < 1) {
        // The entry is cleared before the record is deleted, and the registry reference goes last
        // because set still needs it.
        thread::local_registry::set(m_registry, generator::name(), nullptr);
        delete m_context;
    }
    thread::local_registry::release(m_registry);
}
} // namespace qor::random::uniform

namespace qor::random::normal
{
float generator::draw(float mean, float deviation) noexcept
{
    // The counter starts at 1, so the first call makes a pair; the next call returns its second
    // half.
    if (++m_counter > 1) {
        m_counter = 0;
        float e = 0;
        float f = 0;
        float s = 0;
        // A zero radius has no direction; it is drawn again like one outside the circle.
        do {
            e = float(next()) * 0x1p-32f * 2.0f - 1.0f;
            f = float(next()) * 0x1p-32f * 2.0f - 1.0f;
            s = f * f + e * e;
        } while (s >= 1.0f || s == 0.0f);
        const float m = std::sqrt(-2.0f * std::log(s) / s);
        m_cached[0] = m * e;
        m_cached[1] = m * f;
    }
    return mean + deviation * m_cached[m_counter];
}
} // namespace qor::random::normal
