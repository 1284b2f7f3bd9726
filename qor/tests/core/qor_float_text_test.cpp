/*
 * Tests how floating-point values are written, with their shortest digits and with a given
 * precision. Fixed tables cover the forms; larger runs compare with Python's own conversion, a
 * Python model of the digit generator, glibc's snprintf and the exact writer behind
 * append_double_exactly. The random values come from fixed seeds, so a failure can be repeated.
 * The bulk comparisons print only their first ten mismatches but count the rest, and the test then
 * requires a count of zero.
 */
#include "core/qor_float_text.h"
#include "core/qor_format.h"
#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::formatted;

// Copies by length, not up to the first null character.
std::string text_of(const qor::string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

// The pattern holds the spec between "%{" and "}". An empty spec stands for the shortest digits in
// the exponent form.
struct double_case
{
    const char* pattern;
    double value;
    const char* expected;
};

// The padding cases fix where the fill goes. Zeros stand between the sign and the digits, as in
// "-00001.5" for a width of 8, while nan is filled with spaces even when zeros are asked for. A
// nan loses its minus sign but can take a plus. A "+" or a space in the spec applies to the
// exponent as well, so 2.0 gives "+2.0e+0". A width smaller than the text cuts nothing.
TEST(FloatText, WrittenForms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Without a precision at least one digit follows the point; a precision of 0 leaves the bare
    // point, as in "2.", and a negative one counts as 0. An exact half goes up, so 2.5 gives "3.".
    // The double nearest 1.0005 lies just below the half and gives "1.000". A carry may lengthen
    // the text: 9.996 at two places is "10.00", and 9.6 as ".0e" moves to the next exponent,
    // "1.e1".
    const double_case cases[] = {
        {"%{}", 0.0, "0.0e0"},
        {"%{f}", 0.0, "0.0"},
        {"%{}", -0.0, "-0.0e0"},
        {"%{f}", -0.0, "-0.0"},
        {"%{}", 1.0, "1.0e0"},
        {"%{}", 0.1, "1.0e-1"},
        {"%{}", 1e300, "1.0e300"},
        {"%{}", 5e-324, "5.0e-324"},
        {"%{}", 1.7976931348623157e308, "1.7976931348623157e308"},
        {"%{}", 1500.0, "1.5e3"},
        {"%{}", 0.00015, "1.5e-4"},
        {"%{}", 2.0, "2.0e0"},
        {"%{}", 123.456, "1.23456e2"},
        // Short decimals, whose trailing zeros go in steps of 8, 4, 2 and 1.
        {"%{}", -123.4567, "-1.234567e2"},
        {"%{}", 12345678.0, "1.2345678e7"},
        {"%{}", -0.0001, "-1.0e-4"},
        {"%{}", 1e8, "1.0e8"},
        {"%{}", 3e15, "3.0e15"},
        {"%{}", 1e22, "1.0e22"},
        {"%{}", 9007199254740992.0, "9.007199254740992e15"},
        {"%{}", 1200.5, "1.2005e3"},
        {"%{}", 70000.0, "7.0e4"},
        {"%{}", 5600000.0, "5.6e6"},
        {"%{f}", 1500.0, "1500.0"},
        {"%{f}", 2.0, "2.0"},
        {"%{f}", 0.05, "0.05"},
        {"%{f}", 123.456, "123.456"},
        {"%{F}", 1e21, "1000000000000000000000.0"},
        {"%{.2f}", 0.006, "0.01"},
        {"%{.2f}", 0.0001, "0.00"},
        {"%{.2f}", 5e-324, "0.00"},
        {"%{.0f}", 2.0, "2."},
        {"%{.0f}", 2.5, "3."},
        {"%{.0f}", 2.4, "2."},
        {"%{.3f}", 1.0005, "1.000"},
        {"%{.2f}", 9.996, "10.00"},
        {"%{.2f}", 123.0, "123.00"},
        {"%{.20f}", 0.1, "0.10000000000000000000"},
        {"%{.25e}", 0.1, "1.0000000000000000000000000e-1"},
        {"%{.2e}", 4321.5, "4.32e3"},
        // Rounded from the exact value at the last place, not from a unit rounded up on the way.
        {"%{.15e}", -5.500271469826671, "-5.500271469826671e0"},
        {"%{.15e}", -46249.618540907206, "-4.624961854090721e4"},
        {"%{.0e}", 5.0, "5.e0"},
        {"%{.0e}", 9.6, "1.e1"},
        {"%{.3E}", 0.00012346, "1.235E-4"},
        {"%{.-2f}", 2.5, "3."},
        {"%{+e}", 2.0, "+2.0e+0"},
        {"%{ e}", 2.0, " 2.0e 0"},
        {"%{E}", nan, "NAN"},
        {"%{}", nan, "nan"},
        {"%{}", -nan, "nan"},
        {"%{+}", nan, "+nan"},
        {"%{08f}", nan, "     nan"},
        {"%{8f}", -inf, "    -inf"},
        {"%{-8f}", inf, "inf     "},
        {"%{+F}", inf, "+INF"},
        {"%{-8f}", 1.5, "1.5     "},
        {"%{08f}", -1.5, "-00001.5"},
        {"%{8f}", -1.5, "    -1.5"},
        {"%{+08.2f}", 3.14159, "+0003.14"},
        {"%{2f}", 123.5, "123.5"},
    };
    for (const double_case& c : cases)
        EXPECT_EQ(formatted(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;

    // "0." and 5000 places make 5002 characters. The search starts at index 4, just after "0.01",
    // and must find nothing but zeros.
    const qor::string long_fixed = formatted("%{.5000f}", 0.01);
    EXPECT_EQ(long_fixed.size(), 5002);
    EXPECT_EQ(qor::array_const_ref<char>(long_fixed).slice(0, 5), qor::array_const_ref<char>("0.010"));
    EXPECT_EQ(long_fixed.find_first_not_of("0", 4), qor::npos);
    // "5.", 3000 places and "e-324" make 2 + 3000 + 5 = 3007 characters, so the first character
    // after the point that is not a zero is the "e" at index 3002.
    const qor::string long_exponential = formatted("%{.3000e}", 5e-324);
    EXPECT_EQ(long_exponential.size(), 3007);
    // Past the shortest digits come zeros, not the rest of the exact expansion.
    EXPECT_EQ(qor::array_const_ref<char>(long_exponential).slice(0, 2), qor::array_const_ref<char>("5."));
    EXPECT_EQ(long_exponential.find_first_not_of("0", 2), 3002);

    // A float must be searched with its own, wider gaps. Widened to double first, 0.1f would need
    // the digits 0.10000000149011612 to read back.
    EXPECT_EQ(formatted("%{}", 0.1f), "1.0e-1");
    EXPECT_EQ(formatted("%{}", 3.4028235e38f), "3.4028235e38");
    EXPECT_EQ(formatted("%{}", 1e-45f), "1.0e-45");
    EXPECT_EQ(formatted("%{f}", 16777216.0f), "16777216.0");
    EXPECT_EQ(formatted("%{.3f}", 0.1f), "0.100");
}

TEST(FloatText, SplitFields)
{
    // The value is the mantissa times two to the exponent, with the high word first: 1.0 is 2^52 *
    // 2^-52, and 2^52 has only bit 20 of the high word set, 0x100000.
    const qor::format::split_value one = qor::format::split_double(1.0);
    EXPECT_EQ(one.mantissa[0], 0x100000u);
    EXPECT_EQ(one.mantissa[1], 0u);
    EXPECT_EQ(one.exponent, -52);
    EXPECT_TRUE(one.lower_gap_halved);
    // The smallest subnormal is 1 * 2^-1074. Its neighbours are equally far on both sides, so the
    // lower gap is not halved.
    const qor::format::split_value tiny = qor::format::split_double(-5e-324);
    EXPECT_EQ(tiny.mantissa[1], 1u);
    EXPECT_EQ(tiny.exponent, -1074);
    EXPECT_TRUE(tiny.negative);
    EXPECT_FALSE(tiny.lower_gap_halved);
    // 2^-1022 is the smallest normal double, and the subnormals below it have the same spacing as
    // the numbers above it. The halved lower gap therefore begins with 2^-1021.
    EXPECT_FALSE(qor::format::split_double(std::ldexp(1.0, -1022)).lower_gap_halved);
    EXPECT_TRUE(qor::format::split_double(std::ldexp(1.0, -1021)).lower_gap_halved);
    // A float's 24 bits fit in the first word: 0xCCCCCD * 2^-27 = 13421773 / 134217728, about 0.1.
    const qor::format::split_value f = qor::format::split_float(0.1f);
    EXPECT_EQ(f.mantissa[0], 0xCCCCCDu);
    EXPECT_EQ(f.exponent, -27);
    EXPECT_TRUE(qor::format::split_float(std::numeric_limits<float>::quiet_NaN()).nan);
    EXPECT_TRUE(qor::format::split_float(-std::numeric_limits<float>::infinity()).infinite);
}

TEST(FloatText, GeneratorStopsWithMinusOne)
{
    qor::hidden::dragon4<1074, 64> digits(qor::format::split_double(125.0), qor::hidden::dragon4_mode::shortest, 0);
    // Each digit comes with its power of ten: 125 is 1 at 2, 2 at 1 and 5 at 0. After the last
    // digit the generator may still be called; the digit is then -1 while the position goes on
    // counting down, so a caller can fill further places.
    const qor::hidden::decimal_digit expected[] = {{1, 2}, {2, 1}, {5, 0}, {-1, -1}, {-1, -2}};
    for (const qor::hidden::decimal_digit& e : expected) {
        const qor::hidden::decimal_digit d = digits.next();
        EXPECT_EQ(d.digit, e.digit);
        EXPECT_EQ(d.position, e.position);
    }
}

// A power of two has a lower neighbour at half the distance of the upper one; treating both as
// equally far lets the shortest text fall nearer to the lower neighbour.
TEST(FloatText, PowersOfTwoReadBack)
{
    const double value = std::ldexp(1.0, -1019);
    const qor::string text = formatted("%{}", value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text.c_str();
    // 2^-1021 is the first power of two whose lower gap is halved, and 2^1023 is the last finite
    // one.
    for (int e = -1021; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        const qor::string shortest = formatted("%{}", power);
        ASSERT_EQ(std::strtod(shortest.c_str(), nullptr), power) << e << " " << shortest.c_str();
    }
    // The same range for float, whose smallest normal number is 2^-126. The text is read with
    // strtof, which rounds once; reading a double and narrowing it would round twice.
    for (int e = -125; e <= 127; ++e) {
        const float power = std::ldexp(1.0f, e);
        const qor::string shortest = formatted("%{}", power);
        ASSERT_EQ(std::strtof(shortest.c_str(), nullptr), power) << e << " " << shortest.c_str();
    }
}

// Python reads every double back with float(); a float is checked to be the float32 nearest to the
// exact decimal value (ties to even), which float() cannot say because it rounds to double first.
const char* const read_back_script = R"PY(
import sys, struct
from fractions import Fraction

def f32(bits):
    return Fraction(struct.unpack('<f', struct.pack('<I', bits))[0])

for line in open(sys.argv[1]):
    kind, bits, text = bytes.fromhex(line.strip()).decode().split(' ')
    bits = int(bits, 16)
    if kind == 'd':
        ok = struct.unpack('<Q', struct.pack('<d', float(text)))[0] == bits
        value = struct.unpack('<d', struct.pack('<Q', bits))[0]
        shortest = repr(abs(value))
        digits = len(shortest.split('e')[0].replace('.', '').strip('0'))
        mine = len(text.lstrip('-').split('e')[0].replace('.', '').strip('0'))
        # A shorter text on the exact midpoint reads back by ties-to-even, but lies outside the
        # open interval that the digit generator keeps to.
        magnitude = bits & 0x7FFFFFFFFFFFFFFF
        neighbours = [Fraction(struct.unpack('<d', struct.pack('<Q', magnitude + step))[0]) for step in (-1, 1)
                      if 0 <= magnitude + step < 0x7FF0000000000000]
        on_midpoint = any(Fraction(shortest) == (Fraction(abs(value)) + n) / 2 for n in neighbours)
        print('ok' if ok else 'bad', 'short' if mine <= digits or on_midpoint else 'long')
    else:
        magnitude = bits & 0x7FFFFFFF
        value = f32(magnitude)
        below = f32(magnitude - 1) if magnitude > 0 else -f32(1)
        above = f32(magnitude + 1) if magnitude < 0x7F7FFFFF else 2 * value - below
        q = abs(Fraction(text))
        lower, upper = (value + below) / 2, (value + above) / 2
        inside = lower < q < upper or (magnitude % 2 == 0 and q in (lower, upper))
        ok = inside and text.startswith('-') == bool(bits >> 31)
        print('ok' if ok else 'bad', 'short')
)PY";

TEST(FloatText, ShortestFormsReadBackInPython)
{
    // A fixed seed gives the same values in each run.
    std::mt19937_64 random(20261221);
    std::vector<std::string> inputs;
    inputs.reserve(200000);
    char bits_text[24];
    // Random bit patterns reach all exponents evenly, which random numbers from a plain interval
    // would not. The loop counts accepted inputs, so the skipped infinities and nans do not reduce
    // the 100000.
    while (inputs.size() < 100000) {
        const uint64_t bits = random();
        const double value = std::bit_cast<double>(bits);
        if (!std::isfinite(value))
            continue;
        // The bits travel beside the text, so Python knows the exact value without trusting the
        // text under test. The script splits the line at spaces, so kind, bits and text must not
        // contain any themselves.
        std::snprintf(bits_text, sizeof bits_text, "%016llX", static_cast<unsigned long long>(bits));
        inputs.push_back("d " + std::string(bits_text) + " " + text_of(formatted("%{}", value)));
    }
    while (inputs.size() < 200000) {
        const uint32_t bits = uint32_t(random());
        // Stays a float up to the formatter, so that the digits are the shortest for a float and
        // not for the double of the same value.
        const float value = std::bit_cast<float>(bits);
        if (!std::isfinite(value))
            continue;
        std::snprintf(bits_text, sizeof bits_text, "%08X", bits);
        inputs.push_back("f " + std::string(bits_text) + " " + text_of(formatted("%{}", value)));
    }
    const std::vector<std::vector<std::string>> results = qor::test::run_python_over(read_back_script, inputs);
    // Stops the test on a mismatch, since the loop below pairs results and inputs by index.
    ASSERT_EQ(results.size(), inputs.size());
    int32_t bad = 0;
    int32_t longer = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].size(), 2u) << inputs[i];
        // The counter goes up only for a row that is not "ok", because && evaluates its right side
        // only then. Later failures still count after the tenth message.
        if (results[i][0] != "ok" && ++bad <= 10)
            ADD_FAILURE() << "does not read back: " << inputs[i];
        if (results[i][1] != "short" && ++longer <= 10)
            ADD_FAILURE() << "longer than Python's shortest: " << inputs[i];
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(longer, 0);
}

// An independent model of the digit generator and of the written forms with a precision, in
// Python's unbounded integers and exact fractions, for comparison with the fixed-size implementation.
const char* const precision_model_script = R"PY(
import sys, struct
from fractions import Fraction

def split(kind, bits):
    if kind == 'd':
        frac, biased, sign, top, bias = bits & ((1 << 52) - 1), (bits >> 52) & 0x7FF, bits >> 63, 1 << 52, 1075
    else:
        frac, biased, sign, top, bias = bits & ((1 << 23) - 1), (bits >> 23) & 0xFF, bits >> 31, 1 << 23, 150
    m = frac | (top if biased else 0)
    e = biased - bias if biased else 1 - bias
    return m, e, sign, frac == 0 and biased > 1

def digits(m, e, halved, mode, c):
    if m == 0:
        yield 0, 0
        return
    R = m << max(e, 0); S = 1 << max(-e, 0); Mp = Mm = 1 << max(e, 0)
    if halved:
        R, S, Mp = 2 * R, 2 * S, 2 * Mp
    k = 0
    while R < -(-S // 10):
        k -= 1; R *= 10; Mp *= 10; Mm *= 10
    while 2 * R + Mp >= 2 * S:
        S *= 10; k += 1
    while True:
        cutoff = c if mode == 'absolute' else c + k
        if cutoff > k:
            y = S * 10 ** (cutoff - k)
        else:
            y = Fraction(S, 10 ** (k - cutoff))
        Mm = max(Mm, y); Mp = max(Mp, y); flag = Mp == y
        if 2 * R + Mp < 2 * S:
            break
        while 2 * R + Mp >= 2 * S:
            S *= 10; k += 1
    while True:
        k -= 1
        d, R = divmod(10 * R, S)
        Mp *= 10; Mm *= 10
        low = 2 * R < Mm
        high = 2 * R + Mp >= 2 * S if flag else 2 * R + Mp > 2 * S
        if not low and not high and k != cutoff:
            yield d, k
            continue
        if low != high:
            yield (d + 1 if high else d), k
        else:
            yield (d + 1 if 2 * R > S else d), k
        return

def written(kind, bits, conversion, p):
    m, e, sign, halved = split(kind, bits)
    gen = digits(m, e, halved, 'absolute' if conversion == 'f' else 'relative', -p if conversion == 'f' else -p - 1)
    def next_digit():
        return next(gen, None)
    out = '-' if sign else ''
    first = next_digit()
    if conversion == 'f':
        q = first[1]
        if q < 0:
            out += '0.' + '0' * min(p, -q - 1)
        d = first
        for position in range(q, -p - 1, -1):
            out += str(d[0]) if d else '0'
            if position == 0:
                out += '.'
            d = next_digit() if d else None
        return out
    out += str(first[0]) + '.'
    d = next_digit()
    for _ in range(p):
        out += str(d[0]) if d else '0'
        d = next_digit() if d else None
    return out + 'e' + str(first[1])

for line in open(sys.argv[1]):
    kind, bits, conversion, p, text = bytes.fromhex(line.strip()).decode().split(' ')
    model = written(kind, int(bits, 16), conversion, int(p))
    print('ok' if model == text else 'bad:' + model)
)PY";

TEST(FloatText, PrecisionFormsFollowTheModel)
{
    std::mt19937_64 random(7);
    std::vector<std::string> inputs;
    char bits_text[24];
    // Builds a spec such as "%{.3f}" and a line of five fields in the order in which the script
    // reads them: kind, bits, conversion, precision and text. The bits give the model the exact
    // value to start from.
    const auto add = [&](double value, char conversion, int precision) {
        const std::string spec = "%{." + std::to_string(precision) + conversion + "}";
        std::snprintf(bits_text, sizeof bits_text, "%016llX",
                      static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
        inputs.push_back("d " + std::string(bits_text) + " " + conversion + " " + std::to_string(precision) + " " +
                         text_of(formatted(spec.c_str(), value)));
    };
    const auto add_float = [&](float value, char conversion, int precision) {
        const std::string spec = "%{." + std::to_string(precision) + conversion + "}";
        std::snprintf(bits_text, sizeof bits_text, "%08X", std::bit_cast<uint32_t>(value));
        inputs.push_back("f " + std::string(bits_text) + " " + conversion + " " + std::to_string(precision) + " " +
                         text_of(formatted(spec.c_str(), value)));
    };
    // Exact halves and their neighbours at every place, where the rounding rules show.
    for (int n = 0; n < 200; ++n) {
        for (int places = 0; places <= 4; ++places) {
            // A half at the place before the last digit: n = 12 with one place is 1.25, an exact
            // half when written with one decimal. Many quotients, such as 0.05, have no exact
            // binary form and fall just beside the half, which tests the other side of the rule.
            // The precisions run from 0 past the half to two places more.
            const double half = (n + 0.5) / std::pow(10.0, places);
            for (int p = 0; p <= places + 2; ++p) {
                add(half, 'f', p);
                add(half, 'e', p);
                // One step of the double below or above the half, so the rounding must be decided
                // by the last bits of the value.
                add(std::nextafter(half, 0.0), 'f', p);
                add(std::nextafter(half, 1e9), 'e', p);
            }
        }
        // Odd sixteenths, which are exact in binary. After two decimals a quarter or three
        // quarters of the place remain: 0.0625 gives "0.06" and 0.1875 gives "0.19".
        add(std::ldexp(double(n) + 0.5, -3), 'f', 2);
    }
    std::uniform_int_distribution<int> precision(0, 25);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    while (inputs.size() < 20000) {
        double value = 0;
        switch (inputs.size() % 4) {
        case 0:
            value = std::bit_cast<double>(random());
            break;
        case 1:
            value = std::ldexp(unit(random), int(random() % 120) - 60);
            break;
        case 2:
            value = double(random() % 100000) / std::pow(10.0, double(random() % 8));
            break;
        default:
            add_float(std::bit_cast<float>(uint32_t(random())), random() % 2 ? 'f' : 'e', precision(random));
            continue;
        }
        if (std::isfinite(value))
            add(value, random() % 2 ? 'f' : 'e', precision(random));
    }
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                                [](const std::string& s) {
                                    return s.find("nan") != std::string::npos || s.find("inf") != std::string::npos;
                                }),
                 inputs.end());
    const std::vector<std::vector<std::string>> results = qor::test::run_python_over(precision_model_script, inputs);
    ASSERT_EQ(results.size(), inputs.size());
    int32_t bad = 0;
    // The script answers "ok", or "bad:" joined to the model's text. An empty row counts as a
    // failure and is not indexed.
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].empty() || results[i][0] != "ok")
            if (++bad <= 10)
                ADD_FAILURE() << inputs[i] << " model " << (results[i].empty() ? "" : results[i][0]);
    EXPECT_EQ(bad, 0);
}
// glibc's printf as the reference for the precision forms. The texts differ only where the formatter
// means them to: past a double's own (shortest) digits come zeros, and an exact half at the last
// place follows the generator's rule. Twenty shards of 50 000 requests run as separate tests.
class FloatTextAgainstGlibc : public ::testing::TestWithParam<int>
{};

// glibc's exponent "e+05" in the formatter's form "e5".
std::string without_exponent_padding(std::string text)
{
    const size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    size_t digits = e + 1;
    std::string sign;
    if (text[digits] == '-')
        sign = "-";
    if (text[digits] == '+' || text[digits] == '-')
        ++digits;
    // Stops before the last digit, so that "e+00" becomes "e0" and not a bare "e". The minus is
    // kept and the plus dropped: "1.5e+05" becomes "1.5e5" and "1.5e-07" becomes "1.5e-7".
    while (digits + 1 < text.size() && text[digits] == '0')
        ++digits;
    return text.substr(0, e + 1) + sign + text.substr(digits);
}

struct shortest_digits
{
    std::string digits; // without trailing zeros
    int first = 0;      // the position of the first digit
};

// Takes the digits from the formatter's own exponent form, so a fault in the shortest digits
// cannot show here; other tests check those. The sign is removed first, because the code below
// expects the first digit at index 0 and the point at index 1.
shortest_digits shortest_of(double value)
{
    qor::string text;
    qor::format::append_double_argument(text, std::fabs(value), "e");
    const std::string t = text_of(text);
    const size_t e = t.find('e');
    shortest_digits out;
    // Joins the digit before the point with those after it: "1.23456e2" gives "123456" with the
    // first digit at position 2.
    out.digits = t.substr(0, 1) + t.substr(2, e - 2);
    // Keeps at least one digit. "1.0e0" gives "10" and then "1", while zero, from "0.0e0", ends as
    // "0" and not as an empty text.
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();
    out.first = std::atoi(t.c_str() + e + 1);
    return out;
}

// The shortest digits written at the precision with zeros after them.
std::string padded(const shortest_digits& s, bool negative, char conversion, int precision)
{
    // Positions are powers of ten. For 123.4 the first digit stands at 2, so position 0 has index
    // 2 and gives '3'. A position before the first or after the last digit gives '0'.
    const auto digit = [&](int position) {
        const int index = s.first - position;
        return index >= 0 && index < int(s.digits.size()) ? s.digits[size_t(index)] : '0';
    };
    std::string out = negative ? "-" : "";
    if (conversion == 'e') {
        out += s.digits[0];
        out += '.';
        for (int i = 1; i <= precision; ++i)
            out += digit(s.first - i);
        return out + "e" + std::to_string(s.first);
    }
    // Starts no lower than the units, so that values below 1 get their "0.": 0.05 with three
    // places has its first digit at -2 and is written "0.050". With a precision of 0 the loop ends
    // right after the point, which gives "2.".
    for (int position = s.first > 0 ? s.first : 0; position >= -precision; --position) {
        out += digit(position);
        if (position == 0)
            out += '.';
    }
    return out;
}

// Whether the exact value has, after the last written place, exactly one half of it.
bool exact_half_after(double value, char conversion, int precision)
{
    // Room for the longest text needed. In the exponent form that is a sign, a digit, the point,
    // up to 40 + 1100 places and an exponent of five characters, 1148 in all. The fixed form is
    // asked for only when the shortest digits reach the last written place, so few digits stand
    // before its point.
    std::vector<char> exact(1200);
    // No finite double has more than 1074 decimals, so with 1100 further places the printed text
    // is the exact value and not a rounded one.
    const int extra = 1100;
    std::snprintf(exact.data(), exact.size(), conversion == 'e' ? "%.*e" : "%.*f", precision + extra, value);
    const std::string t = exact.data();
    const size_t end = conversion == 'e' ? t.find('e') : t.size();
    // The first digit after the last written place. For 2.5 with precision 0 the text is
    // "2.5000..." and this is the index of the 5.
    const size_t last = end - size_t(extra);
    if (t[last] != '5')
        return false;
    // The rest must be zeros up to the end. In the exponent form the search stops at the "e",
    // which is at end; in the fixed form it finds nothing and returns npos, which is larger.
    return t.find_first_not_of('0', last + 1) >= end;
}

// The last digit of a text, counted up by one with its carry, for the half rounded the other way.
std::string counted_up(std::string text)
{
    // Works leftwards from the digit before the exponent, or from the end, and passes over the
    // point and the sign: "1.29" becomes "1.30" and "2." becomes "3.". No new leading digit is
    // added, so "9.9" becomes "0.0".
    const size_t e = text.find('e');
    size_t i = (e == std::string::npos ? text.size() : e);
    while (i-- > 0) {
        if (text[i] == '.' || text[i] == '-')
            continue;
        if (text[i] != '9') {
            ++text[i];
            return text;
        }
        text[i] = '0';
    }
    return text;
}

// Counts the requests that differ from printf beyond the deliberate differences.
class printf_comparison
{
public:
    void check(double value, char conversion, int precision)
    {
        if (!std::isfinite(value))
            return;
        // Beyond the double's range of positions the texts grow long without testing more.
        if (conversion == 'f' && std::fabs(value) > 1e60)
            return;
        std::snprintf(m_spec, sizeof m_spec, ".%d%c", precision, conversion);
        // The formatter appends, and the string is reused from one request to the next.
        m_ours.clear();
        qor::format::append_double_argument(m_ours, value, m_spec);
        // The # flag makes printf keep the point when the precision is 0, as the formatter does:
        // "2." and not "2".
        std::snprintf(m_reference, sizeof m_reference, conversion == 'e' ? "%#.*e" : "%#.*f", precision, value);
        const std::string expected = without_exponent_padding(m_reference);
        const std::string text = text_of(m_ours);
        if (text == expected)
            return;
        // Past this point the texts differ, and only two differences are accepted: zeros after the
        // shortest digits, and an exact half rounded the other way.
        const shortest_digits shortest = shortest_of(value);
        // The position of the last shortest digit: 1500 has the digits "15" with the first at 3,
        // so the last is at 2.
        const int last = shortest.first - int(shortest.digits.size()) + 1;
        // Read from the written text, not from the shortest digits, because rounding can raise the
        // exponent: 9.6 as ".0e" is written "1.e1".
        const int first = conversion == 'e' ? std::atoi(text.c_str() + text.find('e') + 1) : 0;
        const int cutoff = conversion == 'e' ? first - precision : -precision;
        // The shortest digits end before the last written place. For 0.1 with 20 decimals the last
        // digit is at -1 and the cutoff at -20; printf goes on with the exact value,
        // 0.10000000000000000555, and the formatter with zeros.
        if (last > cutoff) {
            ++padded_count;
            if (text == padded(shortest, std::signbit(value), conversion, precision))
                return;
        } else if (exact_half_after(value, conversion, precision)) {
            // Either side may have gone up. For 2.5 with precision 0 the formatter writes "3." and
            // printf, which rounds halves to even, "2."; counting up the latter gives "3.".
            if (text == counted_up(expected) || counted_up(text) == expected)
                return;
        }
        if (++bad <= 10)
            ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " " << m_spec << ": " << text << " printf "
                          << expected;
    }

    int32_t bad = 0;
    // Counts the requests whose digits ran out and whose texts differed, so that a test can tell
    // whether it met this case at all.
    int32_t padded_count = 0;

private:
    char m_reference[1600];
    char m_spec[16];
    qor::string m_ours;
};

TEST_P(FloatTextAgainstGlibc, PrecisionFormsEqualPrintf)
{
    // The parameter gives each shard its own sequence, the same in each run.
    std::mt19937_64 random(uint64_t(GetParam()) * 7919 + 20241);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    printf_comparison comparison;
    for (int request = 0; request < 50000; ++request) {
        double value = 0;
        int precision = 0;
        // The request number selects the kind of value, so each kind has a fixed share. Values
        // that are not finite, and large ones in the fixed form, are dropped inside check() and
        // need no care here.
        switch (request % 8) {
        case 0:
        case 1:
        case 2:
            value = std::bit_cast<double>(random());
            precision = int(random() % 21);
            break;
        case 3:
            // Magnitudes around 1, where 14 to 17 digits exercise the last bits.
            value = unit(random) * std::pow(10.0, double(int(random() % 41) - 20));
            precision = 12 + int(random() % 7);
            break;
        case 4:
            value = std::bit_cast<double>(random());
            precision = int(random() % 41);
            break;
        case 5:
            // Short decimals and halves between them.
            value = (double(random() % 2000000) + (random() % 2 ? 0.5 : 0.0)) / std::pow(10.0, double(random() % 7));
            precision = int(random() % 10);
            break;
        case 6:
            // Up to 20 significant bits at exponents from -1100 to 1047. The lowest reach the
            // subnormals or zero, and the highest may overflow to infinity, which check() ignores.
            value = std::ldexp(double(random() % 1000000 + 1), int(random() % 2148) - 1100);
            precision = int(random() % 25);
            break;
        default:
            // The one kind here that is always negative, with magnitudes from about 1e-300 to
            // 1e300.
            value = -unit(random) * std::pow(10.0, double(int(random() % 600) - 300));
            precision = int(random() % 20);
            break;
        }
        comparison.check(value, random() % 2 ? 'e' : 'f', precision);
    }
    EXPECT_EQ(comparison.bad, 0);
    // The zeros past the shortest digits are the common difference; they must have been met.
    EXPECT_GT(comparison.padded_count, 100);
}

// The lower neighbour of a power of two is nearer than the upper one.
TEST(FloatTextAgainstGlibc, PowersOfTwo)
{
    printf_comparison comparison;
    // From the smallest subnormal to the largest power of two. In the fixed form check() leaves
    // out those from 2^200, about 1.6e60, upwards.
    for (int e = -1074; e <= 1023; ++e)
        for (int precision = 0; precision <= 18; ++precision) {
            comparison.check(std::ldexp(1.0, e), 'e', precision);
            comparison.check(-std::ldexp(1.0, e), 'f', precision);
        }
    EXPECT_EQ(comparison.bad, 0);
}

// The upper bound is not included, so the parameters are 0 to 19.
INSTANTIATE_TEST_SUITE_P(Shards, FloatTextAgainstGlibc, ::testing::Range(0, 20));

// The double nearest 1e23 lies exactly half a gap below 10^23, which the open interval leaves out:
// its digits start at 10^22, with no leading zero.
TEST(FloatText, UpperMidpointOnAPowerOfTen)
{
    const double value = 1e23;
    // Python's repr gives 1e+23 here, since it accepts the midpoint; the read-back script makes an
    // exception for such values. With 20 places zeros follow the shortest digits, and with 3
    // places the nines carry into "1.000e23".
    const double_case cases[] = {
        {"%{}", value, "9.999999999999999e22"},          {"%{}", -value, "-9.999999999999999e22"},
        {"%{f}", value, "99999999999999990000000.0"},    {"%{.2f}", value, "99999999999999990000000.00"},
        {"%{.20e}", value, "9.99999999999999900000e22"}, {"%{.3e}", value, "1.000e23"},
    };
    for (const double_case& c : cases) {
        EXPECT_EQ(formatted(c.pattern, c.value), c.expected) << c.pattern;
        qor::string exact;
        const qor::array_const_ref<char> pattern(c.pattern);
        // Cuts the spec out of the pattern by start and length: "%{.2f}" has 6 characters, so 3
        // from index 2 give ".2f", and "%{}" gives an empty spec.
        qor::hidden::append_double_exactly(exact, c.value, pattern.slice(2, pattern.size() - 3));
        EXPECT_EQ(exact, c.expected) << c.pattern;
    }
}

// The shortest search and the fixed-point writer against Dragon4, which stays the reference: one
// million doubles in twenty shards, each value with one of the specs in turn.
class FloatTextAgainstExact : public ::testing::TestWithParam<int>
{};

// Writes a value by both routes and compares the texts. The strings are cleared first because both
// writers append, and count records how many values really got this far.
struct exact_comparison
{
    void check(double value, const char* spec)
    {
        fast.clear();
        exact.clear();
        qor::format::append_double_argument(fast, value, spec);
        qor::hidden::append_double_exactly(exact, value, spec);
        ++count;
        if (!(fast == exact) && ++bad <= 10)
            ADD_FAILURE() << std::hexfloat << value << " " << spec << ": " << text_of(fast) << " exact "
                          << text_of(exact);
    }

    qor::string fast;
    qor::string exact;
    int32_t count = 0;
    int32_t bad = 0;
};

TEST_P(FloatTextAgainstExact, EveryPathGivesTheExactText)
{
    // The list has 24 specs and the switch below six kinds of value, both chosen by the request
    // number. A spec's index therefore decides which kind it meets: ".3f" at index 2 gets the
    // short decimals. Moving, adding or removing an entry changes these pairs.
    static const char* const specs[] = {"",     "f",    ".3f", ".0f",   ".1f", ".6f",  ".17f", ".20f",
                                        ".25f", "E",    "+e",  ".40f",  "F",   ".2f",  ".9f",  ".12f",
                                        "-12e", "010f", " f",  ".330f", ".5f", ".16f", ".19f", ".4f"};
    std::mt19937_64 random(uint64_t(GetParam()) * 104729 + 3);
    exact_comparison comparison;
    for (int request = 0; request < 50000; ++request) {
        double value = 0;
        switch (request % 6) {
        case 0:
            value = std::bit_cast<double>(random());
            break;
        case 1:
            value = std::ldexp(double(random() % 1000000 + 1), int(random() % 2148) - 1100);
            break;
        case 2:
            // Short decimals and the halves between them.
            value = (double(random() % 2000000) + (random() % 2 ? 0.5 : 0.0)) / std::pow(10.0, double(random() % 7));
            break;
        case 3:
            // Exponents from -1074 to 1023: all the powers of two that a double can hold.
            value = std::ldexp(1.0, int(random() % 2098) - 1074);
            break;
        case 4:
            // Subnormals.
            value = std::bit_cast<double>(random() & 0x800FFFFFFFFFFFFFu);
            // The mask keeps the sign and the 52 fraction bits and clears the exponent field.
            break;
        default:
            // 53 random bits divided by 2^53 give a fraction in [0, 1), so the first factor lies
            // in [1, 2); the second spreads the values from 1e-20 to 1e19.
            value =
                (1.0 + double(random() >> 11) / 9007199254740992.0) * std::pow(10.0, double(int(random() % 40) - 20));
            break;
        }
        if (!std::isfinite(value))
            continue;
        // Moves the random bit patterns and the powers of two to a neighbouring double. A step
        // towards 0 or 1e308 cannot reach infinity, not even from the largest double.
        if (request % 3 == 0)
            value = std::nextafter(value, random() % 2 ? 0.0 : 1e308);
        // One request in a hundred is let through below whatever its size, so some long fixed
        // texts are still compared.
        const char* spec = specs[size_t(request) % std::size(specs)];
        // Past the double's range of positions the fixed texts grow long without testing more.
        if (std::fabs(value) > 1e60 && std::strchr(spec, 'f') != nullptr && request % 100 != 0)
            continue;
        comparison.check(value, spec);
    }
    EXPECT_EQ(comparison.bad, 0);
    // Values are skipped above, so this makes sure that most of the 50000 requests were really
    // compared.
    EXPECT_GT(comparison.count, 40000);
}

INSTANTIATE_TEST_SUITE_P(Shards, FloatTextAgainstExact, ::testing::Range(0, 20));

// Where the paths part: powers of two, whose lower gap is half the upper one, at every precision;
// exact halves at the last place; the smallest subnormals; the gap passing the last place near 2^43
// for three decimals; integers up to 2^53.
TEST(FloatTextAgainstExact, HardCases)
{
    exact_comparison comparison;
    char spec[16];
    for (int e = -1074; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        comparison.check(power, "");
        // The double just below the power, where the gap has already halved.
        comparison.check(std::nextafter(power, 0.0), "");
        if (power > 1e80)
            continue;
        // Every seventh exponent gets all precisions from 0 to 24; the others get 0, 6, 12, 18 and
        // 24, which keeps the number of comparisons down.
        for (int p = 0; p <= 24; p += e % 7 == 0 ? 1 : 6) {
            std::snprintf(spec, sizeof spec, ".%df", p);
            comparison.check(power, spec);
            comparison.check(-std::nextafter(power, 1e308), spec);
        }
    }
    // An odd k over 2^j has exactly j decimals, the last of them a 5, so precision j - 1 meets an
    // exact half: 3/4 = 0.75 at one place. The precisions around it cover both sides of the
    // change. For j = 1 the first would be -1 and is skipped.
    for (int j = 1; j <= 24; ++j)
        for (int k = 1; k < 400; k += 2)
            for (int p = j - 2; p <= j + 1; ++p) {
                if (p < 0)
                    continue;
                std::snprintf(spec, sizeof spec, ".%df", p);
                comparison.check(std::ldexp(double(k), -j), spec);
                // 1e6 takes 20 bits and the fraction at most 24, together within the 53 of a
                // double. The sum is exact and the half stays a half, now with more digits before
                // the point.
                comparison.check(std::ldexp(double(k), -j) + 1e6, spec);
            }
    // As bit patterns, small integers are the subnormals bits * 2^-1074. Their first digits stand
    // beyond the 320th decimal, so 400 places are needed to show them and the zeros after them.
    for (uint64_t bits = 1; bits < 3000; ++bits) {
        comparison.check(std::bit_cast<double>(bits), "");
        comparison.check(std::bit_cast<double>(bits), "f");
        comparison.check(std::bit_cast<double>(bits), ".400f");
    }
    // Just below 2^43 the doubles are 2^-10, about 0.00098, apart, and from 2^43 on 2^-9, about
    // 0.00195, which is more than the third decimal. From 2^53 on a delta of a half is lost in
    // rounding, so the power itself is compared again.
    for (int e = 40; e <= 56; ++e)
        for (const double delta : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            comparison.check(std::ldexp(1.0, e) + delta, ".3f");
            comparison.check(std::ldexp(1.0, e) + delta, ".0f");
            comparison.check(std::ldexp(1.0, e) + delta, "");
        }
    // Both zeros, the largest integers below and at 2^53, the smallest normal and the largest
    // double, and decimals such as 9.9995, which lies beside a half at three places where rounding
    // up would add a digit before the point.
    for (const double value : {0.0, -0.0, 9007199254740991.0, 9007199254740992.0, 1e22, 1e23, 5e-324, 0.1, 0.2, 0.3,
                               2.2250738585072014e-308, 1.7976931348623157e308, 0.9995, 9.9995, 0.0005})
        for (const char* form : {"", "f", ".3f", ".0f", ".2f", "e", ".17f"})
            comparison.check(value, form);
    EXPECT_EQ(comparison.bad, 0);
}
} // namespace
