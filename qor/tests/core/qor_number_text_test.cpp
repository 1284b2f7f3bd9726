/*
 * Checks the number writers, parsers, scanner and fixed-point formatter of qor_number_text.h, and
 * how fixed strings behave when numbers overflow them. Edge cases sit in tables of literals, while
 * two randomised tests compare results with strtoull, strtoll and an snprintf expansion that is
 * rounded by hand. Parser tables go through check_cases, which also proves that a failed parse
 * leaves its outputs alone. The random generators use fixed seeds, so adding or removing a draw
 * changes the inputs that follow it.
 */
#include "core/qor_exception.h"
#include "core/qor_fixed_string.h"
#include "core/qor_number_text.h"
#include "core/qor_string.h"
#include "qor_test_dead_storage.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>

namespace
{
using qor::array_const_ref;
using qor::string;

constexpr uint64_t u64_max = std::numeric_limits<uint64_t>::max();
constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();

// The message is compared as well as the type, so a general_exception raised for another reason
// fails the test. Exceptions of other types are not caught here and reach the test framework.
void expect_capacity_error(const std::function<void()>& action)
{
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), "Requested capacity too large");
    }
}

qor::wstring widen(const std::string& text)
{
    qor::wstring wide;
    // Going through unsigned char stops a byte from 0x80 up from being sign-extended where char is
    // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (char c : text)
        wide.push_back(char16_t(static_cast<unsigned char>(c)));
    return wide;
}

TEST(NumberWriters, WriteEveryDigitOfEachWidth)
{
    struct
    {
        // The longest texts here have 20 characters, so with their terminator they fit the 22
        // units.
        std::function<void(qor::fixed_string<22>&)> write;
        const char* text;
    } const cases[] = {
        {[](auto& s) { s.append_decimal(int64_t(i64_min)); }, "-9223372036854775808"},
        {[](auto& s) { s.append_decimal(int64_t(i64_max)); }, "9223372036854775807"},
        {[](auto& s) { s.append_decimal(int32_t(INT32_MIN)); }, "-2147483648"},
        {[](auto& s) { s.append_decimal(uint32_t(UINT32_MAX)); }, "4294967295"},
        {[](auto& s) { s.append_decimal(uint64_t(u64_max)); }, "18446744073709551615"},
        {[](auto& s) { s.append_decimal(int32_t(0)); }, "0"},
        {[](auto& s) { s.append_decimal(int32_t(-7)).append_decimal(uint32_t(10)); }, "-710"},
    };
    for (const auto& c : cases) {
        qor::fixed_string<22> s;
        c.write(s);
        EXPECT_EQ(s.view(), c.text);
        // count() includes the terminator and size() does not: "-710" has size 4 and count 5.
        EXPECT_EQ(s.count(), int32_t(std::strlen(c.text)) + 1);
        EXPECT_EQ(s.c_str()[s.size()], '\0');
    }

    qor::fixed_string<17> hex;
    EXPECT_EQ(hex.append_hex(uint64_t(0)).view(), "0");
    EXPECT_EQ(qor::fixed_string<17>().append_hex(u64_max).view(), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(qor::fixed_string<17>().append_hex(uint32_t(0xABCDEF)).view(), "ABCDEF");
    EXPECT_EQ(qor::fixed_wstring<22>().append_decimal(u64_max).view(), widen("18446744073709551615"));
    EXPECT_EQ(qor::fixed_wstring<17>().append_hex(uint64_t(0x1F2A)).view(), widen("1F2A"));
}

TEST(NumberWriters, AFullBufferRaisesWithTheLastCharacterOverTheTerminator)
{
    qor::fixed_string<22> s;
    s.append("ab");
    // "ab" plus the 20 characters of the minimum is exactly 22, which leaves no unit for the
    // terminator. The characters are stored before the exception is raised, so index 21 holds a
    // digit and the buffer must not be read as a C string afterwards.
    expect_capacity_error([&] { s.append_decimal(int64_t(i64_min)); });
    EXPECT_EQ(s.count(), 22);
    EXPECT_NE(s.data()[21], '\0');

    qor::fixed_string<17> full;
    // Sixteen digits and the terminator use all 17 units, so one more digit has to raise.
    full.append_hex(u64_max);
    expect_capacity_error([&] { full.append_hex(uint32_t(1)); });
}

TEST(NumberWriters, DestructionZeroesTheCharactersAndPoisonsTheCount)
{
    // Raw storage outlives the object placed in it, which lets the test look at the bytes after
    // the explicit destructor call.
    alignas(qor::fixed_string<17>) unsigned char storage[sizeof(qor::fixed_string<17>)];
    auto* s = new (storage) qor::fixed_string<17>();
    s->append_hex(uint64_t(0x123456789ABCDEF0));
    s->~basic_fixed_string();
    qor::test::read_back(storage);
    int32_t count = 0;
    // Reads the count from the first bytes of the object and expects the characters right behind
    // it. Reordering the members or putting padding between them breaks this test even if the
    // destructor still does its work.
    std::memcpy(&count, storage, sizeof count);
    EXPECT_EQ(count, 0x7FFFFFFF);
    for (size_t i = sizeof count; i < sizeof count + 17; ++i)
        EXPECT_EQ(storage[i], 0) << i;
}

// One parser call: the outputs are written only on success.
struct parse_case
{
    const char* text;
    bool ok;
    // Signed expectations are stored as their 64-bit pattern, and check_cases casts them back:
    // uint64_t(-5) becomes -5 again for int64_t. Ignored when ok is false.
    uint64_t value;
    // The text expected to be left after the number; ignored when ok is false.
    const char* rest;
};

// Value has to be named by the caller because no argument lets it be deduced. parse is called with
// the output value, the text and a pointer to the rest, and the parser name serves the failure
// trace.
template <typename Value, typename Parse>
void check_cases(const char* parser, Parse parse, std::initializer_list<parse_case> cases)
{
    for (const auto& c : cases) {
        const Value untouched = Value(0x5A5A);
        Value value = untouched;
        const array_const_ref<char> sentinel("sentinel");
        array_const_ref<char> rest = sentinel;
        const bool ok = parse(value, array_const_ref<char>(c.text), &rest);
        SCOPED_TRACE(std::string(parser) + " of \"" + c.text + "\"");
        // A mismatch returns from this helper and skips the rest of its table, but the calling
        // test goes on with its next table.
        ASSERT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(value, Value(c.value));
            EXPECT_EQ(rest, c.rest);
        } else {
            EXPECT_EQ(value, untouched);
            // Compares addresses, not text, so replacing rest with another view of equal
            // characters would still be noticed.
            EXPECT_EQ(rest.data(), sentinel.data());
        }
    }
}

TEST(NumberParsers, UnsignedDecimalAndHex)
{
    // The inner lambda copies the bounds, since it is used after this call has returned; capturing
    // them by reference would leave it with dangling references.
    auto decimal = [](uint64_t min, uint64_t max) {
        return [=](uint64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
            return qor::parse_unsigned_decimal(v, min, max, t, r);
        };
    };
    // Both bounds are inclusive, and a number out of range fails as a whole rather than yielding a
    // shorter prefix. A minus sign is accepted as long as the value is zero: "-000x" gives 0 and
    // leaves "x", while "-1" fails.
    check_cases<uint64_t>("decimal [0, 65535]", decimal(0, 65535),
                          {{"65535", true, 65535, ""},
                           {"65536", false, 0, ""},
                           {"0065535", true, 65535, ""},
                           {"-0", true, 0, ""},
                           {"-000x", true, 0, "x"},
                           {"-1", false, 0, ""},
                           {"+7x", true, 7, "x"},
                           {"", false, 0, ""},
                           {"+", false, 0, ""},
                           {"-", false, 0, ""},
                           {"+-1", false, 0, ""},
                           {" 1", false, 0, ""},
                           {"x1", false, 0, ""},
                           {"12 34", true, 12, " 34"}});
    // Here "-0" fails because of the lower bound: it reads as 0, which is below 10.
    check_cases<uint64_t>("decimal [10, 20]", decimal(10, 20),
                          {{"9", false, 0, ""}, {"10", true, 10, ""}, {"21", false, 0, ""}, {"-0", false, 0, ""}});
    // The second text is 2^64, one past the maximum, and must be refused instead of wrapping to 0.
    check_cases<uint64_t>("decimal full", decimal(0, u64_max),
                          {{"18446744073709551615", true, u64_max, ""},
                           {"18446744073709551616", false, 0, ""},
                           {"99999999999999999999", false, 0, ""}});

    auto hex = [](uint64_t v_max) {
        return [=](uint64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
            return qor::parse_unsigned_hex(v, 0, v_max, t, r);
        };
    };
    // The plain hexadecimal parser knows no prefix: "0xff" reads the single digit 0 and leaves
    // "xff". Sixteen digits fill 64 bits, so "10000000000000000" with seventeen is out of range.
    check_cases<uint64_t>("hex", hex(u64_max),
                          {{"ff", true, 255, ""},
                           {"0xff", true, 0, "xff"},
                           {"FFFFFFFFFFFFFFFF", true, u64_max, ""},
                           {"10000000000000000", false, 0, ""},
                           {"aBcDeFg", true, 0xABCDEF, "g"},
                           {"-0", true, 0, ""},
                           {"-a", false, 0, ""},
                           {"g", false, 0, ""}});
    check_cases<uint64_t>("hex [0, 255]", hex(255), {{"ff", true, 255, ""}, {"100", false, 0, ""}});
}

TEST(NumberParsers, SignedDecimalAndHex)
{
    auto decimal = [](int64_t min, int64_t max) {
        return [=](int64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
            return qor::parse_signed_decimal(v, min, max, t, r);
        };
    };
    // The magnitude 9223372036854775808 is valid only with a minus sign, because the negative
    // range reaches one further than the positive one. A parser that built the positive value
    // first and negated it afterwards would lose the minimum.
    check_cases<int64_t>("signed full", decimal(i64_min, i64_max),
                         {{"-9223372036854775808", true, uint64_t(i64_min), ""},
                          {"9223372036854775807", true, uint64_t(i64_max), ""},
                          {"9223372036854775808", false, 0, ""},
                          {"-9223372036854775809", false, 0, ""},
                          {"+9223372036854775807", true, uint64_t(i64_max), ""},
                          {"-", false, 0, ""},
                          {"+", false, 0, ""},
                          {"", false, 0, ""},
                          {"--1", false, 0, ""},
                          {"-0", true, 0, ""},
                          {"-12abc", true, uint64_t(-12), "abc"}});
    check_cases<int64_t>("signed [-5, 5]", decimal(-5, 5),
                         {{"-5", true, uint64_t(-5), ""}, {"-6", false, 0, ""}, {"6", false, 0, ""}});

    auto hex = [](int64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
        return qor::parse_signed_hex(v, i64_min, i64_max, t, r);
    };
    // Signed hexadecimal is a sign and a magnitude, not a bit pattern: "8000000000000000"
    // overflows, whereas the same digits after a minus give the minimum. "-1F!" is -(16 + 15) =
    // -31.
    check_cases<int64_t>("signed hex", hex,
                         {{"-8000000000000000", true, uint64_t(i64_min), ""},
                          {"7fffffffffffffff", true, uint64_t(i64_max), ""},
                          {"8000000000000000", false, 0, ""},
                          {"-1F!", true, uint64_t(-31), "!"}});
}

TEST(NumberParsers, AnyBaseUpToSixteen)
{
    auto base = [](int32_t b, uint64_t max) {
        return [=](uint64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
            return qor::parse_unsigned(v, 0, max, b, t, r);
        };
    };
    // "1012" stops at the 2, which is no binary digit, having read 101 = 5. Unlike
    // parse_unsigned_decimal, this general form refuses a leading plus. The temporary string of 64
    // ones lives until the end of the full statement, so its c_str() stays valid during the call.
    check_cases<uint64_t>(
        "base 2", base(2, u64_max),
        {{"1012", true, 5, "2"}, {std::string(64, '1').c_str(), true, u64_max, ""}, {"+1", false, 0, ""}});
    // The two failures differ: 4 is a digit of base 7 but exceeds the maximum of 3, while 7 is no
    // digit of that base.
    check_cases<uint64_t>("base 7, max 3", base(7, 3), {{"3", true, 3, ""}, {"4", false, 0, ""}, {"7", false, 0, ""}});
    // A base outside the supported range makes the parser return false; it does not raise, as
    // write_unsigned_digits does for base 17.
    check_cases<uint64_t>("base 36", base(36, u64_max), {{"1", false, 0, ""}});
    check_cases<uint64_t>("base 1", base(1, u64_max), {{"0", false, 0, ""}});

    auto signed_base = [](int64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
        return qor::parse_signed(v, -100, 100, 8, t, r);
    };
    // Octal 144 is 64 + 32 + 4 = 100, just inside the bounds, and 145 is 101. The signed form
    // accepts a plus, so "+18" reads 1 and stops at the 8.
    check_cases<int64_t>("signed base 8", signed_base,
                         {{"-144", true, uint64_t(-100), ""}, {"145", false, 0, ""}, {"+18", true, 1, "8"}});

    uint64_t u = 0;
    int64_t s = 0;
    array_const_ref<char16_t> wide_rest;
    const qor::wstring wide = u"fF\u00e9";
    EXPECT_TRUE(qor::parse_unsigned(u, 0, u64_max, 16, wide, &wide_rest));
    EXPECT_EQ(u, 0xFFu);
    EXPECT_EQ(wide_rest.size(), 1);
    // A wide unit whose low byte looks like a digit is not one.
    EXPECT_FALSE(qor::parse_signed_decimal(s, i64_min, i64_max, qor::wstring(u"\u0131")));
    EXPECT_TRUE(qor::parse_signed(s, i64_min, i64_max, 10, widen("-42")));
    EXPECT_EQ(s, -42);
}

TEST(NumberParsers, CIntegerForms)
{
    auto signed_c = [](int64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
        return qor::parse_signed_c_integer(v, i64_min, i64_max, t, r);
    };
    // The prefix picks the base: 0x for 16, a leading 0 for 8, otherwise 10. "09" therefore reads
    // an octal 0 and leaves "9". "0x" without a hexadecimal digit fails completely, where strtoll
    // would return 0 and stop at the x. In octal, 21 sevens are 63 one bits, the signed maximum,
    // and a 1 followed by 21 zeros is 2^63.
    check_cases<int64_t>("signed C", signed_c,
                         {{"0x1F", true, 31, ""},
                          {"0X1f", true, 31, ""},
                          {"017", true, 15, ""},
                          {"09", true, 0, "9"},
                          {"0", true, 0, ""},
                          {"0x", false, 0, ""},
                          {"0xg", false, 0, ""},
                          {"-0x8000000000000000", true, uint64_t(i64_min), ""},
                          {"0x8000000000000000", false, 0, ""},
                          {"0777777777777777777777", true, uint64_t(i64_max), ""},
                          {"01000000000000000000000", false, 0, ""},
                          {"-", false, 0, ""},
                          {"+12z", true, 12, "z"},
                          {"x", false, 0, ""}});
    auto unsigned_c = [](uint64_t max) {
        return [=](uint64_t& v, array_const_ref<char> t, array_const_ref<char>* r) {
            return qor::parse_unsigned_c_integer(v, 0, max, t, r);
        };
    };
    // Octal 1 followed by 21 sevens is 64 one bits, so it fits; 2 followed by 21 zeros is 2^64 and
    // does not.
    check_cases<uint64_t>("unsigned C", unsigned_c(u64_max),
                          {{"0xFFFFFFFFFFFFFFFF", true, u64_max, ""},
                           {"0x10000000000000000", false, 0, ""},
                           {"01777777777777777777777", true, u64_max, ""},
                           {"02000000000000000000000", false, 0, ""},
                           {"18446744073709551615", true, u64_max, ""},
                           {"18446744073709551616", false, 0, ""},
                           {"-0x0", true, 0, ""},
                           {"-01", false, 0, ""}});
    // "0400" is octal for 256, so it is refused like the decimal text after it.
    check_cases<uint64_t>("unsigned C [0, 255]", unsigned_c(255),
                          {{"0xff", true, 255, ""}, {"0400", false, 0, ""}, {"256", false, 0, ""}});
}

// Decimal or hexadecimal digit strings over the whole range of the 64-bit types.
std::string random_digits(std::mt19937_64& random, int base)
{
    static const char digits[] = "0123456789abcdefABCDEF";
    // The first ten entries of the table are the decimal digits; all 22 give hexadecimal digits
    // with letters in both cases.
    const int kinds = base == 10 ? 10 : 22;
    std::string text;
    // Between 1 and 25 digits. A 64-bit value takes at most 20 decimal or 16 hexadecimal digits,
    // so the longer texts also exercise overflow.
    const int length = int(random() % 25) + 1;
    const int leading_zeros = random() % 3 == 0 ? int(random() % 4) : 0;
    text.append(size_t(leading_zeros), '0');
    for (int i = 0; i < length; ++i)
        text.push_back(digits[random() % unsigned(kinds)]);
    return text;
}

// Values within 16 of the edges of the 64-bit types, past 2^64 included.
std::string near_boundary(std::mt19937_64& random, int base)
{
    static const uint64_t centres[] = {uint64_t(1) << 63, u64_max, uint64_t(i64_max), 0, 1844674407370955161u};
    // 128 bits keep u64_max + 16 from wrapping, so the text can really lie beyond the 64-bit
    // range.
    unsigned __int128 value = centres[random() % 5];
    const int delta = int(random() % 33) - 16;
    // A centre of 0 with a negative offset is held at 0, because the unsigned subtraction would
    // wrap to a huge number.
    if (delta < 0)
        value = value < unsigned(-delta) ? 0 : value - unsigned(-delta);
    else
        value += unsigned(delta);
    std::string text;
    // The remainders come out lowest digit first, hence the insertion at the front. The loop runs
    // at least once so that 0 gives "0" and not an empty text.
    do {
        text.insert(text.begin(), "0123456789abcdef"[int(value % unsigned(base))]);
        value /= unsigned(base);
    } while (value != 0);
    if (random() % 4 == 0)
        text.insert(0, "00");
    return text;
}

TEST(NumberParsers, AgreeWithTheCLibraryOverTheWholeRange)
{
    std::mt19937_64 random(20240617);
    for (int round = 0; round < 40000; ++round) {
        const int base = round % 2 ? 16 : 10;
        std::string digits = round % 3 ? random_digits(random, base) : near_boundary(random, base);
        // No tail begins with a digit of base 10 or 16, so the number ends exactly where the
        // generated digits end. The assertion on consumed below depends on that.
        static const char* const tails[] = {"", "", "z", " 1", "-"};
        const std::string text = digits + tails[random() % 5];
        SCOPED_TRACE("base " + std::to_string(base) + ": \"" + text + "\"");

        // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by
        // an earlier round would be mistaken for a new one.
        errno = 0;
        char* end = nullptr;
        const unsigned long long expected_u = std::strtoull(text.c_str(), &end, base);
        const bool u_range = errno != ERANGE;
        // On overflow strtoull still moves end past all the digits, so this length holds for
        // out-of-range numbers too.
        const size_t consumed = size_t(end - text.c_str());
        errno = 0;
        const long long expected_s = std::strtoll(text.c_str(), nullptr, base);
        const bool s_range = errno != ERANGE;
        ASSERT_EQ(consumed, digits.size());

        // Shifting by 0 to 63 bits spreads the maximum over all magnitudes; an unshifted draw
        // would nearly always be huge and seldom reject a short number.
        const uint64_t max = random() % 2 ? u64_max : random() >> (random() % 64);
        uint64_t u = 0;
        array_const_ref<char> rest;
        const bool u_ok = base == 10 ? qor::parse_unsigned_decimal(u, 0, max, text.c_str(), &rest)
                                     : qor::parse_unsigned_hex(u, 0, max, text.c_str(), &rest);
        ASSERT_EQ(u_ok, u_range && expected_u <= max) << "max " << max;
        if (u_ok) {
            EXPECT_EQ(u, expected_u);
            EXPECT_EQ(rest, text.c_str() + consumed);
        }
        uint64_t any_base = 0;
        // The general parser must agree with the dedicated one on success, for char text here and
        // for char16_t text in the next check.
        EXPECT_EQ(qor::parse_unsigned(any_base, 0, max, base, text.c_str()), u_ok);
        EXPECT_EQ(qor::parse_unsigned(any_base, 0, max, base, widen(text)), u_ok);

        // The texts carry no minus sign, so the lower bound matters when this draw is positive; it
        // then rejects numbers that are too small.
        const int64_t min = random() % 2 ? i64_min : int64_t(random() >> (random() % 64));
        int64_t s = 0;
        const bool s_ok = base == 10 ? qor::parse_signed_decimal(s, min, i64_max, text.c_str(), &rest)
                                     : qor::parse_signed_hex(s, min, i64_max, text.c_str(), &rest);
        ASSERT_EQ(s_ok, s_range && expected_s >= min) << "min " << min;
        if (s_ok) {
            EXPECT_EQ(s, expected_s);
            EXPECT_EQ(rest, text.c_str() + consumed);
        }
        EXPECT_EQ(qor::parse_signed(s, min, i64_max, base, widen(text)), s_ok);

        // The C forms read the same digits with their prefixes.
        const std::string c_text = base == 16 ? "0x" + text : text;
        errno = 0;
        // Base 0 lets strtoull choose the base from the prefix, as the C forms do. Decimal text
        // with a leading zero turns octal here: "0099" yields 0 and stops at the first 9. That is
        // why the rest is compared with end below and not with consumed.
        const unsigned long long expected_c = std::strtoull(c_text.c_str(), &end, 0);
        const bool c_range = errno != ERANGE;
        uint64_t c = 0;
        // With the full range allowed, overflow is the one reason left for this call to fail,
        // since the text starts with a digit.
        ASSERT_EQ(qor::parse_unsigned_c_integer(c, 0, u64_max, c_text.c_str(), &rest), c_range);
        if (c_range) {
            EXPECT_EQ(c, expected_c);
            EXPECT_EQ(rest, end);
        }
    }
}

TEST(DecimalScanner, SaturatesAndReportsWhereItStopped)
{
    // The scanner stops before the digit that would overflow 32 bits: "4294967296" saturates with
    // end 9, on the 6 it could not take. A plus is consumed only if a digit follows within count,
    // so "+5" limited to one character ends at 0. A start outside the text is clamped first and
    // count applies from there: -4 with count 2 reads "12".
    struct
    {
        const char* text;
        int32_t start, count;
        uint32_t value;
        bool overflow;
        // An index into the whole text, not an offset from start: the digits of "ab123cd" end at
        // 5.
        int32_t end;
    } const cases[] = {
        {"4294967295x", 0, qor::npos, 4294967295u, false, 10},
        {"4294967296", 0, qor::npos, 0xFFFFFFFFu, true, 9},
        {"42949672950", 0, qor::npos, 0xFFFFFFFFu, true, 10},
        {"+12", 0, qor::npos, 12, false, 3},
        {"+", 0, qor::npos, 0, false, 0},
        {"+x", 0, qor::npos, 0, false, 0},
        {"-5", 0, qor::npos, 0, false, 0},
        {"ab123cd", 2, qor::npos, 123, false, 5},
        {"ab123cd", 2, 2, 12, false, 4},
        {"+5", 0, 1, 0, false, 0},
        {"123", 7, 3, 0, false, 3},
        {"123", -4, 2, 12, false, 2},
        {"", 0, 5, 0, false, 0},
    };
    for (const auto& c : cases) {
        const auto r = qor::hidden::scan_decimal_u32(c.text, c.start, c.count);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.overflow, c.overflow);
        EXPECT_EQ(r.end, c.end);
    }
}

TEST(FloatParser, ReadsSignDigitsAndFractionWithoutExponent)
{
    // A point is consumed only with a digit after it, so "1." ends at 1, as does "12.5" cut to
    // "12." at 2. ".5" is a number but "-.5" is not. An integer part that overflows 32 bits
    // saturates and ends the parse before the fraction. In "1.99999999999" nine fraction digits
    // fit 32 bits and the tenth does not, so it stops at 2 + 9 = 11, and the float nearest to
    // 1.999999999 is 2.
    struct
    {
        const char* text;
        int32_t start, count;
        float value;
        int32_t end;
    } const cases[] = {
        {"-12.5x", 0, qor::npos, -12.5f, 5},
        {".5", 0, qor::npos, 0.5f, 2},
        {"1e3", 0, qor::npos, 1.0f, 1},
        {"+3.25", 0, qor::npos, 3.25f, 5},
        {"1.", 0, qor::npos, 1.0f, 1},
        {"-x", 0, qor::npos, 0.0f, 0},
        {"-.5", 0, qor::npos, 0.0f, 0},
        {"12.5", 0, 3, 12.0f, 2},
        {"x7.75", 1, qor::npos, 7.75f, 5},
        {"4294967296.5", 0, qor::npos, 4294967295.0f, 9},
        {"0.00000000012", 0, qor::npos, 1.2e-10f, 13},
        {"1.99999999999", 0, qor::npos, 2.0f, 11},
        {"0.1", 0, qor::npos, 0.1f, 3},
    };
    for (const auto& c : cases) {
        const auto r = qor::parse_float(c.text, c.start, c.count);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.end, c.end);
    }
    // Leading zeros of a fraction never overflow the scanner, however many there are.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const auto r = qor::parse_float(tiny.c_str());
    // 1e-401 is far below the smallest float and becomes 0, yet end still covers the whole text.
    EXPECT_EQ(r.value, 0.0f);
    EXPECT_EQ(r.end, int32_t(tiny.size()));
    const std::string small = "0." + std::string(30, '0') + "25";
    // Thirty zeros and then 25 make 25 * 10^-32, which is 2.5e-31.
    EXPECT_EQ(qor::parse_float(small.c_str()).value, 2.5e-31f);
}

// The exact expansion from the C library, rounded half away from zero by hand.
std::string reference_fixed(double x, int decimals, bool keep)
{
    // The largest double has 309 integer digits; with the point, 1110 decimals and the terminator
    // that is 1421 characters.
    static char exact[1500];
    // No double needs more than 1074 decimals, so at 1110 snprintf prints the exact value and does
    // no rounding of its own.
    std::snprintf(exact, sizeof exact, "%.1110f", std::fabs(x));
    std::string text = exact;
    const size_t point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1, size_t(decimals));
    // As the expansion is exact, the first dropped digit decides alone: 5 or more means at least
    // half, whatever follows.
    if (text[point + 1 + size_t(decimals)] >= '5') {
        size_t i = digits.size();
        // Carries through trailing nines. 9.9999 at 3 decimals gives "9999" and drops a 9, so the
        // digits become "0000" and then "10000".
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(0, "1");
        else
            ++digits[i - 1];
    }
    // Splitting from the end lets a carried digit widen the integer part: "10000" at 3 decimals is
    // "10" and "000".
    const std::string integer = digits.substr(0, digits.size() - size_t(decimals));
    const std::string fraction = digits.substr(digits.size() - size_t(decimals));
    // Negative zero is not below 0 and gets no sign, while -0.0001 rounded to one decimal keeps
    // its minus and gives "-0".
    std::string result = x < 0 ? "-" : "";
    result += integer;
    if (fraction.find_first_not_of('0') != std::string::npos || (keep && decimals > 0))
        result += "." + fraction;
    return result;
}

string fixed(double x, int32_t decimals, bool keep)
{
    string out;
    return qor::format_fixed(out, x, decimals, keep);
}

TEST(FormatFixed, RoundsHalfAwayCarriesAndDropsAZeroFraction)
{
    // Without keep, a fraction is dropped only when all its digits are zero; 1.5 at 3 decimals
    // stays "1.500". Rounding follows the stored double: 1.005 lies slightly below its decimal
    // spelling and gives "1.00", and 0.49999999999999994 gives "0", though adding 0.5 in double
    // arithmetic would reach 1. The row with -1 decimals truncates 2.7 to "2".
    struct
    {
        double x;
        int32_t decimals;
        bool keep;
        const char* text;
    } const cases[] = {
        {1.5, 3, false, "1.500"},
        {2.0, 3, false, "2"},
        {2.0, 3, true, "2.000"},
        {0.9996, 3, false, "1"},
        {0.9996, 3, true, "1.000"},
        {-0.25, 1, false, "-0.3"},
        {0.125, 2, false, "0.13"},
        {2.5, 0, true, "3"},
        {0.49999999999999994, 0, false, "0"},
        {1.005, 2, true, "1.00"},
        {99.995, 2, false, "100"},
        {9.9999, 3, false, "10"},
        {2.7, -1, true, "2"},
        {-0.0001, 1, false, "-0"},
        {-0.0, 2, true, "0.00"},
        {0.0, 0, true, "0"},
        {4294967296.5, 1, false, "4294967296.5"},
        {18446744073709551616.0, 2, false, "18446744073709551616"},
        {1e23, 0, false, "99999999999999991611392"},
        {0.1, 20, false, "0.10000000000000000555"},
        {0.05, 1, false, "0.1"},
        {1.0 / 3.0, 9, false, "0.333333333"},
        {std::nan(""), 3, true, "nan"},
        {-std::nan(""), 3, true, "nan"},
        {std::numeric_limits<double>::infinity(), 2, false, "inf"},
        {-std::numeric_limits<double>::infinity(), 2, false, "-inf"},
        {std::numeric_limits<double>::denorm_min(), 3, true, "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixed(c.x, c.decimals, c.keep), string(c.text)) << c.x << " / " << c.decimals;
    // 2^-1074 = 4.940656458412...e-324: its first digit is the 324th decimal.
    const std::string tiny = "0." + std::string(323, '0') + "4940656";
    // 323 zeros and 7 digits fill the 330 decimals; the next digit is a 4, so nothing is rounded
    // up.
    EXPECT_EQ(fixed(std::numeric_limits<double>::denorm_min(), 330, false), tiny.c_str());

    string max_text;
    qor::format_fixed(max_text, std::numeric_limits<double>::max(), 1, true);
    char expected[400];
    std::snprintf(expected, sizeof expected, "%.1f", std::numeric_limits<double>::max());
    EXPECT_EQ(max_text, expected);
    // 309 integer digits, the point and one decimal.
    EXPECT_EQ(max_text.size(), 311);

    // The whole expansion of the smallest value ends at its 1074th decimal; zeros follow.
    string smallest;
    qor::format_fixed(smallest, -std::numeric_limits<double>::denorm_min(), 1100, false);
    EXPECT_EQ(std::string(smallest.c_str()), reference_fixed(-std::numeric_limits<double>::denorm_min(), 1100, false));
    // After "-0." decimal k sits at index k + 2, so index 1071 is decimal 1069. Six digits lead up
    // to decimal 1074 and three padding zeros follow.
    EXPECT_EQ(array_const_ref<char>(smallest.data() + 1071, 9), "265625000");
}

TEST(FormatFixed, FloatFormWritesTheExactFloatValue)
{
    string out = "x=";
    EXPECT_EQ(qor::format_fixed(out, 0.1f, 10, false), "x=0.1000000015");
    qor::fixed_string<32> buffer;
    // A float cannot hold 2^24 + 1, so the literal is already 16777216 before it is formatted.
    EXPECT_EQ(qor::format_fixed(buffer, 16777217.0f, 2, true).view(), "16777216.00");
    qor::fixed_string<32> large;
    EXPECT_EQ(qor::format_fixed(large, 3.0e9f, 8, false).view(), "3000000000");
}

TEST(FormatFixed, ABufferThatIsTooSmallRaisesAndKeepsItsText)
{
    qor::fixed_string<12> buffer;
    buffer.append("v=");
    qor::format_fixed(buffer, 12.34, 3, false);
    EXPECT_EQ(buffer.view(), "v=12.340");
    // The 8 characters present, the 4 of "1.00" and a terminator need 13 units of 12. Unlike
    // append_decimal, format_fixed leaves the earlier text intact when it raises.
    expect_capacity_error([&] { qor::format_fixed(buffer, 1.0, 2, true); });
    EXPECT_EQ(buffer.view(), "v=12.340");
    qor::fixed_string<12> exact;
    // Eleven characters and the terminator fill the buffer exactly.
    EXPECT_EQ(qor::format_fixed(exact, -1234567.5, 2, false).view(), "-1234567.50");
    qor::fixed_string<12> wide_fraction;
    expect_capacity_error([&] { qor::format_fixed(wide_fraction, 0.0, 100000, true); });
    EXPECT_TRUE(wide_fraction.empty());
}

TEST(FormatFixed, AgreesWithTheExactExpansionOverTheDoubleRange)
{
    std::mt19937_64 random(77);
    for (int round = 0; round < 6000; ++round) {
        double x = 0;
        switch (round % 4) {
        case 0: // any finite bit pattern
            // Infinities and NaNs are drawn again because reference_fixed cannot take them.
            do
                x = std::bit_cast<double>(random());
            while (!std::isfinite(x));
            break;
        case 1: // ordinary magnitudes
            // The shift leaves 53 bits, which a double holds exactly, and ldexp then scales by
            // 2^-100 to 2^19.
            x = std::ldexp(double(random() >> 11), int(random() % 120) - 100);
            break;
        case 2: // exact ties at a few decimals
            // Dividing by 1024 is exact and leaves at most ten decimals, so true ties occur: 128 /
            // 1024 = 0.125 at 2 decimals must round away to 0.13.
            x = double(int64_t(random() % 2000001) - 1000000) / 1024.0;
            break;
        default: // near the rounding boundary of the 64-bit integer part
            // Powers from 2^52 to 2^65 lie on both sides of 2^64. Doubles of this size are whole
            // numbers, so the quarters are rounded away in the sum.
            x = std::ldexp(1.0, 52 + int(random() % 14)) + double(random() % 1000) * 0.25;
            break;
        }
        // One round in fifty asks for up to 399 decimals, the others for at most 25; both stay
        // within what reference_fixed can serve.
        const int decimals = round % 50 == 0 ? int(random() % 400) : int(random() % 26);
        const bool keep = random() % 2;
        ASSERT_EQ(std::string(fixed(x, decimals, keep).c_str()), reference_fixed(x, decimals, keep))
            << std::hexfloat << x << " / " << decimals << (keep ? " keep" : "");
    }
}

TEST(UnsignedDigits, WritesMostSignificantFirstThenANul)
{
    struct
    {
        uint32_t value, base;
        const char* text;
    } const cases[] = {
        {0, 10, "0"},         {4294967295u, 10, "4294967295"}, {0xFFFFFFFFu, 16, "FFFFFFFF"}, {5, 2, "101"},
        {0x1F2A, 16, "1F2A"},
    };
    for (const auto& c : cases) {
        char buffer[12];
        // Filling the buffer first means a terminator found by the string comparison must come
        // from the call itself.
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t n = qor::hidden::write_unsigned_digits(buffer, c.value, c.base);
        EXPECT_EQ(n, int32_t(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
    char small[4];
    // No size is passed, so the capacity comes with the array argument: four digits leave no room
    // for the terminator in 4 units, three do.
    expect_capacity_error([&] { qor::hidden::write_unsigned_digits(small, 1234, 10); });
    EXPECT_EQ(qor::hidden::write_unsigned_digits(small, 123, 10), 3);
    EXPECT_THROW(qor::hidden::write_unsigned_digits(small, 1, 17), qor::general_exception);
}

TEST(NameAndAddress, AppendsTheNameAndTheHexadecimalPointer)
{
    string out = "call ";
    qor::append_name_and_address(out, "Call", reinterpret_cast<const void*>(uintptr_t(0x1F2A)));
    EXPECT_EQ(out, "call Call[1F2A]");
    string null_pointer;
    EXPECT_EQ(qor::append_name_and_address(null_pointer, "", nullptr), "[0]");
    string high;
    // Sixteen F digits presume 64-bit pointers; on a platform with narrower ones this expectation
    // would not hold.
    EXPECT_EQ(qor::append_name_and_address(high, "x", reinterpret_cast<const void*>(~uintptr_t(0))),
              "x[FFFFFFFFFFFFFFFF]");
}
} // namespace
