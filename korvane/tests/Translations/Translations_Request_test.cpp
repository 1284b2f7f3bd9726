#include "Translations/Translations_Request.h"
#include "Translations_TestTables.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Translations;
using Softphone::Translations::test::stdText;

qor::array<FormatArgument> args(std::initializer_list<FormatArgument> values)
{
    return qor::array<FormatArgument>(values);
}

std::string fill(const std::string& text, const qor::array<FormatArgument>& arguments)
{
    return stdText(formatPrintf(qor::array_const_ref<char>(text.data(), int32_t(text.size())), arguments));
}

FormatArgument str(const char* text)
{
    return FormatArgument(qor::string(text));
}

TEST(PrintfFill, ArgumentValuesBecomeTextsIntegersAndReals)
{
    const qor::array<ArgumentValue> values{ArgumentValue(qor::string("x")),
                                           ArgumentValue(int32_t(-4)),
                                           ArgumentValue(2.5),
                                           ArgumentValue(true),
                                           ArgumentValue(false),
                                           ArgumentValue()};
    const qor::array<FormatArgument> out = formatArguments(values);
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(std::get<qor::string>(out[0]), "x");
    EXPECT_EQ(std::get<int32_t>(out[1]), -4);
    EXPECT_EQ(std::get<double>(out[2]), 2.5);
    EXPECT_EQ(std::get<qor::string>(out[3]), "true");
    EXPECT_EQ(std::get<qor::string>(out[4]), "false");
    EXPECT_EQ(std::get<qor::string>(out[5]), "null");
}

TEST(PrintfFill, ConversionsTakeTheArgumentsInOrderAndCopyWhatDoesNotFit)
{
    const struct
    {
        const char* text;
        qor::array<FormatArgument> arguments;
        const char* filled;
    } cases[] = {
        {"%s is ringing", args({str("Alice")}), "Alice is ringing"},
        {"%d days", args({FormatArgument(int32_t(3))}), "3 days"},
        {"%d days", args({str("3")}), "%d days"},
        {"ID: %d", formatArguments(qor::array<ArgumentValue>{ArgumentValue(true)}), "ID: %d"},
        {"%x %o %u %c %p then %s",
         args({FormatArgument(int32_t(255)), FormatArgument(int32_t(8)), FormatArgument(int32_t(7)),
               FormatArgument(int32_t(65)), FormatArgument(int32_t(1)), str("next")}),
         "%x %o %u %c %p then next"},
        {"100%% of %s", args({str("calls")}), "100% of calls"},
        {"%s and %s", formatArguments(qor::array<ArgumentValue>{ArgumentValue(true), ArgumentValue()}),
         "true and null"},
        {"%s for %d", args({FormatArgument(int32_t(1)), FormatArgument(int32_t(2))}), "%s for 2"},
        {"%.1f%%", args({FormatArgument(99.25)}), "99.2%"},
        {"%i and %e", args({FormatArgument(int32_t(-7)), FormatArgument(1.5)}), "-7 and 1.500000e+00"},
        {"%f", args({FormatArgument(int32_t(1))}), "%f"},
        // Arguments run out: the conversion stands as it is.
        {"%s and %s", args({str("one")}), "one and %s"},
        {"%d", args({}), "%d"},
        // The trailing conversion is kept, whatever it has read so far.
        {"ends with %", args({str("x")}), "ends with %"},
        {"ends with %-5", args({str("x")}), "ends with %-5"},
        {"ends with %-5.2l", args({str("x")}), "ends with %-5.2l"},
        // A second flag, an unknown letter: the conversion and that byte are dropped.
        {"a%-+db", args({FormatArgument(int32_t(1))}), "adb"},
        {"a%qb%s", args({str("x")}), "abx"},
        // A dot without digits keeps "%." and drops the byte after it.
        {"a%.xb", args({str("x")}), "a%.b"},
        // The positional form is no conversion.
        {"%1$d%%", args({FormatArgument(int32_t(5))}), "d%"},
        {"", args({str("x")}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill(c.text, c.arguments), c.filled) << c.text;
}

// Remote texts must not reach the C library as they stand: lengths are ours, "*" and "n" never pass, and fields
// are bounded.
TEST(PrintfFill, HostileConversionsAreCopiedOrBounded)
{
    const std::string wide(4095, ' ');
    const struct
    {
        const char* text;
        qor::array<FormatArgument> arguments;
        std::string filled;
    } cases[] = {
        {"%ls", args({str("narrow")}), "narrow"},
        {"%Lf", args({FormatArgument(1.5)}), "1.500000"},
        {"%hhd", args({FormatArgument(int32_t(300))}), "300"},
        {"%jd %zi %td", args({FormatArgument(int32_t(1)), FormatArgument(int32_t(2)), FormatArgument(int32_t(3))}),
         "1 2 3"},
        {"%*d", args({FormatArgument(int32_t(5))}), "%*d"},
        {"%.*f", args({FormatArgument(1.5)}), "%.*f"},
        {"%-*.*s", args({str("x")}), "%-*.*s"},
        {"%n", args({FormatArgument(int32_t(5))}), "%n"},
        {"%hhn%s", args({str("x"), str("y")}), "%hhny"},
        {"%ln", args({str("x")}), "%ln"},
        {"%4097d", args({FormatArgument(int32_t(1))}), "%4097d"},
        {"%.4097f", args({FormatArgument(1.0)}), "%.4097f"},
        {"%2000000000d", args({FormatArgument(int32_t(1))}), "%2000000000d"},
        {"%99999999999999999999s", args({str("x")}), "%99999999999999999999s"},
        {"%4096d", args({FormatArgument(int32_t(1))}), wide + "1"},
        {"%p", args({str("x")}), "%p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill(c.text, c.arguments), c.filled) << c.text;

    // The widest fields that pass, over a long text and the largest double.
    const std::string longText(10000, 'a');
    const std::string pattern = "%4096.4096s|%-4096.4096f";
    const qor::array<FormatArgument> big = args({FormatArgument(qor::string(longText.c_str())), FormatArgument(1e308)});
    const std::string out = fill(pattern, big);
    char expected[5000];
    const int n = std::snprintf(expected, sizeof expected, "%-4096.4096f", 1e308);
    ASSERT_GT(n, 4096);
    EXPECT_EQ(out, longText.substr(0, 4096) + "|" + std::string(expected, size_t(n)));
}

// Each accepted conversion prints what the C library prints for the conversion rebuilt with our length.
TEST(PrintfFill, AcceptedConversionsPrintAsTheirRebuiltFormDoes)
{
    const struct
    {
        const char* conversion;
        const char* rebuilt;
        FormatArgument argument;
    } cases[] = {
        {"%d", "%lld", FormatArgument(int32_t(-2147483647 - 1))},
        {"%i", "%lli", FormatArgument(int32_t(0))},
        {"%s", "%s", FormatArgument(qor::string(qor::array_const_ref<char>("a\0b", 3)))},
        {"%+05d", "%+05lld", FormatArgument(int32_t(42))},
        {"%-6i|", "%-6lli|", FormatArgument(int32_t(-3))},
        {"% d", "% lld", FormatArgument(int32_t(2147483647))},
        {"%.3d", "%.3lld", FormatArgument(int32_t(-2147483647 - 1))},
        {"%005ld", "%05lld", FormatArgument(int32_t(9))},
        {"%hd", "%lld", FormatArgument(int32_t(70000))},
        {"%-8.3s|", "%-8.3s|", str("abcdef")},
        {"%#s", "%#s", str("hash")},
        {"%10s", "%10s", str("r\xC3\xA9seau")},
        {"% .3e", "% .3e", FormatArgument(1234.5)},
        {"%#g", "%#g", FormatArgument(1.0)},
        {"%A", "%A", FormatArgument(0.1)},
        {"%10.4F", "%10.4F", FormatArgument(-0.0)},
        {"%G", "%G", FormatArgument(1e-300)},
        {"%Le", "%e", FormatArgument(2.0)},
        {"%+.0a", "%+.0a", FormatArgument(3.0)},
    };
    for (const auto& c : cases) {
        char expected[256];
        int n = 0;
        if (const int32_t* number = std::get_if<int32_t>(&c.argument))
            n = std::snprintf(expected, sizeof expected, c.rebuilt, static_cast<long long>(*number));
        else if (const double* real = std::get_if<double>(&c.argument))
            n = std::snprintf(expected, sizeof expected, c.rebuilt, *real);
        else
            n = std::snprintf(expected, sizeof expected, c.rebuilt, std::get<qor::string>(c.argument).c_str());
        ASSERT_GT(n, 0);
        EXPECT_EQ(fill(c.conversion, args({c.argument})), std::string(expected, size_t(n))) << c.conversion;
    }
}

TEST(PrintfFill, RealsUseTheDecimalPointWhateverTheThreadsLocale)
{
    qor::test::scoped_locale german;
    ASSERT_TRUE(german.activate("de_DE.UTF-8"));
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    ASSERT_STREQ(printed, "1,50");

    EXPECT_EQ(fill("%.2f and %g", args({FormatArgument(1.5), FormatArgument(0.25)})), "1.50 and 0.25");
    // The filling leaves the thread's locale as it found it.
    std::snprintf(printed, sizeof printed, "%.2f", 2.5);
    EXPECT_STREQ(printed, "2,50");
}
} // namespace
