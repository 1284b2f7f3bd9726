/*
 * Computes modulo m on unbounded integers, each result replacing the first operand. Sums and
 * differences are corrected by at most one addition or subtraction of m, which is why operands
 * must already be reduced; products are reduced in full. The square root is built from these
 * operations: it picks its method by the modulus's residue modulo 8, and for 1 mod 8 it tries
 * random Lucas sequences until one yields a root. An object holds only the modulus and its methods
 * are const, so no call depends on an earlier one.
 */
#include "crypto/qor_ecc_field.h"
#include "crypto/qor_random.h"

namespace qor::math::hidden
{
namespace
{
using big = unbounded_unsigned_integer;

bool equals(const big& a, const big& b) noexcept
{
    return big::compare(a.words(), b.words()) == 0;
}

big small(uint32_t value)
{
    big result;
    result.set(value);
    return result;
}
} // namespace

bool unbounded_field_fp::is_reduced(const element& x) const noexcept
{
    return big::compare(x.words(), m_modulus.words()) < 0;
}

bool unbounded_field_fp::is_nonzero_reduced(const element& x) const noexcept
{
    return !x.is_zero() && is_reduced(x);
}

void unbounded_field_fp::reduce(element& x) const
{
    x.reduce(m_modulus);
}

// Operands below m give a sum below 2m, so one subtraction is enough: with m = 7, 5 + 6 = 11
// becomes 4.
void unbounded_field_fp::add(element& x, const element& y) const
{
    x.add(y.words());
    if (!is_reduced(x))
        big::subtract(x.words(), m_modulus.words());
}

// Adding m first when x < y keeps the unsigned difference from passing below zero: with m = 7, 2 -
// 5 becomes 9 - 5 = 4.
void unbounded_field_fp::subtract(element& x, const element& y) const
{
    if (big::compare(x.words(), y.words()) < 0)
        x.add(m_modulus.words());
    big::subtract(x.words(), y.words());
}

void unbounded_field_fp::negate(element& x) const
{
    // Without this exit zero would turn into m itself, which is not reduced.
    if (x.is_zero())
        return;
    element result(m_modulus);
    big::subtract(result.words(), x.words());
    x.swap(result);
}

void unbounded_field_fp::multiply(element& x, const element& y) const
{
    big::multiply_mod(m_modulus, x, y.words());
}

void unbounded_field_fp::square(element& x) const
{
    x.square();
    x.reduce(m_modulus);
}

void unbounded_field_fp::multiply_small(element& x, uint32_t k) const
{
    x.multiply_by_word(k);
    x.reduce(m_modulus);
}

void unbounded_field_fp::invert(element& x) const
{
    x.inverse_mod(m_modulus.words());
}

void unbounded_field_fp::divide(element& x, const element& y) const
{
    // Inverting a copy leaves y intact and lets x and y be the same object. A zero y keeps 0 as
    // its inverse, so the quotient is then 0.
    element inverse(y);
    invert(inverse);
    multiply(x, inverse);
}

void unbounded_field_fp::power(element& x, const element& exponent) const
{
    big::power_mod(m_modulus, x, exponent.words());
}

void unbounded_field_fp::random_nonzero(element& x) const
{
    // Below 2 there is no such value, and the draw would never end.
    if (big::bit_length(m_modulus.words()) < 2) {
        x.set(0);
        return;
    }
    const big::byte_source source = strong_random_source();
    // Each draw lies in [0, m]; rejecting both ends leaves [1, m - 1] without favouring any value.
    do
        big::random_at_most(source, x, m_modulus);
    while (x.is_zero() || equals(x, m_modulus));
}

bool unbounded_field_fp::sqrt(element& a) const
{
    if (a.is_zero())
        return true;
    const element& p = m_modulus;
    const uint32_t low = p.low_word();
    const bool at_least_7 = big::compare(p.words(), small(7).words()) >= 0;
    element root;
    if (at_least_7 && (low & 3) == 3) {
        // For p = 3 mod 4 the candidate is a^((p+1)/4). With p = 7 and a = 2 the exponent is 2 and
        // the root 4, as 16 = 2 mod 7.
        element exponent(p);
        exponent.add_word(1);
        big::shift_right(exponent.words(), 2);
        root = a;
        power(root, exponent);
    } else if (big::compare(p.words(), small(13).words()) >= 0 && (low & 7) == 5) {
        // For p = 5 mod 8, gamma = (2a)^((p-5)/8), i = 2a gamma^2 and the candidate is a gamma (i
        // - 1). With p = 13 and a = 3: gamma = 6, i = 8, root = 3 * 6 * 7 = 9 mod 13, and 81 = 3.
        element two_a(a);
        multiply_small(two_a, 2);
        element exponent(p);
        big::subtract_word(exponent.words(), 5);
        big::shift_right(exponent.words(), 3);
        element gamma(two_a);
        power(gamma, exponent);
        element i(gamma);
        square(i);
        multiply(i, two_a);
        subtract(i, small(1));
        root = a;
        multiply(root, gamma);
        multiply(root, i);
    } else if (big::compare(p.words(), small(9).words()) >= 0 && (low & 7) == 1) {
        // For p = 1 mod 8 the candidate is V_k(P, a) / 2 with k = (p+1)/2 and a random P in [1, p
        // - 1]. With p = 17, a = 2 and P = 1, V_9 = 12 gives 6, and 36 = 2 mod 17.
        element k(p);
        k.add_word(1);
        big::shift_right(k.words(), 1);
        element half(small(2));
        invert(half);
        element p_minus_two(p);
        big::subtract_word(p_minus_two.words(), 2);
        element p_minus_one(p);
        big::subtract_word(p_minus_one.words(), 1);
        random::uniform::generator generator;
        // A prime modulus ends each draw with probability near one half; a composite one may never
        // end it, so the draws are bounded and running out means no root.
        for (int draw = 0; draw < 128; ++draw) {
            element lucas_p;
            random_integer_up_to(generator, lucas_p, p_minus_two);
            lucas_p.add_word(1);
            element v;
            element q_half;
            lucas_sequence(v, q_half, lucas_p, a, k);
            multiply(v, half);
            element check(v);
            square(check);
            if (equals(check, a)) {
                a.swap(v);
                return true;
            }
            // Here q_half is a^((p-1)/4), whose square is 1 for every a that has a root. A value
            // other than 1 and p - 1 therefore proves there is none; otherwise only P was unlucky
            // and another is drawn.
            if (big::compare(q_half.words(), small(2).words()) >= 0 &&
                big::compare(q_half.words(), p_minus_one.words()) < 0)
                return false;
        }
        return false;
    } else {
        return false;
    }
    // The two power formulas also give a value when a has no root, so only squaring tells: with p
    // = 7, a = 3 gives 2, and 4 is not 3.
    element check(root);
    square(check);
    const bool found = equals(check, a);
    a.swap(root);
    return found;
}

// Walks k from its top bit. With n the bits read so far, v0 = V_n, v1 = V_(n+1), and q0 and q1 are
// Q to the powers n/2 rounded down and up. A set bit moves the pair to 2n + 1, a clear one to 2n.
void unbounded_field_fp::lucas_sequence(element& v, element& q_half, const element& p, const element& q,
                                        const element& k) const
{
    element v0(small(2));
    element v1(p);
    element q0(small(1));
    element q1(small(1));
    for (int32_t bit = big::bit_length(k.words()) - 1; bit >= 0; --bit) {
        // The two powers multiply to Q^n, which both branches need before q1 is replaced.
        multiply(q0, q1);
        element p_q0(p);
        multiply(p_q0, q0);
        element two_q1;
        // Words are stored most significant first, so in three words bit 40 is bit 8 of word 1.
        const bool set = (k.words()[k.word_count() - 1 - bit / 32] >> (bit % 32) & 1) != 0;
        if (set) {
            q1 = q0;
            multiply(q1, q);
            multiply(v0, v1);
            subtract(v0, p_q0);
            two_q1 = q1;
            add(two_q1, q1);
            square(v1);
            subtract(v1, two_q1);
        } else {
            q1 = q0;
            multiply(v1, v0);
            subtract(v1, p_q0);
            two_q1 = q1;
            add(two_q1, q1);
            square(v0);
            subtract(v0, two_q1);
        }
    }
    v.swap(v0);
    q_half.swap(q0);
}

void random_integer_up_to(random::uniform::generator& generator, unbounded_unsigned_integer& out,
                          unbounded_unsigned_integer n)
{
    const int32_t length = (big::bit_length(n.words()) + 7) / 8;
    // The bytes fill from the end, so that the first one drawn is the least significant.
    const big::byte_source source([&generator](array_ref<unsigned char> bytes) {
        for (int32_t i = bytes.size() - 1; i >= 0; --i)
            bytes[i] = (unsigned char)generator.uniform(255);
    });
    big value;
    // A zero n has no bytes to draw, and value stays 0.
    if (length > 0)
        big::random_at_most(source, value, std::move(n));
    out.set(0, 32 * ((8 * length + 63) / 32));
    big::assign(out.words(), value.words());
}
} // namespace qor::math::hidden
