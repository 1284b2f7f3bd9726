/*
 * Checks the text form of a string map in both directions: parsing against a hand-written table,
 * writing against fixed strings and against Python's URL quoting. Maps are filled from ordered
 * lists of pairs and flattened back into them, so comparing two lists covers order as well as
 * content. The random test feeds the text it wrote back into the parser, which ties the two
 * directions together.
 */
#include "PreferenceKeys/PreferenceKeys_StringMap.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Entries = std::vector<std::pair<std::string, std::string>>;

// The view borrows the bytes, so the string must outlive it. Passing the size keeps embedded zero
// bytes, which the %00 case needs.
qor::array_const_ref<char> ref(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

Entries entriesOf(const qor::small_string_map<>& map)
{
    Entries out;
    for (const auto& entry : map)
        out.emplace_back(std::string(entry.key.data(), size_t(entry.key.size())),
                         std::string(entry.value.data(), size_t(entry.value.size())));
    return out;
}

std::string written(const Entries& entries)
{
    qor::small_string_map<> map;
    for (const auto& [key, value] : entries)
        map[ref(key)] = ref(value);
    qor::string out;
    PreferenceKeys::appendStringMap(out, map);
    return std::string(out.data(), size_t(out.size()));
}

TEST(StringMap, ParsesPiecesTrimmedAndDecoded)
{
    // In the first row the second a replaces the value but keeps the first place, c is dropped for
    // lack of an equals sign, and k splits at its first one. Trimming comes before decoding, so an
    // encoded %20 survives at the edge of a value, while malformed escapes such as %zz stay as
    // they are.
    const struct
    {
        const char* text;
        Entries entries;
    } cases[] = {
        {"a=1; b = 2 ;c;=x;k=v=w;a=3", {{"a", "3"}, {"b", "2"}, {"", "x"}, {"k", "v=w"}}},
        {"x=%3D%20", {{"x", "= "}}},
        {"", {}},
        {";;; ;", {}},
        {"a+b=c+d", {{"a+b", "c+d"}}},
        {"%zz=%4", {{"%zz", "%4"}}},
        {"\t k \n=\r v \f", {{"k", "v"}}},
        {"k=%20v%20", {{"k", " v "}}},
        {"=", {{"", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entriesOf(PreferenceKeys::parseStringMap(c.text)), c.entries) << c.text;
}

TEST(StringMap, WritesEveryEntryWithItsSemicolon)
{
    EXPECT_EQ(written({{"a", "1"}, {"b", "x y"}}), "a=1;b=x%20y;");
    EXPECT_EQ(written({}), "");
    // The explicit length 3 is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(written({{"+", std::string("1\0\0", 3)}}), "%2B=1%00%00;");
}

// Random keys and values over the bytes that matter to the form; Python's quote with the same safe set
// is the oracle of the written form, and the form reads back to the same map.
TEST(StringMap, WrittenFormMatchesPythonQuoteAndReadsBack)
{
    const std::vector<std::string> pieces = {"a",  "Z", "7", " ",           "+",        "%",
                                             "\"", ";", "=", "-_.!~*'():@", "\xc3\xa9", "\xe2\x82\xac",
                                             "/",  "?", "&", "#",           "\x01",     "\xff"};
    std::mt19937 random(93);
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) {
        std::string text;
        for (int n = int(random() % 6); n > 0; --n)
            text += pieces[random() % pieces.size()];
        text += std::to_string(i);
        texts.push_back(text);
    }
    // Texts travel as hex because they hold control bytes and invalid UTF-8 that would not survive
    // line-based text. Naming a safe set also replaces Python's default one, so a slash is quoted
    // too.
    const auto quoted = qor::test::run_python_over("import sys, urllib.parse\n"
                                                   "for line in open(sys.argv[1]):\n"
                                                   "    s = bytes.fromhex(line.strip())\n"
                                                   "    q = urllib.parse.quote(s, safe=\"-_.!~*'():@\")\n"
                                                   "    print(':' + q.encode().hex())\n",
                                                   texts);
    ASSERT_EQ(quoted.size(), texts.size());
    // Even texts serve as keys and odd ones as values, giving 30 single-entry maps.
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        const Entries entries = {{texts[i], texts[i + 1]}};
        const std::string expected =
            qor::test::from_hex(quoted[i].at(0)) + "=" + qor::test::from_hex(quoted[i + 1].at(0)) + ";";
        const std::string text = written(entries);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(entriesOf(PreferenceKeys::parseStringMap(ref(text))), entries) << text;
    }
}
} // namespace
