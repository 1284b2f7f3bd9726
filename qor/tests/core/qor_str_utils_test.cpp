/*
 * Cuts texts with the splitters, the token reader and the line reader and compares the pieces with
 * tables of expected strings. One table of split cases feeds all four split forms, so they are
 * held to the same limits, trimming and empty pieces. Results are copied into vectors of owned
 * strings before they are compared. The token and line readers run in loops that shorten a
 * remaining view until the reader returns false, and guard values show whether slots or outputs
 * were written that should have been left alone.
 */
#include "core/qor_str_utils.h"

#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <vector>

namespace
{
using qor::array;
using qor::npos;
using qor::string;
using text_view = qor::array_const_ref<char>;

// The length comes from the array type, less one for the literal's terminator, so zeros inside the
// text count: lit("a\0b") views three characters.
template <size_t N>
constexpr text_view lit(const char (&text)[N])
{
    return text_view(text, int32_t(N - 1));
}

std::vector<string> strings_of(std::initializer_list<text_view> pieces)
{
    std::vector<string> out;
    for (text_view p : pieces)
        out.emplace_back(p);
    return out;
}

// One call and the pieces it must give. The fixed-slot form runs from the same row, with its slot
// count derived from max_count.
struct split_case
{
    text_view text;
    text_view separators;
    // The most pieces to cut: 0 gives none, and the negative values in the rows act like npos, as
    // no limit.
    int32_t max_count;
    bool trim;
    std::vector<string> pieces;
};

std::vector<split_case> split_cases()
{
    // A limited split leaves the rest uncut in its last piece: "a,,b," with limit 2 gives "a" and
    // ",b,". An empty text is still one empty piece unless the limit is 0. The separators are a
    // set of single characters, so ";, " cuts at a semicolon, a comma or a space. Trimming works
    // on the cut pieces, not on the text beforehand, which is why " a b " cut at spaces keeps an
    // empty piece at both ends.
    return {
        {"a,,b,", ",", npos, false, strings_of({"a", "", "b", ""})},
        {"a,,b,", ",", 2, false, strings_of({"a", ",b,"})},
        {"a,,b,", ",", 1, false, strings_of({"a,,b,"})},
        {"a,,b,", ",", 0, false, {}},
        {"a,,b,", ",", -1, false, strings_of({"a", "", "b", ""})},
        {"a,,b,", ",", INT_MIN, false, strings_of({"a", "", "b", ""})},
        {"", ",", npos, false, strings_of({""})},
        {"", ",", 1, false, strings_of({""})},
        {"", ",", 0, false, {}},
        {",", ",", npos, false, strings_of({"", ""})},
        {"a,b", ",", 3, false, strings_of({"a", "b"})},
        {"a,b,c", ",", 3, false, strings_of({"a", "b", "c"})},
        {"a;b,c d", ";, ", npos, false, strings_of({"a", "b", "c", "d"})},
        {"abc", "", npos, false, strings_of({"abc"})},
        {lit("a\0b"), lit("\0"), npos, false, strings_of({"a", "b"})},
        {" a , b ,  , c\t", ",", npos, true, strings_of({"a", "b", "", "c"})},
        {" a , b , c ", ",", 2, true, strings_of({"a", "b , c"})},
        {"a, ", ",", npos, true, strings_of({"a", ""})},
        {"x, \t\n\v\f\r ,y", ",", npos, true, strings_of({"x", "", "y"})},
        // Only the C-locale set is white space: not the file separator, NEL or a Latin-1 NBSP.
        {"\x1Cq\x85,\xA0", ",", npos, true, strings_of({"\x1Cq\x85", "\xA0"})},
        {" a b ", " ", npos, true, strings_of({"", "a", "b", ""})},
    };
}

std::vector<string> strings_of(const array<text_view>& views)
{
    return std::vector<string>(views.begin(), views.end());
}

std::vector<string> strings_of(const array<string>& strings)
{
    return std::vector<string>(strings.begin(), strings.end());
}

TEST(StrSplit, EveryVariantCutsTheSamePieces)
{
    for (const split_case& c : split_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " at " + ::testing::PrintToString(c.separators) + " max " +
                     std::to_string(c.max_count) + (c.trim ? " trimmed" : ""));

        array<text_view> refs;
        qor::str::split_to_refs(c.text, refs, c.separators, c.max_count, c.trim);
        EXPECT_EQ(strings_of(refs), c.pieces);
        // The pieces are views into the text, not copies.
        for (text_view piece : refs) {
            // Both bounds are inclusive because an empty piece may start and end right at the end
            // of the text.
            EXPECT_GE(piece.data(), c.text.data());
            EXPECT_LE(piece.end(), c.text.end());
        }

        array<string> strings;
        qor::str::split_to_strings(c.text, strings, c.separators, c.max_count, c.trim);
        EXPECT_EQ(strings_of(strings), c.pieces);

        EXPECT_EQ(strings_of(qor::split(c.text, c.separators, c.max_count, c.trim)), c.pieces);

        // The fixed form with exactly as many slots as the limit allows, plus a guard slot.
        const int32_t slots = c.max_count < 0 || c.max_count > 8 ? 8 : c.max_count;
        const text_view guard = "guard";
        // Eight slots and the guard. No row has more than eight pieces, so unlimited rows can run
        // with eight slots; a row with nine would come back with its tail uncut in the last slot.
        text_view fixed[9];
        for (text_view& slot : fixed)
            slot = guard;
        const int32_t filled = qor::str::split_to_fixed_refs(c.text, fixed, slots, c.separators, c.trim);
        // Stops on a wrong count, since filled serves as range and index below.
        ASSERT_EQ(filled, int32_t(c.pieces.size()));
        EXPECT_EQ(std::vector<string>(fixed, fixed + filled), c.pieces);
        // Nothing may be written behind the last piece, even where slots are left over: "abc"
        // fills one of eight.
        EXPECT_EQ(fixed[filled], guard);
    }
}

TEST(StrSplit, AppendsBehindWhatTheArrayHolds)
{
    array<text_view> refs{"kept"};
    qor::str::split_to_refs("x|y", refs, "|", npos, false);
    EXPECT_EQ(strings_of(refs), strings_of({"kept", "x", "y"}));

    array<string> strings{"kept"};
    // An empty text adds one empty piece and a limit of 0 adds none, so a single "" ends up behind
    // "kept".
    qor::str::split_to_strings("", strings, "|", npos, false);
    qor::str::split_to_strings("x|y", strings, "|", 0, false);
    EXPECT_EQ(strings_of(strings), strings_of({"kept", ""}));

    // Enough pieces to make both arrays grow several times.
    string many;
    for (int i = 0; i < 100; ++i)
        many.append("piece,");
    array<string> grown;
    qor::str::split_to_strings(many, grown, ",", npos, false);
    // A hundred separators cut a hundred and one pieces, the last one empty.
    ASSERT_EQ(grown.size(), 101);
    EXPECT_EQ(grown[99], "piece");
    EXPECT_EQ(grown[100], "");
}

TEST(StrSplit, FixedSlotsTakeTheRestAndNeverOverrun)
{
    const text_view guard = "guard";
    for (int32_t slots : {0, -1, INT_MIN, 1, 2}) {
        // One slot more than the largest count tried, so a guard is left behind the last piece for
        // two slots too.
        text_view fixed[3] = {guard, guard, guard};
        const int32_t filled = qor::str::split_to_fixed_refs(" a , b , c ", fixed, slots, ",", true);
        SCOPED_TRACE(slots);
        if (slots <= 0) {
            EXPECT_EQ(filled, 0);
            EXPECT_EQ(fixed[0], guard);
        } else {
            ASSERT_EQ(filled, slots);
            // One slot takes the whole text, trimmed at its ends only; two take "a" and the uncut
            // rest "b , c".
            EXPECT_EQ(fixed[0], slots == 1 ? "a , b , c" : "a");
            EXPECT_EQ(fixed[filled - 1], slots == 1 ? "a , b , c" : "b , c");
            EXPECT_EQ(fixed[filled], guard);
        }
    }
}

// The separator is one whole text here, not a set of characters. Matches are taken from the left
// without overlap, so "a:::b" leaves ":b" as the second token. A separator at the start gives an
// empty token, one at the end gives no token after it, and an empty separator never matches.
TEST(StrNextToken, TakesTokensUpToEachSeparatorText)
{
    struct
    {
        text_view text;
        text_view separator;
        std::vector<string> tokens;
    } const cases[] = {
        {"a::b::", "::", strings_of({"a", "b"})},
        {"::a", "::", strings_of({"", "a"})},
        {"a:::b", "::", strings_of({"a", ":b"})},
        {"a::::b", "::", strings_of({"a", "", "b"})},
        {"abc", "::", strings_of({"abc"})},
        {"aab", "ab", strings_of({"a"})},
        {"a", "abc", strings_of({"a"})},
        {"a b", "", strings_of({"a b"})},
        {"", ",", {}},
        {lit("x\0y"), lit("\0"), strings_of({"x", "y"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " by " + ::testing::PrintToString(c.separator));
        text_view rest = c.text;
        // On an empty text the reader must return false without writing the token; this value
        // shows it.
        text_view token = "untouched";
        std::vector<string> tokens;
        while (qor::str::next_token(rest, c.separator, token)) {
            tokens.emplace_back(token);
            // A reader that returned true without shortening rest would loop for ever; one token
            // too many ends the test instead.
            ASSERT_LE(tokens.size(), c.tokens.size() + 1) << "does not advance";
        }
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(rest.size(), 0);
        EXPECT_EQ(rest.data(), c.text.end());
        if (c.tokens.empty()) {
            EXPECT_EQ(token, "untouched");
        }
    }
}

// A break is \n, \r, \r\n or \n\r, paired from the left: in "a\n\r\n" the first two break
// characters are one break and the last \n is another, which gives "a" and an empty line. Two
// equal characters are two breaks. A break at the end starts no further line.
TEST(StrNextLine, TreatsEachOfTheFourBreaksAsOne)
{
    struct
    {
        text_view text;
        std::vector<string> lines;
    } const cases[] = {
        {"x\r\ny\n\rz", strings_of({"x", "y", "z"})},
        {"a\n\nb", strings_of({"a", "", "b"})},
        {"a\r\rb", strings_of({"a", "", "b"})},
        {"a\r\n\r\nb", strings_of({"a", "", "b"})},
        {"a\n\r\n", strings_of({"a", ""})},
        {"a\r\n", strings_of({"a"})},
        {"\n", strings_of({""})},
        {"line", strings_of({"line"})},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        text_view rest = c.text;
        text_view line;
        std::vector<string> lines;
        while (qor::str::next_line(rest, line)) {
            lines.emplace_back(line);
            ASSERT_LE(lines.size(), c.lines.size() + 1) << "does not advance";
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(rest.data(), c.text.end());
    }

    // The line and the rest are views into the text.
    const text_view text = "ab\ncd";
    text_view rest = text, line;
    ASSERT_TRUE(qor::str::next_line(rest, line));
    EXPECT_EQ(line.data(), text.data());
    // Past the two characters of the line and its one-character break.
    EXPECT_EQ(rest.data(), text.data() + 3);
}
} // namespace
