#include "core/qor_format.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace
{
using qor::formatted;
using qor::string;
using qor::wstring;

string placeholder(const char* spec)
{
    return string("%{") + qor::array_const_ref<char>(spec) + "}";
}

// A pattern, or a spec that the test wraps in a placeholder, and the text it gives.
struct pattern_case
{
    const char* pattern;
    const char* expected;
};

TEST(Format, PlaceholdersFillLeftToRightAndKeepTheRest)
{
    const pattern_case one_argument[] = {
        {"a%{}b%{}c", "aXb%{}c"},
        {"abc", "abcX"},
        {"%{abc", "%{abcX"},
        {"%%{}%{}", "%{}X"},
        {"100%%{x}%{}", "100%{x}X"},
        {"50% off %{}", "50% off X"},
        {"%%%{}", "%%X"},
        {"%{}%%{y}%{z}", "X%{y}%{z}"},
        {"", "X"},
    };
    for (const pattern_case& c : one_argument)
        EXPECT_EQ(formatted(c.pattern, "X"), c.expected) << c.pattern;

    const pattern_case no_argument[] = {
        {"100%%{x}", "100%{x}"},       {"%%", "%%"}, {"50% off", "50% off"}, {"%{a{b}c} and %{}", "%{a{b}c} and %{}"},
        {"%%{a}%%%{b}", "%{a}%%%{b}"},
    };
    for (const pattern_case& c : no_argument)
        EXPECT_EQ(formatted(c.pattern), c.expected) << c.pattern;

    EXPECT_EQ(formatted("%{}-%{}", "a", "b", "c", 7), "a-bc7");
    EXPECT_EQ(formatted("%{}%{}%{}", "a"), "a%{}%{}");
}

// An argument kind that shows the format text it was handed.
struct spec_probe
{};
} // namespace

template <>
struct qor::format::argument<spec_probe>
{
    static void append(string& out, const spec_probe&, array_const_ref<char> spec)
    {
        out.push_back('[');
        out.append(spec);
        out.push_back(']');
    }
};

namespace
{
TEST(Format, SpecsNestBracesAndUnclosedPlaceholdersAreText)
{
    EXPECT_EQ(formatted("%{a{b}c}!", spec_probe()), "[a{b}c]!");
    EXPECT_EQ(formatted("x%{{}}y%{}", spec_probe(), spec_probe()), "x[{}]y[]");
    EXPECT_EQ(formatted("%{a{b}", spec_probe()), "%{a{b}[]");
    EXPECT_EQ(formatted("%%{a}%{b}", spec_probe()), "%{a}[b]");

    qor::array_const_ref<char> literal, spec, rest;
    EXPECT_TRUE(qor::format::next_placeholder(literal, spec, rest, "ab%{c{d}e}fg"));
    EXPECT_EQ(literal, qor::array_const_ref<char>("ab"));
    EXPECT_EQ(spec, qor::array_const_ref<char>("c{d}e"));
    EXPECT_EQ(rest, qor::array_const_ref<char>("fg"));
    EXPECT_FALSE(qor::format::next_placeholder(literal, spec, rest, "ab%{c"));
    EXPECT_EQ(literal, qor::array_const_ref<char>("ab%{c"));
    EXPECT_TRUE(spec.empty());
    EXPECT_TRUE(rest.empty());
}

TEST(Format, FormatAppendKeepsWhatTheStringHeld)
{
    string out("head:");
    qor::format_append(out, "%{}=%{}", "k", 5);
    EXPECT_EQ(out, "head:k=5");
}

struct integer_case
{
    const char* spec;
    int64_t value;
    const char* expected;
};

TEST(Format, IntegerSpecs)
{
    const integer_case cases[] = {
        {"", 0, "0"},
        {"", -42, "-42"},
        {"5d", 42, "   42"},
        {"-5d", 42, "42   "},
        {"05d", -42, "-0042"},
        {"+d", 5, "+5"},
        {" d", 5, " 5"},
        {"+ d", 5, "+5"},
        {"x", 255, "ff"},
        {"X", 255, "FF"},
        {"#X", 255, "0XFF"},
        {"#x", 255, "0xff"},
        {"x", -255, "-ff"},
        {"#x", -255, "-0xff"},
        {"#x", 0, "0x0"},
        {"#.0x", 0, ""},
        {"#5.0x", 0, "     "},
        {".3d", 7, "007"},
        {".0d", 0, ""},
        {".0d", 3, "3"},
        {"lld", 12, "12"},
        {"hhu", 12, "12"},
        {"zd", 12, "12"},
        {"Lx", 26, "1a"},
        {"5.d", 42, "42"},
        {"5dx", 42, "42"},
        {"02d", 7, "07"},
        {"03", 5, "005"},
        {".2X", 10, "0A"},
        {"#08x", 255, "0x0000ff"},
        {"-#8x", 255, "0xff    "},
        {" 3", 5, "  5"},
        {"s", 42, "42"},
        {"u", 42, "42"},
        {"08.3d", -5, "-0000005"},
        {"-08d", -5, "-5      "},
        {"+05d", 5, "+0005"},
        {"0-5d", 5, "5    "},
        {"1", 123, "123"},
        {"abc", 1, "1"},
        {"99999999999d", 1, "1"},
    };
    for (const integer_case& c : cases) {
        EXPECT_EQ(formatted(placeholder(c.spec), c.value), c.expected) << c.spec;
    }
}

TEST(Format, IntegersOfEveryWidth)
{
    EXPECT_EQ(formatted("%{}", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(formatted("%{x}", std::numeric_limits<int64_t>::min()), "-8000000000000000");
    EXPECT_EQ(formatted("%{}", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(formatted("%{X}", std::numeric_limits<uint64_t>::max()), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(formatted("%{} %{}", int8_t(-128), uint8_t(255)), "-128 255");
    EXPECT_EQ(formatted("%{} %{}", int16_t(-32768), uint16_t(65535)), "-32768 65535");
    EXPECT_EQ(formatted("%{}", std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST(Format, TextFilters)
{
    const pattern_case text[] = {
        {"", "a b/\xC3\xA9"},
        {"encode:base64", "YSBiL8Op"},
        {"encode:base64url", "YSBiL8Op"},
        {"encode:url", "a%20b%2F%C3%A9"},
        {"encode:hex", "6120622fc3a9"},
        {"encode:HEX", "6120622FC3A9"},
        {"Encode:hex", "a b/\xC3\xA9"},
        {"s", "a b/\xC3\xA9"},
    };
    for (const pattern_case& c : text) {
        EXPECT_EQ(formatted(placeholder(c.pattern), "a b/\xC3\xA9"), c.expected) << c.pattern;
    }
    EXPECT_EQ(formatted("%{encode:url}", "a b"), "a%20b");
    EXPECT_EQ(formatted("%{encode:hex}", "a b"), "612062");
    EXPECT_EQ(formatted("%{encode:HEX}", "\xAB"), "AB");
    EXPECT_EQ(formatted("%{decode:url}", "a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(formatted("%{encode:base64url}", "\xFB\xFF"), "-_8=");
    EXPECT_EQ(formatted("%{encode:base64}", "\xFB\xFF"), "+/8=");
    EXPECT_EQ(formatted("%{}", qor::stable_string(qor::array_const_ref<char>("interned"))), "interned");
}

TEST(Format, ByteFilters)
{
    const unsigned char raw[] = {0xAB, 0x00, 0x20};
    const qor::array_const_ref<unsigned char> bytes(raw);
    const pattern_case cases[] = {
        {"", "AB0020"},           {"unknown", "AB0020"},     {"encode:hex", "ab0020"},
        {"encode:HEX", "AB0020"}, {"encode:base64", "qwAg"}, {"encode:url", "%AB%00%20"},
    };
    for (const pattern_case& c : cases) {
        EXPECT_EQ(formatted(placeholder(c.pattern), bytes), c.expected) << c.pattern;
    }
    qor::array<unsigned char> owned;
    owned.push_back(0xAB);
    EXPECT_EQ(formatted("%{}", owned), "AB");
}

TEST(Format, WideTextIntoNarrowOutput)
{
    const pattern_case cases[] = {
        {"", "A\xC3\xA9"},          {"encode:hex", "4100e900"},
        {"encode:HEX", "4100E900"}, {"encode:base64", "QQDpAA=="},
        {"encode:url", "A%C3%A9"},  {"other", "A\xC3\xA9"},
    };
    for (const pattern_case& c : cases) {
        EXPECT_EQ(formatted(placeholder(c.pattern), u"A\u00E9"), c.expected) << c.pattern;
    }
    EXPECT_EQ(formatted("%{encode:hex}", u"A"), "4100");
    EXPECT_EQ(formatted("%{decode:url}", u"%C3%A9"), "\xC3\xA9");
}

TEST(Format, WidePatterns)
{
    EXPECT_EQ(formatted(u"a%{}b%{}c", "X"), u"aXb%{}c");
    EXPECT_EQ(formatted(u"100%%{x}"), u"100%{x}");
    EXPECT_EQ(formatted(u"%{}|%{}", "\xC3\xA9\xFF", u"\u00E9"), u"\u00E9\uFFFD|\u00E9");
    EXPECT_EQ(formatted(u"%{05d}|%{#x}|%{x}", -42, 255, -255), u"-0042|0xff|-ff");
    EXPECT_EQ(formatted(u"%{}", 1234567), u"1234567");
    EXPECT_EQ(formatted(u"%{encode:hex}|%{encode:HEX}", "a b", u"A"), u"612062|4100");
    EXPECT_EQ(formatted(u"%{encode:base64}|%{encode:base64}", "a b", u"A"), u"YSBi|QQA=");
    EXPECT_EQ(formatted(u"%{encode:url}|%{decode:url}", "\xC3\xA9 ", u"%C3%A9%20"), u"%C3%A9%20|\u00E9 ");
    EXPECT_EQ(formatted(u"%{abc", u"X"), u"%{abcX");
}

TEST(Format, PointersAndLocations)
{
    const void* pointer = reinterpret_cast<const void*>(uintptr_t(0xABC));
    EXPECT_EQ(formatted("%{x}", pointer), "@0x0000000000000ABC");
    EXPECT_EQ(formatted("%{}", static_cast<const int*>(nullptr)), "@0x0000000000000000");
    const qor::location where("dir/file.cpp", 12, 34);
    EXPECT_EQ(formatted("at %{}", where), "at " + where.to_string());
}

TEST(Format, NumericSpecParse)
{
    const qor::format::numeric_spec spec = qor::format::numeric_spec::parse("-+ #012.5llX");
    EXPECT_TRUE(spec.left && spec.plus && spec.space && spec.alternate && spec.zero);
    EXPECT_EQ(spec.width, 12);
    EXPECT_EQ(spec.precision, 5);
    EXPECT_EQ(spec.conversion, 'X');
    const auto floating = qor::format::numeric_spec::floating_defaults();
    const qor::format::numeric_spec invalid = qor::format::numeric_spec::parse("5.f", floating);
    EXPECT_EQ(invalid.width, 0);
    EXPECT_EQ(invalid.precision, qor::format::numeric_spec::unspecified_precision);
    EXPECT_EQ(invalid.conversion, 'e');
    EXPECT_EQ(qor::format::numeric_spec::parse(".-3d").precision, -3);
    EXPECT_EQ(qor::format::numeric_spec::parse(u"7x").width, 7);
}
} // namespace
