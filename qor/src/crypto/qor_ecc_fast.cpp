#include "crypto/qor_ecc_fast.h"

#include "core/qor_wipe.h"
#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_montgomery_limbs.h"

#include <cstring>
#include <iterator>
#include <mutex>

namespace qor::public_key_cryptography::ecc::hidden::fast
{
namespace
{
using big = math::unbounded_unsigned_integer;
using u128 = unsigned __int128;

// The widest field served: 9 limbs of 64 bits hold the 521-bit prime.
constexpr int max_limbs = 9;
// Scalars are walked in digits of this many bits.
constexpr int window_bits = 4;
constexpr int window_size = 1 << window_bits;
// The blinded scalars are up to 66 bits longer than the order.
constexpr int blinding_bits = 66;

int limbs_for(const big& value) noexcept
{
    return (big::bit_length(value.words()) + 63) / 64;
}

// Little-endian 64-bit limbs of a value that fits them.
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

// Montgomery arithmetic modulo an odd p below 2^(64 N), with R = 2^(64 N).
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
        uint64_t r[N] = {1};
        for (int i = 0; i < 64 * N; ++i)
            add(r, r, r);
        std::memcpy(one, r, sizeof one);
        for (int i = 0; i < 64 * N; ++i)
            add(r, r, r);
        std::memcpy(r2, r, sizeof r2);
    }

    static bool is_zero(const uint64_t* a) noexcept
    {
        uint64_t any = 0;
        for (int i = 0; i < N; ++i)
            any |= a[i];
        return any == 0;
    }

    static bool equal(const uint64_t* a, const uint64_t* b) noexcept
    {
        uint64_t any = 0;
        for (int i = 0; i < N; ++i)
            any |= a[i] ^ b[i];
        return any == 0;
    }

    // r = t - p when t (with its carry limb) is at least p, else t.
    void reduce_once(uint64_t* r, const uint64_t* t, uint64_t carry) const noexcept
    {
        uint64_t d[N];
        uint64_t borrow = 0;
        for (int i = 0; i < N; ++i) {
            const u128 diff = u128(t[i]) - p[i] - borrow;
            d[i] = uint64_t(diff);
            borrow = uint64_t(diff >> 64) & 1;
        }
        const bool keep = carry < borrow;
        for (int i = 0; i < N; ++i)
            r[i] = keep ? t[i] : d[i];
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

    void subtract(uint64_t* r, const uint64_t* a, const uint64_t* b) const noexcept
    {
        uint64_t borrow = 0;
        uint64_t t[N];
        for (int i = 0; i < N; ++i) {
            const u128 diff = u128(a[i]) - b[i] - borrow;
            t[i] = uint64_t(diff);
            borrow = uint64_t(diff >> 64) & 1;
        }
        if (borrow != 0) {
            uint64_t carry = 0;
            for (int i = 0; i < N; ++i) {
                const u128 sum = u128(t[i]) + p[i] + carry;
                t[i] = uint64_t(sum);
                carry = uint64_t(sum >> 64);
            }
        }
        std::memcpy(r, t, sizeof t);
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

    // a^(p - 2), the inverse of a non-zero a, by 4-bit windows over the exponent.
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
    }
};

// Jacobian (X / Z^2, Y / Z^3); Z = 0 is the point at infinity.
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
        kind = field<N>::is_zero(a) ? coefficient::zero
                                    : (field<N>::equal(a, minus_three) ? coefficient::minus_three : coefficient::general);
    }

    void twice(jacobian<N>& r, const jacobian<N>& p) const noexcept
    {
        if (field<N>::is_zero(p.z)) {
            r = p;
            return;
        }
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

    // Points with the same x: twice p when the y agree too, else the point at infinity.
    bool same_x(jacobian<N>& r, const jacobian<N>& p, const uint64_t* h, const uint64_t* rr) const noexcept
    {
        if (!field<N>::is_zero(h))
            return false;
        if (field<N>::is_zero(rr))
            twice(r, p);
        else
            std::memset(&r, 0, sizeof r);
        return true;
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

    void add(jacobian<N>& r, const jacobian<N>& p, const jacobian<N>& q) const noexcept
    {
        if (field<N>::is_zero(p.z)) {
            r = q;
            return;
        }
        if (field<N>::is_zero(q.z)) {
            r = p;
            return;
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
        if (same_x(r, p, h, rr))
            return;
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
        f.multiply(r.z, z3, h);
        f.multiply(s1, s1, j);
        finish_addition(r, rr, j, v, s1);
    }

    // r = p + q for an affine q, which is never the point at infinity.
    void add_affine(jacobian<N>& r, const jacobian<N>& p, const affine<N>& q) const noexcept
    {
        if (field<N>::is_zero(p.z)) {
            std::memcpy(r.x, q.x, sizeof r.x);
            std::memcpy(r.y, q.y, sizeof r.y);
            std::memcpy(r.z, f.one, sizeof r.z);
            return;
        }
        uint64_t z1z1[N], u2[N], s2[N], h[N], rr[N];
        f.square(z1z1, p.z);
        f.multiply(u2, q.x, z1z1);
        f.multiply(s2, q.y, p.z);
        f.multiply(s2, s2, z1z1);
        f.subtract(h, u2, p.x);
        f.subtract(rr, s2, p.y);
        if (same_x(r, p, h, rr))
            return;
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
        std::memcpy(r.z, z3, sizeof z3);
        finish_addition(r, rr, j, v, y1j);
    }

    // Affine coordinates still in Montgomery form; false for the point at infinity.
    bool to_affine(affine<N>& r, const jacobian<N>& p) const noexcept
    {
        if (field<N>::is_zero(p.z))
            return false;
        uint64_t zi[N], zi2[N];
        f.invert(zi, p.z);
        f.square(zi2, zi);
        f.multiply(r.x, p.x, zi2);
        f.multiply(zi2, zi2, zi);
        f.multiply(r.y, p.y, zi2);
        return true;
    }
};

// Overwrites the stack below the caller, where the frames of the field operations left values that
// follow from the secret scalar.
[[gnu::noinline]] void scrub_stack() noexcept
{
    unsigned char area[8192];
    qor::hidden::wipe(area, sizeof area);
}

// A scalar's 4-bit digits, least significant first.
struct digits
{
    unsigned char values[max_limbs * 16 + 40];
    int count = 0;

    explicit digits(const big& k) noexcept
    {
        const array_const_ref<uint32_t> w = k.words();
        const int bits = big::bit_length(w);
        count = (bits + window_bits - 1) / window_bits;
        for (int i = 0; i < count; ++i)
            values[i] = (unsigned char)(w[w.size() - 1 - i / 8] >> (4 * (i % 8)) & 15);
    }
    digits(const digits&) = delete;
    digits& operator=(const digits&) = delete;
    ~digits() { qor::hidden::wipe(values, sizeof values); }
};

// The multiples j 16^i G (j 1 to 15) of a catalogue generator, affine in Montgomery form.
template <int N>
struct generator_table
{
    int windows = 0;
    affine<N>* entries = nullptr; // windows x 15

    generator_table(const generator_table&) = delete;
    generator_table& operator=(const generator_table&) = delete;
    generator_table(const curve_arithmetic<N>& arithmetic, const affine<N>& g, int window_count)
        : windows(window_count), entries(new affine<N>[size_t(window_count) * (window_size - 1)])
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
                arithmetic.add(row[j], row[j - 1], base);
            arithmetic.add(base, row[window_size - 2], base);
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
            arithmetic.f.square(zi2, zi);
            arithmetic.f.multiply(entries[i].x, points[i].x, zi2);
            arithmetic.f.multiply(zi2, zi2, zi);
            arithmetic.f.multiply(entries[i].y, points[i].y, zi2);
        }
        delete[] prefix;
        delete[] points;
    }
    ~generator_table() { delete[] entries; }
};

// Built on first use for each catalogue curve and kept for the process.
template <int N>
const generator_table<N>& table_for(named_curve curve, const curve_arithmetic<N>& arithmetic, const affine<N>& g,
                                    const big& order)
{
    static std::once_flag once[catalogue_size];
    static generator_table<N>* tables[catalogue_size];
    std::call_once(once[curve - 1], [&] {
        const int windows = (big::bit_length(order.words()) + blinding_bits + window_bits - 1) / window_bits;
        tables[curve - 1] = new generator_table<N>(arithmetic, g, windows);
    });
    return *tables[curve - 1];
}

template <int N>
bool multiply_with(const group::fp_implementation& group, const point& p, const big& k, point& out)
{
    const big& modulus = group.field().modulus();
    const curve_arithmetic<N> arithmetic(modulus, group.a());
    jacobian<N> accumulator = {};
    const digits scalar(k);
    if (!p.at_infinity && scalar.count > 0) {
        affine<N> base;
        uint64_t plain[N];
        to_limbs(p.x, plain);
        arithmetic.f.to_montgomery(base.x, plain);
        to_limbs(p.y, plain);
        arithmetic.f.to_montgomery(base.y, plain);

        const named_curve curve = group.curve();
        const catalogue_entry* entry = curve != 0 ? &catalogue(curve) : nullptr;
        const bool is_generator = entry != nullptr && big::compare(p.x.words(), entry->gx) == 0 &&
                                  big::compare(p.y.words(), entry->gy) == 0;
        big order;
        if (is_generator) {
            order.reserve_words(entry->n.size());
            big::assign(order.words(), entry->n);
        }
        const generator_table<N>* table = is_generator ? &table_for(curve, arithmetic, base, order) : nullptr;
        if (table != nullptr && scalar.count <= table->windows) {
            // Fixed base: one affine addition per non-zero digit and no doubling.
            for (int i = 0; i < scalar.count; ++i)
                if (scalar.values[i] != 0)
                    arithmetic.add_affine(accumulator, accumulator,
                                          table->entries[i * (window_size - 1) + scalar.values[i] - 1]);
        } else {
            // Variable base: the multiples 1 to 15, then four doublings and one addition per digit.
            jacobian<N> multiples[window_size];
            std::memset(&multiples[0], 0, sizeof multiples[0]);
            std::memcpy(multiples[1].x, base.x, sizeof base.x);
            std::memcpy(multiples[1].y, base.y, sizeof base.y);
            std::memcpy(multiples[1].z, arithmetic.f.one, sizeof base.x);
            for (int j = 2; j < window_size; ++j)
                arithmetic.add(multiples[j], multiples[j - 1], multiples[1]);
            for (int i = scalar.count - 1; i >= 0; --i) {
                for (int d = 0; d < window_bits; ++d)
                    arithmetic.twice(accumulator, accumulator);
                if (scalar.values[i] != 0)
                    arithmetic.add(accumulator, accumulator, multiples[scalar.values[i]]);
            }
            qor::hidden::wipe(multiples, sizeof multiples);
        }
    }
    affine<N> result;
    out = point();
    if (arithmetic.to_affine(result, accumulator)) {
        uint64_t plain[N];
        arithmetic.f.from_montgomery(plain, result.x);
        out.x = from_limbs(plain);
        arithmetic.f.from_montgomery(plain, result.y);
        out.y = from_limbs(plain);
        out.at_infinity = false;
        qor::hidden::wipe(plain, sizeof plain);
    }
    qor::hidden::wipe(&accumulator, sizeof accumulator);
    qor::hidden::wipe(&result, sizeof result);
    scrub_stack();
    return true;
}
} // namespace

bool multiply(const group::fp_implementation& group, const point& p, const big& k, point& out)
{
    const big& modulus = group.field().modulus();
    // Montgomery form needs an odd modulus; the coordinates must be reduced for the limb form.
    if ((modulus.low_word() & 1) == 0 || big::bit_length(modulus.words()) < 3 ||
        (!p.at_infinity && (!group.is_reduced(p.x) || !group.is_reduced(p.y))))
        return false;
    if (big::bit_length(k.words()) > window_bits * int(sizeof(digits::values)))
        return false;
    using multiplier = bool (*)(const group::fp_implementation&, const point&, const big&, point&);
    static constexpr multiplier by_limbs[] = {nullptr,           multiply_with<2>, multiply_with<2>, multiply_with<3>,
                                              multiply_with<4>, multiply_with<5>, multiply_with<6>, multiply_with<7>,
                                              multiply_with<8>, multiply_with<9>};
    const int limbs = limbs_for(modulus);
    return limbs < int(std::size(by_limbs)) && by_limbs[limbs](group, p, k, out);
}
} // namespace qor::public_key_cryptography::ecc::hidden::fast
