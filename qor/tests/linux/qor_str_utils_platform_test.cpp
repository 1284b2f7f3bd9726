#include "core/qor_exception.h"
#include "qor_str_utils_platform.h"
#include "qor_test_locale.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::wstring;

array_const_ref<char> utf8(const char8_t* text)
{
    return array_const_ref<char>(reinterpret_cast<const char*>(text));
}

int sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

const struct
{
    const char8_t* a;
    const char8_t* b;
    int expected;
} comparison_cases[] = {
    {u8"a", u8"A", 0},
    {u8"Hello World", u8"hELLO wORLD", 0},
    {u8"\u00C4rger", u8"\u00E4RGER", 0},
    {u8"same", u8"same", 0},
    {u8"", u8"", 0},
    {u8"", u8"a", -1},
    {u8"ab", u8"ABC", -1},
    {u8"abc", u8"ABD", -1},
    // Linguistic order, not code-unit order: "B" comes before "a" bytewise.
    {u8"a", u8"B", -1},
    {u8"B", u8"a", 1},
    // Accents still count.
    {u8"r\u00E9sum\u00E9", u8"RESUME", 1},
    {u8"a", u8"\u00E4", -1},
    {u8"\u00E9", u8"f", -1},
};

void expect_comparisons(const char* locale)
{
    for (const auto& c : comparison_cases) {
        EXPECT_EQ(sign(qor::str::compare_nocase(utf8(c.a), utf8(c.b))), c.expected)
            << locale << ": " << reinterpret_cast<const char*>(c.a) << " / " << reinterpret_cast<const char*>(c.b);
        const wstring a = wstring::from_utf8(utf8(c.a));
        const wstring b = wstring::from_utf8(utf8(c.b));
        EXPECT_EQ(sign(qor::str::compare_nocase(array_const_ref<char16_t>(a), array_const_ref<char16_t>(b))),
                  c.expected)
            << locale << ": " << reinterpret_cast<const char*>(c.a) << " / " << reinterpret_cast<const char*>(c.b);
    }
    // Counted texts: nothing past the length is read.
    EXPECT_EQ(qor::str::compare_nocase(array_const_ref<char>("aXYZ", 1), array_const_ref<char>("A")), 0) << locale;
    EXPECT_EQ(qor::str::compare_nocase(array_const_ref<char16_t>(u"aXYZ", 1), array_const_ref<char16_t>(u"A")), 0)
        << locale;
}

TEST(CompareNocase, IgnoresCaseUnderTheCLocales)
{
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        expect_comparisons(locale);
    }
    std::setlocale(LC_ALL, "C");
}

TEST(CompareNocase, IgnoresCaseUnderAGermanLocale)
{
    qor::test::scoped_locale german;
    ASSERT_TRUE(german.activate("de_DE.UTF-8"));
    expect_comparisons("de_DE.UTF-8");
}

TEST(CompareNocase, FollowsTheCollationLocaleWhenItChanges)
{
    // Swedish sorts "ä" after "z"; the root collation puts it next to "a".
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(qor::str::compare_nocase(utf8(u8"\u00E4"), utf8(u8"z")), -1);
    {
        qor::test::scoped_locale swedish;
        ASSERT_TRUE(swedish.activate("sv_SE.UTF-8"));
        EXPECT_EQ(qor::str::compare_nocase(utf8(u8"\u00E4"), utf8(u8"Z")), 1);
        EXPECT_EQ(qor::str::compare_nocase(array_const_ref<char16_t>(u"\u00C4"), array_const_ref<char16_t>(u"z")), 1);
        EXPECT_EQ(qor::str::compare_nocase(utf8(u8"\u00E4"), utf8(u8"\u00C4")), 0);
    }
    EXPECT_EQ(qor::str::compare_nocase(utf8(u8"\u00E4"), utf8(u8"z")), -1);
}

TEST(CompareNocase, MalformedUtf8ComparesWithoutFailing)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(qor::str::compare_nocase(array_const_ref<char>("\xFF"), array_const_ref<char>("\xFF")), 0);
    EXPECT_NE(qor::str::compare_nocase(array_const_ref<char>("a\xC3"), array_const_ref<char>("a")), 0);
    std::setlocale(LC_ALL, "C");
}

TEST(EqualNocaseWide, FoldsEachUnitWhateverTheLocale)
{
    const struct
    {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    } cases[] = {
        {u"", u"", true},
        {u"Abc", u"aBC", true},
        {u"\u00C4rger", u"\u00E4RGER", true},
        {u"\u0416\u0418\u0412", u"\u0436\u0438\u0432", true},
        {u"\u03A3", u"\u03C3", true},
        {u"Ii", u"iI", true},
        {u"abc", u"abcd", false},
        {u"\u00DF", u"ss", false},
        {u"xbc", u"abc", false},
        {u"abx", u"abc", false},
        {u"a\u00E9", u"a\u00EA", false},
    };
    qor::test::scoped_locale turkish;
    ASSERT_TRUE(turkish.activate("tr_TR.UTF-8"));
    for (const auto& c : cases) {
        EXPECT_EQ(qor::str::equal_nocase_wide(c.a, c.b), c.equal)
            << testing::PrintToString(array_const_ref<char16_t>(c.a));
        EXPECT_EQ(qor::str::equal_nocase_wide(c.b, c.a), c.equal);
    }
    EXPECT_TRUE(qor::str::equal_nocase_char_wide(u'I', u'i'));
    EXPECT_TRUE(qor::str::equal_nocase_char_wide(u'\u00C9', u'\u00E9'));
    EXPECT_FALSE(qor::str::equal_nocase_char_wide(u'\u0131', u'I'));
    EXPECT_FALSE(qor::str::equal_nocase_char_wide(u'a', u'b'));
}

class ExpandEnvironment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QOR_TEST_WINDIR", "/opt/win", 1);
        setenv("QOR_TEST_EMPTY", "", 1);
        setenv("QOR_TEST_UTF8", reinterpret_cast<const char*>(u8"Gr\u00FC\u00DFe"), 1);
        setenv("QOR_TEST_KEY", "V=secret", 1);
        unsetenv("QOR_TEST_UNSET");
    }

    void TearDown() override
    {
        for (const char* name : {"QOR_TEST_WINDIR", "QOR_TEST_EMPTY", "QOR_TEST_UTF8", "QOR_TEST_KEY"})
            unsetenv(name);
    }
};

TEST_F(ExpandEnvironment, ReplacesSetVariablesAndKeepsTheRestAsWritten)
{
    const struct
    {
        const char16_t* text;
        const char16_t* expanded;
    } cases[] = {
        {u"", u""},
        {u"plain text", u"plain text"},
        {u"%QOR_TEST_WINDIR%\\System32\\Drivers\\etc\\hosts", u"/opt/win\\System32\\Drivers\\etc\\hosts"},
        {u"%QOR_TEST_WINDIR%%QOR_TEST_WINDIR%", u"/opt/win/opt/win"},
        {u"%QOR_TEST_UNSET%\\hosts", u"%QOR_TEST_UNSET%\\hosts"},
        // The closing "%" of an unset reference may open the next one.
        {u"%QOR_TEST_UNSET%QOR_TEST_WINDIR%", u"%QOR_TEST_UNSET/opt/win"},
        {u"%qor_test_windir%", u"%qor_test_windir%"},
        {u"x%QOR_TEST_EMPTY%y", u"xy"},
        {u"%QOR_TEST_UTF8%", u"Gr\u00FC\u00DFe"},
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"a%%b", u"a%%b"},
        {u"%QOR_TEST_WINDIR", u"%QOR_TEST_WINDIR"},
        // Not a name: getenv would otherwise find the tail of QOR_TEST_KEY's value.
        {u"%QOR_TEST_KEY=V%", u"%QOR_TEST_KEY=V%"},
    };
    for (const auto& c : cases) {
        wstring out(u"<");
        qor::str::append_expanded_environment(out, c.text);
        EXPECT_EQ(out, wstring(u"<").append(c.expanded)) << testing::PrintToString(array_const_ref<char16_t>(c.text));
    }
    // A counted text ends at its length.
    wstring out;
    qor::str::append_expanded_environment(out, array_const_ref<char16_t>(u"%QOR_TEST_WINDIR%tail", 17));
    EXPECT_EQ(out, u"/opt/win");
}

TEST(ToMultibyte, ConvertsToTheCodePagesCharset)
{
    const struct
    {
        const char16_t* text;
        uint32_t code_page;
        std::string bytes;
    } cases[] = {
        {u"abc", 1252, "abc"},
        {u"\u20AC\u00E9", 1252, "\x80\xE9"},
        {u"\u65E5\u672C", 1252, "??"},
        {u"x\u20AC", 28591, "x?"},
        {u"\u00E9", 850, "\x82"},
        {u"\u00E9", 437, "\x82"},
        {u"\u0416", 1251, "\xC6"},
        {u"\u0416", 20866, "\xF6"},
        {u"\u65E5\u672C", 932, "\x93\xFA\x96\x7B"},
        {u"\u65E5", 936, "\xC8\xD5"},
        {u"\u00E9", 1200, std::string("\xE9\x00", 2)},
        {u"\u00E9", 1201, std::string("\x00\xE9", 2)},
        {u"Gr\u00FC\u00DF \U0001F600", 65001, "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
        {u"a\xD800z", 65001, "a\xEF\xBF\xBDz"},
        {u"a\xDC00z", 1252, "a?z"},
    };
    for (const auto& c : cases) {
        const string out = qor::posix::to_multibyte(c.text, c.code_page);
        EXPECT_EQ(array_const_ref<char>(out), array_const_ref<char>(c.bytes.data(), int32_t(c.bytes.size())))
            << c.code_page << " " << testing::PrintToString(array_const_ref<char16_t>(c.text));
    }
}

TEST(ToMultibyte, AnsiCodePageIsTheLocalesCharset)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(qor::posix::to_multibyte(u"a\u00E9", qor::posix::code_page_ansi), "a?");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(qor::posix::to_multibyte(u"a\u00E9", qor::posix::code_page_ansi), "a\xC3\xA9");
    std::setlocale(LC_ALL, "C");
}

TEST(ToMultibyte, EmptyTextNeedsNoConverterAndUnknownCodePagesRaise)
{
    // Even a code page that has no converter gives an empty text for an empty one.
    EXPECT_TRUE(qor::posix::to_multibyte(u"", 4).empty());
    EXPECT_TRUE(qor::posix::to_multibyte(array_const_ref<char16_t>(), 65001).empty());
    for (uint32_t code_page : {4u, 99999u}) {
        try {
            qor::posix::to_multibyte(u"abc", code_page);
            ADD_FAILURE() << "no exception for " << code_page;
        } catch (const qor::general_exception& e) {
            EXPECT_EQ(e.message(), array_const_ref<char>("ucnv_open()"));
            EXPECT_EQ(e.location.file_name(), array_const_ref<char>("qor_str_utils_platform.cpp"));
        }
    }
}
} // namespace
