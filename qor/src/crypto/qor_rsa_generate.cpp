#include "crypto/qor_prime.h"
#include "crypto/qor_random.h"
#include "crypto/qor_rsa.h"

namespace qor::public_key_cryptography
{
using math::unbounded_unsigned_integer;

namespace
{
void fortuna_fill(array_ref<unsigned char> bytes)
{
    random::fortuna::fill(bytes);
}

// 2^bits as an integer with room for it.
unbounded_unsigned_integer power_of_two(int32_t bits)
{
    unbounded_unsigned_integer out(bits / 32 + 1);
    out.words()[0] = uint32_t(1) << (bits % 32);
    return out;
}

// Big-endian into exactly ceil(bit length / 8) bytes.
secure_buffer to_bytes(const unbounded_unsigned_integer& value)
{
    secure_buffer out;
    out.resize((unbounded_unsigned_integer::bit_length(value) + 7) / 8);
    unbounded_unsigned_integer::to_big_endian_bytes(out, value);
    return out;
}

void store(protected_buffer& buffer, const unbounded_unsigned_integer& value)
{
    buffer.assign(to_bytes(value));
}
} // namespace

bool private_key::generate(private_key& key, int32_t modulus_bits, uint32_t public_exponent,
                           const callback<bool()>& cancel)
{
    const int32_t larger_bits = int32_t(int64_t(43) * modulus_bits / 83);
    if (larger_bits <= modulus_bits - larger_bits || public_exponent < 3 || (public_exponent & 1) == 0)
        return false;
    const unbounded_unsigned_integer::byte_source fill(&fortuna_fill);

    unbounded_unsigned_integer p, q;
    {
        unbounded_unsigned_integer lower = power_of_two(larger_bits - 1), upper = power_of_two(larger_bits);
        unbounded_unsigned_integer::subtract_word(upper.words(), 1);
        if (!math::prime::random::draw_in_place_with_relative_prime_constraint(fill, p, lower, upper, public_exponent,
                                                                               cancel))
            return false;
    }
    {
        // q in [floor(2^(b-1) / p) + 1, floor(2^b / p)], so that p q has exactly b bits.
        unbounded_unsigned_integer lower = power_of_two(modulus_bits - 1), upper = power_of_two(modulus_bits);
        unbounded_unsigned_integer divisor(p);
        lower.divide(divisor.words());
        lower.add_word(1);
        divisor = p;
        upper.divide(divisor.words());
        if (!math::prime::random::draw_in_place_with_relative_prime_constraint(fill, q, lower, upper, public_exponent,
                                                                               cancel))
            return false;
    }
    if (unbounded_unsigned_integer::compare(p, q) < 0)
        p.swap(q);

    unbounded_unsigned_integer n(p), coefficient(q), p1(p), q1(q), e, d;
    n.multiply(q);
    coefficient.inverse_mod(p);
    unbounded_unsigned_integer::subtract_word(p1.words(), 1);
    unbounded_unsigned_integer::subtract_word(q1.words(), 1);
    // lambda = (p - 1)(q - 1) / gcd(p - 1, q - 1)
    unbounded_unsigned_integer lambda(p1), scratch(p1), g(q1);
    lambda.multiply(q1);
    unbounded_unsigned_integer::gcd(scratch, g);
    lambda.divide(g.words());
    e.set(public_exponent);
    d = e;
    d.inverse_mod(lambda);
    unbounded_unsigned_integer dp(d), dq(d);
    dp.reduce(p1);
    dq.reduce(q1);

    private_key made;
    store(made.prime1, p);
    store(made.prime2, q);
    made.modulus = to_bytes(n);
    store(made.coefficient, coefficient);
    made.public_exponent = to_bytes(e);
    store(made.private_exponent, d);
    store(made.exponent1, dp);
    store(made.exponent2, dq);
    key.swap(made);
    return true;
}
} // namespace qor::public_key_cryptography
