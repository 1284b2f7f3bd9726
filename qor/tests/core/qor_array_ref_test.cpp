/*
 * Exercises the non-owning views and ranges over bytes, characters and words, together with the
 * wipe helpers, the secure byte buffer and the dial string filter. Most tests walk a table of
 * inputs and expected results and print the row on a mismatch, so one run reports several bad
 * rows. The views borrow from vectors, arrays and literals, so the owner has to stay alive and
 * unresized while a view is used. Tests that write place known bytes or elements around the target
 * and check them afterwards, which shows a write that strays outside it.
 */
#include "core/qor_array_ref.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_string.h"
#include "core/qor_wipe.h"
#include "text/qor_dial_string.h"

#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{
using bytes = std::vector<unsigned char>;
using text = qor::array_const_ref<char>;
using wtext = qor::array_const_ref<char16_t>;
using words = qor::array_const_ref<unsigned int>;

// The view borrows the vector's block, so it ends with the vector or its next reallocation. A
// temporary vector serves only within the same full expression, as in the comparisons further
// down.
qor::array_const_ref<unsigned char> view_of(const bytes& b)
{
    return qor::array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
}

// Takes a non-const reference, so a temporary cannot be passed and the written bytes can be
// inspected afterwards in the vector.
qor::array_ref<unsigned char> range_of(bytes& b)
{
    return qor::array_ref<unsigned char>(b.data(), int32_t(b.size()));
}

// A text with explicit length, so that NUL bytes count.
template <size_t N>
text sized(const char (&chars)[N])
{
    // N counts the NUL the compiler adds to a literal, so one is taken off: sized("a\0b") has N =
    // 4 and gives three characters.
    return text(chars, int32_t(N) - 1);
}

#if QOR_THREAD_CHECKS
// The suite name ends in DeathTest because googletest runs such suites before the others.
// EXPECT_DEATH runs the statement in a child process and matches what it prints on standard error.
TEST(ArrayRefDeathTest, AnIndexOutsideAViewEndsTheProcessInCheckedBuilds)
{
    const bytes data = {1, 2, 3};
    const qor::array_const_ref<unsigned char> v = view_of(data);
    // The first and last valid index, 1 + 3, show that the check does not refuse the edges of the
    // view.
    EXPECT_EQ(v[0] + v[2], 4);
    EXPECT_DEATH((void)v[3], "Index check failed: 3 outside a view of 3");
    EXPECT_DEATH((void)v[-1], "Index check failed: -1 outside a view of 3");
    // A default view has size 0, so even index 0 lies outside it.
    EXPECT_DEATH((void)qor::array_const_ref<unsigned char>()[0], "Index check failed: 0 outside a view of 0");
}
#endif

TEST(ByteOrder, ReadsOnlyTheGivenWidth)
{
    // Each byte holds its position plus one, so a result names the positions that were read. There
    // are nine bytes so that an eight-byte read from position 1 still fits.
    const bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    struct
    {
        int32_t position;
        // Widths 1 to 4 are read; 0, negative ones and 5 give 0 rather than a shortened read.
        int32_t width;
        uint32_t be;
    } const int_cases[] = {
        {0, 1, 0x01},       {0, 2, 0x0102}, {0, 3, 0x010203}, {1, 4, 0x02030405},
        {5, 4, 0x06070809}, {0, 0, 0},      {0, 5, 0},        {0, -1, 0},
    };
    for (const auto& c : int_cases)
        EXPECT_EQ(view_of(data).get_int_be(c.position, c.width), c.be) << c.position << "/" << c.width;

    struct
    {
        int32_t position;
        int32_t width;
        // The lowest address is the lowest byte: position 1, width 5 takes 02 03 04 05 06 and
        // gives 0x0605040302. Here the largest width is 8, so 9 gives 0.
        uint64_t le;
    } const long_cases[] = {
        {0, 1, 0x01}, {0, 2, 0x0201}, {1, 5, 0x0605040302}, {0, 8, 0x0807060504030201}, {1, 8, 0x0908070605040302},
        {0, 0, 0},    {0, 9, 0},      {0, -8, 0},
    };
    for (const auto& c : long_cases)
        EXPECT_EQ(view_of(data).get_long_le(c.position, c.width), c.le) << c.position << "/" << c.width;

    // With the top bit set in every byte, a read that widened signed bytes would spread ones over
    // the higher bytes of the result.
    const bytes high = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
    EXPECT_EQ(view_of(high).get_int_be(0, 4), 0xFFFEFDFCu);
    EXPECT_EQ(view_of(high).get_long_le(0, 8), 0xF8F9FAFBFCFDFEFFull);
}

// A setter narrower than its value stores the low bytes: 0x12345678 with width 2 in big-endian
// order writes 56 78, not 12 34.
TEST(ByteOrder, WritesTheLowBytesAndLeavesTheRestAlone)
{
    // An unscoped enum converts to a number, which lets the failure message print the kind.
    enum op
    {
        int_be,
        int_le,
        long_be,
        long_le
    };
    struct
    {
        op kind;
        int32_t width;
        uint64_t value;
        // The whole buffer after the write. Position 0 and the places behind the width must still
        // hold 0xAA.
        bytes expected;
    } const cases[] = {
        {int_be, 2, 0x12345678, {0xAA, 0x56, 0x78, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {int_be, 4, 0x12345678, {0xAA, 0x12, 0x34, 0x56, 0x78, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {int_le, 3, 0x12345678, {0xAA, 0x78, 0x56, 0x34, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {int_le, 1, 0x12345678, {0xAA, 0x78, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {long_be, 8, 0x0102030405060708, {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA}},
        {long_be, 5, 0x0102030405060708, {0xAA, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xAA, 0xAA, 0xAA}},
        {long_le, 8, 0x0102030405060708, {0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA}},
        {long_le, 6, 0x0102030405060708, {0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        bytes buffer(10, 0xAA);
        auto range = range_of(buffer);
        // The setters return their own range for chaining. Comparing addresses tells a reference
        // to that range from a reference to something else.
        qor::array_ref<unsigned char>* returned = nullptr;
        switch (c.kind) {
        case int_be:
            // The int setters take 32 bits, and the values in their rows fit, so the cast loses
            // nothing.
            returned = &range.set_int_be(1, uint32_t(c.value), c.width);
            break;
        case int_le:
            returned = &range.set_int_le(1, uint32_t(c.value), c.width);
            break;
        case long_be:
            returned = &range.set_long_be(1, c.value, c.width);
            break;
        case long_le:
            returned = &range.set_long_le(1, c.value, c.width);
            break;
        }
        EXPECT_EQ(returned, &range);
        EXPECT_EQ(buffer, c.expected) << "kind " << c.kind << " width " << c.width;
    }

    // Widths outside the range write nothing.
    bytes buffer(10, 0xAA);
    auto range = range_of(buffer);
    // A refused width must still return the range, since the second setter in the chain is called
    // on that result.
    for (int32_t width : {0, -1, 5})
        range.set_int_be(0, 0x12345678, width).set_int_le(0, 0x12345678, width);
    // All-ones bytes differ from the 0xAA background, so even one stray byte would show.
    for (int32_t width : {0, -1, 9})
        range.set_long_be(0, ~0ull, width).set_long_le(0, ~0ull, width);
    EXPECT_EQ(buffer, bytes(10, 0xAA));
}

TEST(ByteOrder, WritesReadBack)
{
    // The buffer is not reset between widths. Each write covers the bytes its read takes, so what
    // earlier rounds left behind does not matter.
    bytes buffer(8);
    auto range = range_of(buffer);
    for (int32_t width = 1; width <= 4; ++width) {
        // Width 4 has a case of its own because shifting a 32-bit value by 32 is undefined. Width
        // 2 gives the mask 0xFFFF, so 0xC3D4 is expected.
        const uint32_t mask = width == 4 ? ~0u : (1u << (8 * width)) - 1;
        range.set_int_be(0, 0xA1B2C3D4, width);
        EXPECT_EQ(qor::array_const_ref<unsigned char>(range).get_int_be(0, width), 0xA1B2C3D4 & mask);
    }
    for (int32_t width = 1; width <= 8; ++width) {
        // The same for a shift by 64. Width 3 gives the mask 0xFFFFFF, so 0xF60718 is expected.
        const uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
        range.set_long_le(0, 0xA1B2C3D4E5F60718, width);
        EXPECT_EQ(qor::array_const_ref<unsigned char>(range).get_long_le(0, width), 0xA1B2C3D4E5F60718 & mask);
    }
}

// Only ASCII letters fold; the other bytes compare as signed values. So 0xE9 is -23 and orders
// before 'a' but after 0xC9, which is -55, and 0x7F orders after 0x80. Length decides only when
// one text is the beginning of the other.
TEST(NoCase, NarrowCompareFoldsAsciiAndOrdersSignedBytes)
{
    struct
    {
        text a;
        text b;
        int expected;
    } const cases[] = {
        {"ABC", "abd", -1},
        {"abc", "ABC", 0},
        {"ab", "abc", -1},
        {"", "", 0},
        {"", "a", -1},
        {"\xE9", "a", -1},
        {"\xE9", "\xC9", 1},
        {"\x7F", "\x80", 1},
        // Folding comes first: 'A' reads as 'a', which orders after '[' and '_'.
        {"[", "A", -1},
        {"Z", "_", 1},
        {"@", "a", -1},
        {sized("a\0b"), sized("A\0C"), -1},
        {sized("a\0"), "a", 1},
        // Longer texts: the first difference before, at and after the eighth byte, in case or not.
        {"xmpp:contact12@example.org", "XMPP:CONTACT12@EXAMPLE.ORG", 0},
        {"xmpp:contact12@example.org", "xmpp:contact13@example.org", -1},
        {"abcdefghI", "abcdefgha", 1},
        {"abcdefghijklmnoP", "abcdefghijklmnoq", -1},
        {"abcdefghijklmnop", "abcdefghijklmnoPQ", -1},
        {"abcdefgh\xE9", "ABCDEFGHa", -1},
        {"abcdefgh", "abcdefghi", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::compare_nocase(c.a, c.b), c.expected)
            << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
        // Swapping the arguments must flip the sign. Plain negation works because the result is
        // exactly -1, 0 or 1.
        EXPECT_EQ(text::compare_nocase(c.b, c.a), -c.expected)
            << testing::PrintToString(c.b) << " " << testing::PrintToString(c.a);
        // Equality has to agree with the ordering, or a sorted lookup and a direct comparison
        // would differ.
        EXPECT_EQ(text::equals_nocase(c.a, c.b), c.expected == 0);
    }
}

// One unit folds to one unit, so U+00DF does not expand to "SS"; it stays 0xDF and orders after
// 's', 0x73. Units compare unsigned, which puts U+00E9 after 'a', unlike the narrow compare.
// U+10400 and U+10428 share the unit 0xD801 and are decided by 0xDC00 against 0xDC28.
TEST(NoCase, WideCompareFoldsUnicodeAndOrdersUnsignedUnits)
{
    // The test process runs in the C locale, where the C library folds ASCII only.
    struct
    {
        wtext a;
        wtext b;
        int expected;
    } const cases[] = {
        {u"ABC", u"abd", -1},
        {u"abc", u"ABC", 0},
        {u"ab", u"abc", -1},
        {u"", u"", 0},
        {u"\u00C9T\u00C9", u"\u00E9t\u00E9", 0},
        {u"\u0391\u0392", u"\u03B1\u03B2", 0},
        {u"\uFF21", u"\uFF41", 0},
        {u"\u00E9", u"a", 1},
        // Units of a surrogate pair are not letters: U+10400 and U+10428 stay apart.
        {u"\U00010400", u"\U00010428", -1},
        {u"\u00DF", u"SS", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wtext::compare_nocase(c.a, c.b), c.expected)
            << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
        EXPECT_EQ(wtext::compare_nocase(c.b, c.a), -c.expected);
        EXPECT_EQ(wtext::equals_nocase(c.a, c.b), c.expected == 0);
    }
    // Folding goes towards lower case and leaves alone what is lower case already, a single
    // surrogate unit and a digit.
    EXPECT_EQ(qor::hidden::fold_case(u'\u00C0'), u'\u00E0');
    EXPECT_EQ(qor::hidden::fold_case(u'\u00E0'), u'\u00E0');
    EXPECT_EQ(qor::hidden::fold_case(char16_t(0xD801)), char16_t(0xD801));
    EXPECT_EQ(qor::hidden::fold_case(u'1'), u'1');
}

// An empty affix matches at both ends, even in an empty text, and an affix longer than the text
// matches at neither. Narrow bytes 0xC9 and 0xE9 stay different, while the wide checks below fold
// the same two letters.
TEST(NoCase, PrefixAndSuffix)
{
    struct
    {
        text s;
        text affix;
        bool begins;
        bool ends;
    } const cases[] = {
        {"Content-Type", "content-", true, false},
        {"Content-Type", "-TYPE", false, true},
        {"abc", "ABC", true, true},
        {"abc", "", true, true},
        {"", "", true, true},
        {"ab", "abc", false, false},
        {"\xC9t\xC9", "\xE9", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::begins_with_nocase(c.s, c.affix), c.begins)
            << testing::PrintToString(c.s) << " " << testing::PrintToString(c.affix);
        EXPECT_EQ(text::ends_with_nocase(c.s, c.affix), c.ends)
            << testing::PrintToString(c.s) << " " << testing::PrintToString(c.affix);
    }
    EXPECT_TRUE(wtext::ends_with_nocase(u"Caf\u00C9", u"F\u00E9"));
    EXPECT_TRUE(wtext::ends_with_nocase(u"x", u""));
    // The affix is longer than the text. Its last unit matches, which must not be enough.
    EXPECT_FALSE(wtext::ends_with_nocase(u"\u00E9", u"a\u00E9"));
    EXPECT_FALSE(wtext::ends_with_nocase(u"abc", u"AB"));
}

// An absent needle is reported as the length of the text, not as -1, so callers have to compare
// with size(). An empty needle is found at 0 from the front and at the last character from the
// back, or at 0 in an empty text.
TEST(NoCase, SearchesReportTheTextLengthWhenAbsent)
{
    struct
    {
        text haystack;
        text needle;
        int32_t first;
        // Matches may overlap: in "aaa" the needle "AA" starts at 0 and again at 1, and the last
        // search reports 1.
        int32_t last;
    } const cases[] = {
        {"", "a", 0, 0},
        {"abc", "", 0, 2},
        {"ab", "", 0, 1},
        {"a", "", 0, 0},
        {"", "", 0, 0},
        {"Hello World", "WORLD", 6, 6},
        {"abcABC", "bc", 1, 4},
        {"aaab", "AAB", 1, 1},
        {"aaa", "AA", 0, 1},
        {"xAbAbc", "ABC", 3, 3},
        {"abc", "x", 3, 3},
        {"ab", "abc", 2, 2},
        {"\xC9t\xE9", "\xE9", 2, 2},
        {sized("a\0B\0b"), sized("\0b"), 1, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::index_of_nocase(c.haystack, c.needle), c.first)
            << testing::PrintToString(c.haystack) << " " << testing::PrintToString(c.needle);
        EXPECT_EQ(text::last_index_of_nocase(c.haystack, c.needle), c.last)
            << testing::PrintToString(c.haystack) << " " << testing::PrintToString(c.needle);
        // The length as the last index means absent. For "abc" and an empty needle that index is
        // 2, not 3, so the needle counts as contained.
        EXPECT_EQ(text::contains_nocase(c.haystack, c.needle), c.last != c.haystack.size());
    }
    EXPECT_TRUE(text::contains_nocase("multipart/MIXED; boundary", "mixed"));
    // In an empty text the index 0 is also the length, so even the empty needle counts as absent,
    // although begins_with_nocase accepts the same pair.
    EXPECT_FALSE(text::contains_nocase("", ""));

    struct
    {
        wtext haystack;
        wtext needle;
        // Only the first match is checked here. The needle is found at 2, where U+00DC folds to
        // U+00FC and U+00DF matches itself.
        int32_t first;
    } const wide_cases[] = {
        {u"", u"a", 0},       {u"abc", u"", 0},     {u"Gr\u00DC\u00DFe gr\u00FC\u00DFe", u"\u00FC\u00DF", 2},
        {u"aaab", u"AAB", 1}, {u"abc", u"abcd", 3}, {u"abc", u"d", 3},
    };
    for (const auto& c : wide_cases)
        EXPECT_EQ(wtext::index_of_nocase(c.haystack, c.needle), c.first)
            << testing::PrintToString(c.haystack) << " " << testing::PrintToString(c.needle);
}

// '[' and '{' differ by 0x20 just as 'A' and 'a' do, but they are no letters, so folding must not
// join them. A character that is absent gives the length, as for the text searches.
TEST(NoCase, CharacterAndSetSearches)
{
    struct
    {
        text haystack;
        char c;
        int32_t expected;
    } const char_cases[] = {
        {"Hello", 'L', 2}, {"Hello", 'h', 0}, {"Hello", 'z', 5}, {"", 'a', 0}, {"\xE9", '\xC9', 1}, {"[a", '{', 2},
    };
    for (const auto& c : char_cases)
        EXPECT_EQ(text::index_of_char_nocase(c.haystack, c.c), c.expected)
            << testing::PrintToString(c.haystack) << " " << c.c;

    // The result is the first position whose character is not in the set, or the length when they
    // all are. The order of the set does not matter, but case does not either: "aAbBc" with "BA"
    // gives 4. The 0xFF row covers a byte that is negative as a signed char.
    struct
    {
        text haystack;
        text set;
        int32_t expected;
    } const set_cases[] = {
        {"  x", " ", 2},
        {"", " ", 0},
        {"abc", "", 0},
        {"", "", 0},
        {"x", " ", 0},
        {"aAbB", "ab", 4},
        {"aAbBc", "BA", 4},
        {"\xE9\xC9", "\xE9", 1},
        {"\xFF\xFF!", "\xFF", 2},
    };
    for (const auto& c : set_cases)
        EXPECT_EQ(text::find_first_not_of_nocase(c.haystack, c.set), c.expected)
            << testing::PrintToString(c.haystack) << " " << testing::PrintToString(c.set);
}

TEST(NoCase, StringOperationsUseTheFolding)
{
    qor::string s("Via: a, VIA: b, via: c");
    // The search starts at 1, so the match at 0 is passed over and the one at 8 is the first.
    EXPECT_EQ(s.find_nocase("via", 1), 8);
    EXPECT_EQ(s.rfind_nocase("VIA"), 16);
    // Compares three characters from position 8, "VIA", with the argument; the rest of the string
    // plays no part.
    EXPECT_EQ(s.compare_nocase(8, 3, "via"), 0);
    EXPECT_EQ(s.compare_nocase(8, 3, "viz"), -1);
    // The replacement is shorter than the match, so the remaining text moves down while the search
    // goes on. All three spellings are replaced.
    s.replace_all_nocase("via", "v");
    EXPECT_EQ(s, "v: a, v: b, v: c");

    // Both words match only with the Unicode folding, since each has accented letters in the other
    // case.
    qor::wstring w(u"\u00C9t\u00E9 \u00C9T\u00C9");
    w.replace_all_nocase(u"\u00E9t\u00E9", u"x");
    EXPECT_EQ(w, u"x x");
}

// Space, tab, line feed, vertical tab, form feed and carriage return are trimmed. 0x1C, 0x85 and
// 0xA0 stay, and so does NUL, which also stops the trimming like any other character.
TEST(Trim, NarrowWhiteSpaceIsTheAsciiSet)
{
    // The literals are split after \x1C because a hex escape takes all hex digits that follow and
    // would swallow the 'a'.
    struct
    {
        text input;
        text both;
        text left;
        text right;
    } const cases[] = {
        {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
        {"\v\fx\v\f", "x", "x\v\f", "\v\fx"},
        {" \t\r\n ", "", "", ""},
        {"", "", "", ""},
        {"x", "x", "x", "x"},
        {"\x1C"
         "a\xA0",
         "\x1C"
         "a\xA0",
         "\x1C"
         "a\xA0",
         "\x1C"
         "a\xA0"},
        {"\x85y\x85", "\x85y\x85", "\x85y\x85", "\x85y\x85"},
        {sized(" \0 "), sized("\0"), sized("\0 "), sized(" \0")},
    };
    for (const auto& c : cases) {
        const text both = c.input.trim();
        const text left = c.input.trim_left();
        const text right = c.input.trim_right();
        EXPECT_EQ(both, c.both) << testing::PrintToString(c.input);
        EXPECT_EQ(left, c.left) << testing::PrintToString(c.input);
        EXPECT_EQ(right, c.right) << testing::PrintToString(c.input);
        // Sub-views of the input, nothing copied.
        for (const text& part : {both, left, right}) {
            // Holds for empty results too: they must still point into the input and not to some
            // other empty text.
            EXPECT_GE(part.data(), c.input.data());
            EXPECT_LE(part.data() + part.size(), c.input.data() + c.input.size());
        }
    }
    const text spaced = " x ";
    // One space is skipped at the front, so the view starts one character in. Trimming only the
    // right end leaves the start where it was.
    EXPECT_EQ(spaced.trim().data(), spaced.data() + 1);
    EXPECT_EQ(spaced.trim_right().data(), spaced.data());
}

// The ideographic space, the line separator and the other breaking spaces in the table are
// trimmed. The no-break spaces U+00A0 and U+202F stay, as do U+FEFF and U+200B.
TEST(Trim, WideWhiteSpaceIsUnicode)
{
    struct
    {
        wtext input;
        wtext both;
    } const cases[] = {
        {u"\u3000 a\u2028\t", u"a"},
        {u"\u2003\u1680x y\u205F", u"x y"},
        {u"\u00A0a\u202F", u"\u00A0a\u202F"},
        {u"\uFEFFa\u200B", u"\uFEFFa\u200B"},
        {u"\u3000", u""},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.input.trim(), c.both) << testing::PrintToString(c.input);
    const wtext spaced = u"\u3000 a \u3000";
    EXPECT_EQ(spaced.trim_left(), wtext(u"a \u3000"));
    EXPECT_EQ(spaced.trim_right(), wtext(u"\u3000 a"));
    // Two units are skipped in front: the ideographic space and the plain one after it.
    EXPECT_EQ(spaced.trim().data(), spaced.data() + 2);
}

// Compares without folding, so "Aa" keeps its 'A' with the set "a". Only the left end is trimmed:
// "--+a-" keeps its last '-'. An empty set removes nothing.
TEST(Trim, LeftOfASetIsExact)
{
    struct
    {
        text input;
        text set;
        text expected;
    } const cases[] = {
        {"--+a-", "-+", "a-"},          {"abc", "", "abc"}, {"aaa", "a", ""}, {"Aa", "a", "Aa"}, {"", "x", ""},
        {"\xFF\xFEz", "\xFE\xFF", "z"}, {"  x", " ", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.input.trim_left_of(c.set), c.expected)
            << testing::PrintToString(c.input) << " " << testing::PrintToString(c.set);
}

TEST(Range, WordCompare)
{
    const unsigned int a[] = {1, 2, 3};
    const unsigned int b[] = {1, 3};
    const unsigned int high[] = {0xFFFFFFFF};
    const unsigned int one[] = {1};
    // The first differing element decides before the length does: 2 against 3 makes the longer run
    // the smaller one.
    EXPECT_EQ(words::compare(words(a, 3), words(b, 2)), -1);
    EXPECT_EQ(words::compare(words(b, 2), words(a, 3)), 1);
    // When one run is the beginning of the other, the shorter orders first.
    EXPECT_EQ(words::compare(words(a, 2), words(a, 3)), -1);
    EXPECT_EQ(words::compare(words(a, 3), words(a, 3)), 0);
    // Elements compare unsigned; as a signed value 0xFFFFFFFF would be -1 and order before 1.
    EXPECT_EQ(words::compare(words(high, 1), words(one, 1)), 1);
    EXPECT_EQ(words::compare(words(), words()), 0);
}

TEST(Range, FillCoversExactlyTheRange)
{
    for (uint32_t value : {0xDEADBEEFu, 0u, 1u}) {
        for (int32_t size : {0, 1, 2, 3, 7, 8, 9, 1000, 1025}) {
            // One guard element on either side of the range, which therefore starts at index 1.
            // With size 0 the two guards are all there is.
            std::vector<unsigned int> buffer(size_t(size) + 2, 0x5A5A5A5A);
            qor::array_ref<unsigned int> range(buffer.data() + 1, size);
            EXPECT_EQ(&range.fill(value), &range);
            EXPECT_EQ(buffer.front(), 0x5A5A5A5Au);
            EXPECT_EQ(buffer.back(), 0x5A5A5A5Au);
            for (int32_t i = 0; i < size; ++i)
                ASSERT_EQ(range[i], value) << "size " << size << " index " << i;
        }
    }
}

// The first byte is the lowest, and the carry moves to higher positions until a byte does not
// overflow: FF FE FF becomes 00 FF FF and the last byte is not touched. The result is 1 only when
// each byte wrapped to zero.
TEST(Range, IncrementCarriesUpward)
{
    struct
    {
        bytes input;
        bytes expected;
        int carry;
    } const cases[] = {
        {{0xFF, 0xFF, 0x00}, {0x00, 0x00, 0x01}, 0},
        {{0xFF, 0xFF}, {0x00, 0x00}, 1},
        {{0x00}, {0x01}, 0},
        {{0xFF}, {0x00}, 1},
        {{0x12, 0xFF, 0x34}, {0x13, 0xFF, 0x34}, 0},
        {{0xFF, 0xFE, 0xFF}, {0x00, 0xFF, 0xFF}, 0},
    };
    for (const auto& c : cases) {
        bytes buffer = c.input;
        EXPECT_EQ(range_of(buffer).increment_le(), c.carry);
        EXPECT_EQ(buffer, c.expected);
    }
}

// The first byte is the highest. A shift by 12 moves one whole byte, 12 34 56 to 34 56 00, then
// four bits, giving 45 60 00. From 24 bits on nothing is left; at 23 only the lowest bit of 0x56
// would remain, and it is 0.
TEST(Range, ShiftLeftMovesBytesThenBits)
{
    struct
    {
        bytes input;
        int32_t bits;
        bytes expected;
    } const cases[] = {
        {{0x12, 0x34, 0x56}, 12, {0x45, 0x60, 0x00}},
        {{0x12, 0x34, 0x56}, 0, {0x12, 0x34, 0x56}},
        {{0x12, 0x34, 0x56}, 8, {0x34, 0x56, 0x00}},
        {{0x12, 0x34, 0x56}, 4, {0x23, 0x45, 0x60}},
        {{0x12, 0x34, 0x56}, 23, {0x00, 0x00, 0x00}},
        {{0x12, 0x34, 0x56}, 24, {0x00, 0x00, 0x00}},
        {{0x12, 0x34, 0x56}, 1000, {0x00, 0x00, 0x00}},
        {{0x80, 0x01}, 1, {0x00, 0x02}},
        {{0x81}, 7, {0x80}},
        {{0xFF, 0xFF, 0xFF}, 4, {0xFF, 0xFF, 0xF0}},
        {{}, 3, {}},
    };
    for (const auto& c : cases) {
        bytes buffer = c.input;
        auto range = range_of(buffer);
        EXPECT_EQ(&range.shift_left(c.bits), &range);
        EXPECT_EQ(buffer, c.expected) << "bits " << c.bits;
    }

    // Against 64-bit arithmetic for every shift of an 8-byte number.
    const uint64_t value = 0xF1E2D3C4B5A69788;
    for (int32_t bits = 0; bits <= 70; ++bits) {
        bytes buffer(8);
        // The setter returns the range, so the shift works on the bytes just written. The
        // temporary range lives until the end of the statement.
        range_of(buffer).set_long_be(0, value, 8).shift_left(bits);
        // C++ leaves a shift of a 64-bit value by 64 or more undefined, so the expected zero is
        // chosen without shifting.
        const uint64_t expected = bits >= 64 ? 0 : value << bits;
        uint64_t got = 0;
        // Puts the number together from the highest byte down, independently of the readers tested
        // above.
        for (unsigned char b : buffer)
            got = got << 8 | b;
        EXPECT_EQ(got, expected) << "bits " << bits;
    }
}

TEST(Wipe, FixedSizeWipesClearExactlyTheirBlock)
{
    struct
    {
        // In C++17 noexcept is part of the function type, so a wipe that may throw would not
        // compile in this table.
        void (*wipe)(void*) noexcept;
        size_t size;
    } const cases[] = {
        {qor::hidden::wipe_64_bytes, 64},
        {qor::hidden::wipe_256_bytes, 256},
        {qor::hidden::wipe_1024_bytes, 1024},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> buffer(c.size + 2, 0xA5);
        // Starts one byte into the buffer, which leaves a guard in front and gives the wipe an
        // address without special alignment.
        c.wipe(buffer.data() + 1);
        EXPECT_EQ(buffer.front(), 0xA5);
        EXPECT_EQ(buffer.back(), 0xA5);
        for (size_t i = 1; i <= c.size; ++i)
            ASSERT_EQ(buffer[i], 0) << "size " << c.size << " index " << i;
    }

    int x = 1, y = 2;
    int* p = &x;
    int* q = &y;
    // The pointers trade their values and the integers they point to stay put. The same helper has
    // to serve integers wide enough for an address.
    qor::hidden::swap_pointers(p, q);
    EXPECT_EQ(p, &y);
    EXPECT_EQ(q, &x);
    uintptr_t u = 7, v = 9;
    qor::hidden::swap_pointers(u, v);
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(v, 7u);
}

TEST(Wipe, EverySizeClearsExactlyItsBytes)
{
    const size_t sizes[] = {0,  1,  3,  4,  7,  8,   15,   16,   17,    31,    32,
                            33, 47, 48, 63, 64, 100, 2049, 4096, 16383, 16384, 16385};
    // Four offsets move the start across the positions within a four-byte unit, so each size is
    // wiped from aligned and unaligned addresses.
    for (size_t size : sizes) {
        for (size_t offset = 0; offset < 4; ++offset) {
            // One guard byte follows the block, and offset bytes precede it. Size 0 must leave all
            // of them at 0xA5.
            std::vector<unsigned char> buffer(size + offset + 1, 0xA5);
            qor::hidden::wipe(buffer.data() + offset, size);
            for (size_t i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= offset && i < offset + size;
                ASSERT_EQ(buffer[i], inside ? 0 : 0xA5) << "size " << size << " offset " << offset << " index " << i;
            }
        }
    }
}

TEST(Wipe, FillZero16ClearsExactlyItsElements)
{
    for (const size_t count : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(8), size_t(33)}) {
        std::vector<unsigned char> buffer(count * 16 + 2, 0xA5);
        // The count is in elements of 16 bytes, not in bytes: a count of 3 clears 48. The start is
        // one byte in, as above.
        qor::hidden::fill_zero_16(buffer.data() + 1, count);
        EXPECT_EQ(buffer.front(), 0xA5);
        EXPECT_EQ(buffer.back(), 0xA5);
        for (size_t i = 1; i <= count * 16; ++i)
            ASSERT_EQ(buffer[i], 0) << "count " << count << " index " << i;
    }
}

TEST(SecureBuffer, AssignCopiesInPlaceOnlyWhenTheSizeIsKept)
{
    const bytes abc = {1, 2, 3};
    const bytes xyz = {7, 8, 9};
    qor::secure_buffer buffer(view_of(abc));
    ASSERT_EQ(buffer.size(), 3);
    // The address is kept to show that an assignment of equal size writes into the same block.
    const unsigned char* block = buffer.data();
    buffer.assign(view_of(xyz));
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.view(), view_of(xyz));

    const bytes longer = {1, 2, 3, 4, 5};
    buffer.assign(view_of(longer));
    EXPECT_EQ(buffer.size(), 5);
    EXPECT_EQ(buffer.view(), view_of(longer));

    // A part of its own block: copied out before the old block goes.
    buffer.assign(buffer.view().slice(1, 3));
    EXPECT_EQ(buffer.view(), view_of(bytes{2, 3, 4}));
    // Source and target are the same bytes with the same size, so the copy in place must leave
    // them as they were.
    buffer.assign(buffer.view());
    EXPECT_EQ(buffer.view(), view_of(bytes{2, 3, 4}));

    // A negative size counts as 0.
    buffer.assign(qor::array_const_ref<unsigned char>(abc.data(), -4));
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_TRUE(buffer.empty());
    // An empty buffer holds no block at all, rather than one of length zero.
    EXPECT_EQ(buffer.data(), nullptr);
    // Filled again first, so that the empty view has something to release.
    buffer.assign(view_of(abc));
    buffer.assign(qor::array_const_ref<unsigned char>());
    EXPECT_TRUE(buffer.empty());
}

TEST(SecureBuffer, ResizeKeepsThePrefixAndZeroFills)
{
    qor::secure_buffer buffer(view_of(bytes{1, 2, 3}));
    buffer.resize(5);
    EXPECT_EQ(buffer.view(), view_of(bytes{1, 2, 3, 0, 0}));
    buffer.resize(2);
    EXPECT_EQ(buffer.view(), view_of(bytes{1, 2}));
    // A negative size is taken as 0 and releases the block.
    buffer.resize(-1);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
    // Nothing is left of the earlier content, so the prefix to keep is empty and the new bytes are
    // all zero.
    buffer.resize(3);
    EXPECT_EQ(buffer.view(), view_of(bytes{0, 0, 0}));
}

TEST(SecureBuffer, CopiesAreIndependentAndMovesTakeTheBlock)
{
    qor::secure_buffer a(view_of(bytes{1, 2, 3}));
    qor::secure_buffer b(a);
    EXPECT_NE(a.data(), b.data());
    // Writing through the copy must not show in the source, as it would if both shared a block.
    b[0] = 9;
    EXPECT_EQ(a[0], 1);
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);

    // The same block is followed from a to c, then to b and by the swap to d. Equal addresses show
    // that no bytes were copied on the way.
    const unsigned char* block = a.data();
    qor::secure_buffer c(std::move(a));
    EXPECT_EQ(c.data(), block);
    // A buffer that was moved from is empty and may still be asked, which this test relies on.
    EXPECT_TRUE(a.empty());
    b = std::move(c);
    EXPECT_EQ(b.data(), block);
    EXPECT_TRUE(c.empty());

    qor::secure_buffer d(view_of(bytes{4}));
    b.swap(d);
    EXPECT_EQ(d.data(), block);
    EXPECT_EQ(b.view(), view_of(bytes{4}));
    d.clear();
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.data(), nullptr);
}

// Digits and the characters * # , + ; are kept wherever they stand, and everything else is dropped
// character by character, so "x9 ext. 12" leaves 912. An embedded NUL is dropped without ending
// the text. The last literal is split so that the escapes do not take in the digits after them.
TEST(DialString, KeepsOnlyDialCharacters)
{
    struct
    {
        text input;
        text expected;
    } const cases[] = {
        {"+1 (555) 123-4567", "+15551234567"},
        {"0123456789*#,+;", "0123456789*#,+;"},
        {"*31#,;+x9 ext. 12", "*31#,;+912"},
        {"sip:alice@example.com", ""},
        {"", ""},
        {sized("1\0"
               "2\xB2"
               "3"),
         "123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qor::dial_string::filter(c.input), c.expected) << testing::PrintToString(c.input);
}
} // namespace
