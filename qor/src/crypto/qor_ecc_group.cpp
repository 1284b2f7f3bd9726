/*
 * Adds, doubles and multiplies points of y^2 = x^3 + a x + b, checks them against the equation and
 * recovers y from x and a parity. Scalar multiplication lifts the affine point to projective form
 * with Z = 1, runs there without inversions, and pays for a single one on the way back. The
 * interface's multiplication tries the fast path first and turns to this arithmetic when that
 * declines. Additions do not check their input: coordinates must be reduced and the points on the
 * curve, which the caller establishes beforehand.
 */
#include "crypto/qor_ecc_group.h"

#include "crypto/qor_ecc_fast.h"

namespace qor::math::elliptic_curve::hidden
{
namespace
{
using big = unbounded_unsigned_integer;

bool equals(const big& a, const big& b) noexcept
{
    return big::compare(a.words(), b.words()) == 0;
}

// Y is left out on purpose: doubling a point with y = 0 yields (0, -w^3, 0), which must count as
// infinity although its Y need not be 1.
bool is_infinity(const public_key_cryptography::ecc::projective_point& p) noexcept
{
    return p.x.is_zero() && p.z.is_zero();
}

public_key_cryptography::ecc::projective_point infinity()
{
    public_key_cryptography::ecc::projective_point p;
    p.y.set(1);
    return p;
}
} // namespace

// The coefficients may arrive unreduced; the field's addition corrects by one subtraction only, so
// they are brought below p once here.
template <typename Field>
group<Field>::group(const element& p, const element& a, const element& b) : m_field(p), m_a(a), m_b(b)
{
    m_field.reduce(m_a);
    m_field.reduce(m_b);
}

template <typename Field>
bool group<Field>::is_on_curve(const point& p) const
{
    if (p.at_infinity)
        return true;
    // Rejecting unreduced coordinates keeps one representation per point: x + p would otherwise
    // satisfy the same equation as x.
    if (!is_reduced(p.x) || !is_reduced(p.y))
        return false;
    element left(p.y);
    m_field.square(left);
    element right(p.x);
    m_field.square(right);
    // The right side is evaluated as (x^2 + a) x + b.
    m_field.add(right, m_a);
    m_field.multiply(right, p.x);
    m_field.add(right, m_b);
    return equals(left, right);
}

// All work is done on a copy, so p is unchanged whenever the answer is false: for an unreduced x,
// a y above 1, or an x with no point on the curve.
template <typename Field>
bool group<Field>::decompress(point& p) const
{
    if (!is_reduced(p.x) || big::bit_length(p.y.words()) > 1)
        return false;
    const uint32_t wanted = p.y.low_word() & 1;
    element alpha(p.x);
    m_field.square(alpha);
    m_field.add(alpha, m_a);
    m_field.multiply(alpha, p.x);
    m_field.add(alpha, m_b);
    if (!m_field.sqrt(alpha))
        return false;
    // The two roots r and p - r add up to an odd prime, so for a nonzero r exactly one has the
    // wanted parity.
    if ((alpha.low_word() & 1) != wanted)
        m_field.negate(alpha);
    p.y.swap(alpha);
    p.at_infinity = false;
    return true;
}

template <typename Field>
typename group<Field>::point group<Field>::add(const point& p, const point& q) const
{
    if (p.at_infinity)
        return q;
    if (q.at_infinity)
        return p;
    element lambda;
    if (equals(p.x, q.x)) {
        // With equal x the points are either opposite or the same. Opposite points, and a point
        // with y = 0 added to itself, have a vertical line through them and sum to infinity; the
        // division below would have a zero denominator.
        if (!equals(p.y, q.y) || p.y.is_zero())
            return point();
        // Tangent slope (3 x^2 + a) / 2y. On y^2 = x^3 + 2x + 3 modulo 97, doubling (3, 6) gives
        // 29 / 12 = 59 and the point (80, 10).
        lambda = p.x;
        m_field.square(lambda);
        m_field.multiply_small(lambda, 3);
        m_field.add(lambda, m_a);
        element denominator(p.y);
        m_field.add(denominator, p.y);
        m_field.divide(lambda, denominator);
    } else {
        lambda = q.y;
        m_field.subtract(lambda, p.y);
        element denominator(q.x);
        m_field.subtract(denominator, p.x);
        m_field.divide(lambda, denominator);
    }
    point sum;
    sum.at_infinity = false;
    sum.x = lambda;
    m_field.square(sum.x);
    m_field.subtract(sum.x, p.x);
    m_field.subtract(sum.x, q.x);
    sum.y = p.x;
    m_field.subtract(sum.y, sum.x);
    m_field.multiply(sum.y, lambda);
    m_field.subtract(sum.y, p.y);
    return sum;
}

template <typename Field>
typename group<Field>::projective_point group<Field>::add(const projective_point& p, const projective_point& q) const
{
    if (is_infinity(p))
        return q;
    if (is_infinity(q))
        return p;
    // Cross-multiplying by the other point's Z compares the points without division: u is the
    // scaled difference of the y coordinates, v that of the x coordinates.
    element u(q.y);
    m_field.multiply(u, p.z);
    element y1_z2(p.y);
    m_field.multiply(y1_z2, q.z);
    m_field.subtract(u, y1_z2);
    element v(q.x);
    m_field.multiply(v, p.z);
    element x1_z2(p.x);
    m_field.multiply(x1_z2, q.z);
    m_field.subtract(v, x1_z2);
    // Equal x must leave here: v is a factor of the sum's X and Z, so the general formula would
    // report infinity even for two equal points.
    if (v.is_zero())
        return u.is_zero() ? twice(p) : infinity();
    element uu(u);
    m_field.square(uu);
    element vv(v);
    m_field.square(vv);
    element vvv(v);
    m_field.multiply(vvv, vv);
    element z1_z2(p.z);
    m_field.multiply(z1_z2, q.z);
    element r(vv);
    m_field.multiply(r, x1_z2);
    element a(uu);
    m_field.multiply(a, z1_z2);
    m_field.subtract(a, vvv);
    m_field.subtract(a, r);
    m_field.subtract(a, r);
    projective_point sum;
    sum.x = v;
    m_field.multiply(sum.x, a);
    sum.y = r;
    m_field.subtract(sum.y, a);
    m_field.multiply(sum.y, u);
    element vvv_y1_z2(vvv);
    m_field.multiply(vvv_y1_z2, y1_z2);
    m_field.subtract(sum.y, vvv_y1_z2);
    sum.z = vvv;
    m_field.multiply(sum.z, z1_z2);
    return sum;
}

// Reached only through the addition, which has already returned for infinity. With w = a Z^2 + 3
// X^2 and s = Y Z, the affine slope is w / 2s, and the result's Z = 8 s^3 clears its denominators.
// A point with y = 0 has s = 0 and so becomes infinity.
template <typename Field>
typename group<Field>::projective_point group<Field>::twice(const projective_point& p) const
{
    element w(p.z);
    m_field.square(w);
    m_field.multiply(w, m_a);
    element x_squared(p.x);
    m_field.square(x_squared);
    m_field.multiply_small(x_squared, 3);
    m_field.add(w, x_squared);
    element s(p.y);
    m_field.multiply(s, p.z);
    element b(p.x);
    m_field.multiply(b, p.y);
    m_field.multiply(b, s);
    element h(w);
    m_field.square(h);
    element eight_b(b);
    m_field.multiply_small(eight_b, 8);
    m_field.subtract(h, eight_b);
    projective_point result;
    result.x = h;
    m_field.multiply(result.x, s);
    m_field.multiply_small(result.x, 2);
    result.y = b;
    m_field.multiply_small(result.y, 4);
    m_field.subtract(result.y, h);
    m_field.multiply(result.y, w);
    element y_s(p.y);
    m_field.multiply(y_s, s);
    m_field.square(y_s);
    m_field.multiply_small(y_s, 8);
    m_field.subtract(result.y, y_s);
    result.z = s;
    m_field.square(result.z);
    m_field.multiply(result.z, s);
    m_field.multiply_small(result.z, 8);
    return result;
}

// Reads k from its lowest bit and postpones doublings until a set bit needs them. For k = 5, bit 0
// adds P, bit 2 first doubles twice to 4P and then adds it, and the zero bits above cost no point
// operation.
template <typename Field>
typename group<Field>::point group<Field>::multiply(const point& p, const element& k) const
{
    projective_point base = infinity();
    if (!p.at_infinity) {
        base.x = p.x;
        base.y = p.y;
        base.z.set(1);
    }
    projective_point accumulator = infinity();
    int32_t pending = 0;
    const array_const_ref<uint32_t> words = k.words();
    const int32_t skip = big::leading_zero_words(words);
    for (int32_t w = words.size() - 1; w >= skip; --w) {
        for (int bit = 0; bit < 32; ++bit) {
            if ((words[w] >> bit & 1) != 0) {
                // Adding base to itself goes through the equal-point case into the doubling, and
                // an infinite base is handed back as it is.
                for (; pending > 0; --pending)
                    base = add(base, base);
                accumulator = add(accumulator, base);
            }
            ++pending;
        }
    }
    point result;
    // A zero k or an input at infinity ends here, before the inversion, since Z = 0 has no
    // inverse; the new point is already infinity.
    if (is_infinity(accumulator))
        return result;
    element inverse(accumulator.z);
    m_field.invert(inverse);
    result.at_infinity = false;
    result.x = accumulator.x;
    m_field.multiply(result.x, inverse);
    result.y = accumulator.y;
    m_field.multiply(result.y, inverse);
    return result;
}

// The member definitions live in this source file, so a group over another field type needs its
// own instantiation here to link.
template class group<math::hidden::unbounded_field_fp>;
} // namespace qor::math::elliptic_curve::hidden

namespace qor::public_key_cryptography::ecc::hidden::group
{
implementation_<fp_group>::implementation_(const element& p, const element& a, const element& b, named_curve curve)
    : m_group(p, a, b), m_field(p), m_curve(curve)
{
}

point implementation_<fp_group>::multiply(const point& p, const element& k) const
{
    point result;
    // The result is used only when the fast path reports success. It declines by storage width,
    // not value: a small k held in 24 words goes to the reference method.
    if (fast::multiply(*this, p, k, result, fast::scalar_kind::public_value))
        return result;
    return m_group.multiply(p, k);
}
} // namespace qor::public_key_cryptography::ecc::hidden::group
