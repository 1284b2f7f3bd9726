/*
 * Makes Diffie-Hellman key pairs by drawing a random exponent x and computing 2^x mod p in numbers
 * whose size is fixed at compile time. The two public generators choose a group and pass its word
 * count to generate_in, which loads the prime, calls power_mod and fills the key. power_mod
 * squares and multiplies into a double-width product, then reduces it with divide_in_place.
 */
#include "crypto/qor_dh.h"

#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_prime.h"
#include "crypto/qor_random.h"

namespace qor::math
{
namespace
{
using big = unbounded_unsigned_integer;

// The low product.size() words of a b (most significant first); the product must not view a or b.
void multiply_into(array_ref<uint32_t> product, array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept
{
    const int32_t pn = product.size();
    for (int32_t i = 0; i < pn; ++i)
        product[i] = 0;
    for (int32_t i = a.size() - 1; i >= 0; --i) {
        const int32_t shift_i = a.size() - 1 - i;
        if (shift_i >= pn || a[i] == 0)
            continue;
        uint64_t carry = 0;
        for (int32_t j = b.size() - 1; j >= 0; --j) {
            const int32_t position = pn - 1 - shift_i - (b.size() - 1 - j);
            if (position < 0)
                break;
            // The sum just fits: (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
            const uint64_t t = uint64_t(a[i]) * b[j] + product[position] + carry;
            product[position] = uint32_t(t);
            carry = t >> 32;
        }
        for (int32_t position = pn - 1 - shift_i - b.size(); carry != 0 && position >= 0; --position) {
            const uint64_t t = uint64_t(product[position]) + carry;
            product[position] = uint32_t(t);
            carry = t >> 32;
        }
    }
}

// Squares: every cross product once, doubled, plus the diagonal.
void square_into(array_ref<uint32_t> product, array_const_ref<uint32_t> a) noexcept
{
    const int32_t n = a.size(), pn = product.size();
    for (int32_t i = 0; i < pn; ++i)
        product[i] = 0;
    const auto add_at = [&](int32_t position, uint64_t value) {
        for (; value != 0 && position >= 0; --position) {
            const uint64_t t = uint64_t(product[position]) + uint32_t(value);
            product[position] = uint32_t(t);
            value = (value >> 32) + (t >> 32);
        }
    };
    for (int32_t i = 0; i < n; ++i) {
        const int32_t low_i = n - 1 - i;
        if (a[i] == 0)
            continue;
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t low_j = n - 1 - j;
            if (low_i + low_j >= pn)
                continue;
            const uint64_t t = uint64_t(a[i]) * a[j];
            // Added twice rather than doubled first, because t can need all 64 bits and 2 t would
            // then lose its top bit.
            add_at(pn - 1 - low_i - low_j, t);
            add_at(pn - 1 - low_i - low_j, t);
        }
        if (2 * low_i < pn)
            add_at(pn - 1 - 2 * low_i, uint64_t(a[i]) * a[i]);
    }
}
} // namespace

template <int32_t N>
void fixed_unsigned_integer<N>::divide_in_place(fixed_unsigned_integer& dividend, array_ref<uint32_t> divisor) noexcept
{
    const int32_t s = divisor.size() - big::leading_zero_words(divisor);
    if (big::divide_quick(dividend.words(), divisor, s))
        return;
    const int32_t d = N - big::leading_zero_words(dividend.words());
    fixed_unsigned_integer quotient;
    if (d < N) {
        big::divide_knuth(quotient.words(), divisor, dividend.words(), d, s);
    } else {
        // The top word is in use: divide a copy with one more leading zero word.
        fixed_unsigned_integer<N + 1> scratch;
        for (int32_t i = 0; i < N; ++i)
            scratch.words()[i + 1] = dividend.words()[i];
        big::divide_knuth(quotient.words(), divisor, scratch.words(), d, s);
    }
    for (int32_t i = 0; i < N; ++i)
        dividend.words()[i] = quotient.words()[i];
}

template <int32_t N>
void fixed_unsigned_integer<N>::power_mod(const fixed_unsigned_integer& modulus, fixed_unsigned_integer& base,
                                          array_const_ref<uint32_t> exponent) noexcept
{
    // When the modulus has N - 1 significant words, a product of two reduced values fills at most
    // 2 (N - 1) words and the top one stays zero, so divide_in_place needs no scratch copy. For N
    // = 49 that is 96 words of P = 97.
    constexpr int32_t P = 2 * (N - 1) + 1;
    using product = fixed_unsigned_integer<P>;
    product mc, b, a, t;
    big::assign(mc.words(), modulus.words());
    big::assign(b.words(), base.words());
    a.words()[P - 1] = 1;
    const int32_t skip = big::leading_zero_words(exponent);
    const array_const_ref<uint32_t> e = exponent.slice(skip);
    const auto low = [](const product& x) { return x.words().slice(P - N); };
    // Squarings owed to b: they are put off until a set bit needs them, so zero bits above the
    // highest set bit cost none. For exponent 5 (binary 101), bit 0 makes a = base, bit 1 only
    // raises the count to 2, and bit 2 squares b twice to base^4 and makes a = base^5.
    int32_t pending = 0;
    for (int32_t w = e.size() - 1; w >= 0; --w) {
        for (int bit = 0; bit < 32; ++bit) {
            if ((e[w] >> bit & 1) != 0) {
                for (; pending > 0; --pending) {
                    square_into(t.words(), low(b));
                    // The division leaves its remainder in the divisor's words, so b starts as a
                    // fresh copy of the modulus and ends as the reduced square. Passing mc itself
                    // would destroy the modulus for the next step.
                    big::assign(b.words(), mc.words());
                    product::divide_in_place(t, b.words());
                }
                multiply_into(t.words(), low(a), low(b));
                big::assign(a.words(), mc.words());
                product::divide_in_place(t, a.words());
            }
            ++pending;
        }
    }
    for (int32_t i = 0; i < N; ++i)
        base.words()[i] = a.words()[P - N + i];
}

// The member definitions are in this source file, so a size whose division or power is called from
// elsewhere must be instantiated here. Elements of N words pair with products of 2 N - 1, such as
// 65 with 129.
template class fixed_unsigned_integer<49>;
template class fixed_unsigned_integer<65>;
template class fixed_unsigned_integer<97>;
template class fixed_unsigned_integer<129>;
template class fixed_unsigned_integer<193>;
template class fixed_unsigned_integer<257>;
} // namespace qor::math

namespace qor::public_key_cryptography::dh
{
namespace
{
using math::fixed_unsigned_integer;
using big = math::unbounded_unsigned_integer;

secure_buffer significant_bytes(array_const_ref<uint32_t> words)
{
    secure_buffer out;
    // Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2.
    out.resize((big::bit_length(words) + 7) / 8);
    big::to_big_endian_bytes(out, words);
    return out;
}

template <int32_t G>
bool generate_in(ephemeral_key& key, int32_t minimum_bits)
{
    constexpr int32_t E = G + 1;
    if (minimum_bits > G * 32)
        return false;
    fixed_unsigned_integer<E> p, pm1, y;
    big::assign(p.words(), math::prime::modp_prime(G * 32));
    big::assign(pm1.words(), p.words());
    big::subtract_word(pm1.words(), 1);
    fixed_unsigned_integer<16> x;
    for (;;) {
        unsigned char random_bytes[64];
        random::generate(random_bytes);
        big::from_big_endian_bytes(x.words(), random_bytes);
        qor::hidden::wipe(random_bytes, sizeof random_bytes);
        for (int32_t i = 0; i < E; ++i)
            y.words()[i] = 0;
        // power_mod overwrites its base with the result, so each attempt sets y back to the
        // generator 2.
        y.words()[E - 1] = 2;
        fixed_unsigned_integer<E>::power_mod(p, y, x.words());
        // Accepts 2 <= y <= p - 2 and otherwise draws a new exponent. For x = 0, y is 1, its bit
        // length is 1 and the loop goes round again.
        if (big::bit_length(y.words()) > 1 && big::compare(y.words(), pm1.words()) < 0)
            break;
    }
    // Built aside and swapped in at the end, so an exception on the way leaves the caller's key as
    // it was.
    ephemeral_key made;
    made.p.resize(G * 4);
    big::to_big_endian_bytes(made.p, p.words());
    const unsigned char two = 0x02;
    made.g.assign(array_const_ref<unsigned char>(&two, 1));
    made.ys = significant_bytes(y.words());
    made.x.assign(significant_bytes(x.words()));
    key.p.swap(made.p);
    key.g.swap(made.g);
    key.ys.swap(made.ys);
    key.x.swap(made.x);
    return true;
}
} // namespace

bool generate_key_pair_in_group(group g, ephemeral_key& key, int32_t minimum_bits)
{
    switch (g) {
    case group::modp1536:
        return generate_in<48>(key, minimum_bits);
    case group::modp2048:
        return generate_in<64>(key, minimum_bits);
    case group::modp3072:
        return generate_in<96>(key, minimum_bits);
    case group::modp4096:
        return generate_in<128>(key, minimum_bits);
    }
    return false;
}

uint32_t generate_key_pair(ephemeral_key& key, int32_t minimum_bits)
{
    // Sizes ascend, so the first success is the smallest sufficient group: a minimum of 2049 bits
    // gives modp3072, and 4097 falls through to 4.
    for (group g : {group::modp1536, group::modp2048, group::modp3072, group::modp4096})
        if (generate_key_pair_in_group(g, key, minimum_bits))
            return 0;
    return 4;
}
} // namespace qor::public_key_cryptography::dh
