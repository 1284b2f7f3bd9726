#include "crypto/qor_montgomery.h"

#include "core/qor_cpu_features.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_montgomery_limbs.h"

#include <algorithm>
#include <vector>

namespace qor::math::montgomery
{
namespace
{
using u64 = uint64_t;
using hidden::multiply_limbs;
using hidden::negated_inverse;
using hidden::square_limbs;

// The active tier's kernels, asked on every use so that a test's cap takes effect at once.
bool use_adx() noexcept
{
    return hidden::adx_kernels_available();
}

// Whether the processor has IFMA, whatever the tier: the prepared words keep the 52-bit digits
// wherever it does, so that their layout never changes with a cap.
bool ifma_available() noexcept
{
    return qor::hidden::machine_features().avx512ifma;
}

// Limbs least significant first; the vector is wiped before it is freed.
class limb_buffer
{
public:
    explicit limb_buffer(size_t count) : m_v(count, 0) {}
    limb_buffer(const limb_buffer&) = delete;
    limb_buffer& operator=(const limb_buffer&) = delete;
    ~limb_buffer() { qor::hidden::wipe(m_v.data(), m_v.size() * sizeof(u64)); }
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
    if (hidden::mul_kernels_available())
        return &hidden::square_limbs_mul;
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
    if (hidden::mul_kernels_available())
        return &hidden::multiply_limbs_mul;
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

// The 52-bit digits the IFMA kernels take for a modulus of that many limbs, with the two bits of
// room their bound needs; 0 where they do not serve, and below 1024 bits, where the 64-bit kernels
// are as fast.
int32_t digits_for(int32_t limb_count) noexcept
{
    if (!ifma_available() || limb_count < 16)
        return 0;
    for (int32_t d : {20, 40, 60})
        if (52 * d - 2 >= 64 * limb_count)
            return d;
    return 0;
}

// 2^bits mod n, by the plain division, once per prepared modulus.
void power_of_two_mod(const unbounded_unsigned_integer& n, int32_t bits, u64* out, size_t count)
{
    unbounded_unsigned_integer t(bits / 32 + 1);
    t.words()[0] = uint32_t(1) << (bits % 32);
    t.reduce(n);
    load(out, count, t);
}

// Bits [window w, window (w + 1)) of a little-endian exponent, zeros past its end.
size_t window_value(const u64* e, int32_t bits, int32_t window, int32_t w) noexcept
{
    size_t value = 0;
    for (int32_t b = window - 1; b >= 0; --b) {
        const int32_t bit = w * window + b;
        value = value << 1 | size_t(bit < bits ? (e[bit / 64] >> (bit % 64)) & 1 : 0);
    }
    return value;
}

// The bit length of a little-endian value.
int32_t bits_of(const u64* e, int32_t count) noexcept
{
    for (int32_t i = count - 1; i >= 0; --i)
        if (e[i] != 0)
            return 64 * i + 64 - __builtin_clzll(e[i]);
    return 0;
}

// A secret exponent's width is its storage's; a public one's its value's.
int32_t exponent_bits(const u64* e, int32_t count, exponent_kind kind) noexcept
{
    return kind == exponent_kind::secret ? 64 * count : bits_of(e, count);
}

int window_for(int32_t bits, exponent_kind kind) noexcept
{
    return kind == exponent_kind::public_value && bits <= 64 ? 1 : bits <= 512 ? 4 : 5;
}

// v = v - n when v is at least n, chosen by mask.
void subtract_if_not_below(u64* v, const u64* n, size_t count) noexcept
{
    limb_buffer d(count);
    u64 borrow = 0;
    for (size_t j = 0; j < count; ++j) {
        hidden::carry b = hidden::subtract_borrow(hidden::carry(borrow), v[j], n[j], d[j]);
        borrow = b;
    }
    constant_time::select(v, constant_time::bit_mask(borrow), v, d.data(), count);
}

// One side of an exponentiation on the IFMA kernels: the modulus in digits and the work areas.
struct ifma_side
{
    const u64* n;
    const u64* r2;
    u64 k0;
    int32_t digits;
    limb_buffer table;
    limb_buffer accumulator;
    limb_buffer factor;

    ifma_side(const u64* modulus, const u64* r2_52, u64 inverse, int32_t d, size_t entries)
        : n(modulus),
          r2(r2_52),
          k0(inverse),
          digits(d),
          table(entries * size_t(d)),
          accumulator(size_t(d)),
          factor(size_t(d))
    {
    }
};

// r = a b 2^(-52 D) for each side, both at once when there are two.
template <size_t Count>
void multiply_sides(ifma_side* (&sides)[Count], u64* const (&r)[Count], const u64* const (&a)[Count],
                    const u64* const (&b)[Count]) noexcept
{
    if constexpr (Count == 2)
        hidden::multiply_52_pair_ifma(r[0], a[0], b[0], sides[0]->n, sides[0]->k0, r[1], a[1], b[1], sides[1]->n,
                                      sides[1]->k0, sides[0]->digits);
    else
        hidden::multiply_52_ifma(r[0], a[0], b[0], sides[0]->n, sides[0]->k0, sides[0]->digits);
}

// base_c = base_c^exponent_c mod n_c on every side in lockstep: the same windows, squarings and
// multiplications for each, over the widest exponent.
template <size_t Count>
void power_ifma(ifma_side* (&sides)[Count], u64* const (&base)[Count], const int32_t (&base_limbs)[Count],
                const u64* const (&exponent)[Count], const int32_t (&exponent_limbs)[Count], exponent_kind kind)
{
    int32_t bits = 0;
    for (size_t c = 0; c < Count; ++c)
        bits = std::max(bits, exponent_bits(exponent[c], exponent_limbs[c], kind));
    const int window = window_for(bits, kind);
    const size_t entries = size_t(1) << window;
    const int32_t d = sides[0]->digits;
    limb_buffer unit{size_t(d)};
    unit[0] = 1;
    u64* acc[Count];
    u64* factor[Count];
    const u64* acc_in[Count];
    const u64* unit_in[Count];
    const u64* r2[Count];
    for (size_t c = 0; c < Count; ++c) {
        acc[c] = sides[c]->accumulator.data();
        factor[c] = sides[c]->factor.data();
        acc_in[c] = acc[c];
        unit_in[c] = unit.data();
        r2[c] = sides[c]->r2;
        hidden::to_radix_52(base[c], base_limbs[c], factor[c], d);
    }
    // Entry 0 is R mod n (one in Montgomery form), entry i is x^i R mod n.
    u64* entry[Count];
    u64* previous[Count];
    const u64* previous_in[Count];
    const u64* x_in[Count];
    for (size_t c = 0; c < Count; ++c) {
        entry[c] = sides[c]->table.data();
        x_in[c] = entry[c] + d;
    }
    multiply_sides(sides, entry, r2, unit_in);
    for (size_t c = 0; c < Count; ++c) {
        previous[c] = entry[c] + d;
        previous_in[c] = factor[c];
    }
    multiply_sides(sides, previous, previous_in, r2);
    for (size_t i = 2; i < entries; ++i) {
        for (size_t c = 0; c < Count; ++c) {
            previous_in[c] = entry[c] + (i - 1) * size_t(d);
            previous[c] = entry[c] + i * size_t(d);
        }
        multiply_sides(sides, previous, previous_in, x_in);
    }
    for (size_t c = 0; c < Count; ++c)
        std::copy(entry[c], entry[c] + d, acc[c]);
    const int32_t windows = (bits + window - 1) / window;
    for (int32_t w = windows - 1; w >= 0; --w) {
        for (int s = 0; s < window; ++s)
            multiply_sides(sides, acc, acc_in, acc_in);
        bool any = kind == exponent_kind::secret;
        const u64* factor_in[Count];
        for (size_t c = 0; c < Count; ++c) {
            const size_t value = window_value(exponent[c], 64 * exponent_limbs[c], window, w);
            if (kind == exponent_kind::secret) {
                hidden::lookup_52_ifma(factor[c], sides[c]->table.data(), entries, d, value);
                factor_in[c] = factor[c];
            } else {
                // A public exponent: its bits need no hiding; one side only.
                factor_in[c] = entry[c] + value * size_t(d);
                any = value != 0;
            }
        }
        if (any)
            multiply_sides(sides, acc, acc_in, factor_in);
    }
    // Out of Montgomery form, into [0, n].
    multiply_sides(sides, acc, acc_in, unit_in);
    for (size_t c = 0; c < Count; ++c) {
        limb_buffer modulus{size_t(base_limbs[c])};
        hidden::from_radix_52(sides[c]->n, d, modulus.data(), base_limbs[c]);
        hidden::from_radix_52(acc[c], d, base[c], base_limbs[c]);
        subtract_if_not_below(base[c], modulus.data(), size_t(base_limbs[c]));
    }
}
} // namespace

size_t prepared_modulus::words_for(int32_t limb_count) noexcept
{
    return header_words + 2 * size_t(limb_count) + 2 * size_t(digits_for(limb_count));
}

void prepared_modulus::prepare(const unbounded_unsigned_integer& modulus, u64* out)
{
    const int32_t limb_count = (unbounded_unsigned_integer::bit_length(modulus) + 63) / 64;
    const int32_t digits = digits_for(limb_count);
    u64* n = out + header_words;
    load(n, size_t(limb_count), modulus);
    out[0] = u64(limb_count);
    out[1] = u64(digits);
    out[2] = negated_inverse(n[0]);
    out[3] = out[2] & ((u64(1) << 52) - 1);
    power_of_two_mod(modulus, 128 * limb_count, n + limb_count, size_t(limb_count));
    if (digits == 0)
        return;
    u64* n_52 = n + 2 * limb_count;
    hidden::to_radix_52(n, limb_count, n_52, digits);
    limb_buffer r2{size_t(limb_count)};
    power_of_two_mod(modulus, 104 * digits, r2.data(), size_t(limb_count));
    hidden::to_radix_52(r2.data(), limb_count, n_52 + digits, digits);
}

bool prepared_modulus::uses_ifma() const noexcept
{
    return digits() != 0 && use_adx() && hidden::ifma_kernels_available();
}

void prepared_modulus::montgomery_multiply(u64* r, const u64* a, const u64* b) const
{
    const size_t L = size_t(limbs());
    limb_buffer t(2 * L + 1);
    multiply_for(L)(r, a, b, modulus(), inverse(), L, t.data());
}

void prepared_modulus::to_montgomery(u64* r, const u64* a) const
{
    montgomery_multiply(r, a, r2());
}

void prepared_modulus::reduce(u64* r, const u64* x, int32_t x_limbs) const
{
    // x = high R + low: high R mod n is (high R^2) / R, low mod n is ((low R^2) / R) / R.
    const size_t L = size_t(limbs());
    limb_buffer high(L), low(L), unit(L);
    for (size_t j = 0; j < L; ++j) {
        low[j] = j < size_t(x_limbs) ? x[j] : 0;
        high[j] = L + j < size_t(x_limbs) ? x[L + j] : 0;
    }
    unit[0] = 1;
    to_montgomery(high.data(), high.data());
    to_montgomery(low.data(), low.data());
    montgomery_multiply(low.data(), low.data(), unit.data());
    hidden::carry c = 0;
    for (size_t j = 0; j < L; ++j)
        c = hidden::add_carry(c, high[j], low[j], r[j]);
    limb_buffer d(L);
    hidden::carry b = 0;
    for (size_t j = 0; j < L; ++j)
        b = hidden::subtract_borrow(b, r[j], modulus()[j], d[j]);
    u64 top;
    b = hidden::subtract_borrow(b, c, 0, top);
    constant_time::select(r, constant_time::bit_mask(b), r, d.data(), L);
}

void prepared_modulus::power(u64* base, const u64* exponent, int32_t exponent_limbs, exponent_kind kind) const
{
    const int32_t L = limbs();
    if (uses_ifma()) {
        const int32_t bits = exponent_bits(exponent, exponent_limbs, kind);
        ifma_side side(modulus_52(), r2_52(), inverse_52(), digits(), size_t(1) << window_for(bits, kind));
        ifma_side* sides[1] = {&side};
        u64* const bases[1] = {base};
        const int32_t base_limbs[1] = {L};
        const u64* const exponents[1] = {exponent};
        const int32_t counts[1] = {exponent_limbs};
        power_ifma(sides, bases, base_limbs, exponents, counts, kind);
        return;
    }
    const bool secret = kind == exponent_kind::secret;
    const int32_t bits = exponent_bits(exponent, exponent_limbs, kind);
    const int window = window_for(bits, kind);
    const size_t entries = size_t(1) << window;
    const size_t n_limbs = size_t(L);
    const multiply_function multiply = multiply_for(n_limbs);
    const square_function square = square_for(n_limbs);
    const u64* n = modulus();
    const u64 n0 = inverse();
    limb_buffer t(2 * n_limbs + 1), acc(n_limbs), factor(n_limbs), table(entries * n_limbs);
    // table[0] = R mod n (one in Montgomery form), table[i] = x^i R mod n. A public exponent never
    // takes entry 0.
    u64* entry = table.data();
    factor[0] = 1;
    if (secret)
        multiply(entry, factor.data(), r2(), n, n0, n_limbs, t.data());
    multiply(entry + n_limbs, base, r2(), n, n0, n_limbs, t.data());
    for (size_t i = 2; i < entries; ++i)
        multiply(entry + i * n_limbs, entry + (i - 1) * n_limbs, entry + n_limbs, n, n0, n_limbs, t.data());

    // The top window starts the accumulator, which saves its squarings of one.
    const int32_t windows = std::max<int32_t>(1, (bits + window - 1) / window);
    const size_t top = window_value(exponent, bits, window, windows - 1);
    if (secret)
        constant_time::lookup(acc.data(), table.data(), entries, n_limbs, top);
    else if (top != 0)
        std::copy(entry + top * n_limbs, entry + (top + 1) * n_limbs, acc.data());
    else
        multiply(acc.data(), factor.data(), r2(), n, n0, n_limbs, t.data());
    for (int32_t w = windows - 2; w >= 0; --w) {
        const size_t value = window_value(exponent, bits, window, w);
        for (int s = 0; s < window; ++s)
            square(acc.data(), acc.data(), n, n0, n_limbs, t.data());
        if (!secret && window == 1 && w == 0 && value != 0) {
            // A public exponent's last bit, set in every RSA one: the product with the plain base,
            // x^(e - 1) R x / R, is already out of Montgomery form.
            multiply(base, acc.data(), base, n, n0, n_limbs, t.data());
            return;
        }
        if (secret) {
            constant_time::lookup(factor.data(), table.data(), entries, n_limbs, value);
            multiply(acc.data(), acc.data(), factor.data(), n, n0, n_limbs, t.data());
        } else if (value != 0) {
            // A public exponent: its bits need no hiding.
            multiply(acc.data(), acc.data(), entry + value * n_limbs, n, n0, n_limbs, t.data());
        }
    }
    // Out of Montgomery form: a reduction alone, or a multiplication by 1.
    if (use_adx() || hidden::mul_kernels_available()) {
        std::copy(acc.data(), acc.data() + n_limbs, t.data());
        std::fill(t.data() + n_limbs, t.data() + 2 * n_limbs, 0);
        (use_adx() ? hidden::reduce_limbs_adx : hidden::reduce_limbs_mul)(base, t.data(), n, n0, n_limbs);
        return;
    }
    for (size_t j = 0; j < n_limbs; ++j)
        factor[j] = 0;
    factor[0] = 1;
    multiply(base, acc.data(), factor.data(), n, n0, n_limbs, t.data());
}

void power_pair(const prepared_modulus& p, u64* base_p, const u64* exponent_p, int32_t exponent_p_limbs,
                const prepared_modulus& q, u64* base_q, const u64* exponent_q, int32_t exponent_q_limbs)
{
    if (!p.uses_ifma() || !q.uses_ifma() || p.digits() != q.digits() || p.digits() > 40) {
        p.power(base_p, exponent_p, exponent_p_limbs, exponent_kind::secret);
        q.power(base_q, exponent_q, exponent_q_limbs, exponent_kind::secret);
        return;
    }
    const int32_t bits = 64 * std::max(exponent_p_limbs, exponent_q_limbs);
    const size_t entries = size_t(1) << window_for(bits, exponent_kind::secret);
    ifma_side side_p(p.modulus_52(), p.r2_52(), p.inverse_52(), p.digits(), entries);
    ifma_side side_q(q.modulus_52(), q.r2_52(), q.inverse_52(), q.digits(), entries);
    ifma_side* sides[2] = {&side_p, &side_q};
    u64* const bases[2] = {base_p, base_q};
    const int32_t base_limbs[2] = {p.limbs(), q.limbs()};
    const u64* const exponents[2] = {exponent_p, exponent_q};
    const int32_t counts[2] = {exponent_p_limbs, exponent_q_limbs};
    power_ifma(sides, bases, base_limbs, exponents, counts, exponent_kind::secret);
}

bool power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
               array_const_ref<uint32_t> exponent, exponent_kind kind)
{
    const int32_t modulus_words = modulus.word_count() - unbounded_unsigned_integer::leading_zero_words(modulus);
    if ((modulus.low_word() & 1) == 0 || unbounded_unsigned_integer::bit_length(modulus) < 2)
        return false;
    const int32_t L = (unbounded_unsigned_integer::bit_length(modulus) + 63) / 64;
    limb_buffer words(prepared_modulus::words_for(L));
    prepared_modulus::prepare(modulus, words.data());
    const prepared_modulus prepared(words.data());
    limb_buffer x{size_t(L)};
    // A base of more than twice the modulus's limbs is first brought down by the plain division.
    const int32_t base_limbs = (base.word_count() + 1) / 2;
    if (base_limbs <= 2 * L) {
        limb_buffer wide{size_t(base_limbs)};
        load(wide.data(), size_t(base_limbs), base);
        prepared.reduce(x.data(), wide.data(), base_limbs);
    } else {
        unbounded_unsigned_integer reduced(base);
        reduced.reduce(modulus);
        load(x.data(), size_t(L), reduced);
    }
    // The exponent's view in limbs: a secret one keeps the width of its view, rounded up to a limb.
    const int32_t exponent_limbs = std::max<int32_t>(1, (exponent.size() + 1) / 2);
    limb_buffer e{size_t(exponent_limbs)};
    load(e.data(), size_t(exponent_limbs), exponent);
    prepared.power(x.data(), e.data(), exponent_limbs, kind);
    unbounded_unsigned_integer result(modulus_words);
    store(result.words(), x.data(), size_t(L));
    base.swap(result);
    return true;
}

bool hidden::montgomery_acceleration() noexcept
{
    return use_adx();
}
} // namespace qor::math::montgomery
