// Prime-field arithmetic over unbounded integers, modular square roots and the field interface of the curve code.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_random_uniform.h"

#include <cstdint>

namespace qor::math::hidden
{
// Elements are expected in [0, m) by every operation but `reduce`; results replace the first operand.
// Not constant-time: it serves public values and the reference path of the curve code.
class unbounded_field_fp
{
public:
    using element = unbounded_unsigned_integer;

    explicit unbounded_field_fp(const element& modulus) : m_modulus(modulus) {}

    const element& modulus() const noexcept { return m_modulus; }
    bool is_reduced(const element& x) const noexcept;
    bool is_nonzero_reduced(const element& x) const noexcept;
    void reduce(element& x) const;
    void add(element& x, const element& y) const;
    void subtract(element& x, const element& y) const;
    void negate(element& x) const;
    void multiply(element& x, const element& y) const;
    void square(element& x) const;
    void multiply_small(element& x, uint32_t k) const;
    // 0 stays 0.
    void invert(element& x) const;
    void divide(element& x, const element& y) const;
    void power(element& x, const element& exponent) const;
    // Uniform in [1, m - 1] from the strong random source; 0 for a modulus below 2, which has no such value.
    void random_nonzero(element& x) const;
    // The root replaces a when one exists; a is unspecified otherwise. The modulus must be prime: for
    // another one the answer is meaningless, though it always comes (the draws of the method for
    // moduli 1 mod 8 are bounded, and running out of them answers false).
    bool sqrt(element& a) const;

private:
    // The Lucas sequence V_k(P, Q) and Q^(k/2) for the square root of moduli 1 mod 8.
    void lucas_sequence(element& v, element& q_half, const element& p, const element& q, const element& k) const;

    element m_modulus;
};

// Uniform in [0, n]; each byte is the generator's uniform value up to 255, the first drawn the least significant.
void random_integer_up_to(random::uniform::generator& generator, unbounded_unsigned_integer& out,
                          unbounded_unsigned_integer n);
} // namespace qor::math::hidden

namespace qor::public_key_cryptography::ecc::hidden::field
{
using element = math::unbounded_unsigned_integer;

class implementation
{
public:
    virtual ~implementation() = default;
    virtual const element& modulus() const noexcept = 0;
    virtual bool is_reduced(const element& x) const noexcept = 0;
    virtual bool is_nonzero_reduced(const element& x) const noexcept = 0;
    virtual void reduce(element& x) const = 0;
    virtual void add(element& x, const element& y) const = 0;
    virtual void subtract(element& x, const element& y) const = 0;
    virtual void negate(element& x) const = 0;
    virtual void multiply(element& x, const element& y) const = 0;
    virtual void invert(element& x) const = 0;
    virtual void divide(element& x, const element& y) const = 0;
    virtual void power(element& x, const element& exponent) const = 0;
    virtual void random_nonzero(element& x) const = 0;
};

template <typename Field>
class implementation_ final : public implementation
{
public:
    explicit implementation_(const element& modulus) : m_field(modulus) {}

    const Field& field() const noexcept { return m_field; }
    const element& modulus() const noexcept override { return m_field.modulus(); }
    bool is_reduced(const element& x) const noexcept override { return m_field.is_reduced(x); }
    bool is_nonzero_reduced(const element& x) const noexcept override { return m_field.is_nonzero_reduced(x); }
    void reduce(element& x) const override { m_field.reduce(x); }
    void add(element& x, const element& y) const override { m_field.add(x, y); }
    void subtract(element& x, const element& y) const override { m_field.subtract(x, y); }
    void negate(element& x) const override { m_field.negate(x); }
    void multiply(element& x, const element& y) const override { m_field.multiply(x, y); }
    void invert(element& x) const override { m_field.invert(x); }
    void divide(element& x, const element& y) const override { m_field.divide(x, y); }
    void power(element& x, const element& exponent) const override { m_field.power(x, exponent); }
    void random_nonzero(element& x) const override { m_field.random_nonzero(x); }

private:
    Field m_field;
};

using fp_implementation = implementation_<math::hidden::unbounded_field_fp>;

// A field on the modulus, catalogue-built when the modulus is a catalogue prime or order.
auto_ptr<implementation> create(const element& modulus);
} // namespace qor::public_key_cryptography::ecc::hidden::field
