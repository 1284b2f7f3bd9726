#include "crypto/qor_montgomery.h"

#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_montgomery_limbs.h"

#include <atomic>
#include <vector>

namespace qor::math::montgomery
{
namespace
{
using u64 = uint64_t;
using u128 = unsigned __int128;
using hidden::multiply_limbs;
using hidden::negated_inverse;
using hidden::square_limbs;

std::atomic<bool> acceleration_allowed{true};

bool use_adx() noexcept
{
    static const bool available = hidden::adx_kernels_available();
    return available && acceleration_allowed.load(std::memory_order_relaxed);
}

// Limbs least significant first; the vector is wiped before it is freed.
class limbs
{
public:
    explicit limbs(size_t count) : m_v(count, 0) {}
    limbs(const limbs&) = delete;
    limbs& operator=(const limbs&) = delete;
    ~limbs() { qor::hidden::wipe(m_v.data(), m_v.size() * sizeof(u64)); }
    u64* data() noexcept { return m_v.data(); }
    const u64* data() const noexcept { return m_v.data(); }
    u64& operator[](size_t i) noexcept { return m_v[i]; }

private:
    std::vector<u64> m_v;
};

void load(u64* out, size_t count, array_const_ref<uint32_t> words) noexcept
{
    for (size_t i = 0; i < count; ++i)
        out[i] = 0;
    const int32_t n = words.size();
    for (int32_t i = 0; i < n && size_t(i) < 2 * count; ++i) {
        const u64 w = words[n - 1 - i];
        out[i / 2] |= (i % 2 == 0) ? w : w << 32;
    }
}

void store(array_ref<uint32_t> words, const u64* in, size_t count) noexcept
{
    const int32_t n = words.size();
    for (int32_t i = 0; i < n; ++i)
        words[n - 1 - i] = size_t(i) < 2 * count ? uint32_t(in[i / 2] >> (i % 2 == 0 ? 0 : 32)) : 0;
}

using multiply_function = void (*)(u64*, const u64*, const u64*, const u64*, u64, size_t, u64*) noexcept;

using square_function = void (*)(u64*, const u64*, const u64*, u64, size_t, u64*) noexcept;

square_function square_for(size_t limbs) noexcept
{
    if (use_adx())
        return &hidden::square_limbs_adx;
    switch (limbs) {
    case 16:
        return &square_limbs<16>;
    case 32:
        return &square_limbs<32>;
    case 64:
        return &square_limbs<64>;
    default:
        return &square_limbs<0>;
    }
}

multiply_function multiply_for(size_t limbs) noexcept
{
    if (use_adx())
        return &hidden::multiply_limbs_adx;
    switch (limbs) {
    case 8:
        return &multiply_limbs<8>;
    case 16:
        return &multiply_limbs<16>;
    case 24:
        return &multiply_limbs<24>;
    case 32:
        return &multiply_limbs<32>;
    case 48:
        return &multiply_limbs<48>;
    case 64:
        return &multiply_limbs<64>;
    default:
        return &multiply_limbs<0>;
    }
}

int exponent_bit(array_const_ref<uint32_t> e, int32_t bit) noexcept
{
    return int(e[e.size() - 1 - bit / 32] >> (bit % 32) & 1);
}
} // namespace

bool power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
               array_const_ref<uint32_t> exponent, exponent_kind kind)
{
    const int32_t modulus_words = modulus.word_count() - unbounded_unsigned_integer::leading_zero_words(modulus);
    if ((modulus.low_word() & 1) == 0 || unbounded_unsigned_integer::bit_length(modulus) < 2)
        return false;
    const size_t L = size_t(modulus_words + 1) / 2;

    // R^2 mod n and the base reduced below n, by the plain division.
    unbounded_unsigned_integer r2(int32_t(4 * L + 1));
    r2.words()[0] = 1;
    r2.reduce(modulus);
    unbounded_unsigned_integer reduced(base);
    reduced.reduce(modulus);

    const bool secret = kind == exponent_kind::secret;
    // The width of a secret exponent's view, not of its value, so that leading zero bits do not show.
    const int32_t bits = secret ? 32 * exponent.size() : unbounded_unsigned_integer::bit_length(exponent);
    const int window = !secret && bits <= 64 ? 1 : bits <= 512 ? 4 : 5;
    const size_t entries = size_t(1) << window;

    const multiply_function multiply = multiply_for(L);
    const square_function square = square_for(L);
    limbs n(L), t(2 * L + 1), x(L), acc(L), factor(L), table(entries * L);
    load(n.data(), L, modulus);
    const u64 n0 = negated_inverse(n[0]);
    load(factor.data(), L, r2);
    load(x.data(), L, reduced);
    // table[0] = R mod n (one in Montgomery form), table[i] = x^i R mod n.
    u64* entry = table.data();
    for (size_t j = 0; j < L; ++j)
        entry[j] = 0;
    entry[0] = 1;
    multiply(entry, entry, factor.data(), n.data(), n0, L, t.data());
    multiply(entry + L, x.data(), factor.data(), n.data(), n0, L, t.data());
    for (size_t i = 2; i < entries; ++i)
        multiply(entry + i * L, entry + (i - 1) * L, entry + L, n.data(), n0, L, t.data());

    for (size_t j = 0; j < L; ++j)
        acc[j] = entry[j];
    const int32_t windows = (bits + window - 1) / window;
    const array_const_ref<uint32_t> e = exponent;
    for (int32_t w = windows - 1; w >= 0; --w) {
        size_t value = 0;
        for (int b = window - 1; b >= 0; --b) {
            const int32_t bit = w * window + b;
            value = value << 1 | size_t(bit < bits ? exponent_bit(e, bit) : 0);
        }
        for (int s = 0; s < window; ++s)
            square(acc.data(), acc.data(), n.data(), n0, L, t.data());
        if (secret) {
            constant_time::lookup(factor.data(), table.data(), entries, L, value);
            multiply(acc.data(), acc.data(), factor.data(), n.data(), n0, L, t.data());
        } else if (value != 0) {
            // A public exponent: its bits need no hiding.
            multiply(acc.data(), acc.data(), entry + value * L, n.data(), n0, L, t.data());
        }
    }
    // Out of Montgomery form: multiply by 1.
    for (size_t j = 0; j < L; ++j)
        factor[j] = 0;
    factor[0] = 1;
    multiply(acc.data(), acc.data(), factor.data(), n.data(), n0, L, t.data());

    unbounded_unsigned_integer result(modulus_words);
    store(result.words(), acc.data(), L);
    base.swap(result);
    return true;
}

bool hidden::montgomery_acceleration() noexcept
{
    return use_adx();
}

void hidden::set_montgomery_acceleration(bool enabled) noexcept
{
    acceleration_allowed.store(enabled, std::memory_order_relaxed);
}
} // namespace qor::math::montgomery
