/*
 * Tests the JSON value tree, its sorted dictionary and keys, the tree reader, the pull reader and
 * the writer. Most tests parse or build a value, write it in the compact form and compare text, so
 * the writer serves as the yardstick for the reader, while tables of exact strings pin the writer
 * itself. Random tests use fixed seeds and compare with a std::map, another conversion of the same
 * number, or the other reader. Python and jq then read and write the same documents; for Python
 * the values travel in a typed line form that needs no JSON, so that an error shared by reader and
 * writer still shows.
 */
#include "text/qor_json.h"

#include "core/qor_block_cache.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_float_text.h"
#include "qor_test_child.h"
#include "qor_test_locale.h"
#include "qor_test_support.h"
#include "text/qor_json_plain_bytes.h"
#include "text/qor_json_pull.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::json::dict;
using qor::json::pull_reader;
using qor::json::token;
using qor::json::value;
using qor::json::value_kind;
namespace json = qor::json;

// The view borrows the string's bytes, so the string has to live as long as the view is used. A
// temporary such as in d.find(chars(key_of(n))) lasts until the end of that full expression, which
// is enough.
array_const_ref<char> chars(const std::string& bytes)
{
    return array_const_ref<char>(bytes.data(), int32_t(bytes.size()));
}

// Copies by length, not up to a NUL, so texts with an embedded NUL compare whole.
std::string str(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// The empty indent gives the form on one line with no newline at the end. Keys come out sorted and
// whole reals keep their point, so "[1]" and "[1.0]" tell an integer from a real. Non-finite reals
// are written as null and cannot be told apart this way.
std::string compact(const value& v)
{
    return str(json::writer(v, "").text());
}

// The as_ accessors return a reference and first turn the value into that kind, which is how a
// null value becomes an integer here.
value integer(int64_t n)
{
    value v;
    v.as_int64() = n;
    return v;
}

value real(double x)
{
    value v;
    v.as_real() = x;
    return v;
}

value boolean(bool b)
{
    value v;
    v.as_bool() = b;
    return v;
}

// The first push makes the value an array, so an empty list would leave it null.
value list(std::initializer_list<value> items)
{
    value v;
    for (const value& item : items)
        v.as_array().push_back(item);
    return v;
}

TEST(JsonValue, KindsPayloadsAndDeepCopies)
{
    value v;
    EXPECT_EQ(v.kind(), value_kind::null);
    v.as_array().push_back(value("x"));
    v.as_array().push_back(integer(7));
    EXPECT_EQ(v.kind(), value_kind::array);
    // The same kind keeps its payload; another kind starts empty.
    v.set_kind(value_kind::array);
    EXPECT_EQ(v.get_array().size(), 2);
    // The copy is deep: the append to the copy's first string in the next step must not show in
    // the original.
    value copy(v);
    copy.as_array()[0].as_string().append("y");
    EXPECT_EQ(str(v.get_array()[0].get_string()), "x");
    EXPECT_EQ(str(copy.get_array()[0].get_string()), "xy");
    v.set_kind(value_kind::dict);
    EXPECT_TRUE(v.get_dict().empty());
    // Asking a dict for as_real drops its entries and makes it a real.
    v.as_real() = 2.5;
    EXPECT_EQ(v.as_real(), 2.5);
    EXPECT_TRUE(v.get_array().empty());
    // The get_ accessors do not convert and do not change the kind: a value holding the real 2.5
    // gives 0 as an integer, where to_int64 would give 2.
    EXPECT_EQ(v.get_int64(), 0);
    EXPECT_FALSE(v.get_bool());
    EXPECT_TRUE(v.get_string().empty());
    v.reset();
    EXPECT_EQ(v.kind(), value_kind::null);

    // Self-assignment, and assignment from an element of the value itself.
    value nested = list({list({value("inner")}), integer(1)});
    nested = nested;
    EXPECT_EQ(compact(nested), R"([["inner"],1])");
    // The source lies inside the tree that the assignment replaces. It has to be taken out before
    // the old array is destroyed, or it would be read after its memory is gone.
    nested = nested.get_array()[0];
    EXPECT_EQ(compact(nested), R"(["inner"])");
    // The same hazard with a move: the string sits in the array that the assignment discards.
    nested = std::move(nested.as_array()[0]);
    EXPECT_EQ(compact(nested), R"("inner")");

    value a("text");
    value b = list({integer(1)});
    a.swap(b);
    EXPECT_EQ(compact(a), "[1]");
    EXPECT_EQ(compact(b), R"("text")");
    b = qor::string("moved");
    EXPECT_EQ(compact(b), R"("moved")");
    b = "view";
    EXPECT_EQ(compact(b), R"("view")");

    dict entries{{"k", integer(1)}};
    // Building a value from a dict takes its entries over and leaves the dict empty, which is why
    // later tests pass dict(d) when they still need d.
    const value from_dict(std::move(entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(compact(from_dict), R"({"k":1})");
    EXPECT_EQ(json::null_value().kind(), value_kind::null);
}

TEST(JsonValue, Conversions)
{
    const double nan = std::nan("");
    // One row per value, with the result of every conversion. The conversions accept any kind:
    // null, arrays and dicts give false, 0, 0.0 and an empty text.
    struct
    {
        const char* name;
        value item;
        // Numbers are true only above zero, so the integer -3 is false and the real 1e-7 is true.
        // A string goes by whether it is a whole integer other than zero: "-3" is true, "0" and
        // "12x" are false.
        bool as_bool;
        // Reals are cut toward zero and held at the ends of the range: -2.9 gives -2, 1e300 gives
        // INT64_MAX and NaN gives 0. A string must be an integer from end to end and fit: "12x"
        // and "9223372036854775808", one past the largest, both give 0.
        int64_t as_int64;
        // A string gives the number it starts with: "12x" gives 12.0. The exponent is not read, so
        // "1e3" gives 1.0. Near 2^53 doubles are 2 apart, so 9007199254740993.25 lies between
        // ...992 and ...994 and rounds to the nearer ...994.
        double as_double;
        // Numbers use the writer's text, so NaN becomes "null"; a string comes back unchanged.
        const char* as_text;
    } const cases[] = {
        {"null", value(), false, 0, 0.0, ""},
        {"array", list({integer(1)}), false, 0, 0.0, ""},
        {"dict", value(dict{{"a", integer(1)}}), false, 0, 0.0, ""},
        {"true", boolean(true), true, 1, 1.0, "1"},
        {"false", boolean(false), false, 0, 0.0, "0"},
        {"integer -3", integer(-3), false, -3, -3.0, "-3"},
        {"integer 5", integer(5), true, 5, 5.0, "5"},
        {"integer min", integer(INT64_MIN), false, INT64_MIN, -9223372036854775808.0, "-9223372036854775808"},
        {"real 2.9", real(2.9), true, 2, 2.9, "2.9"},
        {"real -2.9", real(-2.9), false, -2, -2.9, "-2.9"},
        {"real 1e-7", real(1e-7), true, 0, 1e-7, "1.0e-7"},
        {"real 1e300", real(1e300), true, INT64_MAX, 1e300, "1.0e300"},
        {"real -1e300", real(-1e300), false, INT64_MIN, -1e300, "-1.0e300"},
        {"real NaN", real(nan), false, 0, nan, "null"},
        {"string -3", value("-3"), true, -3, -3.0, "-3"},
        {"string 0", value("0"), false, 0, 0.0, "0"},
        {"string 12x", value("12x"), false, 0, 12.0, "12x"},
        {"string +7", value("+7"), true, 7, 7.0, "+7"},
        {"string -12.5x", value("-12.5x"), false, 0, -12.5, "-12.5x"},
        {"string .5", value(".5"), false, 0, 0.5, ".5"},
        {"string 1e3", value("1e3"), false, 0, 1.0, "1e3"},
        {"string 0.1", value("0.1"), false, 0, 0.1, "0.1"},
        // Double precision and no 32-bit saturation.
        {"string 12345678901", value("12345678901"), true, 12345678901, 12345678901.0, "12345678901"},
        {"string 9007199254740993.25", value("9007199254740993.25"), false, 0, 9007199254740994.0,
         "9007199254740993.25"},
        {"string past int64", value("9223372036854775808"), false, 0, 9223372036854775808.0, "9223372036854775808"},
        {"string text", value("abc"), false, 0, 0.0, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.item.to_bool(), c.as_bool);
        EXPECT_EQ(c.item.to_int64(), c.as_int64);
        // NaN does not compare equal even to itself, so it needs its own check.
        if (std::isnan(c.as_double))
            EXPECT_TRUE(std::isnan(c.item.to_double()));
        else
            EXPECT_EQ(c.item.to_double(), c.as_double);
        EXPECT_EQ(str(c.item.to_string()), c.as_text);
    }
}

TEST(JsonDict, EntriesSortedByKeyBytes)
{
    dict d;
    // Each entry holds its own key as its value, so a lookup that lands on the wrong entry shows
    // in the text.
    for (const char* key : {"b", "aa", "\xC3\xA9", "a", "", "B", "z", "ab"})
        d[key] = key;
    std::vector<std::string> keys;
    for (const dict::entry& e : d)
        keys.push_back(str(e.key));
    // Unsigned bytes, then the shorter first.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "aa", "ab", "b", "z", "\xC3\xA9"}));
    // The sorted keys are "", "B", "a", "aa", "ab" and so on, so "aa" is found at 3, "aaa" would
    // go in at 4 before "ab", and "\xFF" is past all eight.
    EXPECT_EQ(d.lower_bound("aa"), 3);
    EXPECT_EQ(d.lower_bound("aaa"), 4);
    EXPECT_EQ(d.lower_bound("\xFF"), 8);
    ASSERT_NE(d.find("ab"), nullptr);
    EXPECT_EQ(str(d.find("ab")->get_string()), "ab");
    EXPECT_EQ(d.find("c"), nullptr);
    // A missing key gives the one shared null value, compared by address, and adds no entry.
    EXPECT_EQ(&d.get("c"), &json::null_value());

    // set swaps, so the caller's value takes back the old one.
    value replacement = integer(5);
    d.set("z", std::move(replacement));
    EXPECT_EQ(compact(d.get("z")), "5");
    EXPECT_EQ(compact(replacement), R"("z")");
    value fresh = integer(6);
    d.set("c", std::move(fresh));
    EXPECT_EQ(compact(d.get("c")), "6");
    // The key was new, so what swapped back is the null value its entry began with.
    EXPECT_EQ(fresh.kind(), value_kind::null);
    EXPECT_EQ(d.size(), 9);

    // A repeated key in the list takes the later value.
    const dict listed{{"y", integer(1)}, {"x", integer(2)}, {"y", integer(3)}};
    EXPECT_EQ(compact(value(dict(listed))), R"({"x":2,"y":3})");

    dict target{{"p", integer(1)}, {"q", integer(2)}, {"r", integer(3)}};
    // Assigning replaces the entries instead of merging them: p, q and r are gone afterwards.
    target.assign(listed.entries());
    EXPECT_EQ(target, listed);
    dict copy(target);
    copy["w"] = "new";
    // The entry added to the copy must not reach the dict it was copied from.
    EXPECT_EQ(target.size(), 2);
    target = std::move(copy);
    EXPECT_EQ(compact(value(dict(target))), R"({"w":"new","x":2,"y":3})");
    target = listed;
    EXPECT_EQ(target, listed);

    // Removing takes out only its key's entry; a key without one, a prefix of one included, changes nothing.
    dict pruned{{"a", integer(1)}, {"ab", integer(2)}, {"b", integer(3)}};
    EXPECT_FALSE(pruned.remove("aa"));
    EXPECT_FALSE(pruned.remove(""));
    EXPECT_TRUE(pruned.remove("a"));
    EXPECT_FALSE(pruned.remove("a"));
    EXPECT_TRUE(pruned.remove("b"));
    EXPECT_EQ(compact(value(dict(pruned))), R"({"ab":2})");
}

// Keys up to 14 bytes are held inside the entry, longer ones in a block carved from the document or their
// own; every length on both sides of those edges reads, copies, moves and outlives its document alike.
TEST(JsonKey, EveryLengthRoundTripsAndOutlivesItsDocument)
{
    // The letters depend on the position and on the length, so the expected key can be worked out
    // again from the number stored beside it. For n = 2 the shifts are 2 and 9, which gives "cj".
    const auto key_of = [](int n) {
        std::string k;
        for (int i = 0; i < n; ++i)
            k.push_back(char('a' + (i * 7 + n) % 26));
        return k;
    };
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n)
        lengths.push_back(n);
    // Beyond a carved block, and one that reads through the escape decoder.
    lengths.push_back(1100);
    // Filled with each entry twice, first copied and then moved, and checked only after the
    // document is destroyed.
    std::vector<dict::entry> kept;
    std::string text = "{";
    for (int n : lengths)
        text += "\"" + key_of(n) + "\":" + std::to_string(n) + ",";
    // The value -1 marks the one key that is not made by key_of. It also follows the comma that
    // the loop leaves.
    text += "\"tab\\tand \\u00e9scape, long enough to be carved\":-1}";
    {
        value document;
        ASSERT_TRUE(document.parse(chars(text)));
        const dict& d = document.get_dict();
        ASSERT_EQ(d.size(), int32_t(lengths.size()) + 1);
        for (int n : lengths) {
            const value* found = d.find(chars(key_of(n)));
            ASSERT_NE(found, nullptr) << n;
            EXPECT_EQ(found->get_int64(), n);
        }
        for (const dict::entry& e : d) {
            // The byte after the key is a NUL for inline and block forms alike, so data() also
            // works as a C string.
            EXPECT_EQ(e.key.data()[e.key.size()], '\0') << str(e.key);
            kept.push_back(e);
        }
        // Moved out of the tree, as a caller may keep them.
        for (dict::entry& e : document.as_dict())
            kept.push_back(std::move(e));
    }
    // Each entry was kept twice: 42 lengths and the escaped key make 43 entries, so 86 in all.
    ASSERT_EQ(kept.size(), 2 * (lengths.size() + 1));
    const dict::entry* escaped = nullptr;
    for (size_t i = 0; i < kept.size(); ++i) {
        const dict::entry& e = kept[i];
        const int n = int(e.value.get_int64());
        EXPECT_EQ(str(e.key), n < 0 ? "tab\tand \xC3\xA9scape, long enough to be carved" : key_of(n)) << i;
        if (n < 0)
            escaped = &e;
    }
    ASSERT_NE(escaped, nullptr);
    EXPECT_EQ(compact(value(dict{{escaped->key, value(escaped->key)}})),
              "{\"tab\\tand \xC3\xA9scape, long enough to be carved\":\"tab\\tand \xC3\xA9scape, long enough to be "
              "carved\"}");

    // Copies, moves and assignments between every pair of forms, and from a key's own text.
    for (int a : {0, 3, 14, 15, 40, 1100}) {
        for (int b : {0, 14, 15, 40}) {
            json::key x(chars(key_of(a)));
            json::key y(chars(key_of(b)));
            json::key copy = x;
            y = copy;
            EXPECT_EQ(str(y), key_of(a));
            json::key moved(std::move(copy));
            // A key that was moved from must be empty, not merely unspecified.
            EXPECT_TRUE(copy.empty());
            EXPECT_EQ(moved, x);
            y = std::move(moved);
            EXPECT_EQ(str(y), key_of(a));
            // The new text is part of the key's own old bytes. With a = 15 the slice drops 7 and
            // keeps 8, so a block key becomes an inline one while its source is the block being
            // given up.
            y = array_const_ref<char>(y).slice(a / 2);
            EXPECT_EQ(str(y), key_of(a).substr(size_t(a / 2)));
            y = y;
            EXPECT_EQ(str(y), key_of(a).substr(size_t(a / 2)));
            // A carved copy of another key, and of itself.
            qor::block_carver carver;
            json::key carved(chars(key_of(b)));
            carved.assign_carved(x, carver);
            EXPECT_EQ(carved, x);
            // Source and target are the same key, so the text has to survive being replaced by its
            // own copy.
            carved.assign_carved(carved, carver);
            EXPECT_EQ(str(carved), key_of(a));
            y.clear();
            EXPECT_TRUE(y.empty());
            // A cleared key still points to a NUL, so data() can be read without checking the
            // size.
            EXPECT_EQ(y.data()[0], '\0');
        }
    }
}

// Which parse call reads the text: a value's, an array's or a dict's. They differ at the start:
// the array call refuses leading white space, while the value and dict calls skip it.
enum class entry_point
{
    value,
    array,
    dict
};

// The result of one read. The written text is taken after a failure too, because a failed read
// keeps the part that it finished.
struct read_result
{
    bool ok;
    int32_t position;
    std::string written;
};

// Reads into a fresh value through the chosen call. The array and dict calls work on the container
// inside the value, so a failed one still shows "[]" or "{}" instead of null. The position starts
// at -1, a number no read can reach, so one that is not set stands out.
read_result read_with(entry_point how, const std::string& text)
{
    int32_t position = -1;
    value v;
    bool ok = false;
    if (how == entry_point::value) {
        ok = v.parse(chars(text), &position);
    } else if (how == entry_point::array) {
        ok = v.as_array().parse(chars(text), &position);
    } else {
        ok = v.as_dict().parse(chars(text), &position);
    }
    return {ok, position, compact(v)};
}

TEST(JsonReader, Leniencies)
{
    // Each row gives the entry point, the text, the verdict and what the value holds afterwards.
    // Refused texts keep their finished parts: "[1,2,x]" leaves [1,2], and the open {"a":[1,{"b":
    // leaves {"a":[1,{}]}, without the member b that had no value yet. Literals need not start
    // cleanly: in "tfalse" the t is consumed as a failed start and "false" is then read.
    struct
    {
        entry_point how;
        std::string text;
        bool ok;
        std::string written;
    } const cases[] = {
        // Objects: entries by key, a later duplicate wins, a trailing comma is taken, a missing one is not.
        {entry_point::value, R"({"b":1,"a":[true,null,"x"],"b":2})", true, R"({"a":[true,null,"x"],"b":2})"},
        {entry_point::dict, R"({"a":1,})", true, R"({"a":1})"},
        {entry_point::dict, "{}", true, "{}"},
        {entry_point::dict, " \t\r\n{ } \n", true, "{}"},
        {entry_point::dict, R"({"a":1 "b":2})", false, R"({"a":1})"},
        {entry_point::dict, R"({,})", false, "{}"},
        {entry_point::dict, R"({"a" 1})", false, "{}"},
        {entry_point::dict, R"({a:1})", false, "{}"},
        {entry_point::dict, "[1]", false, "{}"},
        // Arrays: no trailing comma, but elements need no comma between them.
        {entry_point::value, "[1,]", false, "[1]"},
        {entry_point::value, "[]", true, "[]"},
        {entry_point::value, "[ ]", true, "[]"},
        {entry_point::value, "[1 2]", true, "[1,2]"},
        {entry_point::value, "[1,2 3]", true, "[1,2,3]"},
        {entry_point::value, R"(["a""b"{}[]])", true, R"(["a","b",{},[]])"},
        {entry_point::value, "[,1]", false, "[]"},
        {entry_point::value, "[1,2,x]", false, "[1,2]"},
        {entry_point::array, " [1]", false, "[]"},
        {entry_point::value, " [1]", true, "[1]"},
        {entry_point::array, "[ [1]]", true, "[[1]]"},
        // Literals in any case; the letters that matched stay consumed.
        {entry_point::value, "[TRUE,False,NuLl]", true, "[true,false,null]"},
        {entry_point::value, "-null", true, "null"},
        {entry_point::value, "tfalse", true, "false"},
        {entry_point::value, "nul", false, "null"},
        {entry_point::value, "truth", false, "null"},
        // Top level: trailing white space only, and a NUL is not the end.
        {entry_point::value, "[1]  \n", true, "[1]"},
        {entry_point::value, "1 2", false, "1"},
        {entry_point::value, std::string("[1]\0", 4), false, "[1]"},
        {entry_point::value, std::string("[1,\0]", 5), false, "[1]"},
        {entry_point::value, "", false, "null"},
        {entry_point::value, "  ", false, "null"},
        {entry_point::value, "[", false, "[]"},
        {entry_point::value, R"({"a":[1,{"b":)", false, R"({"a":[1,{}]})"},
    };
    for (const auto& c : cases) {
        const read_result r = read_with(c.how, c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.written, c.written) << c.text;
    }
}

TEST(JsonReader, Numbers)
{
    // A number without point or exponent is an integer and must fit 64 bits: 9223372036854775808
    // is refused rather than turned into a real. With either of them it is a real, and 1e400, too
    // large for a double, is accepted and written as null.
    struct
    {
        std::string text;
        bool ok;
        std::string written;
    } const cases[] = {
        {"-0", true, "0"},
        {"9223372036854775807", true, "9223372036854775807"},
        {"-9223372036854775808", true, "-9223372036854775808"},
        {"9223372036854775808", false, "null"},
        {"007", true, "7"},
        // Fraction and signed exponent make a real.
        {"1e5", true, "100000.0"},
        {"1E+2", true, "100.0"},
        {"1.5e3", true, "1500.0"},
        {"1.5e-3", true, "0.0015"},
        {"[1.5e-3]", true, "[0.0015]"},
        {"-2.5E-1", true, "-0.25"},
        {"0e0", true, "0.0"},
        {"-0.0", true, "-0.0"},
        {"1e400", true, "null"},
        // Kept leniencies: the run converts as far as it is a number.
        {".", true, "0.0"},
        {"1.5e", true, "1.5"},
        {"1e+", true, "1.0"},
        {".5", true, "0.5"},
        {"5.", true, "5.0"},
        {"1.5e3e2", true, "1500.0"},
        // Failures.
        {"1.2.3", false, "null"},
        {"1e5.0", false, "null"},
        {"+1", false, "null"},
        {"e5", false, "null"},
        {"-", false, "null"},
        {"-e5", false, "null"},
        {"--1", false, "null"},
        // A sign that does not follow an exponent letter ends the number.
        {"[1-2]", true, "[1,-2]"},
        {"[1e5-3]", true, "[100000.0,-3]"},
    };
    for (const auto& c : cases) {
        const read_result r = read_with(entry_point::value, c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.written, c.written) << c.text;
    }
    value v;
    ASSERT_TRUE(v.parse("1e5"));
    // An exponent alone makes a real, even where the number is whole.
    EXPECT_EQ(v.kind(), value_kind::real);
    ASSERT_TRUE(v.parse("-0"));
    // Without a point the minus sign of zero is lost, since the integer 0 has none; "-0.0" keeps
    // it as a real.
    EXPECT_EQ(v.kind(), value_kind::integer);
    ASSERT_TRUE(v.parse("0.1"));
    EXPECT_EQ(v.get_real(), 0.1);
    ASSERT_TRUE(v.parse("2.2250738585072014e-308"));
    EXPECT_EQ(v.get_real(), DBL_MIN);
}

// Reals read by the reader's exact arithmetic against the platform's conversion of the same run:
// short and long digit strings, points anywhere, leading and trailing zeros, exponents at the edges
// of the exact range and past it, values around 2^53.
TEST(JsonReader, RealsReadAsTheConversionReadsThem)
{
    // The fixed seed makes a failure come back on the next run.
    std::mt19937_64 random(25);
    int32_t bad = 0;
    // Compares bit patterns, so a difference in the last place or in the sign of zero counts. Only
    // the first ten failures are reported, so that a systematic error does not flood the log, but
    // each one is counted for the check at the end.
    const auto check = [&](const std::string& text) {
        value v;
        if (!v.parse(chars(text)) || v.kind() != value_kind::real) {
            if (++bad <= 10)
                ADD_FAILURE() << text << " does not read as a real";
            return;
        }
        qor::convert::parsed_number reference;
        qor::convert::text_to_double(reference, chars(text));
        if (std::bit_cast<uint64_t>(v.get_real()) != std::bit_cast<uint64_t>(reference.value) && ++bad <= 10)
            ADD_FAILURE() << text << ": " << std::hexfloat << v.get_real() << " conversion " << reference.value;
    };
    // The beginnings of an exponent, to which digits are added: "e-00" and 7 make "e-007", which
    // has to mean the same as "e-7". The empty one leaves the exponent out.
    static const char* const exponents[] = {"", "e", "E+", "e-", "e+0", "e-00"};
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        // Every third text may have up to 24 digits, more than a 64-bit integer can hold; the
        // others stop at 17, as many as a double needs to be told from its neighbours.
        const int length = i % 3 == 0 ? int(random() % 24) + 1 : int(random() % 17) + 1;
        std::string digits;
        if (i % 5 == 0) {
            // Around 2^53, where the exact range ends.
            digits = std::to_string((uint64_t(1) << 53) + random() % 9 - 4);
        } else {
            const int zeros = random() % 4 == 0 ? int(random() % 5) : 0;
            digits.append(size_t(zeros), '0');
            for (int d = 0; d < length; ++d)
                digits.push_back(char('0' + random() % 10));
            if (random() % 4 == 0)
                digits.append(size_t(random() % 6), '0');
        }
        // The point may fall anywhere, also before the first digit or after the last: "123" can
        // become ".123" or "123.".
        const size_t point = random() % (digits.size() + 1);
        const bool with_point = random() % 4 != 0;
        text += with_point ? digits.substr(0, point) + "." + digits.substr(point) : digits;
        // Without a point the exponent makes the real.
        const char* letter = exponents[random() % std::size(exponents)];
        if (*letter == 0 && !with_point)
            letter = "e";
        text += letter;
        // A third of the exponents reach up to 399, past the range of a double on both sides, so
        // overflow and underflow are compared as well.
        if (*letter != 0)
            text += std::to_string(random() % 3 == 0 ? random() % 400 : random() % 30);
        check(text);
    }
    // Chosen edges: 2^53 + 1, which no double holds; 1e22, the largest power of ten that a double
    // holds exactly, and 1e23 just past it; the smallest and the largest double; and whole parts
    // of 18 to 20 digits.
    for (const char* edge : {"9007199254740993.0", "9007199254740992e22", "9007199254740992e23", "1e22", "1e23",
                             "1e-22", "1e-23", "0.0000000000000000000000000001e5", "4.9e-324", "1.7976931348623157e308",
                             "123456789012345678.9", "1234567890123456789e-22", "12345678901234567890e-3"})
        check(edge);
    EXPECT_EQ(bad, 0);
}

TEST(JsonReader, Strings)
{
    // Each row gives the raw text and the bytes that the string must hold. Surrogate escapes have
    // to come as high then low; a lone or reversed one fails the read. An unknown escape vanishes
    // with the whole character after the backslash: both bytes of the escaped "é" go and only "x"
    // is left. Bad UTF-8 is replaced byte by byte, so a refused sequence of four gives four
    // U+FFFD.
    struct
    {
        std::string text;
        bool ok;
        std::string bytes;
    } const cases[] = {
        {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},
        {R"("\uD83D\uDE00")", true, "\xF0\x9F\x98\x80"},
        {R"("\ude00")", false, ""},
        {R"("\ud83d")", false, ""},
        {R"("\ud83d\u0041")", false, ""},
        {R"("\ud83dx")", false, ""},
        {R"("\ude00\ud83d")", false, ""},
        {R"("\q")", true, ""},
        {"\"\\\xC3\xA9x\"", true, "x"},
        {R"("a\u00e9")", true, "a\xC3\xA9"},
        {R"("\u0000")", true, std::string("\0", 1)},
        {R"("\u00E9\u20ac")", true, "\xC3\xA9\xE2\x82\xAC"},
        {R"("\u12")", false, ""},
        {R"("\u12G4")", false, ""},
        {R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
        // Raw control characters are taken; a raw NUL is not.
        {"\"a\tb\x01\"", true, "a\tb\x01"},
        {std::string("\"a\0b\"", 5), false, "a"},
        // A malformed byte is one U+FFFD; well-formed UTF-8 passes unchanged.
        {"\"\xFF\xC3\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xE2\x82\xAC\xF0\x9F\x98\x80\"", true, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Overlong forms and sequences past U+10FFFF are malformed bytes like any other.
        {"\"\xC0\xAF\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"a\xC1\x9C\x62\"", true, "a\xEF\xBF\xBD\xEF\xBF\xBD\x62"},
        {"\"\xC0\xA2\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xC0\x80\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xE0\x80\xAF\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xF4\x8F\xBF\xBF\"", true, "\xF4\x8F\xBF\xBF"},
        {"\"\xF4\x90\x80\x80\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xF7\x82\x82\x82\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"abc", false, "abc"},
        {"\"abc\\", false, "abc"},
    };
    for (const auto& c : cases) {
        value v;
        EXPECT_EQ(v.parse(chars(c.text)), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(str(v.get_string()), c.bytes) << c.text;
        }
    }
}

// What the reader takes in, the writer writes back: no raw malformed byte and no code point
// past U+10FFFF reaches a value, so no two keys collapse into one on the way out.
TEST(JsonReader, ValuesHoldOnlyWhatTheWriterWrites)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // In the second row the key of four bad bytes stands beside an empty key. Were those bytes
    // dropped instead of replaced, both keys would be empty and one member would be lost.
    struct
    {
        std::string text;
        std::string written;
    } const cases[] = {
        {"[\"\xC0\xAF\"]", "[\"" + fffd + fffd + "\"]"},
        {"{\"\":\"\",\"\xF7\x82\x82\x82\":1}", "{\"\":\"\",\"" + fffd + fffd + fffd + fffd + "\":1}"},
    };
    for (const auto& c : cases) {
        value v;
        ASSERT_TRUE(v.parse(chars(c.text))) << c.text;
        const std::string written = compact(v);
        EXPECT_EQ(written, c.written);
        value again;
        ASSERT_TRUE(again.parse(chars(written)));
        // Equality after a second read shows that the written text carries the whole value, not
        // just the same look.
        EXPECT_TRUE(again == v) << written;
    }
}

TEST(JsonReader, PositionCountsCodePoints)
{
    struct
    {
        entry_point how;
        std::string text;
        // Where reading stopped, counted in code points from 0. In ["é",x] the bracket, quote, é,
        // quote and comma take 0 to 4, so the x is at 5, though its byte offset is 6. A malformed
        // byte counts as one.
        int32_t position;
    } const cases[] = {
        {entry_point::value, "[\"\xC3\xA9\",x]", 5},
        {entry_point::value, "[1] ", 4},
        {entry_point::value, "  [1] x", 6},
        {entry_point::value, "tfalse", 6},
        {entry_point::value, "trux", 3},
        {entry_point::value, "\"\xFF\xFF\" x", 5},
        {entry_point::array, " [1]", 0},
        {entry_point::dict, "{\"\xF0\x9F\x98\x80\":1} ", 8},
        {entry_point::dict, "{\"\xF0\x9F\x98\x80\" 1}", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_with(c.how, c.text).position, c.position) << c.text;
}

TEST(JsonReader, AddsToTheGivenContainer)
{
    // The dict's own parse merges: "a" is added, "b" is replaced and "old" stays.
    dict d{{"old", integer(1)}, {"b", integer(0)}};
    ASSERT_TRUE(d.parse(R"({"a":2,"b":[3]})"));
    EXPECT_EQ(compact(value(dict(d))), R"({"a":2,"b":[3],"old":1})");

    json::array a;
    a.push_back(integer(1));
    ASSERT_TRUE(a.parse("[2,3]"));
    // An empty list adds nothing and must not clear what is there.
    ASSERT_TRUE(a.parse("[]"));
    value holder;
    holder.as_array() = a;
    EXPECT_EQ(compact(holder), "[1,2,3]");

    // A nested member read again replaces the earlier one rather than adding to it.
    value v;
    // The second "x" starts from an empty array. Reading it into the first one would give [1,2,3],
    // since an array's own parse appends.
    ASSERT_TRUE(v.parse(R"({"x":[1,2],"x":[3]})"));
    EXPECT_EQ(compact(v), R"({"x":[3]})");
    // A top-level string replaces the value's text.
    v = "old";
    ASSERT_TRUE(v.parse(R"("new")"));
    EXPECT_EQ(str(v.get_string()), "new");
}

// What a read makes is owned like any value: taken out, copied, moved, edited or replaced, it stays
// whole after the document is gone, and a read into a value that has text replaces it.
TEST(JsonReader, ValuesOutliveTheirDocument)
{
    // A text too long to share a block has one of its own.
    const std::string long_text(3000, 'x');
    // Declared outside the block below, so that they live on when the document is destroyed.
    value name, list, copied, long_one;
    json::dict::entry member;
    {
        value document;
        ASSERT_TRUE(document.parse(chars(
            R"({"contact":{"name":"Ada Lovelace","mails":["ada@example.org","\u00e9crit\n"]},"note":"kept","long":")" +
            long_text + "\"}")));
        // The four ways out of the document are all used: a move here and for the name, a swap for
        // the list, and copies for the note and its entry.
        long_one = std::move(document.as_dict()["long"]);
        dict& contact = document.as_dict()["contact"].as_dict();
        name = std::move(contact["name"]);
        list.swap(contact["mails"]);
        copied = document.get_dict().get("note");
        // Members are sorted, so contact, long and note sit at 0, 1 and 2, whatever their order in
        // the text.
        member = document.as_dict().at(2);
        // Grows the text in the document after it was copied, so the copies must still read
        // "kept".
        document.as_dict()["note"].as_string().append(" and grown");
        EXPECT_EQ(str(document.get_dict().get("note").get_string()), "kept and grown");
    }
    EXPECT_EQ(str(name.get_string()), "Ada Lovelace");
    EXPECT_EQ(compact(list), "[\"ada@example.org\",\"\xC3\xA9"
                             "crit\\n\"]");
    EXPECT_EQ(str(copied.get_string()), "kept");
    EXPECT_EQ(str(member.key), "note");
    EXPECT_EQ(str(long_one.get_string()), long_text);
    // Appending makes a text from the reader grow after its document has gone.
    name.as_string().append(", Countess");
    EXPECT_EQ(str(name.get_string()), "Ada Lovelace, Countess");
    // The arrays and objects read grow, shrink and copy as any other.
    json::array& mails = list.as_array();
    // Taken before the growth below, to show that the copy shares nothing with the list that
    // changes.
    const json::array mails_copy = mails;
    for (int i = 0; i < 40; ++i)
        mails.push_back(value("more"));
    mails.erase(0);
    // Two read, forty added and one erased make 41.
    EXPECT_EQ(mails.size(), 41);
    EXPECT_EQ(str(mails[0].get_string()), "\xC3\xA9"
                                          "crit\n");
    EXPECT_EQ(mails_copy.size(), 2);
    EXPECT_EQ(str(mails_copy[0].get_string()), "ada@example.org");
    json::array kept;
    {
        value document;
        ASSERT_TRUE(document.parse(chars(R"({"a":[1,2,3],"b":{"c":true,"d":[]}})")));
        kept = std::move(document.as_dict()["a"].as_array());
        // Moves a whole entry, key and value, out of the dict; position 1 is "b".
        member = std::move(document.as_dict().at(1));
    }
    // Inserting in the middle shifts elements that came from the reader and sit next to ones that
    // did not.
    kept.insert(1, value("between"));
    value holder;
    holder.as_array() = std::move(kept);
    EXPECT_EQ(compact(holder), R"([1,"between",2,3])");
    member.value.as_dict()["e"] = value("new");
    EXPECT_EQ(compact(member.value), R"({"c":true,"d":[],"e":"new"})");
    // The value already holds a string that was appended to; the read replaces it rather than
    // adding to it.
    ASSERT_TRUE(name.parse(R"("a new name read over the old")"));
    EXPECT_EQ(str(name.get_string()), "a new name read over the old");
}

// Members are added at once, in any order: sorted, a repeated key taking the last value, also
// over the entries the object already had and after a failure.
TEST(JsonReader, ObjectsOfManyKeysInAnyOrder)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        // Small objects, with repeats among few keys, and large ones.
        const bool small = round % 2 == 0;
        const uint32_t keys = small ? 6 : 300;
        // The model orders std::string keys by unsigned bytes, as the dict does, so writing it in
        // order gives the expected text.
        std::map<std::string, std::string> model;
        dict d;
        // Three rounds in four start with entries already in the dict, which the members read
        // later must merge with or replace.
        for (int i = 0; i < (round % 4 == 0 ? 0 : 5); ++i) {
            const std::string key = "k" + std::to_string(random() % keys);
            d[chars(key)] = "old";
            model[key] = "\"old\"";
        }
        std::string text = "{";
        const int count = int(random() % (small ? 17 : 400));
        for (int i = 0; i < count; ++i) {
            const std::string key = "k" + std::to_string(random() % keys);
            // About a quarter of the members are arrays, so replaced values include ones that own
            // memory.
            const std::string member = random() % 4 ? std::to_string(i) : "[" + std::to_string(i) + "]";
            text += "\"" + key + "\":" + member + ",";
            model[key] = member;
        }
        // Every third round ends in a key without a value. The read fails, yet the members before
        // it must all be there, and "k1" keeps whatever it had. In the other rounds the comma
        // before the brace is a trailing one, which objects allow.
        const bool cut = round % 3 == 0;
        text += cut ? "\"k1\":" : "}";
        EXPECT_EQ(d.parse(chars(text)), !cut);
        std::string expected = "{";
        for (const auto& [key, member] : model)
            expected += "\"" + key + "\":" + member + ",";
        // Without members there is no final comma to turn into the closing brace, so the brace is
        // added.
        if (model.empty())
            expected += "}";
        else
            expected.back() = '}';
        EXPECT_EQ(compact(value(dict(d))), expected);
    }
}

// Large objects order their keys by all their bytes: keys that share their first 8 or 16 bytes, differ only
// in length or hold NUL and bytes from 0x80 on, in document order, sorted or reversed, with repeats.
TEST(JsonReader, LargeObjectsOrderKeysByAllTheirBytes)
{
    // A beginning that all keys of a round share. The lengths lie around 8 and 16 bytes, so an
    // order that looks only at the first bytes finds them equal.
    struct shape
    {
        const char* name;
        std::string shared;
    };
    // With 30 shared bytes even the first three words of 8 bytes are the same, and the order rests
    // on what follows.
    const shape shapes[] = {
        {"no shared bytes", ""},
        {"7 shared", "abcdefg"},
        {"8 shared", "abcdefgh"},
        {"9 shared", "abcdefghi"},
        {"15 shared", "abcdefghijklmno"},
        {"16 shared", "abcdefghijklmnop"},
        {"30 shared", "abcdefghijklmnopqrstuvwxyz0123"},
    };
    // Suffix units as the text writes them and as the key holds them.
    const std::pair<std::string, std::string> units[] = {
        {"", ""},   {"a", "a"}, {"\\u0000", std::string(1, '\0')}, {"\\u00ff", "\xC3\xBF"}, {"\xC2\x80", "\xC2\x80"},
        {"~", "~"}, {"0", "0"}};
    std::mt19937 random(5);
    for (const shape& s : shapes) {
        for (const char* order : {"shuffled", "sorted", "reversed"}) {
            std::vector<std::pair<std::string, std::string>> members;
            for (int i = 0; i < 200; ++i) {
                std::string written = s.shared;
                std::string held = s.shared;
                // Up to three units are added to both forms in step. With so few units some of the
                // 200 keys repeat, and others differ only by a NUL or by their length.
                for (int n = int(random() % 4); n > 0; --n) {
                    const auto& unit = units[random() % std::size(units)];
                    written += unit.first;
                    held += unit.second;
                }
                members.emplace_back(written, held);
            }
            if (std::string(order) != "shuffled") {
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
                if (std::string(order) == "reversed")
                    std::reverse(members.begin(), members.end());
            }
            std::map<std::string, int> model;
            std::string text = "{";
            // Numbers are given after the sorting, so each one is the member's place in the text
            // and the model keeps the last of a repeated key.
            for (size_t i = 0; i < members.size(); ++i) {
                text += (i ? ",\"" : "\"") + members[i].first + "\":" + std::to_string(i);
                model[members[i].second] = int(i);
            }
            text += "}";
            dict d;
            ASSERT_TRUE(d.parse(chars(text))) << s.name << " " << order;
            ASSERT_EQ(size_t(d.size()), model.size()) << s.name << " " << order;
            // Model and dict are walked side by side, which checks the order, the keys and the
            // winning values at once.
            int32_t at = 0;
            for (const auto& [key, index] : model) {
                EXPECT_EQ(str(d.at(at).key), key) << s.name << " " << order;
                EXPECT_EQ(d.at(at).value.get_int64(), index) << s.name << " " << order;
                ++at;
            }
        }
    }
}

// Objects of up to 16 members, as most are, sort their few keys apart from large ones: keys held inside and
// outside the entry, sharing their first 8 or 16 bytes, differing in length or by NUL and bytes from 0x80 on,
// repeated, in any order.
TEST(JsonReader, SmallObjectsOrderKeysByAllTheirBytes)
{
    // The stems sit on the edges: 14 letters just fit inside an entry, so any character added
    // moves the key out of it, while 8 and 16 letters fill whole words.
    const std::string stems[] = {"", "ab", "abcdefgh", "abcdefghijklmn", "abcdefghijklmnop"};
    // Endings as the text writes them and as the key holds them.
    const std::pair<std::string, std::string> endings[] = {
        {"", ""}, {"a", "a"}, {"\\u0000", std::string(1, '\0')}, {"\\u00ff", "\xC3\xBF"}, {"~", "~"}};
    std::mt19937 random(23);
    for (int round = 0; round < 400; ++round) {
        std::map<std::string, int> model;
        std::string text = "{";
        // From 1 to 16 members, the whole range of small objects. The count is drawn once, before
        // the first round of the loop.
        for (int i = 0, count = 1 + int(random() % 16); i < count; ++i) {
            std::string written = stems[random() % std::size(stems)];
            std::string held = written;
            // Up to two endings, possibly none, so a key can equal a bare stem and one key can be
            // the beginning of another.
            for (int n = int(random() % 3); n > 0; --n) {
                const auto& ending = endings[random() % std::size(endings)];
                written += ending.first;
                held += ending.second;
            }
            text += (i ? ",\"" : "\"") + written + "\":" + std::to_string(i);
            model[held] = i;
        }
        text += "}";
        dict d;
        ASSERT_TRUE(d.parse(chars(text))) << text;
        ASSERT_EQ(size_t(d.size()), model.size()) << text;
        int32_t at = 0;
        for (const auto& [key, index] : model) {
            EXPECT_EQ(str(d.at(at).key), key) << text;
            EXPECT_EQ(d.at(at).value.get_int64(), index) << text;
            ++at;
        }
    }
}

// `depth` openings around `inner`, then as many closings.
std::string nested(int32_t depth, const char* open, const char* close, const char* inner)
{
    std::string text;
    for (int32_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int32_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(JsonReader, NestingLimit)
{
    const int32_t limit = json::max_nesting_depth;
    // A container at the limit itself is accepted and one more is refused. In the mixed rows each
    // pair counts as two levels, so limit / 2 pairs fill the limit: a number still fits inside, an
    // empty array does not.
    struct
    {
        std::string text;
        bool ok;
    } const cases[] = {
        {nested(limit, "[", "]", "1"), true},
        {nested(limit + 1, "[", "]", "1"), false},
        {nested(limit, "{\"k\":", "}", "1"), true},
        {nested(limit + 1, "{\"k\":", "}", "1"), false},
        {nested(limit / 2, "[{\"k\":", "}]", "[]"), false},
        {nested(limit / 2, "[{\"k\":", "}]", "1"), true},
        // Far deeper than the limit: refused without running out of stack.
        {nested(1'000'000, "[", "]", ""), false},
    };
    for (const auto& c : cases) {
        value v;
        EXPECT_EQ(v.parse(chars(c.text)), c.ok) << c.text.size();
        json::array a;
        // The same verdict is expected of the array's own parse, except that a text starting with
        // an object is no array for it.
        EXPECT_EQ(a.parse(chars(c.text)), c.ok && c.text[0] == '[') << c.text.size();
    }
    // The limit counts from the entry point's own container.
    json::array a;
    EXPECT_TRUE(a.parse(chars(nested(limit, "[", "]", ""))));
    dict d;
    // The object is the first level and the arrays inside add the full limit, so this is one level
    // too deep, though the same arrays alone passed above.
    EXPECT_FALSE(d.parse(chars("{\"k\":" + nested(limit, "[", "]", "") + "}")));
}

// The value that the tokens from `first` on make, built as the tree reader keeps it; false at an error.
bool build(pull_reader& reader, token first, value& out)
{
    switch (first) {
    case token::string:
        out = reader.text();
        return true;
    case token::integer:
        out.as_int64() = reader.integer();
        return true;
    case token::real:
        out.as_real() = reader.real();
        return true;
    case token::boolean:
        out.as_bool() = reader.truth();
        return true;
    case token::null:
        out.reset();
        return true;
    case token::begin_array:
        // Makes the value an array even when no element follows; otherwise "[]" would come out as
        // null.
        out.as_array();
        for (token next = reader.next(); next != token::end_array; next = reader.next()) {
            value element;
            if (!build(reader, next, element))
                return false;
            out.as_array().push_back(std::move(element));
        }
        return true;
    case token::begin_object:
        out.as_dict();
        for (token next = reader.next(); next != token::end_object; next = reader.next()) {
            // In an object anything but a key or the closing brace means an error, the early end
            // of the text included.
            if (next != token::key)
                return false;
            // The key is copied because the tokens of its member are read before it is used.
            const std::string key(reader.text().data(), size_t(reader.text().size()));
            value member;
            if (!build(reader, reader.next(), member))
                return false;
            // Setting a key that is already there replaces its value, so a later duplicate wins as
            // in the tree reader.
            out.as_dict().set(chars(key), std::move(member));
        }
        return true;
    default:
        return false;
    }
}

// The verdict of a pull read and the value built from it; after a failure the value is only partly
// built and is not compared.
struct pulled
{
    bool ok;
    value read;
};

pulled pull(const std::string& text)
{
    pull_reader reader(chars(text));
    pulled result{false, value()};
    // A document counts as accepted only if its one value is followed by the end, so "1 2" is
    // refused although its first number was read.
    result.ok = build(reader, reader.next(), result.read) && reader.next() == token::end;
    return result;
}

// Each document is accepted or refused by the pull reader as by the tree reader, and an accepted one yields
// the tree's value.
TEST(JsonPullReader, AgreesWithTheTreeReader)
{
    const int32_t limit = json::max_nesting_depth;
    // Valid and broken texts of every group that the tree reader's own tests cover. What is
    // checked is agreement, so no verdict is listed beside them.
    const std::string documents[] = {
        // Structure and its leniencies.
        R"({"b":1,"a":[true,null,"x"],"b":2})", R"({"a":1,})", "{}", " \t\r\n{ } \n", R"({"a":1 "b":2})", "{,}",
        R"({"a" 1})", "{a:1}", R"({"a":})", R"({"a")", "[1,]", "[]", "[ ]", "[1 2]", "[1,2 3]", R"(["a""b"{}[]])",
        "[,1]", "[1,2,x]", "[1:2]", R"({"a":[1,{"b":[{}]}],"c":{"d":{}}})", "]", "}", ",",
        // Literals.
        "[TRUE,False,NuLl]", "-null", "tfalse", "nul", "truth", "[tru]", R"({"a":fals})",
        // Numbers.
        "0", "-0", "12345678901234567890", "9223372036854775807", "-9223372036854775808", "9223372036854775808", "1.5",
        "1.5e3", "1e", "1.5e", "-", "1..2", "1e5", ".5", "1.2.3", "[1e+2,1E-2,-0.0]", "e5", "[-]",
        // Strings: escapes, surrogates, malformed and control bytes.
        R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20AC")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")",
        R"("\ud83dx")", R"("\ud83d\u0041")", R"("\u12")", R"("\u12G4")", R"("\q")", "\"\xff\xfe\"", "\"\xe2\x82\"",
        "\"tab\there\"", std::string("\"a\0b\"", 5), R"("abc)", R"("\)", R"({"k\u00e9y":"v\n"})",
        // Top level and what follows it.
        "[1]  \n", "1 2", std::string("[1]\0", 4), std::string("[1,\0]", 5), "", "  ", "[", R"({"a":[1,{"b":)",
        R"({"a":1}x)", R"("s" )", "true false",
        // The nesting limit.
        nested(limit, "[", "]", "1"), nested(limit + 1, "[", "]", "1"), nested(limit, "{\"k\":", "}", "1"),
        nested(limit + 1, "{\"k\":", "}", "1"), nested(limit / 2, "[{\"k\":", "}]", "[]"),
        nested(limit / 2, "[{\"k\":", "}]", "1"), nested(100'000, "[", "]", "")};
    int32_t accepted = 0;
    for (const std::string& text : documents) {
        value tree;
        const bool parsed = tree.parse(chars(text));
        accepted += parsed ? 1 : 0;
        const pulled read = pull(text);
        // Only the first 80 bytes are shown on failure, since the nested texts can be hundreds of
        // thousands of bytes long.
        EXPECT_EQ(read.ok, parsed) << text.substr(0, 80);
        if (parsed && read.ok) {
            EXPECT_TRUE(read.read == tree) << text.substr(0, 80);
        }
    }
    // Both verdicts are well represented.
    EXPECT_GT(accepted, 30);
    EXPECT_GT(int32_t(std::size(documents)) - accepted, 30);
}

TEST(JsonPullReader, TextsAreTheDocumentsBytesUnlessDecoded)
{
    const std::string text = R"({"plain":"a\nb"})";
    pull_reader reader(chars(text));
    ASSERT_EQ(reader.next(), token::begin_object);
    ASSERT_EQ(reader.next(), token::key);
    EXPECT_TRUE(reader.in_document());
    // A text without escapes is not copied: the view points into the input, here 2 bytes in,
    // behind the brace and the quote.
    EXPECT_EQ(reader.text().data(), text.data() + 2);
    ASSERT_EQ(reader.next(), token::string);
    // The escape has to be decoded, so the text comes from elsewhere and is no longer part of the
    // document's bytes.
    EXPECT_FALSE(reader.in_document());
    EXPECT_EQ(reader.text(), array_const_ref<char>("a\nb"));
    EXPECT_EQ(reader.next(), token::end_object);
    EXPECT_EQ(reader.next(), token::end);
    // Asking again after the end gives the end again, so a caller need not remember that it was
    // reached.
    EXPECT_EQ(reader.next(), token::end);
}

// Skipping passes over a whole value, and a failure inside it stops the document for good.
TEST(JsonPullReader, SkipsValues)
{
    struct
    {
        std::string text;
        bool ok;
    } const cases[] = {
        {R"({"a":[1,{"b":[2,3]},"x"],"c":true})", true},
        {R"({"a":{"b":{"c":{}}},"c":1})", true},
        {R"({"a":"x","c":[]})", true},
        {R"({"a":[1,{"b":[2,3}],"c":1})", false},
        {R"({"a":[1,2)", false},
    };
    for (const auto& c : cases) {
        pull_reader reader(chars(c.text));
        ASSERT_EQ(reader.next(), token::begin_object);
        ASSERT_EQ(reader.next(), token::key);
        // skip is given the first token of the value. A plain value ends with that token; for a
        // container it goes on to the matching close, so the next token is the following key.
        const bool skipped = reader.skip(reader.next());
        EXPECT_EQ(skipped, c.ok) << c.text;
        if (!skipped) {
            // The error stays: the reader does not pick up again at some later token.
            EXPECT_EQ(reader.next(), token::error) << c.text;
            continue;
        }
        EXPECT_EQ(reader.next(), token::key) << c.text;
        EXPECT_EQ(reader.text(), array_const_ref<char>("c")) << c.text;
        EXPECT_TRUE(reader.skip(reader.next())) << c.text;
        EXPECT_EQ(reader.next(), token::end_object) << c.text;
        EXPECT_EQ(reader.next(), token::end) << c.text;
    }
}
TEST(JsonWriter, CompactAndIndentedForms)
{
    value v;
    ASSERT_TRUE(v.parse(R"({"a":[1]})"));
    EXPECT_EQ(str(json::writer(v, "  ").text()), "{\n  \"a\" : [\n    1\n  ]\n}\n");
    // The writer also takes a dict or an array directly, without a value around it.
    EXPECT_EQ(str(json::writer(v.get_dict(), "").text()), R"({"a":[1]})");
    EXPECT_EQ(str(json::writer(v.get_dict().get("a").get_array(), "\t").text()), "[\n\t1\n]\n");

    v.reset();
    ASSERT_TRUE(v.parse(R"({"e":[],"o":{},"s":"x","t":true,"n":null})"));
    EXPECT_EQ(compact(v), R"({"e":[],"n":null,"o":{},"s":"x","t":true})");
    // In the indented form an empty container still takes two lines, its closing bracket on a line
    // of its own. Members come sorted, whatever their order in the text read.
    EXPECT_EQ(str(json::writer(v, "..").text()),
              "{\n..\"e\" : [\n..],\n..\"n\" : null,\n..\"o\" : {\n..},\n..\"s\" : \"x\",\n..\"t\" : true\n}\n");
    EXPECT_EQ(str(json::writer(json::array(), " ").text()), "[\n]\n");
    EXPECT_EQ(str(json::writer(dict(), "").text()), "{}");
    // With an indent the text ends in a newline even for a single number; with the empty indent it
    // does not.
    EXPECT_EQ(str(json::writer(integer(-5), " ").text()), "-5\n");
    EXPECT_EQ(str(json::writer(value(), "").text()), "null");
}

TEST(JsonWriter, Escaping)
{
    struct
    {
        std::string text;
        // Characters beyond U+FFFF are written as a surrogate pair in capital hex. For U+1F600,
        // taking off 0x10000 leaves 0xF600; its upper ten bits 0x3D make D83D and its lower ten
        // 0x200 make DE00. Other characters from U+0080 on stay as UTF-8, and neither the slash
        // nor 0x7F is escaped.
        std::string escaped;
    } const cases[] = {
        {"\t\x01/\xC3\xA9\xF0\x9F\x98\x80", "\\t\\u0001/\xC3\xA9\\uD83D\\uDE00"},
        {"\"\\\b\f\n\r", "\\\"\\\\\\b\\f\\n\\r"},
        {std::string("\0\x1F\x7F", 3), "\\u0000\\u001F\x7F"},
        {"\xEF\xBF\xBF\xE2\x82\xAC", "\xEF\xBF\xBF\xE2\x82\xAC"},
        {"\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
        // Malformed bytes become U+FFFD; code points above U+10FFFF are dropped.
        {"a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"x\xF4\x90\x80\x80y", "xy"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(json::escape(chars(c.text))), c.escaped) << c.text;
        // The value is built from the raw bytes, not parsed, so malformed text gets as far as the
        // writer.
        EXPECT_EQ(compact(value(chars(c.text))), "\"" + c.escaped + "\"") << c.text;
    }
    // Keys go through the same escaping as strings.
    value key;
    key.as_dict()["\n"] = "\x01";
    EXPECT_EQ(compact(key), R"({"\n":"\u0001"})");
}

// The word-at-a-time scan against a byte loop: every run length to three words, each stop byte at
// every place, with bytes that borrow across a word after it; the run sits at the end of a block of
// its own size, so that a read past it is a sanitizer report.
TEST(JsonPlainBytes, RunsEndAtTheFirstStopByte)
{
    // Takes the function under test and the rule for one byte that defines the right answer, so
    // both variants run through the same cases.
    const auto check = [](auto skip, auto plain) {
        static const unsigned char stops[] = {0x00, 0x01, 0x1F, '"', '\\', 0x80, 0xC3, 0xFF};
        // A place of -1 means no stop byte at all: the run then covers the whole block and has to
        // end exactly at its end.
        for (int32_t length = 0; length <= 24; ++length)
            for (int32_t at = -1; at < length; ++at)
                for (const unsigned char stop : stops) {
                    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size_t(length)]);
                    // Letters before the stop byte, then the stop byte, then 0x00 and 0x20 in turn
                    // by position. A borrow from those later bytes must not move the stop that is
                    // found.
                    for (int32_t i = 0; i < length; ++i)
                        bytes[size_t(i)] = (unsigned char)(at < 0 || i < at ? 'a' + i % 26
                                                           : i == at        ? stop
                                                           : i % 2          ? 0x00
                                                                            : 0x20);
                    const unsigned char* const begin = bytes.get();
                    // The answer comes from the rule and not from the chosen place: for the
                    // variant that takes control characters, 0x01 and 0x1F are plain and the run
                    // goes on to the next byte that stops it.
                    const unsigned char* expected = begin;
                    while (expected != begin + length && plain(*expected))
                        ++expected;
                    ASSERT_EQ(skip(begin, begin + length) - begin, expected - begin)
                        << "length " << length << " stop " << int(stop) << " at " << at;
                }
    };
    // The template argument is the lowest byte that counts as plain: 1 lets control characters
    // through and stops at NUL, 0x20 stops at both. Quotes, backslashes and bytes from 0x80 on end
    // a run in both variants.
    check(json::hidden::skip_plain<1>, [](unsigned char c) { return c != 0 && c < 0x80 && c != '"' && c != '\\'; });
    check(json::hidden::skip_plain<0x20>,
          [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; });
}

// The writer's text goes out in blocks joined at the end: pieces of every length across the joins,
// and a string longer than any block.
TEST(JsonWriter, TextAcrossBlocks)
{
    value v;
    std::string expected = "[";
    // Growing by one each time shifts where the pieces fall against the block edges. Every third
    // string ends in a newline, so two-byte escapes land on the edges as well.
    for (int32_t length = 0; length <= 700; ++length) {
        const std::string text(size_t(length), char('a' + length % 26));
        v.as_array().push_back(value(chars(length % 3 == 0 ? text + "\n" : text)));
        expected += (length == 0 ? "\"" : ",\"") + (length % 3 == 0 ? text + "\\n" : text) + "\"";
    }
    const std::string longest(200'000, 'z');
    v.as_array().push_back(value(chars(longest)));
    expected += ",\"" + longest + "\"]";
    EXPECT_EQ(compact(v), expected);
}

// A real that a peer or a stored file reads back, with any reader of C or JSON numbers, must come back as the same
// double and still as a real: a whole number keeps its point, or the next read makes it an integer.
bool reads_back_as_real(const std::string& text, double number)
{
    value back;
    double platform = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), platform);
    return back.parse(chars(text)) && back.kind() == value_kind::real &&
           std::bit_cast<uint64_t>(back.get_real()) == std::bit_cast<uint64_t>(number) && read.ec == std::errc() &&
           read.ptr == text.data() + text.size() &&
           std::bit_cast<uint64_t>(platform) == std::bit_cast<uint64_t>(number);
}

TEST(JsonWriter, RealsReadBack)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Digits are the fewest that give the same double back, as in 0.3333333333333333. The
    // positional form is used from 1e-6 up to just below 1e21; outside it the text takes an
    // exponent, with ".0" after a single digit. The literal 9007199254740993.0 is itself rounded
    // to ...992 before the writer sees it.
    struct
    {
        double number;
        const char* text;
    } const cases[] = {
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e-6, "0.000001"},
        {-1.25e-6, "-0.00000125"},
        {1e-7, "1.0e-7"},
        {1e300, "1.0e300"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.789, "123456.789"},
        // Whole numbers, as times and counts are stored, keep their point.
        {3.0, "3.0"},
        {-42.0, "-42.0"},
        {1700000000.0, "1700000000.0"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1.0e21"},
        {-1e24, "-1.0e24"},
        {9007199254740993.0, "9007199254740992.0"},
        {DBL_MAX, "1.7976931348623157e308"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
        {infinity, "null"},
        {-infinity, "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(real(c.number)), c.text) << c.number;
        EXPECT_EQ(str(real(c.number).to_string()), c.text) << c.number;
        // Infinity and NaN are written as null and cannot come back as reals, so only finite
        // numbers are read again.
        if (std::isfinite(c.number)) {
            EXPECT_TRUE(reads_back_as_real(c.text, c.number)) << c.text;
        }
    }
}

// The writer's reals, whose digits come from the shortest search, against the same forms from the formatter's exact
// Dragon4 digits: a million reals in four shards, among them exact halves, powers of two and their neighbours, and
// the edges of the positional range. Each also reads back to the same double, as a real.
class JsonRealsAgainstDragon4 : public ::testing::TestWithParam<int>
{};

TEST_P(JsonRealsAgainstDragon4, SameTextAndReadBack)
{
    // Each shard has its own seed, 11 for shard 0 and 6018 for shard 1, so the four do not repeat
    // one another.
    std::mt19937_64 random(uint64_t(GetParam()) * 6007 + 11);
    int32_t bad = 0;
    const auto check = [&](double number) {
        qor::string written;
        json::hidden::append_real(written, number);
        // The exponential form names the first digit's place, which chooses the form.
        qor::string reference;
        qor::hidden::append_double_exactly(reference, number, "");
        const std::string exponential = str(reference);
        // The number after the "e" is the power of ten of the first digit. 1e20 gives 20 and is
        // compared in the positional form, 1e21 gives 21 and keeps the exponent.
        const int place = std::stoi(exponential.substr(exponential.find('e') + 1));
        if (place >= -6 && place <= 20) {
            reference.clear();
            qor::hidden::append_double_exactly(reference, number, "f");
        }
        const std::string text = str(written);
        // A failure is either a different text or one that does not read back. Both count in bad,
        // and the first ten are shown in hex, where the exact double is visible.
        if ((!(written == reference) || !reads_back_as_real(text, number)) && ++bad <= 10)
            ADD_FAILURE() << std::hexfloat << number << ": " << text << " Dragon4 " << str(reference);
    };
    for (int i = 0; i < 250000; ++i) {
        double number = 0;
        switch (i % 7) {
        case 0:
            // Any bit pattern, which spreads the numbers over all exponents; infinities and NaN
            // are replaced, since they have no digits to compare.
            number = std::bit_cast<double>(random());
            if (!std::isfinite(number))
                number = 1.0;
            break;
        case 1:
            // Exact eighths between -125000 and 125000, which end in .0, .5, .25 and the like.
            number = double(int64_t(random() % 2000001) - 1000000) / 8.0;
            break;
        case 2:
            number = std::ldexp(double(random() | 1), -int(random() % 64) - 64);
            break;
        case 3:
            number = std::ldexp(double(int64_t(random() >> 20) | 1), -7);
            break;
        case 4:
            // Powers of two from 2^-100 to 2^99. The gap to the next double below one is half the
            // gap above, which is a special case for a search of the shortest digits.
            number = std::ldexp(1.0, int(random() % 200) - 100);
            break;
        case 5:
            // Decimals of up to eight digits, the kind that people write and whose short form has
            // to be found again.
            number = double(random() % 100000000) / std::pow(10.0, double(random() % 12));
            break;
        default:
            number = std::ldexp(double(random() >> 11), int(random() % 80) - 80);
            break;
        }
        // Every second number is moved to the next double toward 0 or toward 1e300, so that values
        // right beside the round ones are tried too.
        if (i % 2)
            number = std::nextafter(number, random() % 2 ? 0.0 : 1e300);
        check(i % 5 == 0 ? -number : number);
    }
    // The fixed cases do not depend on the seed, so one shard is enough for them.
    if (GetParam() == 0) {
        // All the powers of two that a double can hold, from the smallest subnormal 2^-1074 to
        // 2^1023, with both signs and their neighbours. Below the smallest lies zero, so both
        // zeros are checked as well.
        for (int e = -1074; e < 1024; ++e)
            for (const double power : {std::ldexp(1.0, e), -std::ldexp(1.0, e)}) {
                check(power);
                check(std::nextafter(power, 0.0));
                // At the last exponent 2 * power would be infinite, so the upper neighbour is left
                // out there.
                if (e < 1023)
                    check(std::nextafter(power, 2 * power));
            }
        for (const double edge : {0.0, -0.0, 1e-6, std::nextafter(1e-6, 0.0), 1e21, std::nextafter(1e21, 0.0),
                                  9007199254740992.0, 8796093022208.5, DBL_MAX})
            check(edge);
    }
    EXPECT_EQ(bad, 0);
}

// Four shards of 250000 make the million, and a test runner can run them side by side.
INSTANTIATE_TEST_SUITE_P(Shards, JsonRealsAgainstDragon4, ::testing::Range(0, 4));

// Random documents: every kind, texts with escapes, controls and all UTF-8 lengths, integers and
// reals across their ranges. With an integer limit, random reals also stay below 2^53: jq writes
// larger ones as integer digits, which the reader refuses beyond 64 bits.
class generator
{
public:
    // INT64_MAX stands for no limit. The same seed and limit give the same documents as long as
    // the draws below keep their number and order, so an added draw changes every document after
    // it.
    explicit generator(uint64_t seed, int64_t integer_limit = INT64_MAX) : m_random(seed), m_limit(integer_limit) {}

    // The top level is an array or an object, not a scalar, so written documents can follow each
    // other without running together.
    value document() { return uniform(3) == 0 ? list_of(0) : dict_of(0); }

    std::string text()
    {
        std::string out;
        const int n = uniform(12);
        for (int i = 0; i < n; ++i) {
            // Three of the eight picks fall to the default, so most characters are plain ASCII, up
            // to and including 0x7F.
            switch (uniform(8)) {
            case 0:
                out += "\"\\/\b\f\n\r\t"[uniform(8)];
                break;
            case 1:
                // From 1 to 0x1F: NUL is left out of the generated texts.
                out += char(1 + uniform(0x1F));
                break;
            case 2:
                append_utf8(out, uint32_t(0x80 + uniform(0x800 - 0x80)));
                break;
            case 3: {
                const auto c = uint32_t(0x800 + uniform(0x10000 - 0x800));
                // Surrogates are not characters and have no valid UTF-8, so 0xD800 to 0xDFFF move
                // down by 0x800 to 0xD000 to 0xD7FF.
                append_utf8(out, c >= 0xD800 && c < 0xE000 ? c - 0x800 : c);
                break;
            }
            case 4:
                append_utf8(out, uint32_t(0x10000 + uniform(0x110000 - 0x10000)));
                break;
            default:
                out += char(0x20 + uniform(0x7F - 0x20 + 1));
                break;
            }
        }
        return out;
    }

private:
    // From 0 to n - 1, so n has to be at least 1.
    int uniform(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // For code points from 0x80 on; the callers add ASCII themselves. U+20AC takes the middle
    // branch: 0xE0 | 2, then 0x80 | 2, then 0x80 | 0x2C, which gives E2 82 AC.
    static void append_utf8(std::string& out, uint32_t c)
    {
        if (c < 0x800) {
            out += char(0xC0 | c >> 6);
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
        }
        out += char(0x80 | (c & 0x3F));
    }

    double any_real()
    {
        static const double special[] = {0.0,  -0.0,    0.1,     1.5,    1e-7,    1e24,
                                         1e25, DBL_MAX, DBL_MIN, 5e-324, -123.25, 9007199254740993.0};
        switch (uniform(3)) {
        case 0:
            return special[uniform(int(std::size(special)))];
        case 1:
            // Thousandths between -10000 and 10000, numbers with a short decimal form.
            return double(std::uniform_int_distribution<int64_t>(-10'000'000, 10'000'000)(m_random)) / 1000.0;
        default: {
            // Draws whole bit patterns until one is a finite number and, where a limit is set,
            // below 2^53 in size.
            double x = 0;
            do
                x = std::bit_cast<double>(m_random());
            while (!std::isfinite(x) || (m_limit != INT64_MAX && std::abs(x) >= 9007199254740992.0));
            return x;
        }
        }
    }

    int64_t any_integer()
    {
        static const int64_t special[] = {0, -1, 1, INT64_MIN, INT64_MAX, int64_t(1) << 53, -(int64_t(1) << 53)};
        if (uniform(4) == 0) {
            const int64_t pick = special[uniform(int(std::size(special)))];
            // Brings a special value back into the limit: with a limit of 2^53, INT64_MIN becomes
            // -2^53.
            return pick > m_limit ? m_limit : (pick < -m_limit ? -m_limit : pick);
        }
        if (uniform(2) == 0)
            return std::uniform_int_distribution<int64_t>(-1000, 1000)(m_random);
        // Without a limit the lower end is named outright, because -INT64_MAX would leave
        // INT64_MIN out.
        return std::uniform_int_distribution<int64_t>(m_limit == INT64_MAX ? INT64_MIN : -m_limit, m_limit)(m_random);
    }

    value scalar()
    {
        value v;
        // Case 0 leaves the value null. Two of the six picks fall to the default, so a third of
        // the scalars are texts.
        switch (uniform(6)) {
        case 0:
            break;
        case 1:
            v.as_bool() = uniform(2) == 0;
            break;
        case 2:
            v.as_int64() = any_integer();
            break;
        case 3:
            v.as_real() = any_real();
            break;
        default:
            v = chars(text());
            break;
        }
        return v;
    }

    value element(int depth)
    {
        // Below depth 4 two picks in eight open a container; from there on only scalars are drawn.
        // That ends the recursion, with at most five containers inside one another.
        const int pick = uniform(depth < 4 ? 8 : 6);
        if (pick == 6)
            return list_of(depth + 1);
        if (pick == 7)
            return dict_of(depth + 1);
        return scalar();
    }

    value list_of(int depth)
    {
        value v;
        // Sets the kind up front, since with no elements the value would otherwise stay null. The
        // dict below does the same.
        v.set_kind(value_kind::array);
        const int n = uniform(6);
        for (int i = 0; i < n; ++i)
            v.as_array().push_back(element(depth));
        return v;
    }

    value dict_of(int depth)
    {
        value v;
        v.set_kind(value_kind::dict);
        const int n = uniform(6);
        // Texts can repeat, the empty one above all, and then the later member replaces the
        // earlier, so an object may have fewer members than were drawn.
        for (int i = 0; i < n; ++i)
            v.as_dict()[chars(text())] = element(depth);
        return v;
    }

    std::mt19937_64 m_random;
    int64_t m_limit;
};

TEST(JsonRoundTrip, WrittenTextReadsBackToTheSameValue)
{
    generator g(7);
    for (int i = 0; i < 300; ++i) {
        const value original = g.document();
        // The indent changes the white space only, so each form has to give the same value back.
        for (const char* indent : {"", "  ", "\t"}) {
            const qor::string text = json::writer(original, indent).text();
            value back;
            ASSERT_TRUE(back.parse(text)) << str(text);
            // The text comparison shows the difference when it fails; the equality below it checks
            // the values themselves, apart from the writer.
            EXPECT_EQ(compact(back), compact(original));
            EXPECT_TRUE(back == original);
        }
    }
}

// Values in a typed line form that both sides can write without JSON: N, T, F, I<decimal>,
// R<the double's 8 bytes in little-endian hex>, S<UTF-8 in hex>, A<count> elements, D<count> key-value pairs.
void write_typed(std::ostream& out, const value& v)
{
    static const char digits[] = "0123456789abcdef";
    auto hex = [&](const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out << digits[p[i] >> 4] << digits[p[i] & 0xF];
    };
    switch (v.kind()) {
    case value_kind::null:
        out << 'N';
        break;
    case value_kind::boolean:
        out << (v.get_bool() ? 'T' : 'F');
        break;
    case value_kind::integer:
        out << 'I' << v.get_int64();
        break;
    case value_kind::real: {
        const double x = v.get_real();
        out << 'R';
        hex(reinterpret_cast<const unsigned char*>(&x), sizeof x);
        break;
    }
    case value_kind::string:
        out << 'S';
        hex(reinterpret_cast<const unsigned char*>(v.get_string().data()), size_t(v.get_string().size()));
        break;
    case value_kind::array:
        out << 'A' << v.get_array().size();
        for (const value& item : v.get_array()) {
            out << ' ';
            write_typed(out, item);
        }
        break;
    case value_kind::dict:
        out << 'D' << v.get_dict().size();
        for (const dict::entry& e : v.get_dict()) {
            out << ' ';
            write_typed(out, value(e.key));
            out << ' ';
            write_typed(out, e.value);
        }
        break;
    }
}

// Two digits make one byte: "c3a9" gives C3 A9. An empty text gives no bytes, and a single digit
// left at the end is ignored.
std::string from_hex(const std::string& digits)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// Reads one value from tokens set apart by white space; texts travel as hex, so none of them can
// hold a space. A container gives its count first and that many values are then read in turn: "D1
// S61 A2 I1 N" is {"a":[1,null]}. It returns false when tokens run out or a letter is unknown.
bool read_typed(std::istream& in, value& out)
{
    std::string token;
    if (!(in >> token) || token.empty())
        return false;
    const std::string rest = token.substr(1);
    switch (token[0]) {
    case 'N':
        out.reset();
        return true;
    case 'T':
    case 'F':
        out.as_bool() = token[0] == 'T';
        return true;
    case 'I':
        out.as_int64() = std::stoll(rest);
        return true;
    case 'R': {
        const std::string bytes = from_hex(rest);
        double x = 0;
        // A real is exactly 8 bytes; any other length is refused before the copy below.
        if (bytes.size() != sizeof x)
            return false;
        // Copies the bytes in the order in which they were sent, lowest first, so this relies on a
        // host that stores doubles in little-endian order. Through the bytes no digit is rounded
        // on the way.
        std::memcpy(&x, bytes.data(), sizeof x);
        out.as_real() = x;
        return true;
    }
    case 'S':
        out = chars(from_hex(rest));
        return true;
    case 'A': {
        out.set_kind(value_kind::array);
        // A new element is added first and then read in place, so the nested call fills it
        // directly.
        for (int n = std::stoi(rest); n > 0; --n)
            if (!read_typed(in, out.as_array().emplace_back()))
                return false;
        return true;
    }
    case 'D': {
        out.set_kind(value_kind::dict);
        for (int n = std::stoi(rest); n > 0; --n) {
            value key;
            // The key is read as a value of its own before its member, because the dict needs the
            // key's text to find or make the entry.
            if (!read_typed(in, key) || !read_typed(in, out.as_dict()[key.get_string()]))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// The typed form both scripts print: a letter per value, numbers and texts in exact form.
const std::string python_typed = R"(
import sys, json, random, struct
def typed(v, out):
    if v is None: out.append('N')
    elif v is True: out.append('T')
    elif v is False: out.append('F')
    elif isinstance(v, int): out.append('I%d' % v)
    elif isinstance(v, float): out.append('R' + struct.pack('<d', v).hex())
    elif isinstance(v, str): out.append('S' + v.encode('utf-8').hex())
    elif isinstance(v, list):
        out.append('A%d' % len(v))
        for item in v: typed(item, out)
    else:
        out.append('D%d' % len(v))
        for key, item in v.items():
            typed(key, out)
            typed(item, out)
)";

// Reads concatenated JSON documents from a file and writes each in the typed form, one per line.
const std::string python_typed_reader = python_typed + R"(
text = open(sys.argv[1], encoding='utf-8').read()
decoder = json.JSONDecoder()
position = 0
while True:
    while position < len(text) and text[position] in ' \t\r\n': position += 1
    if position == len(text): break
    document, position = decoder.raw_decode(text, position)
    out = []
    typed(document, out)
    print(' '.join(out))
)";

TEST(JsonDifferential, PythonReadsWhatTheWriterWrites)
{
    generator g(20'240'601);
    std::vector<value> documents;
    std::string corpus;
    for (int i = 0; i < 400; ++i) {
        documents.push_back(g.document());
        // Even documents are compact and odd ones indented, so Python reads both forms. The
        // indented form has a newline of its own; the one added next separates the compact ones.
        corpus += str(json::writer(documents.back(), i % 2 == 0 ? "" : "  ").text());
        corpus += '\n';
    }
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("corpus.json", corpus);
    std::string output;
    // The script takes the corpus as its argument and prints one typed line for each document,
    // which is what lets the loop below pair them up by order.
    ASSERT_TRUE(qor::test::run_python(output, python_typed_reader, {folder.path("corpus.json")}, folder));
    std::istringstream lines(output);
    for (const value& original : documents) {
        std::string line;
        // A missing line means that Python read fewer documents than were written.
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream typed(line);
        value seen;
        ASSERT_TRUE(read_typed(typed, seen)) << line;
        // The typed line is turned back into a value and both sides are written the same way, so
        // the order in which Python lists members does not matter.
        EXPECT_EQ(compact(seen), compact(original));
    }
}

// Writes random documents in several of Python's own styles, one per line of a typed file beside them.
const std::string python_generator = python_typed + R"(
random.seed(int(sys.argv[3]))
def text():
    out = []
    for _ in range(random.randrange(12)):
        kind = random.randrange(6)
        if kind == 0: c = random.randrange(1, 0x20)
        elif kind == 1: c = random.randrange(0x80, 0x800)
        elif kind == 2: c = random.choice([random.randrange(0x800, 0xD800), random.randrange(0xE000, 0x10000)])
        elif kind == 3: c = random.randrange(0x10000, 0x110000)
        else: c = random.randrange(0x20, 0x80)
        out.append(chr(c))
    return ''.join(out)
def real():
    while True:
        x = struct.unpack('<d', random.getrandbits(64).to_bytes(8, 'little'))[0]
        if x == x and abs(x) != float('inf'): return x
def scalar():
    kind = random.randrange(7)
    if kind == 0: return None
    if kind == 1: return random.random() < 0.5
    if kind == 2: return random.randrange(-2**63, 2**63)
    if kind == 3: return random.randrange(-1000, 1000)
    if kind == 4: return random.choice([real(), random.randrange(-10**6, 10**6) / 1000, 0.0, -0.0, 1e-7, 1e25])
    return text()
def element(depth):
    pick = random.randrange(8 if depth < 4 else 6)
    if pick == 6: return [element(depth + 1) for _ in range(random.randrange(6))]
    if pick == 7: return {text(): element(depth + 1) for _ in range(random.randrange(6))}
    return scalar()
styles = [dict(), dict(ensure_ascii=False), dict(indent=2), dict(indent='\t', ensure_ascii=False),
          dict(separators=(',', ':')), dict(separators=(' , ', ' : '), sort_keys=True)]
with open(sys.argv[1], 'w', encoding='utf-8') as documents, open(sys.argv[2], 'w') as expected:
    for i in range(400):
        document = element(0) if i % 3 else [element(1), element(1)]
        documents.write(json.dumps(document, **styles[i % len(styles)]) + '\0')
        out = []
        typed(document, out)
        expected.write(' '.join(out) + '\n')
)";

TEST(JsonDifferential, ReaderReadsWhatPythonWrites)
{
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    std::string ignored;
    // The arguments are the two output files and the seed, so Python draws the same documents in
    // each run with the same Python version.
    ASSERT_TRUE(qor::test::run_python(ignored, python_generator,
                                      {folder.path("documents"), folder.path("expected"), "61151"}, folder));
    std::istringstream documents(folder.read("documents"));
    std::istringstream expected(folder.read("expected"));
    std::string document, line;
    int count = 0;
    // The documents are split at NUL and not at line ends, since the indented styles contain
    // newlines. Python's JSON writer escapes control characters inside strings, so no NUL occurs
    // within a document.
    while (std::getline(documents, document, '\0')) {
        ASSERT_TRUE(std::getline(expected, line));
        std::istringstream typed(line);
        // What Python says it wrote, which does not pass through the JSON reader under test.
        value wanted;
        ASSERT_TRUE(read_typed(typed, wanted)) << line;
        value read;
        ASSERT_TRUE(read.parse(chars(document))) << document;
        EXPECT_EQ(compact(read), compact(wanted)) << document;
        ++count;
    }
    // With no output at all the loop would not run and nothing would fail, so the number of
    // documents is checked as well.
    EXPECT_EQ(count, 400);
}

// jq holds numbers as doubles: they are compared so, and -0 comes back as the integer 0.
value numbers_as_doubles(const value& v)
{
    value out;
    switch (v.kind()) {
    case value_kind::integer:
        // Done to both sides of the comparison: jq may print the real 3.0 as 3, which reads back
        // as an integer, and as doubles the two are the same.
        out.as_real() = double(v.get_int64());
        break;
    case value_kind::real:
        // -0.0 == 0.0 holds, so either zero comes out as the positive one.
        out.as_real() = v.get_real() == 0.0 ? 0.0 : v.get_real();
        break;
    case value_kind::array:
        out.set_kind(value_kind::array);
        for (const value& item : v.get_array())
            out.as_array().push_back(numbers_as_doubles(item));
        break;
    case value_kind::dict:
        out.set_kind(value_kind::dict);
        for (const dict::entry& e : v.get_dict())
            out.as_dict()[e.key] = numbers_as_doubles(e.value);
        break;
    default:
        out = v;
        break;
    }
    return out;
}

TEST(JsonDifferential, JqReadsWhatTheWriterWrites)
{
    // Up to 2^53 each integer has a double of its own, so jq can hold the integers generated here
    // without rounding.
    generator g(1'600'101, int64_t(1) << 53);
    std::vector<value> documents;
    std::string corpus;
    for (int i = 0; i < 400; ++i) {
        documents.push_back(g.document());
        // No separator is added: each document is an array or an object, so its closing bracket
        // marks where the next begins.
        corpus += str(json::writer(documents.back(), i % 2 == 0 ? "" : "   ").text());
    }
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("corpus.json", corpus);
    // The -c option makes jq print one document per line, which the loop below counts on.
    const qor::test::child_result jq =
        qor::test::run_child({"/usr/bin/jq", "-c", ".", folder.path("corpus.json")}, folder);
    ASSERT_EQ(jq.exit_code, 0) << jq.errors;
    std::istringstream lines(jq.output);
    for (const value& original : documents) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        value seen;
        ASSERT_TRUE(seen.parse(chars(line))) << line;
        EXPECT_EQ(compact(numbers_as_doubles(seen)), compact(numbers_as_doubles(original))) << line;
    }
}

TEST(JsonLocale, DecimalCommaLocaleChangesNothing)
{
    generator g(44);
    std::vector<value> documents;
    std::vector<std::string> written;
    for (int i = 0; i < 50; ++i) {
        documents.push_back(g.document());
        // Written before the locale changes, so these texts are the reference for what is written
        // and read under it.
        written.push_back(str(json::writer(documents.back(), " ").text()));
    }
    const value strings = list({value("0.5"), value("-12.25x"), value("1,5")});

    qor::test::scoped_locale german;
    ASSERT_TRUE(german.activate("de_DE.UTF-8"));
    char printed[32];
    // Shows that the decimal comma is really in force for the C library; without this the rest
    // could pass with the locale having no effect.
    std::snprintf(printed, sizeof printed, "%f", 0.5);
    ASSERT_STREQ(printed, "0,500000");

    for (size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(str(json::writer(documents[i], " ").text()), written[i]);
        value back;
        ASSERT_TRUE(back.parse(chars(written[i])));
        EXPECT_EQ(str(json::writer(back, " ").text()), written[i]);
    }
    EXPECT_EQ(str(real(1.5).to_string()), "1.5");
    EXPECT_EQ(str(real(1e-7).to_string()), "1.0e-7");
    value v;
    // The commas must stay separators: a reader that followed the locale could take "1,5" for one
    // number and return three elements instead of four.
    ASSERT_TRUE(v.parse("[0.25,1.5e-3,1,5]"));
    EXPECT_EQ(compact(v), "[0.25,0.0015,1,5]");
    EXPECT_EQ(strings.get_array()[0].to_double(), 0.5);
    EXPECT_EQ(strings.get_array()[1].to_double(), -12.25);
    // The comma ends the number, so "1,5" converts to 1.0 even where the locale writes one and a
    // half that way.
    EXPECT_EQ(strings.get_array()[2].to_double(), 1.0);
}

TEST(JsonLimits, ElementLimitsFollowTheValueSizes)
{
    // The limits are fixed numbers that go with the sizes of a value and of a dict entry, so a
    // change to either layout shows up here.
    EXPECT_EQ(qor::array<value>::max_size, 89'478'485);
    EXPECT_EQ(qor::array<dict::entry>::max_size, 53'687'091);
    json::array a;
    // One element past the limit has to throw; if the reserve returns, the next statement records
    // the failure. The message is compared too, which tells this refusal from another exception of
    // the same type.
    try {
        a.reserve(qor::array<value>::max_size + 1);
        ADD_FAILURE() << "reserve beyond the limit succeeded";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), array_const_ref<char>("Requested capacity too large"));
    }
}
} // namespace
