// The group of points of a short Weierstrass curve over a prime field, and its interface for the curve code.
#pragma once

#include "core/qor_auto_ptr.h"
#include "crypto/qor_ecc_field.h"

#include <cstdint>

namespace qor::public_key_cryptography::ecc
{
// Affine; a new point is the point at infinity, which has x = y = 0.
struct point
{
    bool at_infinity = true;
    math::unbounded_unsigned_integer x;
    math::unbounded_unsigned_integer y;
};

// Homogeneous (X/Z, Y/Z); X = 0 and Z = 0 is the point at infinity.
struct projective_point
{
    math::unbounded_unsigned_integer x;
    math::unbounded_unsigned_integer y;
    math::unbounded_unsigned_integer z;
};

// The system's own curve identifier: 0 for explicit parameters, 1 to 22 for the catalogue curves.
using named_curve = uint32_t;
} // namespace qor::public_key_cryptography::ecc

namespace qor::math::elliptic_curve::hidden
{
// y^2 = x^3 + a x + b over the field. Its `multiply` is the plain binary method, the reference for
// the fast path of the group interface. Not constant-time.
template <typename Field>
class group
{
public:
    using element = unbounded_unsigned_integer;
    using point = public_key_cryptography::ecc::point;
    using projective_point = public_key_cryptography::ecc::projective_point;

    group(const element& p, const element& a, const element& b);

    const Field& field() const noexcept { return m_field; }
    const element& a() const noexcept { return m_a; }
    const element& b() const noexcept { return m_b; }
    bool is_reduced(const element& v) const noexcept { return m_field.is_reduced(v); }
    bool is_nonzero_reduced(const element& v) const noexcept { return m_field.is_nonzero_reduced(v); }
    bool is_on_curve(const point& p) const;
    // The point's y holds the wanted parity (0 or 1) and becomes the matching root.
    bool decompress(point& p) const;
    point add(const point& p, const point& q) const;
    point multiply(const point& p, const element& k) const;

private:
    projective_point add(const projective_point& p, const projective_point& q) const;
    projective_point twice(const projective_point& p) const;

    Field m_field;
    element m_a;
    element m_b;
};
} // namespace qor::math::elliptic_curve::hidden

namespace qor::public_key_cryptography::ecc::hidden::group
{
using element = math::unbounded_unsigned_integer;

class implementation
{
public:
    virtual ~implementation() = default;
    virtual const field::implementation& field() const noexcept = 0;
    virtual const element& a() const noexcept = 0;
    virtual const element& b() const noexcept = 0;
    virtual bool is_reduced(const element& v) const noexcept = 0;
    virtual bool is_nonzero_reduced(const element& v) const noexcept = 0;
    virtual bool is_on_curve(const point& p) const = 0;
    virtual bool decompress(point& p) const = 0;
    virtual point add(const point& p, const point& q) const = 0;
    // The same result as the reference group's `multiply`, by the fast path where it serves. Public
    // scalars only: the key operations hand private ones to the fast path itself.
    virtual point multiply(const point& p, const element& k) const = 0;
};

template <typename Group>
class implementation_;

using fp_group = math::elliptic_curve::hidden::group<math::hidden::unbounded_field_fp>;

template <>
class implementation_<fp_group> final : public implementation
{
public:
    // `curve` is the catalogue curve the group was built for, or 0; it lets `multiply` use the
    // curve's precomputed multiples of the generator.
    implementation_(const element& p, const element& a, const element& b, named_curve curve = 0);

    const fp_group& reference() const noexcept { return m_group; }
    named_curve curve() const noexcept { return m_curve; }
    const field::implementation& field() const noexcept override { return m_field; }
    const element& a() const noexcept override { return m_group.a(); }
    const element& b() const noexcept override { return m_group.b(); }
    bool is_reduced(const element& v) const noexcept override { return m_group.is_reduced(v); }
    bool is_nonzero_reduced(const element& v) const noexcept override { return m_group.is_nonzero_reduced(v); }
    bool is_on_curve(const point& p) const override { return m_group.is_on_curve(p); }
    bool decompress(point& p) const override { return m_group.decompress(p); }
    point add(const point& p, const point& q) const override { return m_group.add(p, q); }
    point multiply(const point& p, const element& k) const override;

private:
    fp_group m_group;
    field::fp_implementation m_field;
    named_curve m_curve;
};

using fp_implementation = implementation_<fp_group>;

// A group on (p, a, b), catalogue-built when they are those of a catalogue curve; nothing is checked.
auto_ptr<implementation> create(const element& p, const element& a, const element& b);
} // namespace qor::public_key_cryptography::ecc::hidden::group
