#include "crypto/qor_ecc_fast.h"

#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_montgomery_limbs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>

namespace qor::public_key_cryptography::ecc::hidden::fast
{
namespace
{
using big = math::unbounded_unsigned_integer;
using u128 = unsigned __int128;
namespace ct = qor::constant_time;

// The widest field served: 9 limbs of 64 bits hold the 521-bit prime.
constexpr int max_limbs = 9;
// Scalars are walked in digits of this many bits.
constexpr int window_bits = 4;
constexpr int window_size = 1 << window_bits;
// The digits of the widest scalar storage served.
constexpr int max_digits = max_scalar_words * 32 / window_bits;

int limbs_for(const big& value) noexcept
{
    return (big::bit_length(value.words()) + 63) / 64;
}

// Little-endian 64-bit limbs of a value that fits them; the loop follows the storage, not the value.
template <int N>
void to_limbs(const big& value, uint64_t (&out)[N]) noexcept
{
    const array_const_ref<uint32_t> w = value.words();
    std::memset(out, 0, sizeof out);
    for (int32_t i = 0; i < w.size() && i < 2 * N; ++i)
        out[i / 2] |= uint64_t(w[w.size() - 1 - i]) << (32 * (i % 2));
}

template <int N>
big from_limbs(const uint64_t (&limbs)[N])
{
    big value(2 * N);
    const array_ref<uint32_t> w = value.words();
    for (int i = 0; i < 2 * N; ++i)
        w[2 * N - 1 - i] = uint32_t(limbs[i / 2] >> (32 * (i % 2)));
    return value;
}

// Montgomery arithmetic modulo an odd p below 2^(64 N), with R = 2^(64 N). Every operation runs the
// same instructions and touches the same memory whatever the values.
template <int N>
struct field
{
    uint64_t p[N];
    uint64_t inverse; // -p^-1 mod 2^64
    uint64_t r2[N];   // R^2 mod p
    uint64_t one[N];  // R mod p

    explicit field(const big& modulus) noexcept
    {
        to_limbs(modulus, p);
        inverse = math::montgomery::hidden::negated_inverse(p[0]);
        // R mod p: the highest power of two below p, doubled up to 2^(64 N).
        const int bits = big::bit_length(modulus.words());
        uint64_t r[N] = {};
        r[(bits - 1) / 64] = uint64_t(1) << ((bits - 1) % 64);
        for (int i = bits - 1; i < 64 * N; ++i)
            add(r, r, r);
        std::memcpy(one, r, sizeof one);
        // R^2 mod p = R 2^(64 N), from R 2 by the bits of 64 N: a Montgomery square doubles the power
        // of two, a doubling adds one to it.
        constexpr int exponent = 64 * N;
        add(r, r, r);
        for (int bit = std::bit_width(unsigned(exponent)) - 2; bit >= 0; --bit) {
            multiply(r, r, r);
            if ((exponent >> bit & 1) != 0)
                add(r, r, r);
        }
        std::memcpy(r2, r, sizeof r2);
    }

    // All ones when the element is zero.
    static uint64_t zero(const uint64_t* a) noexcept
    {
        uint64_t any = 0;
        for (int i = 0; i < N; ++i)
            any |= a[i];
        return ct::zero_mask(any);
    }

    static uint64_t equal(const uint64_t* a, const uint64_t* b) noexcept
    {
        uint64_t any = 0;
        for (int i = 0; i < N; ++i)
            any |= a[i] ^ b[i];
        return ct::zero_mask(any);
    }

    // r = t - p when t (with its carry limb, 0 or 1) is at least p, else t.
    void reduce_once(uint64_t* r, const uint64_t* t, uint64_t carry) const noexcept
    {
        uint64_t d[N];
        uint64_t borrow = 0;
        for (int i = 0; i < N; ++i) {
            const u128 diff = u128(t[i]) - p[i] - borrow;
            d[i] = uint64_t(diff);
            borrow = uint64_t(diff >> 64) & 1;
        }
        ct::select(r, ct::bit_mask(borrow & ~carry & 1), t, d, N);
    }

    void add(uint64_t* r, const uint64_t* a, const uint64_t* b) const noexcept
    {
        uint64_t t[N];
        uint64_t carry = 0;
        for (int i = 0; i < N; ++i) {
            const u128 sum = u128(a[i]) + b[i] + carry;
            t[i] = uint64_t(sum);
            carry = uint64_t(sum >> 64);
        }
        reduce_once(r, t, carry);
    }

    // a - b, plus p under a mask when it borrowed.
    void subtract(uint64_t* r, const uint64_t* a, const uint64_t* b) const noexcept
    {
        uint64_t borrow = 0;
        uint64_t t[N];
        for (int i = 0; i < N; ++i) {
            const u128 diff = u128(a[i]) - b[i] - borrow;
            t[i] = uint64_t(diff);
            borrow = uint64_t(diff >> 64) & 1;
        }
        const uint64_t mask = ct::bit_mask(borrow);
        uint64_t carry = 0;
        for (int i = 0; i < N; ++i) {
            const u128 sum = u128(t[i]) + (p[i] & mask) + carry;
            r[i] = uint64_t(sum);
            carry = uint64_t(sum >> 64);
        }
    }

    // r = a b / R mod p.
    void multiply(uint64_t* r, const uint64_t* a, const uint64_t* b) const noexcept
    {
        uint64_t t[N + 2];
        math::montgomery::hidden::multiply_limbs<N>(r, a, b, p, inverse, N, t);
    }

    void square(uint64_t* r, const uint64_t* a) const noexcept
    {
        uint64_t t[2 * N + 1];
        math::montgomery::hidden::square_limbs<N>(r, a, p, inverse, N, t);
    }

    void to_montgomery(uint64_t* r, const uint64_t* a) const noexcept { multiply(r, a, r2); }

    void from_montgomery(uint64_t* r, const uint64_t* a) const noexcept
    {
        const uint64_t unit[N] = {1};
        multiply(r, a, unit);
    }

    // a^(p - 2): the inverse of a non-zero a, and 0 for 0. The windows follow the public p only.
    void invert(uint64_t* r, const uint64_t* a) const noexcept
    {
        uint64_t exponent[N];
        std::memcpy(exponent, p, sizeof exponent);
        uint64_t borrow = 2;
        for (int i = 0; i < N && borrow != 0; ++i) {
            const uint64_t before = exponent[i];
            exponent[i] -= borrow;
            borrow = before < borrow ? 1 : 0;
        }
        uint64_t powers[window_size][N];
        std::memcpy(powers[0], one, sizeof one);
        for (int i = 1; i < window_size; ++i)
            multiply(powers[i], powers[i - 1], a);
        uint64_t result[N];
        std::memcpy(result, one, sizeof one);
        for (int digit = 16 * N - 1; digit >= 0; --digit) {
            for (int i = 0; i < window_bits; ++i)
                square(result, result);
            const unsigned d = unsigned(exponent[digit / 16] >> (4 * (digit % 16))) & 15;
            if (d != 0)
                multiply(result, result, powers[d]);
        }
        std::memcpy(r, result, sizeof result);
        qor::hidden::wipe(powers, sizeof powers);
    }
};

// Jacobian (X / Z^2, Y / Z^3); Z = 0 is the point at infinity. No padding, so a point is 3N limbs.
template <int N>
struct jacobian
{
    uint64_t x[N];
    uint64_t y[N];
    uint64_t z[N];
};

template <int N>
struct affine
{
    uint64_t x[N];
    uint64_t y[N];
};

template <int N>
void select_point(jacobian<N>& r, uint64_t mask, const jacobian<N>& a, const jacobian<N>& b) noexcept
{
    ct::select(r.x, mask, a.x, b.x, N);
    ct::select(r.y, mask, a.y, b.y, N);
    ct::select(r.z, mask, a.z, b.z, N);
}

template <int N>
struct curve_arithmetic
{
    enum class coefficient
    {
        zero,
        minus_three,
        general
    };

    field<N> f;
    uint64_t a[N];
    coefficient kind;

    curve_arithmetic(const big& p, const big& a_value) : f(p)
    {
        uint64_t plain[N];
        to_limbs(a_value, plain);
        f.to_montgomery(a, plain);
        uint64_t three[N] = {3};
        uint64_t minus_three[N];
        uint64_t zero[N] = {};
        f.to_montgomery(three, three);
        f.subtract(minus_three, zero, three);
        // The coefficient is public: choosing the formula by it shows nothing secret.
        kind = field<N>::zero(a) != 0
                   ? coefficient::zero
                   : (field<N>::equal(a, minus_three) != 0 ? coefficient::minus_three : coefficient::general);
    }

    // r = 2p. The point at infinity (Z = 0) and points with Y = 0 come out with Z = 0, the point at
    // infinity, without a test.
    void twice(jacobian<N>& r, const jacobian<N>& p) const noexcept
    {
        uint64_t xx[N], yy[N], yyyy[N], zz[N], s[N], m[N], t[N];
        f.square(xx, p.x);
        f.square(yy, p.y);
        f.square(yyyy, yy);
        f.square(zz, p.z);
        f.add(s, p.x, yy);
        f.square(s, s);
        f.subtract(s, s, xx);
        f.subtract(s, s, yyyy);
        f.add(s, s, s);
        if (kind == coefficient::minus_three) {
            uint64_t u[N];
            f.subtract(t, p.x, zz);
            f.add(u, p.x, zz);
            f.multiply(m, t, u);
            f.add(t, m, m);
            f.add(m, t, m);
        } else {
            f.add(m, xx, xx);
            f.add(m, m, xx);
            if (kind == coefficient::general) {
                f.square(t, zz);
                f.multiply(t, t, a);
                f.add(m, m, t);
            }
        }
        uint64_t z3[N];
        f.add(z3, p.y, p.z);
        f.square(z3, z3);
        f.subtract(z3, z3, yy);
        f.subtract(z3, z3, zz);
        f.square(t, m);
        f.subtract(t, t, s);
        f.subtract(t, t, s);
        std::memcpy(r.x, t, sizeof t);
        f.subtract(s, s, t);
        f.multiply(s, m, s);
        f.add(yyyy, yyyy, yyyy);
        f.add(yyyy, yyyy, yyyy);
        f.add(yyyy, yyyy, yyyy);
        f.subtract(r.y, s, yyyy);
        std::memcpy(r.z, z3, sizeof z3);
    }

    // The common end of both additions: X3 = r^2 - J - 2V, Y3 = r (V - X3) - 2 Y1 J.
    void finish_addition(jacobian<N>& out, const uint64_t* r, const uint64_t* j, uint64_t* v,
                         uint64_t* y1_j) const noexcept
    {
        f.square(out.x, r);
        f.subtract(out.x, out.x, j);
        f.subtract(out.x, out.x, v);
        f.subtract(out.x, out.x, v);
        f.subtract(v, v, out.x);
        f.multiply(v, r, v);
        f.add(y1_j, y1_j, y1_j);
        f.subtract(out.y, v, y1_j);
    }

    // r = p + q for any two points: the general formula, with the point at infinity on either side
    // and p = q (whose general result would be Z = 0) handled apart. p = -q needs nothing: the general
    // formula gives Z = 0. For a secret the special cases are chosen by masks, the doubling being
    // computed every time; otherwise by branches.
    template <bool Secret>
    void add(jacobian<N>& r, const jacobian<N>& p, const jacobian<N>& q) const noexcept
    {
        const uint64_t p_infinite = field<N>::zero(p.z);
        const uint64_t q_infinite = field<N>::zero(q.z);
        if constexpr (!Secret) {
            if (p_infinite != 0) {
                r = q;
                return;
            }
            if (q_infinite != 0) {
                r = p;
                return;
            }
        }
        uint64_t z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], rr[N];
        f.square(z1z1, p.z);
        f.square(z2z2, q.z);
        f.multiply(u1, p.x, z2z2);
        f.multiply(u2, q.x, z1z1);
        f.multiply(s1, p.y, q.z);
        f.multiply(s1, s1, z2z2);
        f.multiply(s2, q.y, p.z);
        f.multiply(s2, s2, z1z1);
        f.subtract(h, u2, u1);
        f.subtract(rr, s2, s1);
        const uint64_t same = field<N>::zero(h) & field<N>::zero(rr) & ~p_infinite & ~q_infinite;
        if constexpr (!Secret) {
            if (same != 0) {
                twice(r, p);
                return;
            }
        }
        jacobian<N> sum;
        uint64_t i[N], j[N], v[N], z3[N];
        f.add(i, h, h);
        f.square(i, i);
        f.multiply(j, h, i);
        f.add(rr, rr, rr);
        f.multiply(v, u1, i);
        f.add(z3, p.z, q.z);
        f.square(z3, z3);
        f.subtract(z3, z3, z1z1);
        f.subtract(z3, z3, z2z2);
        f.multiply(sum.z, z3, h);
        f.multiply(s1, s1, j);
        finish_addition(sum, rr, j, v, s1);
        if constexpr (Secret) {
            jacobian<N> doubled;
            twice(doubled, p);
            select_point(sum, same, doubled, sum);
            select_point(sum, q_infinite, p, sum);
            select_point(r, p_infinite, q, sum);
        } else {
            r = sum;
        }
    }

    // r = p + q for an affine q, which is never the point at infinity; a p at infinity is chosen by mask.
    // p must not equal q: the callers' sums cannot meet it (see multiply_with).
    void add_affine(jacobian<N>& r, const jacobian<N>& p, const affine<N>& q) const noexcept
    {
        uint64_t z1z1[N], u2[N], s2[N], h[N], rr[N];
        f.square(z1z1, p.z);
        f.multiply(u2, q.x, z1z1);
        f.multiply(s2, q.y, p.z);
        f.multiply(s2, s2, z1z1);
        f.subtract(h, u2, p.x);
        f.subtract(rr, s2, p.y);
        const uint64_t p_infinite = field<N>::zero(p.z);
        jacobian<N> sum;
        uint64_t hh[N], i[N], j[N], v[N], z3[N], y1j[N];
        f.square(hh, h);
        f.add(i, hh, hh);
        f.add(i, i, i);
        f.multiply(j, h, i);
        f.add(rr, rr, rr);
        f.multiply(v, p.x, i);
        f.add(z3, p.z, h);
        f.square(z3, z3);
        f.subtract(z3, z3, z1z1);
        f.subtract(z3, z3, hh);
        f.multiply(y1j, p.y, j);
        std::memcpy(sum.z, z3, sizeof z3);
        finish_addition(sum, rr, j, v, y1j);
        jacobian<N> lifted;
        std::memcpy(lifted.x, q.x, sizeof lifted.x);
        std::memcpy(lifted.y, q.y, sizeof lifted.y);
        std::memcpy(lifted.z, f.one, sizeof lifted.z);
        select_point(r, p_infinite, lifted, sum);
    }

    // Affine coordinates still in Montgomery form, zero for the point at infinity; returns the mask
    // that says it was the point at infinity.
    uint64_t to_affine(affine<N>& r, const jacobian<N>& p) const noexcept
    {
        uint64_t zi[N], zi2[N];
        f.invert(zi, p.z);
        f.square(zi2, zi);
        f.multiply(r.x, p.x, zi2);
        f.multiply(zi2, zi2, zi);
        f.multiply(r.y, p.y, zi2);
        return field<N>::zero(p.z);
    }
};

// Overwrites the stack below the caller, where the frames of the field operations left values that
// follow from the secret scalar.
[[gnu::noinline]] void scrub_stack() noexcept
{
    unsigned char area[8192];
    qor::hidden::wipe(area, sizeof area);
}

// A scalar's 4-bit digits, least significant first: as many as its storage holds, whatever its value.
struct digits
{
    unsigned char values[max_digits];
    int count = 0;

    explicit digits(const big& k) noexcept
    {
        const array_const_ref<uint32_t> w = k.words();
        count = 8 * w.size();
        for (int i = 0; i < count; ++i)
            values[i] = (unsigned char)(w[w.size() - 1 - i / 8] >> (4 * (i % 8)) & 15);
    }
    digits(const digits&) = delete;
    digits& operator=(const digits&) = delete;
    ~digits() { qor::hidden::wipe(values, sizeof values); }
};

// The multiples j 16^i G (j 1 to 15) of a catalogue generator, affine in Montgomery form: for window
// i, entry j - 1 at limbs ((i 15) + j - 1) 2N, x then y.
template <int N>
struct generator_table
{
    static constexpr size_t entry_limbs = 2 * N;
    int windows = 0;
    // The most windows whose sum stays below the order n, so that no partial sum within them meets
    // the multiple added to it.
    int chunk = 0;
    uint64_t* entries = nullptr;

    generator_table(const generator_table&) = delete;
    generator_table& operator=(const generator_table&) = delete;
    generator_table(const curve_arithmetic<N>& arithmetic, const affine<N>& g, int window_count, int order_bits)
        : windows(window_count),
          chunk(std::max(1, (order_bits - 1) / window_bits)),
          entries(new uint64_t[size_t(window_count) * (window_size - 1) * entry_limbs])
    {
        const int count = window_count * (window_size - 1);
        jacobian<N>* points = new jacobian<N>[size_t(count)];
        jacobian<N> base;
        std::memcpy(base.x, g.x, sizeof base.x);
        std::memcpy(base.y, g.y, sizeof base.y);
        std::memcpy(base.z, arithmetic.f.one, sizeof base.z);
        for (int i = 0; i < window_count; ++i) {
            jacobian<N>* row = points + i * (window_size - 1);
            row[0] = base;
            for (int j = 1; j < window_size - 1; ++j)
                arithmetic.template add<false>(row[j], row[j - 1], base);
            arithmetic.template add<false>(base, row[window_size - 2], base);
        }
        // One inversion for all: prefix products of the Z, inverted, then unwound.
        uint64_t(*prefix)[N] = new uint64_t[size_t(count)][N];
        std::memcpy(prefix[0], points[0].z, sizeof prefix[0]);
        for (int i = 1; i < count; ++i)
            arithmetic.f.multiply(prefix[i], prefix[i - 1], points[i].z);
        uint64_t inverse[N];
        arithmetic.f.invert(inverse, prefix[count - 1]);
        for (int i = count - 1; i >= 0; --i) {
            uint64_t zi[N], zi2[N];
            if (i > 0) {
                arithmetic.f.multiply(zi, inverse, prefix[i - 1]);
                arithmetic.f.multiply(inverse, inverse, points[i].z);
            } else {
                std::memcpy(zi, inverse, sizeof zi);
            }
            uint64_t* entry = entries + size_t(i) * entry_limbs;
            arithmetic.f.square(zi2, zi);
            arithmetic.f.multiply(entry, points[i].x, zi2);
            arithmetic.f.multiply(zi2, zi2, zi);
            arithmetic.f.multiply(entry + N, points[i].y, zi2);
        }
        delete[] prefix;
        delete[] points;
    }
    ~generator_table() { delete[] entries; }
};

// The digits of a blinded scalar for an order of that many words: the order's and two more.
int blinded_windows(int32_t order_words) noexcept
{
    return 8 * (order_words + 2);
}

// Built on first use for each catalogue curve and kept for the process.
template <int N>
const generator_table<N>& table_for(named_curve curve, const curve_arithmetic<N>& arithmetic, const affine<N>& g,
                                    const catalogue_entry& entry)
{
    static std::once_flag once[catalogue_size];
    static generator_table<N>* tables[catalogue_size];
    std::call_once(once[curve - 1], [&] {
        tables[curve - 1] =
            new generator_table<N>(arithmetic, g, blinded_windows(entry.n.size()), big::bit_length(entry.n));
    });
    return *tables[curve - 1];
}

// Fixed base: per digit one affine addition of the digit's multiple from its window's row. Within a
// chunk of windows the partial sum is a multiple s 16^c G with s below 16^(i - c), and the added one
// d 16^i G; both stay below n 16^c apart, so they never meet and the exception-free addition serves.
// The chunks' sums are joined by the complete addition. For a secret every row is read whole by the
// lookup and a zero digit's sum is dropped by mask; a public scalar indexes the row and skips zeros.
template <bool Secret, int N>
void multiply_generator(const curve_arithmetic<N>& arithmetic, const generator_table<N>& table, const digits& scalar,
                        jacobian<N>& out) noexcept
{
    constexpr size_t entry_limbs = generator_table<N>::entry_limbs;
    jacobian<N> total = {};
    jacobian<N> part = {};
    affine<N> entry;
    uint64_t flat[entry_limbs];
    for (int i = 0; i < scalar.count; ++i) {
        if (i > 0 && i % table.chunk == 0) {
            arithmetic.template add<Secret>(total, total, part);
            std::memset(&part, 0, sizeof part);
        }
        const unsigned d = scalar.values[i];
        const uint64_t* row = table.entries + size_t(i) * (window_size - 1) * entry_limbs;
        if constexpr (Secret) {
            // Index d - 1 wraps past the row for a zero digit, whose lookup then reads zeros.
            ct::lookup(flat, row, window_size - 1, entry_limbs, size_t(d) - 1);
        } else {
            if (d == 0)
                continue;
            std::memcpy(flat, row + (d - 1) * entry_limbs, sizeof flat);
        }
        std::memcpy(entry.x, flat, sizeof entry.x);
        std::memcpy(entry.y, flat + N, sizeof entry.y);
        jacobian<N> sum;
        arithmetic.add_affine(sum, part, entry);
        if constexpr (Secret)
            select_point(part, ct::zero_mask(d), part, sum);
        else
            part = sum;
    }
    arithmetic.template add<Secret>(out, total, part);
    qor::hidden::wipe(&total, sizeof total);
    qor::hidden::wipe(&part, sizeof part);
    qor::hidden::wipe(&entry, sizeof entry);
    qor::hidden::wipe(flat, sizeof flat);
}

// Variable base: the multiples 0 to 15, then per digit four doublings and one addition of the digit's
// multiple. For a secret the lookup reads every multiple and a zero digit adds the point at infinity;
// a public scalar indexes the multiples and skips zeros.
template <bool Secret, int N>
void multiply_point(const curve_arithmetic<N>& arithmetic, const affine<N>& base, const digits& scalar,
                    jacobian<N>& out) noexcept
{
    constexpr size_t point_limbs = 3 * N;
    jacobian<N> multiples[window_size];
    std::memset(&multiples[0], 0, sizeof multiples[0]);
    std::memcpy(multiples[1].x, base.x, sizeof base.x);
    std::memcpy(multiples[1].y, base.y, sizeof base.y);
    std::memcpy(multiples[1].z, arithmetic.f.one, sizeof base.x);
    for (int j = 2; j < window_size; ++j)
        arithmetic.template add<false>(multiples[j], multiples[j - 1], multiples[1]);
    uint64_t table[window_size * point_limbs];
    for (int j = 0; j < window_size; ++j)
        std::memcpy(table + j * point_limbs, &multiples[j], sizeof multiples[j]);
    jacobian<N> accumulator = {};
    jacobian<N> addend;
    for (int i = scalar.count - 1; i >= 0; --i) {
        for (int d = 0; d < window_bits; ++d)
            arithmetic.twice(accumulator, accumulator);
        if constexpr (Secret) {
            uint64_t flat[point_limbs];
            ct::lookup(flat, table, window_size, point_limbs, scalar.values[i]);
            std::memcpy(&addend, flat, sizeof addend);
            qor::hidden::wipe(flat, sizeof flat);
        } else {
            if (scalar.values[i] == 0)
                continue;
            addend = multiples[scalar.values[i]];
        }
        arithmetic.template add<Secret>(accumulator, accumulator, addend);
    }
    out = accumulator;
    qor::hidden::wipe(&accumulator, sizeof accumulator);
    qor::hidden::wipe(&addend, sizeof addend);
    qor::hidden::wipe(multiples, sizeof multiples);
    qor::hidden::wipe(table, sizeof table);
}

template <bool Secret, int N>
bool multiply_with(const group::fp_implementation& group, const point& p, const big& k, point& out)
{
    const big& modulus = group.field().modulus();
    const curve_arithmetic<N> arithmetic(modulus, group.a());
    jacobian<N> accumulator = {};
    const digits scalar(k);
    if (!p.at_infinity) {
        affine<N> base;
        uint64_t plain[N];
        to_limbs(p.x, plain);
        arithmetic.f.to_montgomery(base.x, plain);
        to_limbs(p.y, plain);
        arithmetic.f.to_montgomery(base.y, plain);

        // Which path serves follows the public point and the scalar's storage, never its value.
        const named_curve curve = group.curve();
        const catalogue_entry* entry = curve != 0 ? &catalogue(curve) : nullptr;
        const bool is_generator =
            entry != nullptr && big::compare(p.x.words(), entry->gx) == 0 && big::compare(p.y.words(), entry->gy) == 0;
        const generator_table<N>* table = is_generator ? &table_for(curve, arithmetic, base, *entry) : nullptr;
        if (table != nullptr && scalar.count <= table->windows)
            multiply_generator<Secret>(arithmetic, *table, scalar, accumulator);
        else
            multiply_point<Secret>(arithmetic, base, scalar, accumulator);
    }
    affine<N> result;
    const uint64_t infinite = arithmetic.to_affine(result, accumulator);
    uint64_t plain[N];
    arithmetic.f.from_montgomery(plain, result.x);
    out.x = from_limbs(plain);
    arithmetic.f.from_montgomery(plain, result.y);
    out.y = from_limbs(plain);
    out.at_infinity = (infinite & 1) != 0;
    qor::hidden::wipe(plain, sizeof plain);
    qor::hidden::wipe(&accumulator, sizeof accumulator);
    qor::hidden::wipe(&result, sizeof result);
    scrub_stack();
    return true;
}
} // namespace

bool serves(const math::unbounded_unsigned_integer& p) noexcept
{
    // Montgomery form needs an odd modulus.
    return (p.low_word() & 1) != 0 && big::bit_length(p.words()) >= 3 && limbs_for(p) <= max_limbs;
}

bool multiply(const group::fp_implementation& group, const point& p, const big& k, point& out, scalar_kind kind)
{
    const big& modulus = group.field().modulus();
    // The coordinates must be reduced for the limb form.
    if (!serves(modulus) || (!p.at_infinity && (!group.is_reduced(p.x) || !group.is_reduced(p.y))) ||
        k.word_count() > max_scalar_words)
        return false;
    using multiplier = bool (*)(const group::fp_implementation&, const point&, const big&, point&);
    static constexpr multiplier secret[] = {nullptr,
                                            multiply_with<true, 2>,
                                            multiply_with<true, 2>,
                                            multiply_with<true, 3>,
                                            multiply_with<true, 4>,
                                            multiply_with<true, 5>,
                                            multiply_with<true, 6>,
                                            multiply_with<true, 7>,
                                            multiply_with<true, 8>,
                                            multiply_with<true, 9>};
    static constexpr multiplier public_value[] = {nullptr,
                                                  multiply_with<false, 2>,
                                                  multiply_with<false, 2>,
                                                  multiply_with<false, 3>,
                                                  multiply_with<false, 4>,
                                                  multiply_with<false, 5>,
                                                  multiply_with<false, 6>,
                                                  multiply_with<false, 7>,
                                                  multiply_with<false, 8>,
                                                  multiply_with<false, 9>};
    static_assert(std::size(secret) == max_limbs + 1 && std::size(public_value) == max_limbs + 1);
    return (kind == scalar_kind::secret ? secret : public_value)[limbs_for(modulus)](group, p, k, out);
}
} // namespace qor::public_key_cryptography::ecc::hidden::fast
