#include "crypto/qor_ecc_fast.h"

#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_ecc_p256_field.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_montgomery_limbs.h"
#include "crypto/qor_random.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

namespace qor::public_key_cryptography::ecc::hidden::fast
{
namespace
{
using big = math::unbounded_unsigned_integer;
using bytes_view = array_const_ref<unsigned char>;
using u64 = uint64_t;
using u128 = unsigned __int128;
namespace ct = qor::constant_time;
using math::montgomery::hidden::add_carry;
using math::montgomery::hidden::carry;
using math::montgomery::hidden::subtract_borrow;

// The widest field served: 9 limbs of 64 bits hold the 521-bit prime.
constexpr int max_limbs = 9;
// Scalars are walked in digits of this many bits.
constexpr int window_bits = 4;
constexpr int window_size = 1 << window_bits;
// The digits of the widest scalar storage served.
constexpr int max_digits = max_scalar_words * 32 / window_bits;
// A blinded scalar: the order's limbs and one more.
constexpr int max_blinded_limbs = max_limbs + 1;

int limbs_for(array_const_ref<uint32_t> value) noexcept
{
    return (big::bit_length(value) + 63) / 64;
}

// Little-endian 64-bit limbs of a value that fits them; the loop follows the storage, not the value.
void words_to_limbs(array_const_ref<uint32_t> w, u64* out, int limbs) noexcept
{
    std::memset(out, 0, sizeof(u64) * size_t(limbs));
    for (int32_t i = 0; i < w.size() && i < 2 * limbs; ++i)
        out[i / 2] |= u64(w[w.size() - 1 - i]) << (32 * (i % 2));
}

template <size_t N>
void to_limbs(const big& value, u64 (&out)[N]) noexcept
{
    words_to_limbs(value.words(), out, N);
}

template <size_t N>
big from_limbs(const u64 (&limbs)[N])
{
    constexpr int32_t words = int32_t(2 * N);
    big value(words);
    const array_ref<uint32_t> w = value.words();
    for (int32_t i = 0; i < words; ++i)
        w[words - 1 - i] = uint32_t(limbs[i / 2] >> (32 * (i % 2)));
    return value;
}

// A big-endian byte string into limbs; false when it does not fit them.
bool bytes_to_limbs(bytes_view bytes, u64* out, int limbs) noexcept
{
    std::memset(out, 0, sizeof(u64) * size_t(limbs));
    const bytes_view significant = bytes.slice(big::leading_zero_bytes(bytes));
    if (significant.size() > 8 * limbs)
        return false;
    for (int32_t i = 0; i < significant.size(); ++i)
        out[i / 8] |= u64(significant[significant.size() - 1 - i]) << (8 * (i % 8));
    return true;
}

// Exactly out.size() big-endian bytes of the limbs' value, which must fit them.
void limbs_to_bytes(const u64* limbs, array_ref<unsigned char> out) noexcept
{
    const int32_t n = out.size();
    for (int32_t i = 0; i < n; ++i)
        out[n - 1 - i] = (unsigned char)(limbs[i / 8] >> (8 * (i % 8)));
}

int bit_length_of(const u64* limbs, int count) noexcept
{
    for (int i = count - 1; i >= 0; --i)
        if (limbs[i] != 0)
            return 64 * i + int(std::bit_width(limbs[i]));
    return 0;
}

// Whether a < b, as a mask; constant-time.
u64 less_mask(const u64* a, const u64* b, int limbs) noexcept
{
    carry borrow = 0;
    for (int i = 0; i < limbs; ++i) {
        u64 difference;
        borrow = subtract_borrow(borrow, a[i], b[i], difference);
    }
    return ct::bit_mask(borrow);
}

u64 zero_limbs_mask(const u64* a, int limbs) noexcept
{
    u64 any = 0;
    for (int i = 0; i < limbs; ++i)
        any |= a[i];
    return ct::zero_mask(any);
}

// Montgomery arithmetic modulo an odd p below 2^(64 N), with R = 2^(64 N). The derived field gives p,
// one (R mod p), r2 (R^2 mod p), multiply, square and invert. Every operation runs the same
// instructions and touches the same memory whatever the values.
template <size_t N, typename Derived>
struct montgomery_field
{
    static constexpr size_t limbs = N;
    // Whether the point formulas take the field's values by value (P-256's own formulas).
    static constexpr bool value_form = false;

    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }

    // All ones when the element is zero.
    static u64 zero(const u64* a) noexcept { return zero_limbs_mask(a, N); }

    static u64 equal(const u64* a, const u64* b) noexcept
    {
        u64 any = 0;
        for (size_t i = 0; i < N; ++i)
            any |= a[i] ^ b[i];
        return ct::zero_mask(any);
    }

    // r = t - p when t (with its carry limb, 0 or 1) is at least p, else t.
    [[gnu::always_inline]] void reduce_once(u64* r, const u64* t, u64 carry_limb) const noexcept
    {
        u64 d[N], top;
        carry b = 0;
        for (size_t i = 0; i < N; ++i)
            b = subtract_borrow(b, t[i], self().p[i], d[i]);
        b = subtract_borrow(b, carry_limb, 0, top);
        // Limb by limb through the barrier, which keeps the values in general registers: vector
        // code here would reload what the carry chains just stored.
        const u64 keep = ct::bit_mask(b);
        for (size_t i = 0; i < N; ++i)
            r[i] = ct::barrier(d[i] ^ ((t[i] ^ d[i]) & keep));
    }

    [[gnu::always_inline]] void add(u64* r, const u64* a, const u64* b) const noexcept
    {
        u64 t[N];
        carry c = 0;
        for (size_t i = 0; i < N; ++i)
            c = add_carry(c, a[i], b[i], t[i]);
        reduce_once(r, t, c);
    }

    // a - b, plus p under a mask when it borrowed.
    [[gnu::always_inline]] void subtract(u64* r, const u64* a, const u64* b) const noexcept
    {
        u64 t[N];
        carry c = 0;
        for (size_t i = 0; i < N; ++i)
            c = subtract_borrow(c, a[i], b[i], t[i]);
        const u64 mask = ct::bit_mask(c);
        c = 0;
        for (size_t i = 0; i < N; ++i)
            c = add_carry(c, t[i], self().p[i] & mask, r[i]);
    }

    void negate(u64* r, const u64* a) const noexcept
    {
        const u64 zero_value[N] = {};
        self().subtract(r, zero_value, a);
    }

    void to_montgomery(u64* r, const u64* a) const noexcept { self().multiply(r, a, self().r2); }

    void from_montgomery(u64* r, const u64* a) const noexcept
    {
        const u64 unit[N] = {1};
        self().multiply(r, a, unit);
    }

    // a^(p - 2) by 4-bit windows that follow the public p only: the inverse of a non-zero a modulo
    // a prime p, and 0 for 0.
    void power_p_minus_2(u64* r, const u64* a) const noexcept
    {
        u64 exponent[N];
        std::memcpy(exponent, self().p, sizeof exponent);
        u64 borrow = 2;
        for (size_t i = 0; i < N && borrow != 0; ++i) {
            const u64 before = exponent[i];
            exponent[i] -= borrow;
            borrow = before < borrow ? 1 : 0;
        }
        u64 powers[window_size][N];
        std::memcpy(powers[0], self().one, sizeof powers[0]);
        for (int i = 1; i < window_size; ++i)
            self().multiply(powers[i], powers[i - 1], a);
        u64 result[N];
        std::memcpy(result, self().one, sizeof result);
        for (int digit = 16 * N - 1; digit >= 0; --digit) {
            for (int i = 0; i < window_bits; ++i)
                self().square(result, result);
            const unsigned d = unsigned(exponent[digit / 16] >> (4 * (digit % 16))) & 15;
            if (d != 0)
                self().multiply(result, result, powers[d]);
        }
        std::memcpy(r, result, sizeof result);
        qor::hidden::wipe(powers, sizeof powers);
    }

    // The plain (not Montgomery) x^-1 mod p for any odd p and x < p, or 0 when x has none, by the
    // binary method in a fixed number of rounds with every choice made by masks. Invariants:
    // a = u x and b = v x mod p, b odd; each round halves a or makes it the even a - b.
    void invert_plain(u64* out, const u64* x) const noexcept
    {
        u64 a[N], b[N], u[N] = {1}, v[N] = {};
        std::memcpy(a, x, sizeof a);
        std::memcpy(b, self().p, sizeof b);
        for (size_t round = 0; round < 2 * 64 * N; ++round) {
            const u64 odd = ct::bit_mask(a[0] & 1);
            const u64 swap = odd & less_mask(a, b, N);
            for (size_t i = 0; i < N; ++i) {
                const u64 da = (a[i] ^ b[i]) & swap;
                a[i] ^= da;
                b[i] ^= da;
                const u64 du = (u[i] ^ v[i]) & swap;
                u[i] ^= du;
                v[i] ^= du;
            }
            u64 subtrahend[N];
            for (size_t i = 0; i < N; ++i)
                subtrahend[i] = b[i] & odd;
            carry borrow = 0;
            for (size_t i = 0; i < N; ++i)
                borrow = subtract_borrow(borrow, a[i], subtrahend[i], a[i]);
            for (size_t i = 0; i < N; ++i)
                subtrahend[i] = v[i] & odd;
            self().subtract(u, u, subtrahend);
            for (size_t i = 0; i < N - 1; ++i)
                a[i] = a[i] >> 1 | a[i + 1] << 63;
            a[N - 1] >>= 1;
            // u / 2 mod p: an odd u takes p first; the sum's carry becomes the top bit.
            const u64 u_odd = ct::bit_mask(u[0] & 1);
            carry c = 0;
            for (size_t i = 0; i < N; ++i)
                c = add_carry(c, u[i], self().p[i] & u_odd, u[i]);
            for (size_t i = 0; i < N - 1; ++i)
                u[i] = u[i] >> 1 | u[i + 1] << 63;
            u[N - 1] = u[N - 1] >> 1 | u64(c) << 63;
        }
        // b is now gcd(x, p); v is the inverse when it is 1.
        u64 one_value[N] = {1};
        const u64 found = equal(b, one_value);
        for (size_t i = 0; i < N; ++i)
            out[i] = v[i] & found;
        qor::hidden::wipe(a, sizeof a);
        qor::hidden::wipe(b, sizeof b);
        qor::hidden::wipe(u, sizeof u);
        qor::hidden::wipe(v, sizeof v);
    }
};

// Any odd modulus, with the portable kernels shared with RSA or, for four limbs, the MUL/ADC or MULX/ADX ones.
template <size_t N, bool Accelerated>
struct generic_field : montgomery_field<N, generic_field<N, Accelerated>>
{
    static_assert(!Accelerated || N == 4);
    using scalar_field = generic_field;

    u64 p[N];
    u64 inverse; // -p^-1 mod 2^64
    u64 r2[N];
    u64 one[N];

    explicit generic_field(array_const_ref<uint32_t> modulus) noexcept
    {
        words_to_limbs(modulus, p, N);
        inverse = math::montgomery::hidden::negated_inverse(p[0]);
        // R mod p: the highest power of two below p, doubled up to 2^(64 N).
        const int bits = big::bit_length(modulus);
        u64 r[N] = {};
        r[(bits - 1) / 64] = u64(1) << ((bits - 1) % 64);
        for (size_t i = size_t(bits - 1); i < 64 * N; ++i)
            this->add(r, r, r);
        std::memcpy(one, r, sizeof one);
        // R^2 mod p = R 2^(64 N), from R 2 by the bits of 64 N: a Montgomery square doubles the power
        // of two, a doubling adds one to it.
        constexpr int exponent = 64 * N;
        this->add(r, r, r);
        for (int bit = std::bit_width(unsigned(exponent)) - 2; bit >= 0; --bit) {
            multiply(r, r, r);
            if ((exponent >> bit & 1) != 0)
                this->add(r, r, r);
        }
        std::memcpy(r2, r, sizeof r2);
    }

    // r = a b / R mod p.
    void multiply(u64* r, const u64* a, const u64* b) const noexcept
    {
#if defined(__x86_64__)
        if constexpr (Accelerated) {
            math::montgomery::hidden::multiply_4_adx(r, a, b, p, inverse);
            return;
        }
#if !defined(__clang__)
        if constexpr (N == 4) {
            math::montgomery::hidden::multiply_4_mul(r, a, b, p, inverse);
            return;
        }
#endif
#endif
        u64 t[N + 2];
        math::montgomery::hidden::multiply_limbs<N>(r, a, b, p, inverse, N, t);
    }

    void square(u64* r, const u64* a) const noexcept
    {
        if constexpr (Accelerated) {
#if defined(__x86_64__)
            math::montgomery::hidden::square_4_adx(r, a, p, inverse);
#else
            multiply(r, a, a);
#endif
            return;
        }
#if defined(__x86_64__) && !defined(__clang__)
        if constexpr (N == 4) {
            math::montgomery::hidden::square_4_mul(r, a, p, inverse);
            return;
        }
#endif
        u64 t[2 * N + 1];
        math::montgomery::hidden::square_limbs<N>(r, a, p, inverse, N, t);
    }

    void invert(u64* r, const u64* a) const noexcept
    {
        this->power_p_minus_2(r, a);
    }
};

// The P-256 prime with its own reduction, on the MUL/ADC (or, built by clang, the portable) kernels or the
// MULX/ADX ones.
template <typename Kernels>
struct p256_field : montgomery_field<4, p256_field<Kernels>>
{
    // The order's arithmetic on the kernels of the same kind.
    using scalar_field = generic_field<4, std::is_same_v<Kernels, p256::adx_kernels>>;
    using kernels = Kernels;
    static constexpr bool value_form = true;

    static constexpr const u64* p = p256::prime;
    static constexpr const u64* one = p256::r_mod_p;
    static constexpr const u64* r2 = p256::r2_mod_p;

    // The multiplication is inlined into the point formulas; the square takes every register there is
    // where a frame pointer is kept, and stays a call.
    [[gnu::always_inline]] void multiply(u64* r, const u64* a, const u64* b) const noexcept
    {
        Kernels::multiply(r, a, b);
    }
    void square(u64* r, const u64* a) const noexcept { Kernels::square(r, a); }
    [[gnu::always_inline]] void add(u64* r, const u64* a, const u64* b) const noexcept { p256::add(r, a, b); }
    [[gnu::always_inline]] void subtract(u64* r, const u64* a, const u64* b) const noexcept { p256::subtract(r, a, b); }

    void square_times(u64* r, const u64* a, int times) const noexcept
    {
        square(r, a);
        for (int i = 1; i < times; ++i)
            square(r, r);
    }

    // a^(p - 2) by an addition chain of 255 squarings and 12 multiplications; x_k = a^(2^k - 1).
    void invert(u64* r, const u64* a) const noexcept
    {
        u64 x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
        square(t, a);
        multiply(x2, t, a);
        square(t, x2);
        multiply(x3, t, a);
        square_times(t, x3, 3);
        multiply(x6, t, x3);
        square_times(t, x6, 6);
        multiply(x12, t, x6);
        square_times(t, x12, 3);
        multiply(x15, t, x3);
        square_times(t, x15, 15);
        multiply(x30, t, x15);
        square_times(t, x30, 2);
        multiply(x32, t, x2);
        // p - 2 = ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff fffffffd.
        square_times(t, x32, 32);
        multiply(t, t, a);
        square_times(t, t, 128);
        multiply(t, t, x32);
        square_times(t, t, 32);
        multiply(t, t, x32);
        square_times(t, t, 30);
        multiply(t, t, x30);
        square_times(t, t, 2);
        multiply(r, t, a);
        for (u64* secret : {x2, x3, x6, x12, x15, x30, x32, t})
            qor::hidden::wipe(secret, sizeof t);
    }
};

bool is_p256_prime(array_const_ref<uint32_t> p) noexcept
{
    return big::compare(p, catalogue(13).p) == 0;
}

// Calls visit with a value of the field type for the prime: P-256's own on the MULX/ADX kernels when
// the processor has them (and the tests allow them), else on the MUL/ADC ones; every other prime
// on the generic kernels of its limb count, MULX/ADX or MUL/ADC ones for four limbs.
template <typename Field>
struct field_tag
{
    using type = Field;
};

template <typename Visitor>
decltype(auto) with_field(array_const_ref<uint32_t> p, Visitor&& visit)
{
    if (is_p256_prime(p)) {
        if (math::montgomery::hidden::montgomery_acceleration())
            return visit(field_tag<p256_field<p256::adx_kernels>>());
        return visit(field_tag<p256_field<p256::mul_kernels>>());
    }
    switch (limbs_for(p)) {
    case 1:
    case 2:
        return visit(field_tag<generic_field<2, false>>());
    case 3:
        return visit(field_tag<generic_field<3, false>>());
    case 4:
        if (math::montgomery::hidden::montgomery_acceleration())
            return visit(field_tag<generic_field<4, true>>());
        return visit(field_tag<generic_field<4, false>>());
    case 5:
        return visit(field_tag<generic_field<5, false>>());
    case 6:
        return visit(field_tag<generic_field<6, false>>());
    case 7:
        return visit(field_tag<generic_field<7, false>>());
    case 8:
        return visit(field_tag<generic_field<8, false>>());
    default:
        return visit(field_tag<generic_field<9, false>>());
    }
}

template <typename Field>
Field make_field(array_const_ref<uint32_t> p) noexcept
{
    if constexpr (std::is_constructible_v<Field, array_const_ref<uint32_t>>)
        return Field(p);
    else
        return Field();
}

// Jacobian (X / Z^2, Y / Z^3); Z = 0 is the point at infinity. No padding, so a point is 3N limbs.
template <size_t N>
struct jacobian
{
    u64 x[N];
    u64 y[N];
    u64 z[N];
};

template <size_t N>
struct affine
{
    u64 x[N];
    u64 y[N];
};

// P-256's point formulas (a = -3) on field values that stay in registers from one operation to the next.
// Each formula is one call: inlined where it is used, its instances would multiply the compile time.
template <typename Kernels>
struct p256_formulas
{
    using element = p256::element;

    [[gnu::always_inline]] static element mul(const element& a, const element& b) noexcept
    {
        return Kernels::product(a, b);
    }
    [[gnu::always_inline]] static element sqr(const element& a) noexcept { return Kernels::square_of(a); }
    [[gnu::always_inline]] static element add(const element& a, const element& b) noexcept { return p256::sum(a, b); }
    [[gnu::always_inline]] static element sub(const element& a, const element& b) noexcept
    {
        return p256::difference(a, b);
    }

    [[gnu::always_inline]] static void store(jacobian<4>& r, const element& x, const element& y,
                                             const element& z) noexcept
    {
        p256::store(r.x, x);
        p256::store(r.y, y);
        p256::store(r.z, z);
    }

    // r = 2p, r may be p. With T = 2Y and S = T^2: Z3 = T Z, B = X S, M = 3 (X - Z^2)(X + Z^2),
    // X3 = M^2 - 2B, Y3 = M (B - X3) - S^2 / 2. Z = 0 or Y = 0 gives Z3 = 0.
    [[gnu::noinline]] static void twice(jacobian<4>& r, const jacobian<4>& p) noexcept
    {
        const element x = p256::load(p.x);
        const element z = p256::load(p.z);
        const element t = add(p256::load(p.y), p256::load(p.y));
        const element zz = sqr(z);
        const element s = sqr(t);
        const element z3 = mul(t, z);
        element m = mul(sub(x, zz), add(x, zz));
        m = add(add(m, m), m);
        const element b = mul(x, s);
        const element x3 = sub(sub(sqr(m), b), b);
        const element y3 = sub(mul(m, sub(b, x3)), p256::half(sqr(s)));
        store(r, x3, y3, z3);
    }

    // The common end of both sums, with H = U2 - U1 and R = S2 - S1: X3 = R^2 - H^3 - 2 U1 H^2,
    // Y3 = R (U1 H^2 - X3) - S1 H^3 and Z3 = z H. Returns the mask of H = 0 and R = 0, which for finite
    // points says p = q (whose sum here is wrong).
    [[gnu::always_inline]] static u64 finish(jacobian<4>& r, const element& u1, const element& s1, const element& h,
                                             const element& rr, const element& z) noexcept
    {
        const u64 same = zero_limbs_mask(h.v, 4) & zero_limbs_mask(rr.v, 4);
        const element hh = sqr(h);
        const element hhh = mul(h, hh);
        const element v = mul(u1, hh);
        const element x3 = sub(sub(sub(sqr(rr), hhh), v), v);
        const element y3 = sub(mul(rr, sub(v, x3)), mul(s1, hhh));
        store(r, x3, y3, mul(z, h));
        return same;
    }

    // p + q by the general formula, r may be p or q; the mask as finish's.
    [[gnu::noinline]] static u64 sum(jacobian<4>& r, const jacobian<4>& p, const jacobian<4>& q) noexcept
    {
        const element z1 = p256::load(p.z);
        const element z2 = p256::load(q.z);
        const element z1z1 = sqr(z1);
        const element z2z2 = sqr(z2);
        const element u1 = mul(p256::load(p.x), z2z2);
        const element h = sub(mul(p256::load(q.x), z1z1), u1);
        const element s1 = mul(mul(p256::load(p.y), z2), z2z2);
        const element rr = sub(mul(mul(p256::load(q.y), z1), z1z1), s1);
        return finish(r, u1, s1, h, rr, mul(z1, z2));
    }

    // p + q for an affine q, r may be p; the mask as finish's.
    [[gnu::noinline]] static u64 sum_affine(jacobian<4>& r, const jacobian<4>& p, const affine<4>& q) noexcept
    {
        const element x1 = p256::load(p.x);
        const element y1 = p256::load(p.y);
        const element z1 = p256::load(p.z);
        const element z1z1 = sqr(z1);
        const element h = sub(mul(p256::load(q.x), z1z1), x1);
        const element rr = sub(mul(mul(p256::load(q.y), z1), z1z1), y1);
        return finish(r, x1, y1, h, rr, z1);
    }
};

template <size_t N>
void select_point(jacobian<N>& r, u64 mask, const jacobian<N>& a, const jacobian<N>& b) noexcept
{
    ct::select(r.x, mask, a.x, b.x, N);
    ct::select(r.y, mask, a.y, b.y, N);
    ct::select(r.z, mask, a.z, b.z, N);
}

template <typename Field>
struct curve_arithmetic
{
    static constexpr size_t N = Field::limbs;

    enum class coefficient
    {
        zero,
        minus_three,
        general
    };

    Field f;
    // The coefficients of the curve the arithmetic runs on: the group's, or its twin's when twisted.
    u64 a[N];
    u64 b[N];
    coefficient kind;
    // A catalogue curve whose a is neither 0 nor -3 but a z^4 = -3 for some z (every brainpool curve) runs on
    // the isomorphic y^2 = x^3 - 3x + b z^6, whose doubling is cheaper: the group's (x, y) is (x z^2, y z^3)
    // there. The factors z^2 and z^3 and their inverses are in Montgomery form, and public.
    bool twisted = false;
    u64 twist_x[N] = {};
    u64 twist_y[N] = {};
    u64 twist_x_inverse[N] = {};
    u64 twist_y_inverse[N] = {};

    explicit curve_arithmetic(const group::fp_implementation& group) noexcept
        : f(make_field<Field>(group.field().modulus().words()))
    {
        u64 plain[N];
        to_limbs(group.a(), plain);
        f.to_montgomery(a, plain);
        to_limbs(group.b(), plain);
        f.to_montgomery(b, plain);
        u64 three[N] = {3};
        u64 minus_three[N];
        f.to_montgomery(three, three);
        f.negate(minus_three, three);
        // The coefficient is public: choosing the formula by it shows nothing secret.
        kind = Field::zero(a) != 0
                   ? coefficient::zero
                   : (Field::equal(a, minus_three) != 0 ? coefficient::minus_three : coefficient::general);
        // Explicit parameters build the arithmetic for each call, where finding z would cost more than it saves.
        if (kind == coefficient::general && group.curve() != 0)
            twist(minus_three);
    }

    // r = x^e for a public exponent, by squarings and multiplications along its bits.
    void public_power(u64* r, const u64* x, const u64* e) const noexcept
    {
        u64 result[N];
        std::memcpy(result, f.one, sizeof result);
        for (int bit = bit_length_of(e, N) - 1; bit >= 0; --bit) {
            f.square(result, result);
            if ((e[bit / 64] >> (bit % 64) & 1) != 0)
                f.multiply(result, result, x);
        }
        std::memcpy(r, result, sizeof result);
    }

    // Whether r = x^((p + 1) / 4) is a square root of x, for p = 3 mod 4.
    bool root(u64* r, const u64* x, const u64* quarter) const noexcept
    {
        u64 check[N];
        public_power(r, x, quarter);
        f.square(check, r);
        return Field::equal(check, x) != 0;
    }

    // z with z^4 = -3 / a: a root s of -3 / a, then a root of s or of -s, one of which is a square when
    // p = 3 mod 4. Without one the curve stays as it is.
    void twist(const u64* minus_three) noexcept
    {
        if ((f.p[0] & 3) != 3)
            return;
        // (p + 1) / 4 = (p >> 2) + 1 for p = 3 mod 4.
        u64 quarter[N];
        for (size_t i = 0; i < N; ++i)
            quarter[i] = f.p[i] >> 2 | (i + 1 < N ? f.p[i + 1] << 62 : 0);
        quarter[0] += 1;
        u64 w[N], s[N], z[N], negated[N];
        f.invert(w, a);
        f.multiply(w, w, minus_three);
        if (!root(s, w, quarter))
            return;
        f.negate(negated, s);
        if (!root(z, s, quarter) && !root(z, negated, quarter))
            return;
        u64 z_inverse[N], z6[N];
        f.square(twist_x, z);
        f.multiply(twist_y, twist_x, z);
        f.invert(z_inverse, z);
        f.square(twist_x_inverse, z_inverse);
        f.multiply(twist_y_inverse, twist_x_inverse, z_inverse);
        f.square(z6, twist_y);
        f.multiply(b, b, z6);
        std::memcpy(a, minus_three, sizeof a);
        kind = coefficient::minus_three;
        twisted = true;
    }

    // A point of the group from plain coordinates into the arithmetic's form.
    void import_point(affine<N>& r, const u64* x, const u64* y) const noexcept
    {
        f.to_montgomery(r.x, x);
        f.to_montgomery(r.y, y);
        if (twisted) {
            f.multiply(r.x, r.x, twist_x);
            f.multiply(r.y, r.y, twist_y);
        }
    }

    // A coordinate of the arithmetic's affine form out as the group's plain one; `inverse` undoes the twist.
    void export_coordinate(u64* plain, const u64* value, const u64* inverse) const noexcept
    {
        if (twisted) {
            f.multiply(plain, value, inverse);
            f.from_montgomery(plain, plain);
        } else {
            f.from_montgomery(plain, value);
        }
    }
    void export_x(u64* plain, const u64* x) const noexcept { export_coordinate(plain, x, twist_x_inverse); }
    void export_y(u64* plain, const u64* y) const noexcept { export_coordinate(plain, y, twist_y_inverse); }

    void lift(jacobian<N>& r, const affine<N>& q) const noexcept
    {
        std::memcpy(r.x, q.x, sizeof r.x);
        std::memcpy(r.y, q.y, sizeof r.y);
        std::memcpy(r.z, f.one, sizeof r.z);
    }

    // The same point as (X l^2, Y l^3, Z l) for a non-zero l in the field's form.
    void rescale(jacobian<N>& r, const u64* l) const noexcept
    {
        u64 l2[N], l3[N];
        f.square(l2, l);
        f.multiply(l3, l2, l);
        f.multiply(r.x, r.x, l2);
        f.multiply(r.y, r.y, l3);
        f.multiply(r.z, r.z, l);
        qor::hidden::wipe(l2, sizeof l2);
        qor::hidden::wipe(l3, sizeof l3);
    }

    // All ones when y^2 = x^3 + a x + b on the arithmetic's curve, for coordinates in its form.
    u64 on_curve(const affine<N>& q) const noexcept
    {
        u64 left[N], right[N];
        f.square(left, q.y);
        f.square(right, q.x);
        f.add(right, right, a);
        f.multiply(right, right, q.x);
        f.add(right, right, b);
        return Field::equal(left, right);
    }

    // r = 2p. The point at infinity (Z = 0) and points with Y = 0 come out with Z = 0, the point at
    // infinity, without a test.
    void twice(jacobian<N>& r, const jacobian<N>& p) const noexcept
    {
        // The P-256 prime may carry explicit parameters with another a: those take the general formula.
        if constexpr (Field::value_form) {
            if (kind == coefficient::minus_three) {
                p256_formulas<typename Field::kernels>::twice(r, p);
                return;
            }
        }
        if (kind == coefficient::minus_three) {
            // delta = Z^2, gamma = Y^2, beta = X gamma, alpha = 3 (X - delta)(X + delta);
            // X3 = alpha^2 - 8 beta, Y3 = alpha (4 beta - X3) - 8 gamma^2, Z3 = 2 Y Z.
            u64 delta[N], gamma[N], beta[N], alpha[N], t[N];
            f.square(delta, p.z);
            f.square(gamma, p.y);
            f.multiply(beta, p.x, gamma);
            f.subtract(t, p.x, delta);
            f.add(alpha, p.x, delta);
            f.multiply(alpha, t, alpha);
            f.add(t, alpha, alpha);
            f.add(alpha, t, alpha);
            f.multiply(r.z, p.y, p.z);
            f.add(r.z, r.z, r.z);
            f.add(beta, beta, beta);
            f.add(beta, beta, beta);
            f.square(t, alpha);
            f.subtract(t, t, beta);
            f.subtract(r.x, t, beta);
            f.subtract(beta, beta, r.x);
            f.multiply(beta, alpha, beta);
            f.square(gamma, gamma);
            f.add(gamma, gamma, gamma);
            f.add(gamma, gamma, gamma);
            f.add(gamma, gamma, gamma);
            f.subtract(r.y, beta, gamma);
            return;
        }
        u64 xx[N], yy[N], yyyy[N], zz[N], s[N], m[N], t[N];
        f.square(xx, p.x);
        f.square(yy, p.y);
        f.square(yyyy, yy);
        f.square(zz, p.z);
        f.add(s, p.x, yy);
        f.square(s, s);
        f.subtract(s, s, xx);
        f.subtract(s, s, yyyy);
        f.add(s, s, s);
        f.add(m, xx, xx);
        f.add(m, m, xx);
        if (kind == coefficient::general) {
            f.square(t, zz);
            f.multiply(t, t, a);
            f.add(m, m, t);
        }
        u64 z3[N];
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
    void finish_addition(jacobian<N>& out, const u64* r, const u64* j, u64* v, u64* y1_j) const noexcept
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

    // sum = p + q by the general formula; returns the mask of H = 0 and R = 0, which for finite points
    // says p = q (whose sum here is wrong).
    u64 general_sum(jacobian<N>& sum, const jacobian<N>& p, const jacobian<N>& q) const noexcept
    {
        if constexpr (Field::value_form) {
            return p256_formulas<typename Field::kernels>::sum(sum, p, q);
        } else {
            u64 z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], rr[N];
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
            const u64 same = Field::zero(h) & Field::zero(rr);
            u64 i[N], j[N], v[N], z3[N];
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
            return same;
        }
    }

    // r = p + q for any two points: the general formula, with the point at infinity on either side
    // and p = q (whose general result would be Z = 0) handled apart. p = -q needs nothing: the general
    // formula gives Z = 0. For a secret the special cases are chosen by masks, the doubling being
    // computed every time; otherwise by branches. Distinct leaves the doubling out, for callers that
    // show p = q cannot happen (see multiply_point).
    template <bool Secret, bool Distinct = false>
    void add(jacobian<N>& r, const jacobian<N>& p, const jacobian<N>& q) const noexcept
    {
        const u64 p_infinite = Field::zero(p.z);
        const u64 q_infinite = Field::zero(q.z);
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
        jacobian<N> sum;
        const u64 same = general_sum(sum, p, q) & ~p_infinite & ~q_infinite;
        if constexpr (!Secret) {
            if (same != 0) {
                twice(r, p);
                return;
            }
        }
        if constexpr (Secret) {
            if constexpr (!Distinct) {
                jacobian<N> doubled;
                twice(doubled, p);
                select_point(sum, same, doubled, sum);
            }
            select_point(sum, q_infinite, p, sum);
            select_point(r, p_infinite, q, sum);
        } else {
            r = sum;
        }
    }

    // sum = p + q for an affine q by the general formula; the mask as general_sum's.
    u64 affine_sum(jacobian<N>& sum, const jacobian<N>& p, const affine<N>& q) const noexcept
    {
        if constexpr (Field::value_form) {
            return p256_formulas<typename Field::kernels>::sum_affine(sum, p, q);
        } else {
            u64 z1z1[N], u2[N], s2[N], h[N], rr[N];
            f.square(z1z1, p.z);
            f.multiply(u2, q.x, z1z1);
            f.multiply(s2, q.y, p.z);
            f.multiply(s2, s2, z1z1);
            f.subtract(h, u2, p.x);
            f.subtract(rr, s2, p.y);
            const u64 same = Field::zero(h) & Field::zero(rr);
            u64 hh[N], i[N], j[N], v[N], z3[N], y1j[N];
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
            return same;
        }
    }

    // r = p + q for an affine q, which is never the point at infinity; a p at infinity is chosen by mask.
    // The secret form has no doubling: its callers' sums cannot meet q (see multiply_generator); the
    // public one doubles by a branch when p = q.
    template <bool Secret>
    void add_affine(jacobian<N>& r, const jacobian<N>& p, const affine<N>& q) const noexcept
    {
        const u64 p_infinite = Field::zero(p.z);
        if constexpr (!Secret) {
            if (p_infinite != 0) {
                lift(r, q);
                return;
            }
        }
        jacobian<N> sum;
        const u64 same = affine_sum(sum, p, q);
        if constexpr (!Secret) {
            if (same != 0) {
                twice(r, p);
                return;
            }
        }
        if constexpr (Secret) {
            jacobian<N> lifted;
            lift(lifted, q);
            select_point(r, p_infinite, lifted, sum);
        } else {
            r = sum;
        }
    }

    // Affine coordinates still in Montgomery form, zero for the point at infinity; returns the mask
    // that says it was the point at infinity.
    u64 to_affine(affine<N>& r, const jacobian<N>& p) const noexcept
    {
        u64 zi[N], zi2[N];
        f.invert(zi, p.z);
        f.square(zi2, zi);
        f.multiply(r.x, p.x, zi2);
        f.multiply(zi2, zi2, zi);
        f.multiply(r.y, p.y, zi2);
        return Field::zero(p.z);
    }
};

// A scalar's 4-bit digits, least significant first: as many as its storage holds, whatever its value.
struct digits
{
    unsigned char values[max_digits];
    int count = 0;

    explicit digits(array_const_ref<uint32_t> w) noexcept : count(8 * w.size())
    {
        for (int i = 0; i < count; ++i)
            values[i] = (unsigned char)(w[w.size() - 1 - i / 8] >> (4 * (i % 8)) & 15);
    }
    // From limbs, for a storage of that many 32-bit words.
    digits(const u64* limbs, int words) noexcept : count(8 * words)
    {
        for (int i = 0; i < count; ++i)
            values[i] = (unsigned char)(limbs[i / 16] >> (4 * (i % 16)) & 15);
    }
    digits(const digits&) = delete;
    digits& operator=(const digits&) = delete;
    ~digits() { qor::hidden::wipe(values, sizeof values); }
};

// Signed digits of a scalar: windows of Bits bits overlapping by one, each d = u + c - 2^Bits t for its
// bits u, the bit c below them and u's top bit t, so that d lies in [-2^(Bits - 1), 2^(Bits - 1)] and
// the scalar is the sum of d 2^(Bits i). The digit's size and sign come from arithmetic on the bits,
// never a branch.
struct booth_digit
{
    unsigned size;
    unsigned negative;
};

template <int Bits>
booth_digit booth(const digits& scalar, int window) noexcept
{
    unsigned v = 0;
    const int total = window_bits * scalar.count;
    for (int b = Bits; b >= 0; --b) {
        const int bit = Bits * window - 1 + b;
        const unsigned x =
            bit < 0 || bit >= total ? 0 : unsigned(scalar.values[bit / window_bits] >> (bit % window_bits)) & 1;
        v = v << 1 | x;
    }
    const unsigned top = 0u - (v >> Bits);
    unsigned d = (((2u << Bits) - 1 - v) & top) | (v & ~top);
    d = (d >> 1) + (d & 1);
    return {d, top & 1};
}

// The windows of Bits-bit signed digits that a scalar of so many 4-bit digits takes.
template <int Bits>
int booth_windows(const digits& scalar) noexcept
{
    return (window_bits * scalar.count + Bits) / Bits;
}

// The variable base's digits: five bits, multiples 0 to 16.
constexpr int booth_bits = 5;
constexpr int booth_entries = (1 << (booth_bits - 1)) + 1;
// The generator's: six bits, multiples 1 to 32 in each window's row.
constexpr int comb_bits = 6;
constexpr int comb_entries = 1 << (comb_bits - 1);

// The multiples j 64^i G (j 1 to 32) of a catalogue generator, affine in Montgomery form: for window
// i, entry j - 1 at limbs ((i 32) + j - 1) 2N, x then y.
template <typename Field>
struct generator_table
{
    static constexpr size_t N = Field::limbs;
    static constexpr size_t entry_limbs = 2 * N;
    // The 4-bit digits of the longest scalar served, and its signed windows.
    int capacity = 0;
    int windows = 0;
    // The most windows whose sum stays below n / 2 whatever their digits, so that no partial sum
    // within them meets the multiple added to it or its negation.
    int chunk = 0;
    u64* entries = nullptr;

    generator_table(const generator_table&) = delete;
    generator_table& operator=(const generator_table&) = delete;
    generator_table(const curve_arithmetic<Field>& arithmetic, const affine<N>& g, int digit_capacity, int order_bits)
        : capacity(digit_capacity),
          windows((window_bits * digit_capacity + comb_bits) / comb_bits),
          chunk(std::max(1, (order_bits - 1 - comb_bits) / comb_bits)),
          entries(new u64[size_t(windows) * comb_entries * entry_limbs])
    {
        const int count = windows * comb_entries;
        jacobian<N>* points = new jacobian<N>[size_t(count)];
        jacobian<N> base;
        arithmetic.lift(base, g);
        for (int i = 0; i < windows; ++i) {
            jacobian<N>* row = points + i * comb_entries;
            row[0] = base;
            for (int j = 1; j < comb_entries; ++j)
                arithmetic.template add<false>(row[j], row[j - 1], base);
            arithmetic.twice(base, row[comb_entries - 1]);
        }
        // One inversion for all: prefix products of the Z, inverted, then unwound.
        u64(*prefix)[N] = new u64[size_t(count)][N];
        std::memcpy(prefix[0], points[0].z, sizeof prefix[0]);
        for (int i = 1; i < count; ++i)
            arithmetic.f.multiply(prefix[i], prefix[i - 1], points[i].z);
        u64 inverse[N];
        arithmetic.f.invert(inverse, prefix[count - 1]);
        for (int i = count - 1; i >= 0; --i) {
            u64 zi[N], zi2[N];
            if (i > 0) {
                arithmetic.f.multiply(zi, inverse, prefix[i - 1]);
                arithmetic.f.multiply(inverse, inverse, points[i].z);
            } else {
                std::memcpy(zi, inverse, sizeof zi);
            }
            u64* entry = entries + size_t(i) * entry_limbs;
            arithmetic.f.square(zi2, zi);
            arithmetic.f.multiply(entry, points[i].x, zi2);
            arithmetic.f.multiply(zi2, zi2, zi);
            arithmetic.f.multiply(entry + N, points[i].y, zi2);
        }
        delete[] prefix;
        delete[] points;
    }
    ~generator_table() { delete[] entries; }

    // j G, 1 <= j <= 15, from the first window.
    void multiple(affine<N>& out, int j) const noexcept
    {
        const u64* entry = entries + size_t(j - 1) * entry_limbs;
        std::memcpy(out.x, entry, sizeof out.x);
        std::memcpy(out.y, entry + N, sizeof out.y);
    }
};

// The digits of a blinded scalar for an order of that many words: the order's and two more.
int blinded_words(int32_t order_words) noexcept
{
    return order_words + 2;
}

// What the fast path keeps of a group, built once per catalogue curve and kept for the process, or
// for the call on explicit parameters: the arithmetic, and the generator's table when the point is
// the catalogue generator.
template <typename Field>
struct group_context
{
    static constexpr size_t N = Field::limbs;
    curve_arithmetic<Field> arithmetic;
    named_curve curve;

    explicit group_context(const group::fp_implementation& group) noexcept : arithmetic(group), curve(group.curve()) {}

    // The catalogue generator's table when p is that generator, else null.
    const generator_table<Field>* table_for(const big& x, const big& y) const
    {
        if (curve == 0)
            return nullptr;
        const catalogue_entry& entry = catalogue(curve);
        if (big::compare(x.words(), entry.gx) != 0 || big::compare(y.words(), entry.gy) != 0)
            return nullptr;
        static std::once_flag once[catalogue_size];
        static generator_table<Field>* tables[catalogue_size];
        std::call_once(once[curve - 1], [&] {
            affine<N> g;
            u64 gx[N], gy[N];
            words_to_limbs(entry.gx, gx, N);
            words_to_limbs(entry.gy, gy, N);
            arithmetic.import_point(g, gx, gy);
            tables[curve - 1] =
                new generator_table<Field>(arithmetic, g, 8 * blinded_words(entry.n.size()), big::bit_length(entry.n));
        });
        return tables[curve - 1];
    }
};

// The context of a catalogue group from the process's cache, or one built into `local`.
template <typename Field>
const group_context<Field>& context_for(const group::fp_implementation& group,
                                        std::optional<group_context<Field>>& local)
{
    const named_curve curve = group.curve();
    if (curve == 0)
        return local.emplace(group);
    static std::once_flag once[catalogue_size];
    static group_context<Field>* contexts[catalogue_size];
    std::call_once(once[curve - 1], [&] { contexts[curve - 1] = new group_context<Field>(group); });
    return *contexts[curve - 1];
}

// Fixed base: per signed digit one affine addition of the digit's multiple from its window's row,
// negated when the digit is. Within a chunk of windows from c the partial sum is s 64^c G with
// |s| < 64^(i - c), and the added one d 64^i G with 1 <= |d| <= 32; both stay below n / 2 in size and
// differ as integers, so neither equals the other or its negation modulo n, and the exception-free
// addition serves. The chunks' sums are joined by the complete addition. For a secret every row is
// read whole by the lookup, the negation is chosen by mask and a zero digit's sum is dropped by mask;
// a public scalar indexes the row and skips zeros.
template <bool Secret, typename Field>
void multiply_generator(const curve_arithmetic<Field>& arithmetic, const generator_table<Field>& table,
                        const digits& scalar, jacobian<Field::limbs>& out) noexcept
{
    constexpr size_t N = Field::limbs;
    constexpr size_t entry_limbs = generator_table<Field>::entry_limbs;
    jacobian<N> total = {};
    jacobian<N> part = {};
    affine<N> entry;
    u64 flat[entry_limbs];
    const int windows = booth_windows<comb_bits>(scalar);
    for (int i = 0; i < windows; ++i) {
        if (i > 0 && i % table.chunk == 0) {
            arithmetic.template add<Secret>(total, total, part);
            std::memset(&part, 0, sizeof part);
        }
        const booth_digit digit = booth<comb_bits>(scalar, i);
        const unsigned d = digit.size;
        const u64* row = table.entries + size_t(i) * comb_entries * entry_limbs;
        if constexpr (Secret) {
            // Index d - 1 wraps past the row for a zero digit, whose lookup then reads zeros.
            ct::lookup(flat, row, comb_entries, entry_limbs, size_t(d) - 1);
        } else {
            if (d == 0)
                continue;
            std::memcpy(flat, row + (d - 1) * entry_limbs, sizeof flat);
        }
        std::memcpy(entry.x, flat, sizeof entry.x);
        if constexpr (Secret) {
            u64 negated[N];
            arithmetic.f.negate(negated, flat + N);
            ct::select(entry.y, ct::bit_mask(digit.negative), negated, flat + N, N);
            qor::hidden::wipe(negated, sizeof negated);
        } else if (digit.negative != 0) {
            arithmetic.f.negate(entry.y, flat + N);
        } else {
            std::memcpy(entry.y, flat + N, sizeof entry.y);
        }
        jacobian<N> sum;
        arithmetic.template add_affine<true>(sum, part, entry);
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

// Variable base: the multiples 0 to 16, then per signed digit five doublings and one addition of the
// digit's multiple, negated when the digit is. For a secret the lookup reads every multiple, the
// negation is chosen by mask and a zero digit adds the point at infinity; a public scalar indexes the
// multiples and skips zeros.
//
// For a base of prime order n of order_bits bits (0 when unknown), the secret additions of the upper
// windows leave out the doubling. Before window i's addition the accumulator is 32 s times the base,
// with 0 <= s <= 2^(b - 5i - 5) + 1 for a scalar of b bits; where b - 5i <= order_bits - 2, 32 s lies
// in [32, n - 16) or is 0, so it is never the digit's +-16 or less modulo n: the two points can be
// equal only when the accumulator is the point at infinity, which the masks handle.
//
// A randomizer, when given, rescales the base's projective coordinates, and so those of every
// multiple and sum after it: the values the walk handles differ on every call at the cost of a few
// multiplications, where a blinded scalar would add a window for every 5 bits of blinding.
template <bool Secret, typename Field>
void multiply_point(const curve_arithmetic<Field>& arithmetic, const affine<Field::limbs>& base, const digits& scalar,
                    jacobian<Field::limbs>& out, int order_bits = 0, const u64* randomizer = nullptr) noexcept
{
    constexpr size_t N = Field::limbs;
    constexpr size_t point_limbs = 3 * N;
    jacobian<N> multiples[booth_entries];
    std::memset(&multiples[0], 0, sizeof multiples[0]);
    arithmetic.lift(multiples[1], base);
    if (randomizer != nullptr)
        arithmetic.rescale(multiples[1], randomizer);
    arithmetic.twice(multiples[2], multiples[1]);
    for (int j = 3; j < booth_entries; ++j)
        arithmetic.template add_affine<false>(multiples[j], multiples[j - 1], base);
    jacobian<N> accumulator = {};
    jacobian<N> addend;
    const int scalar_bits = window_bits * scalar.count;
    const int windows = booth_windows<booth_bits>(scalar);
    const int distinct_from =
        order_bits < 8 ? windows : std::max(0, (scalar_bits - order_bits + 2 + booth_bits - 1) / booth_bits);
    for (int i = windows - 1; i >= 0; --i) {
        if (i != windows - 1)
            for (int d = 0; d < booth_bits; ++d)
                arithmetic.twice(accumulator, accumulator);
        const booth_digit digit = booth<booth_bits>(scalar, i);
        if constexpr (Secret) {
            u64 flat[point_limbs];
            ct::lookup(flat, multiples[0].x, booth_entries, point_limbs, digit.size);
            std::memcpy(&addend, flat, sizeof addend);
            u64 negated[N];
            arithmetic.f.negate(negated, addend.y);
            ct::select(addend.y, ct::bit_mask(digit.negative), negated, addend.y, N);
            qor::hidden::wipe(flat, sizeof flat);
            qor::hidden::wipe(negated, sizeof negated);
        } else {
            if (digit.size == 0)
                continue;
            addend = multiples[digit.size];
            if (digit.negative != 0)
                arithmetic.f.negate(addend.y, addend.y);
        }
        if (i >= distinct_from)
            arithmetic.template add<Secret, true>(accumulator, accumulator, addend);
        else
            arithmetic.template add<Secret>(accumulator, accumulator, addend);
    }
    out = accumulator;
    qor::hidden::wipe(&accumulator, sizeof accumulator);
    qor::hidden::wipe(&addend, sizeof addend);
    qor::hidden::wipe(multiples, sizeof multiples);
}

// k P on a context: by the generator's table when p is the catalogue generator and the scalar's
// digits fit it, else by the window. Which path serves follows the public point and the scalar's
// storage, never its value. order_bits and the randomizer as multiply_point takes them.
template <bool Secret, typename Field>
void multiply_on(const group_context<Field>& context, const generator_table<Field>* table,
                 const affine<Field::limbs>& base, const digits& scalar, jacobian<Field::limbs>& out,
                 int order_bits = 0, const u64* randomizer = nullptr) noexcept
{
    if (table != nullptr && scalar.count <= table->capacity)
        multiply_generator<Secret>(context.arithmetic, *table, scalar, out);
    else
        multiply_point<Secret>(context.arithmetic, base, scalar, out, order_bits, randomizer);
}

// The order's bits, as multiply_point takes them, for a point on a catalogue curve of prime order,
// which has that order; 0 otherwise.
template <typename Field>
int prime_order_bits(const group::fp_implementation& group, const curve_arithmetic<Field>& arithmetic,
                     const affine<Field::limbs>& base) noexcept
{
    if (group.curve() == 0)
        return 0;
    const catalogue_entry& entry = catalogue(group.curve());
    return entry.cofactor == 1 && arithmetic.on_curve(base) != 0 ? big::bit_length(entry.n) : 0;
}

template <bool Secret, typename Field>
bool multiply_with(const group::fp_implementation& group, const point& p, const big& k, point& out)
{
    constexpr size_t N = Field::limbs;
    std::optional<group_context<Field>> local;
    const group_context<Field>& context = context_for<Field>(group, local);
    const curve_arithmetic<Field>& arithmetic = context.arithmetic;
    jacobian<N> accumulator = {};
    const digits scalar(k.words());
    if (!p.at_infinity) {
        affine<N> base;
        u64 x[N], y[N];
        to_limbs(p.x, x);
        to_limbs(p.y, y);
        arithmetic.import_point(base, x, y);
        const int order_bits = Secret ? prime_order_bits(group, arithmetic, base) : 0;
        multiply_on<Secret>(context, context.table_for(p.x, p.y), base, scalar, accumulator, order_bits);
    }
    affine<N> result;
    const u64 infinite = arithmetic.to_affine(result, accumulator);
    u64 plain[N];
    arithmetic.export_x(plain, result.x);
    out.x = from_limbs(plain);
    arithmetic.export_y(plain, result.y);
    out.y = from_limbs(plain);
    out.at_infinity = (infinite & 1) != 0;
    qor::hidden::wipe(plain, sizeof plain);
    qor::hidden::wipe(&accumulator, sizeof accumulator);
    qor::hidden::wipe(&result, sizeof result);
    return true;
}

const group::fp_implementation* fp_group_of(const curve& on) noexcept
{
    return dynamic_cast<const group::fp_implementation*>(on.group.get());
}

// The order's Montgomery field with what the key operations need of it, built once per catalogue
// order and kept for the process, or for the call on explicit parameters.
template <typename Scalars>
struct order_context
{
    static constexpr size_t N = Scalars::limbs;
    Scalars scalars;
    int bits;
    // The order's 32-bit words: the blinded scalars have two more.
    int words;
    // A catalogue order is prime, so Fermat's inverse holds; another one takes the binary method.
    bool prime;

    order_context(array_const_ref<uint32_t> n, bool is_prime) noexcept
        : scalars(n), bits(big::bit_length(n)), words(n.size() - big::leading_zero_words(n)), prime(is_prime)
    {
    }

    // The inverse in Montgomery form of a non-zero a in Montgomery form, in a fixed number of steps.
    void invert(u64* r, const u64* a, bool binary = false) const noexcept
    {
        if (prime && !binary) {
            scalars.power_p_minus_2(r, a);
            return;
        }
        scalars.from_montgomery(r, a);
        scalars.invert_plain(r, r);
        scalars.to_montgomery(r, r);
    }
};

template <typename Scalars>
const order_context<Scalars>& order_context_for(const curve& on, named_curve curve,
                                                std::optional<order_context<Scalars>>& local)
{
    const array_const_ref<uint32_t> n = on.order_field->modulus().words();
    if (curve == 0 || big::compare(n, catalogue(curve).n) != 0)
        return local.emplace(n, false);
    static std::once_flag once[catalogue_size];
    static order_context<Scalars>* contexts[catalogue_size];
    std::call_once(once[curve - 1],
                   [&] { contexts[curve - 1] = new order_context<Scalars>(catalogue(curve).n, true); });
    return *contexts[curve - 1];
}

// Strong random bytes as limbs.
void random_limbs(u64* out, int limbs)
{
    math::hidden::fill_strong_random(
        array_ref<unsigned char>(reinterpret_cast<unsigned char*>(out), int32_t(sizeof(u64) * size_t(limbs))));
}

// Random limbs in out made a candidate for a scalar in [1, n - 1]: n's bits of them, the rest cleared.
// False when it lies outside the range.
template <typename Order>
bool scalar_candidate(u64* out, const Order& order) noexcept
{
    constexpr size_t N = Order::N;
    const int top = (order.bits - 1) / 64;
    const u64 top_mask = order.bits % 64 == 0 ? ~u64(0) : (u64(1) << (order.bits % 64)) - 1;
    for (size_t i = size_t(top + 1); i < N; ++i)
        out[i] = 0;
    out[top] &= top_mask;
    return zero_limbs_mask(out, N) == 0 && less_mask(out, order.scalars.p, N) != 0;
}

// Uniform in [1, n - 1]: n's bits drawn until the value lies in the range.
template <typename Order>
void random_scalar(u64* out, const Order& order)
{
    do
        random_limbs(out, Order::N);
    while (!scalar_candidate(out, order));
}

// k + r n for a random 64-bit r: the same multiple of a point of order n, but the scalar the
// multiplication walks differs on every call. It has the order's words and two more whatever the
// values, since k < n and r < 2^64; the loops follow the storage, never the values.
template <typename Order>
void blind(u64 (&out)[max_blinded_limbs], const u64* k, const Order& order, u64 r)
{
    constexpr size_t N = Order::N;
    const u64* n = order.scalars.p;
    std::memset(out, 0, sizeof out);
    u64 high = 0;
    for (size_t i = 0; i < N; ++i) {
        const u128 t = u128(r) * n[i] + k[i] + high;
        out[i] = u64(t);
        high = u64(t >> 64);
    }
    out[N] = high;
}

// The leftmost bits(n) bits of the digest, reduced modulo n: below 2^bits(n), so below 2n.
template <typename Order>
void digest_scalar(u64* out, bytes_view digest, const Order& order) noexcept
{
    constexpr size_t N = Order::N;
    const int32_t wanted = (order.bits + 7) / 8;
    const bytes_view leading = digest.size() > wanted ? digest.slice(0, wanted) : digest;
    u64 t[N + 1];
    bytes_to_limbs(leading, t, N + 1);
    if (int64_t(8) * digest.size() > order.bits) {
        const int shift = 8 * wanted - order.bits;
        for (size_t i = 0; i < N; ++i)
            t[i] = shift == 0 ? t[i] : (t[i] >> shift | t[i + 1] << (64 - shift));
    }
    order.scalars.reduce_once(out, t, 0);
}

// Minimal big-endian bytes of a value below n; none for zero. Reuses the array's storage.
void to_minimal_bytes(const u64* value, int limbs, array<unsigned char>& out)
{
    out.resize((bit_length_of(value, limbs) + 7) / 8);
    limbs_to_bytes(value, array_ref<unsigned char>(out.data(), out.size()));
}

// A scalar from the caller that must lie in [1, n - 1]; false otherwise.
template <typename Order>
bool read_scalar(bytes_view bytes, const Order& order, u64* out) noexcept
{
    constexpr size_t N = Order::N;
    return bytes_to_limbs(bytes, out, N) && zero_limbs_mask(out, N) == 0 && less_mask(out, order.scalars.p, N) != 0;
}

// A peer's public point, in the arithmetic's form: it decodes, is not the point at infinity and lies on the
// curve. Uncompressed points are read here; compressed ones through the curve's decoder.
template <typename Field>
bool read_public_point(const curve& on, const curve_arithmetic<Field>& arithmetic, bytes_view key,
                       affine<Field::limbs>& out)
{
    constexpr size_t N = Field::limbs;
    const int32_t length = on.coordinate_length();
    u64 x[N], y[N];
    if (key.size() == 2 * length + 1 && key[0] == 4) {
        if (!bytes_to_limbs(key.slice(1, length), x, N) || !bytes_to_limbs(key.slice(1 + length), y, N) ||
            less_mask(x, arithmetic.f.p, N) == 0 || less_mask(y, arithmetic.f.p, N) == 0)
            return false;
    } else {
        point decoded;
        if (!curve::decode_point(key, on, decoded) || decoded.at_infinity)
            return false;
        to_limbs(decoded.x, x);
        to_limbs(decoded.y, y);
    }
    arithmetic.import_point(out, x, y);
    return arithmetic.on_curve(out) != 0;
}

template <typename Field>
point to_point(const curve_arithmetic<Field>& arithmetic, const affine<Field::limbs>& q)
{
    constexpr size_t N = Field::limbs;
    u64 plain[N];
    point out;
    out.at_infinity = false;
    arithmetic.export_x(plain, q.x);
    out.x = from_limbs(plain);
    arithmetic.export_y(plain, q.y);
    out.y = from_limbs(plain);
    return out;
}

// The generator in the arithmetic's form.
template <typename Field>
void generator_of(const curve& on, const curve_arithmetic<Field>& arithmetic, affine<Field::limbs>& g) noexcept
{
    u64 x[Field::limbs], y[Field::limbs];
    to_limbs(on.generator.x, x);
    to_limbs(on.generator.y, y);
    arithmetic.import_point(g, x, y);
}

// k P for the digits of a secret multiple of a point of order n; the affine x in plain form. Returns the mask of
// the point at infinity. A catalogue order is prime and P has that order (the generator, or a peer's point checked
// to lie in the group), which lets the upper windows add without doubling. The randomizer as multiply_point takes it.
template <typename Field, typename Order>
u64 secret_multiple_x(const group_context<Field>& context, const generator_table<Field>* table,
                      const affine<Field::limbs>& base, const digits& scalar, const Order& order, const u64* randomizer,
                      u64* x)
{
    constexpr size_t N = Field::limbs;
    jacobian<N> product;
    multiply_on<true>(context, table, base, scalar, product, order.prime ? order.bits : 0, randomizer);
    affine<N> result;
    const u64 infinite = context.arithmetic.to_affine(result, product);
    context.arithmetic.export_x(x, result.x);
    qor::hidden::wipe(&product, sizeof product);
    qor::hidden::wipe(&result, sizeof result);
    return infinite;
}

// A uniform non-zero field element: p's bits drawn until the value lies below p.
template <typename Field>
void random_field_element(const Field& f, u64* out)
{
    constexpr size_t N = Field::limbs;
    const int bits = bit_length_of(f.p, N);
    const u64 top_mask = bits % 64 == 0 ? ~u64(0) : (u64(1) << (bits % 64)) - 1;
    do {
        random_limbs(out, N);
        for (size_t i = size_t((bits - 1) / 64) + 1; i < N; ++i)
            out[i] = 0;
        out[(bits - 1) / 64] &= top_mask;
    } while (zero_limbs_mask(out, N) != 0 || less_mask(out, f.p, N) == 0);
}

template <typename Field>
uint32_t sign_with(const curve& on, bytes_view digest, bytes_view private_key, signature& out)
{
    constexpr size_t N = Field::limbs;
    const group::fp_implementation& group = *fp_group_of(on);
    using scalar_field = typename Field::scalar_field;
    std::optional<order_context<scalar_field>> local_order;
    const order_context<scalar_field>& order = order_context_for<scalar_field>(on, group.curve(), local_order);
    const scalar_field& scalars = order.scalars;
    u64 d[N];
    if (!read_scalar(private_key, order, d)) {
        qor::hidden::wipe(d, sizeof d);
        return 2;
    }
    std::optional<group_context<Field>> local;
    const group_context<Field>& context = context_for<Field>(group, local);
    affine<N> g;
    generator_of(on, context.arithmetic, g);
    const generator_table<Field>* table = context.table_for(on.generator.x, on.generator.y);
    u64 e[N];
    digest_scalar(e, digest, order);
    // d R, so that r d comes out of one multiplication in plain form.
    u64 d_montgomery[N];
    scalars.multiply(d_montgomery, d, scalars.r2);
    uint32_t result = 1;
    u64 k[N], x[N], r[N], s[N], t[N], blinding[N], inverse[N];
    // On a sound curve r or s is zero with probability about 2/n; a generator of tiny order on
    // explicit parameters could make it so every time, so the draws are bounded.
    for (int attempt = 0; attempt < 64 && result != 0; ++attempt) {
        // The attempt's random values from one draw: the nonce, the inversion's blinding factor and
        // the nonce's blinding; a value outside [1, n - 1] is drawn again alone.
        u64 draw[2 * N + 1];
        random_limbs(draw, 2 * N + 1);
        std::memcpy(k, draw, sizeof k);
        std::memcpy(blinding, draw + N, sizeof blinding);
        if (!scalar_candidate(k, order))
            random_scalar(k, order);
        if (!scalar_candidate(blinding, order))
            random_scalar(blinding, order);
        // The generator's table walks affine multiples, which leave no coordinates to rescale: the
        // nonce is blinded as k + r n for a random 64-bit r instead.
        u64 blinded[max_blinded_limbs];
        blind(blinded, k, order, draw[2 * N]);
        digits scalar(blinded, blinded_words(order.words));
        const u64 infinite = secret_multiple_x(context, table, g, scalar, order, nullptr, x);
        qor::hidden::wipe(draw, sizeof draw);
        qor::hidden::wipe(blinded, sizeof blinded);
        qor::hidden::wipe(&scalar, sizeof scalar);
        // r = x mod n: x R mod n, then out of Montgomery form; the point at infinity gives r = 0.
        scalars.multiply(r, x, scalars.r2);
        scalars.from_montgomery(r, r);
        if ((zero_limbs_mask(r, N) | infinite) != 0)
            continue;
        // t = e + r d.
        scalars.multiply(t, r, d_montgomery);
        scalars.add(t, t, e);
        // k^-1 = b (k b)^-1 for a fresh random b, in Montgomery form, by an inversion whose steps
        // are fixed whatever k b is.
        scalars.to_montgomery(blinding, blinding);
        scalars.to_montgomery(inverse, k);
        scalars.multiply(inverse, inverse, blinding);
        order.invert(inverse, inverse);
        scalars.multiply(inverse, inverse, blinding);
        // s = k^-1 t, out of Montgomery form by the plain t.
        scalars.multiply(s, inverse, t);
        if (zero_limbs_mask(s, N) != 0)
            continue;
        to_minimal_bytes(r, N, out.r);
        to_minimal_bytes(s, N, out.s);
        result = 0;
    }
    for (u64* secret : {d, d_montgomery, k, t, blinding, inverse, s})
        qor::hidden::wipe(secret, sizeof d);
    return result;
}

// The width-5 non-adjacent form of a public scalar: digits 0 or odd in (-16, 16), least significant
// first, each non-zero one followed by at least four zeros; returns the count.
template <size_t N>
int non_adjacent_form(const u64* k, signed char* out) noexcept
{
    u64 t[N + 1];
    std::memcpy(t, k, sizeof(u64) * N);
    t[N] = 0;
    int count = 0;
    while (zero_limbs_mask(t, N + 1) == 0) {
        int digit = 0;
        if ((t[0] & 1) != 0) {
            digit = int(t[0] & 31);
            if (digit >= 16)
                digit -= 32;
            // t - digit, which clears the low five bits.
            u64 carried = 0;
            if (digit > 0) {
                u64 borrow = u64(digit);
                for (size_t i = 0; i <= N && borrow != 0; ++i) {
                    const u64 before = t[i];
                    t[i] -= borrow;
                    borrow = before < borrow ? 1 : 0;
                }
            } else {
                carried = u64(-digit);
                for (size_t i = 0; i <= N && carried != 0; ++i) {
                    t[i] += carried;
                    carried = t[i] < carried ? 1 : 0;
                }
            }
        }
        out[count++] = (signed char)digit;
        for (size_t i = 0; i < N; ++i)
            t[i] = t[i] >> 1 | t[i + 1] << 63;
        t[N] >>= 1;
    }
    return count;
}

// The odd multiples P, 3P, ..., 15P.
template <typename Field>
void odd_multiples(const curve_arithmetic<Field>& arithmetic, const affine<Field::limbs>& p,
                   jacobian<Field::limbs> (&out)[window_size / 2]) noexcept
{
    jacobian<Field::limbs> doubled;
    arithmetic.lift(out[0], p);
    arithmetic.twice(doubled, out[0]);
    for (int j = 1; j < window_size / 2; ++j)
        arithmetic.template add<false>(out[j], out[j - 1], doubled);
}

template <typename Field>
uint32_t verify_with(const curve& on, const signature& signed_value, bytes_view digest, bytes_view public_key)
{
    constexpr size_t N = Field::limbs;
    const group::fp_implementation& group = *fp_group_of(on);
    std::optional<group_context<Field>> local;
    const group_context<Field>& context = context_for<Field>(group, local);
    const curve_arithmetic<Field>& arithmetic = context.arithmetic;
    affine<N> q;
    if (!read_public_point(on, arithmetic, public_key, q))
        return 3;
    using scalar_field = typename Field::scalar_field;
    std::optional<order_context<scalar_field>> local_order;
    const order_context<scalar_field>& order = order_context_for<scalar_field>(on, group.curve(), local_order);
    const scalar_field& scalars = order.scalars;
    u64 r[N], s[N];
    if (!read_scalar(signed_value.r, order, r) || !read_scalar(signed_value.s, order, s))
        return 1;
    u64 e[N], w[N], u1[N], u2[N];
    digest_scalar(e, digest, order);
    // u1 = e / s and u2 = r / s: w = s^-1 in Montgomery form, and the plain e and r take it out.
    scalars.to_montgomery(w, s);
    order.invert(w, w);
    scalars.multiply(u1, e, w);
    scalars.multiply(u2, r, w);

    // The odd multiples of both points: G's affine from its table when there is one.
    affine<N> g;
    generator_of(on, arithmetic, g);
    const generator_table<Field>* table = context.table_for(on.generator.x, on.generator.y);
    affine<N> g_table[window_size / 2];
    jacobian<N> g_multiples[window_size / 2];
    if (table != nullptr) {
        for (int j = 0; j < window_size / 2; ++j)
            table->multiple(g_table[j], 2 * j + 1);
    } else {
        odd_multiples(arithmetic, g, g_multiples);
    }
    jacobian<N> q_multiples[window_size / 2];
    odd_multiples(arithmetic, q, q_multiples);

    signed char naf1[64 * N + 1];
    signed char naf2[64 * N + 1];
    const int length1 = non_adjacent_form<N>(u1, naf1);
    const int length2 = non_adjacent_form<N>(u2, naf2);
    jacobian<N> accumulator = {};
    bool started = false;
    // One doubling per bit for both scalars; each non-zero digit adds its multiple, negated when below zero.
    const auto add_multiple = [&](const jacobian<N>& multiple, bool negative) {
        jacobian<N> addend = multiple;
        if (negative)
            arithmetic.f.negate(addend.y, addend.y);
        arithmetic.template add<false>(accumulator, accumulator, addend);
    };
    for (int i = std::max(length1, length2) - 1; i >= 0; --i) {
        if (started)
            arithmetic.twice(accumulator, accumulator);
        if (i < length1 && naf1[i] != 0) {
            if (table != nullptr) {
                affine<N> addend = g_table[std::abs(naf1[i]) / 2];
                if (naf1[i] < 0)
                    arithmetic.f.negate(addend.y, addend.y);
                arithmetic.template add_affine<false>(accumulator, accumulator, addend);
            } else {
                add_multiple(g_multiples[std::abs(naf1[i]) / 2], naf1[i] < 0);
            }
            started = true;
        }
        if (i < length2 && naf2[i] != 0) {
            add_multiple(q_multiples[std::abs(naf2[i]) / 2], naf2[i] < 0);
            started = true;
        }
    }
    affine<N> sum;
    if (arithmetic.to_affine(sum, accumulator) != 0)
        return 1;
    // x mod n = r.
    u64 v[N];
    arithmetic.export_x(v, sum.x);
    scalars.multiply(v, v, scalars.r2);
    scalars.from_montgomery(v, v);
    return std::memcmp(v, r, sizeof v) == 0 ? 0 : 1;
}

template <typename Field>
uint32_t shared_secret_with(const curve& on, bool prime_order, bytes_view private_key, bytes_view peer_public_key,
                            secure_buffer& secret)
{
    constexpr size_t N = Field::limbs;
    const group::fp_implementation& group = *fp_group_of(on);
    using scalar_field = typename Field::scalar_field;
    std::optional<order_context<scalar_field>> local_order;
    const order_context<scalar_field>& order = order_context_for<scalar_field>(on, group.curve(), local_order);
    u64 d[N];
    if (!read_scalar(private_key, order, d)) {
        qor::hidden::wipe(d, sizeof d);
        return 2;
    }
    std::optional<group_context<Field>> local;
    const group_context<Field>& context = context_for<Field>(group, local);
    affine<N> q;
    if (!read_public_point(on, context.arithmetic, peer_public_key, q)) {
        qor::hidden::wipe(d, sizeof d);
        return 3;
    }
    // On a curve of prime order the check of the peer's order cannot fail; elsewhere it keeps out small subgroups.
    if (!prime_order && !on.group->multiply(to_point(context.arithmetic, q), on.order_field->modulus()).at_infinity) {
        qor::hidden::wipe(d, sizeof d);
        return 3;
    }
    u64 x[N], randomizer[N];
    random_field_element(context.arithmetic.f, randomizer);
    digits scalar(d, order.words);
    const u64 infinite = secret_multiple_x(context, static_cast<const generator_table<Field>*>(nullptr), q, scalar,
                                           order, randomizer, x);
    qor::hidden::wipe(randomizer, sizeof randomizer);
    qor::hidden::wipe(&scalar, sizeof scalar);
    qor::hidden::wipe(d, sizeof d);
    if (infinite != 0)
        return 4;
    secure_buffer bytes;
    bytes.resize(on.coordinate_length());
    limbs_to_bytes(x, array_ref<unsigned char>(bytes.data(), bytes.size()));
    qor::hidden::wipe(x, sizeof x);
    secret.swap(bytes);
    return 0;
}
} // namespace

bool serves(const math::unbounded_unsigned_integer& p) noexcept
{
    // Montgomery form needs an odd modulus.
    return (p.low_word() & 1) != 0 && big::bit_length(p.words()) >= 3 && limbs_for(p.words()) <= max_limbs;
}

bool multiply(const group::fp_implementation& group, const point& p, const big& k, point& out, scalar_kind kind)
{
    const big& modulus = group.field().modulus();
    // The coordinates must be reduced for the limb form.
    if (!serves(modulus) || (!p.at_infinity && (!group.is_reduced(p.x) || !group.is_reduced(p.y))) ||
        k.word_count() > max_scalar_words)
        return false;
    return with_field(modulus.words(), [&](auto tag) {
        using Field = typename decltype(tag)::type;
        return kind == scalar_kind::secret ? multiply_with<true, Field>(group, p, k, out)
                                           : multiply_with<false, Field>(group, p, k, out);
    });
}

bool serves_key_operations(const curve& on) noexcept
{
    const group::fp_implementation* group = fp_group_of(on);
    if (group == nullptr || !serves(group->field().modulus()))
        return false;
    const big& n = on.order_field->modulus();
    return (n.low_word() & 1) != 0 && big::bit_length(n.words()) >= 2 &&
           limbs_for(n.words()) <= std::max(2, limbs_for(group->field().modulus().words()));
}

uint32_t sign(const curve& on, bytes_view digest, bytes_view private_key, signature& out)
{
    return with_field(on.group->field().modulus().words(),
                      [&](auto tag) { return sign_with<typename decltype(tag)::type>(on, digest, private_key, out); });
}

uint32_t verify(const curve& on, const signature& signed_value, bytes_view digest, bytes_view public_key)
{
    return with_field(on.group->field().modulus().words(), [&](auto tag) {
        return verify_with<typename decltype(tag)::type>(on, signed_value, digest, public_key);
    });
}

uint32_t shared_secret(const curve& on, bool prime_order, bytes_view private_key, bytes_view peer_public_key,
                       secure_buffer& secret)
{
    return with_field(on.group->field().modulus().words(), [&](auto tag) {
        return shared_secret_with<typename decltype(tag)::type>(on, prime_order, private_key, peer_public_key, secret);
    });
}

bool invert_modulo_order(const curve& on, const big& x, big& out, bool binary)
{
    if (!serves_key_operations(on))
        return false;
    return with_field(on.group->field().modulus().words(), [&](auto tag) {
        using scalar_field = typename decltype(tag)::type::scalar_field;
        constexpr size_t N = scalar_field::limbs;
        std::optional<order_context<scalar_field>> local;
        const order_context<scalar_field>& order = order_context_for<scalar_field>(on, fp_group_of(on)->curve(), local);
        u64 value[N];
        to_limbs(x, value);
        order.scalars.to_montgomery(value, value);
        order.invert(value, value, binary);
        order.scalars.from_montgomery(value, value);
        out = from_limbs(value);
        qor::hidden::wipe(value, sizeof value);
        return true;
    });
}
} // namespace qor::public_key_cryptography::ecc::hidden::fast
