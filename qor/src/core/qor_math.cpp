/*
 * Independent helpers for arithmetic, big-number storage and log text. Division goes through 64
 * bits so that intermediate values fit, word arrays hold their most significant word first, and
 * text is either dumped whole as hexadecimal or escaped byte by byte.
 */
#include "core/qor_math.h"

#include "core/qor_hex.h"
#include "core/qor_string.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qor::math
{
double bessel_i0(double x) noexcept
{
    // The power series has only positive terms, so it keeps full precision on every range.
    const double q = x * x / 4;
    double term = 1;
    double sum = 1;
    // Term k is the previous one times q / k², so x = 2 adds 1, 1/4, 1/36 and so on to the leading
    // 1. The loop ends once a term is too small to change the sum.
    for (int k = 1; k < 1000; ++k) {
        term *= q / (double(k) * double(k));
        const double next = sum + term;
        if (next == sum)
            break;
        sum = next;
    }
    return sum;
}

int32_t floor_div(int32_t a, int32_t b) noexcept
{
    return floor_div_mod(a, b).quotient;
}

quotient_remainder floor_div_mod(int32_t a, int32_t b) noexcept
{
    const int64_t d = std::llabs(int64_t(b));
    int64_t q = int64_t(a) / d;
    int64_t r = int64_t(a) % d;
    // C++ division truncates towards zero, so a negative remainder is moved up by one divisor. For
    // -7 and 2, q = -3 and r = -1 become -4 and 1; for -7 and -2 the quotient's sign then flips,
    // giving 4 and 1.
    if (r < 0) {
        r += d;
        --q;
    }
    return {int32_t(b < 0 ? -q : q), int32_t(r)};
}

array_ref<uint32_t> add_to_words(array_ref<uint32_t> words, uint32_t v) noexcept
{
    // Adding 1 to {1, 0xFFFFFFFF} leaves 0 in the last word and carries 1 into the first, giving
    // {2, 0}.
    uint64_t carry = v;
    for (int32_t i = words.size() - 1; i >= 0 && carry != 0; --i) {
        const uint64_t sum = uint64_t(words[i]) + carry;
        words[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    return words;
}
} // namespace qor::math

namespace qor::hidden
{
scratch_words::scratch_words(int32_t n) : m_n(n)
{
    if (n > 1)
        m_heap = new uint32_t[size_t(n)]();
}

scratch_words::~scratch_words()
{
    // Writing through volatile keeps the compiler from dropping these stores as dead just before
    // the memory is freed.
    volatile uint32_t* p = m_n <= 1 ? &m_inline : m_heap;
    for (int32_t i = 0; i < (m_n <= 1 ? 1 : m_n); ++i)
        p[i] = 0;
    delete[] m_heap;
}

namespace
{
bool kept(unsigned char c) noexcept
{
    return c < 0x80 && (std::isprint(c) || c == '\t' || c == '\n' || c == '\r' || c == ' ');
}
} // namespace

string printable_text(string&& text)
{
    int32_t unprintable = 0;
    for (char c : text)
        unprintable += kept((unsigned char)c) ? 0 : 1;
    const int32_t length = text.size();
    // Of 16 bytes, 12 unprintable ones still pass as text, 13 do not. The first test also catches
    // empty text, so the division never sees a zero length.
    if (length - unprintable < 4 || double(unprintable) / double(length) > 0.75) {
        string out("\n");
        append_hex_wrapped(out,
                           array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), length),
                           64, "\n", false);
        return out;
    }
    if (unprintable == 0)
        return std::move(text);
    string out;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        const unsigned char b = (unsigned char)c;
        if (kept(b))
            out.append(c, 1);
        else {
            out.append('<', 1);
            out.append(hex[b >> 4], 1);
            out.append(hex[b & 15], 1);
            out.append('>', 1);
        }
    }
    return out;
}
} // namespace qor::hidden
