// Modular exponentiation for odd moduli by Montgomery multiplication with a fixed window.
#pragma once

#include "core/qor_unbounded_unsigned_integer.h"

#include <cstddef>
#include <cstdint>

namespace qor::math::montgomery
{
// What the caller knows of the exponent. A secret one (a private key's) is walked in fixed windows
// over the whole width of its view, whatever its value, with every table entry read for each window;
// a public one may take shortcuts that show its bits.
enum class exponent_kind
{
    secret,
    public_value,
};

// base = base ^ exponent mod modulus, the value unbounded_unsigned_integer::power_mod gives; the
// base may be at or above the modulus. For a secret exponent the squarings, multiplications and
// memory accesses follow the width of the exponent's view only. False, with the base unchanged, for
// an even modulus or one below 3.
bool power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
               array_const_ref<uint32_t> exponent, exponent_kind kind);

// The constants of the exponentiation modulo one odd modulus, built once and kept by their owner in
// one run of 64-bit words, so that a private prime's owner can keep them protected: -n^-1, n and
// R^2 mod n in 64-bit limbs and, for the sizes the IFMA kernels take, in 52-bit digits. A view of
// such words, which must outlive it.
class prepared_modulus
{
public:
    // The words of an odd modulus of that many significant 64-bit limbs.
    static size_t words_for(int32_t limbs) noexcept;
    // Fills words_for(limbs) words for an odd modulus of at least 2 bits and `limbs` significant limbs.
    static void prepare(const unbounded_unsigned_integer& modulus, uint64_t* out);

    explicit prepared_modulus(const uint64_t* words) noexcept : m_words(words) {}

    int32_t limbs() const noexcept { return int32_t(m_words[0]); }
    // Little-endian limbs.
    const uint64_t* modulus() const noexcept { return m_words + header_words; }

    // base = base^exponent mod n in place, for a base of limbs() limbs below n and an exponent of
    // exponent_limbs little-endian limbs. A secret exponent is walked in fixed windows over all its
    // limbs with every table entry read for each window.
    void power(uint64_t* base, const uint64_t* exponent, int32_t exponent_limbs, exponent_kind kind) const;
    // r = a b / R mod n for R = 2^(64 limbs()) and a, b below n; r may be a or b.
    void montgomery_multiply(uint64_t* r, const uint64_t* a, const uint64_t* b) const;
    // r = a R mod n.
    void to_montgomery(uint64_t* r, const uint64_t* a) const;
    // r = x mod n for an x of up to twice limbs() limbs; r has limbs() limbs and may not be x.
    void reduce(uint64_t* r, const uint64_t* x, int32_t x_limbs) const;

private:
    friend void power_pair(const prepared_modulus&, uint64_t*, const uint64_t*, int32_t, const prepared_modulus&,
                           uint64_t*, const uint64_t*, int32_t);
    static constexpr size_t header_words = 4;

    int32_t digits() const noexcept { return int32_t(m_words[1]); }
    uint64_t inverse() const noexcept { return m_words[2]; }
    uint64_t inverse_52() const noexcept { return m_words[3]; }
    const uint64_t* r2() const noexcept { return modulus() + limbs(); }
    const uint64_t* modulus_52() const noexcept { return r2() + limbs(); }
    const uint64_t* r2_52() const noexcept { return modulus_52() + digits(); }
    bool uses_ifma() const noexcept;

    const uint64_t* m_words;
};

// Both exponentiations of a private operation, secret exponents: at once on the IFMA kernels where
// both moduli have the same digit count, one after the other otherwise.
void power_pair(const prepared_modulus& p, uint64_t* base_p, const uint64_t* exponent_p, int32_t exponent_p_limbs,
                const prepared_modulus& q, uint64_t* base_q, const uint64_t* exponent_q, int32_t exponent_q_limbs);

namespace hidden
{
// Whether the BMI2, ADX and IFMA kernels are taken, here and in the curve arithmetic: the active
// processor tier allows them.
bool montgomery_acceleration() noexcept;
} // namespace hidden
} // namespace qor::math::montgomery
