/*
 * Checks how calendar parts are written as ISO 8601, RFC 3339 and RFC 1123 text and how such text
 * is parsed back. The earlier tests run tables of fixed texts; the parser tables start from a
 * sentinel value, so that a refused text shows up as a change if a parser wrote anything before it
 * gave up. The last two tests replace tables with seeded random times: one compares with Python's
 * output, the other feeds the RFC 3339 writer's text to its own parser.
 */
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using qor::time::parts;

parts make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    // The casts are needed because braces refuse an implicit narrowing from int. They also let a
    // test pass values outside the calendar, such as month 13, straight into the fields.
    return parts{int16_t(y), int16_t(mo), int16_t(d), int16_t(h), int16_t(mi), int16_t(s), int16_t(ms)};
}

// Marks the fields that a parser must leave alone.
const parts untouched = make(1111, 11, 11, 11, 11, 11, 111);

TEST(TimeText, Writers)
{
    // A leap day with single-digit minute, second and millisecond, so that a writer which forgot
    // to pad would give 5 instead of 05, or .7 instead of .007.
    const parts p = make(2024, 2, 29, 13, 5, 9, 7);
    struct named
    {
        const char* name;
        const char* expected;
    };
    const named forms[] = {
        {"iso8601w3c", "2024-02-29T13:05:09.007Z"},
        {"iso8601w3c:datehmsm", "2024-02-29T13:05:09.007Z"},
        {"iso8601w3c:datehms", "2024-02-29T13:05:09Z"},
        {"iso8601w3c:datehm", "2024-02-29T13:05Z"},
        {"iso8601w3c:date", "2024-02-29"},
        {"rfc3339", "2024-02-29T13:05:09.007Z"},
        {"rfc3339:date", "2024-02-29"},
        {"rfc3339:time", "13:05:09.007Z"},
        {"rfc1123", "Thu, 29 Feb 2024 13:05:09 GMT"},
    };
    for (const named& form : forms) {
        // The text starts non-empty to show that the writer appends and keeps what is already
        // there.
        qor::string out("<");
        EXPECT_TRUE(p.append_formatted(out, form.name)) << form.name;
        EXPECT_EQ(out, qor::string("<") + qor::array_const_ref<char>(form.expected)) << form.name;
        // The same name goes through the format string as well, since that is a second way to
        // reach the writer.
        const qor::string pattern = qor::string("%{") + qor::array_const_ref<char>(form.name) + "}";
        EXPECT_EQ(qor::formatted(pattern, p), form.expected) << form.name;
    }
    qor::string out;
    // An unknown name is reported by the return value and writes nothing. The format string has no
    // such result to give, so there the name falls back to the text of an empty %{}.
    EXPECT_FALSE(p.append_formatted(out, "rfc3339:datetime"));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(qor::formatted("%{rfc3339:datetime}|%{}", p, p), "2024-02-29T13:05:09.007Z|2024-02-29T13:05:09.007Z");

    // Entry i + 1 belongs to precision i. Precisions below 0 act like 0 (year only) and those
    // above 5 like 5 (milliseconds), hence the equal pairs at both ends.
    const char* const precisions[] = {"2024",
                                      "2024",
                                      "2024-02",
                                      "2024-02-29",
                                      "2024-02-29T13:05Z",
                                      "2024-02-29T13:05:09Z",
                                      "2024-02-29T13:05:09.007Z",
                                      "2024-02-29T13:05:09.007Z"};
    for (int32_t i = -1; i <= 6; ++i)
        EXPECT_EQ(p.to_iso8601w3c_string(i), precisions[i + 1]) << i;
    EXPECT_EQ(p.to_iso8601w3c_string(), "2024-02-29T13:05:09.007Z");
    // The two halves join without a separator: append_date adds no T, while append_time does end
    // in Z. A caller that wants the full form has to put the T in between.
    qor::string date_and_time;
    p.append_date(date_and_time);
    p.append_time(date_and_time);
    EXPECT_EQ(date_and_time, "2024-02-2913:05:09.007Z");
    EXPECT_EQ(p.to_rfc1123_string(), "Thu, 29 Feb 2024 13:05:09 GMT");
    // No weekday is passed in, so the writer has to work out Sunday from the date itself.
    EXPECT_EQ(make(1994, 11, 6, 8, 49, 37).to_rfc1123_string(), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(TimeText, PaddedFieldsAndUncheckedWriters)
{
    struct padded
    {
        int32_t value;
        int32_t width;
        const char* expected;
    };
    // The width is exact, not a minimum: 12345 in width 4 loses its leading 1, and width 0 writes
    // nothing. A minus sign takes one of the places and stays next to its digit, so -5 in width 4
    // is 00-5.
    const padded cases[] = {{5, 2, "05"}, {12345, 4, "2345"}, {-5, 4, "00-5"}, {0, 3, "000"}, {7, 0, ""}};
    for (const padded& c : cases) {
        qor::string out;
        EXPECT_EQ(qor::time::append_padded(out, c.value, c.width), c.expected) << c.value;
    }
    // The ISO writer formats each field by itself, with no range check and no carry: 1000 ms
    // becomes .000 and the second stays 61.
    EXPECT_EQ(make(12345, 13, 0, 24, 60, 61, 1000).to_iso8601w3c_string(), "2345-13-00T24:60:61.000Z");
    // The RFC 1123 writer does check its fields and throws, for a day that the year lacks as well
    // as for hour 24 on a valid date.
    EXPECT_THROW(make(2023, 2, 29).to_rfc1123_string(), qor::general_exception);
    EXPECT_THROW(make(2023, 1, 1, 24).to_rfc1123_string(), qor::general_exception);
}

struct zone_case
{
    const char* text;
    bool valid;
    // The clock time as written in the text, not shifted to UTC: 16:39:57-08:00 is expected as
    // 16:39:57 with the offset beside it. Ignored when the text is refused.
    parts expected;
    // Minutes east of UTC, so -08:00 is -480.
    int32_t offset;
};

// A refused text must leave the parts and the offset as they were.
template <size_t N>
void check_zone_parser(const zone_case (&cases)[N], bool (*parse)(qor::array_const_ref<char>, parts&, int32_t&))
{
    for (const zone_case& c : cases) {
        parts p = untouched;
        // Lies beyond each offset in the tables, the largest being 6039, so it cannot be mistaken
        // for a parsed one.
        int32_t offset = 12345;
        EXPECT_EQ(parse(c.text, p, offset), c.valid) << c.text;
        EXPECT_EQ(p, c.valid ? c.expected : untouched) << c.text;
        EXPECT_EQ(offset, c.valid ? c.offset : 12345) << c.text;
    }
}

TEST(TimeText, Rfc3339)
{
    // A fraction may have more or fewer than three digits: .5 is 500 ms and .123456 is 123 ms, but
    // a bare point is refused. Lower-case t and z pass. The offset needs its colon, yet its size
    // is not limited: +99:99 gives 99 * 60 + 99 = 6039.
    const zone_case cases[] = {
        // The examples of RFC 3339 section 5.8; the leap seconds are refused.
        {"1985-04-12T23:20:50.52Z", true, make(1985, 4, 12, 23, 20, 50, 520), 0},
        {"1996-12-19T16:39:57-08:00", true, make(1996, 12, 19, 16, 39, 57, 0), -480},
        {"1990-12-31T23:59:60Z", false, {}, 0},
        {"1990-12-31T15:59:60-08:00", false, {}, 0},
        {"1937-01-01T12:00:27.87+00:20", true, make(1937, 1, 1, 12, 0, 27, 870), 20},
        {"2019-07-04t10:00:00z", true, make(2019, 7, 4, 10, 0, 0, 0), 0},
        {"2019-07-04T10:00:00.5+02:00", true, make(2019, 7, 4, 10, 0, 0, 500), 120},
        {"2019-07-04T10:00:00.123456Z", true, make(2019, 7, 4, 10, 0, 0, 123), 0},
        {"2019-07-04T10:00:00+99:99", true, make(2019, 7, 4, 10, 0, 0, 0), 99 * 60 + 99},
        {"2019-07-04T10:00:00.Z", false, {}, 0},
        {"2019-07-04T10:00:00Z ", false, {}, 0},
        {"2019-07-04 10:00:00Z", false, {}, 0},
        {"2019-07-04T10:00:00", false, {}, 0},
        {"2019-07-04T10:00:00+0200", false, {}, 0},
        {"2019-02-29T10:00:00Z", false, {}, 0},
        {"2019-07-04T24:00:00Z", false, {}, 0},
        {"2019-7-04T10:00:00Z", false, {}, 0},
        {"", false, {}, 0},
    };
    check_zone_parser(cases, parts::try_parse_rfc3339);
}

TEST(TimeText, Rfc1123)
{
    // The weekday is optional and not verified, as Xyz shows. A two-digit year counts from 1900,
    // so 05 is 1905. Parenthesised comments may nest and hold an escaped bracket. Month and zone
    // names are case-sensitive, and text after a complete zone is ignored. Extra blanks pass after
    // the weekday's comma and before the time, but not between day and month or before the zone.
    const zone_case cases[] = {
        // RFC 7231's IMF-fixdate; its obsolete RFC 850 and asctime forms are refused.
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, {}, 0},
        {"Sun Nov  6 08:49:37 1994", false, {}, 0},
        {"06 Nov 1994 08:49:37 GMT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"06 Nov 94 08:49 -0500", true, make(1994, 11, 6, 8, 49, 0), -300},
        {"Xyz, 06 Nov 1994 08:49:37 UT", true, make(1994, 11, 6, 8, 49, 37), 0},
        {"Sun,  6 Nov 1994 08:49:37 +0130 trailing", true, make(1994, 11, 6, 8, 49, 37), 90},
        {"(c)Sun,\t(x(y)\\)) 6 Nov 05 08:49:37 PST", true, make(1905, 11, 6, 8, 49, 37), -480},
        {"6(x)Nov(y)1994 08:49:37 EDT", true, make(1994, 11, 6, 8, 49, 37), -240},
        {"06 Nov 1994  08:49:37 CDT", true, make(1994, 11, 6, 8, 49, 37), -300},
        {" (c) Sun, 06 Nov 1994 08:49:37 GMT", false, {}, 0},
        {"06 Nov 1994 08:49:37 MST", true, make(1994, 11, 6, 8, 49, 37), -420},
        {"06  Nov 1994 08:49:37 GMT", false, {}, 0},
        {"06 nov 1994 08:49:37 GMT", false, {}, 0},
        {"06 Nov 1994 08:49:37 gmt", false, {}, 0},
        {"06 Nov 1994 08:49:37 XYZ", false, {}, 0},
        {"06 Nov 1994 08:49:37  GMT", false, {}, 0},
        {"06 Nov 1994 08:49:60 GMT", false, {}, 0},
        {"31 Feb 1994 08:49:37 GMT", false, {}, 0},
        {"06Nov 1994 08:49:37 GMT", false, {}, 0},
        {"106 Nov 1994 08:49:37 GMT", false, {}, 0},
        {"06 Nov 1994 08:49:37 +05", false, {}, 0},
        {"(open 06 Nov 1994 08:49:37 GMT", false, {}, 0},
        {"", false, {}, 0},
    };
    check_zone_parser(cases, parts::try_parse_rfc1123);
}

TEST(TimeText, Iso8601Dates)
{
    // One text goes to two parsers that share the expected value. No row is accepted by both: the
    // dashed full date belongs to try_parse_date, the shorter and undashed forms to
    // try_parse_iso8601_date.
    struct date_case
    {
        const char* text;
        bool iso8601_date;
        bool date;
        parts expected;
    };
    // A missing month or day becomes 1, while the time of day keeps the sentinel's 11:11:11.111
    // because a date parser has no say over it.
    const date_case cases[] = {
        {"2020", true, false, make(2020, 1, 1, 11, 11, 11, 111)},
        {"2020-02", true, false, make(2020, 2, 1, 11, 11, 11, 111)},
        {"20200229", true, false, make(2020, 2, 29, 11, 11, 11, 111)},
        {"2020-02-29", false, true, make(2020, 2, 29, 11, 11, 11, 111)},
        {"2021-02-29", false, false, {}},
        {"20210229", false, false, {}},
        {"2020-13", false, false, {}},
        {"202a", false, false, {}},
        {"2020-02-29 ", false, false, {}},
    };
    for (const date_case& c : cases) {
        parts p = untouched;
        EXPECT_EQ(p.try_parse_iso8601_date(c.text), c.iso8601_date) << c.text;
        EXPECT_EQ(p, c.iso8601_date ? c.expected : untouched) << c.text;
        // Set back, since the first parser may have filled the date in.
        p = untouched;
        EXPECT_EQ(p.try_parse_date(c.text), c.date) << c.text;
        EXPECT_EQ(p, c.date ? c.expected : untouched) << c.text;
    }

    struct basic_case
    {
        const char* text;
        bool valid;
        parts expected;
    };
    // Unlike the date parsers, this one owns the whole time: missing minutes and seconds become 0,
    // and the sentinel's milliseconds are cleared. The T and an hour are required, and digits
    // after the T count in pairs, so T123 is refused.
    const basic_case basic[] = {
        {"20200131T1230", true, make(2020, 1, 31, 12, 30, 0, 0)},
        {"20200131T12", true, make(2020, 1, 31, 12, 0, 0, 0)},
        {"2020-01T123456", true, make(2020, 1, 1, 12, 34, 56, 0)},
        {"2020T235959", true, make(2020, 1, 1, 23, 59, 59, 0)},
        {"20200131T123", false, {}},
        {"20200131T2400", false, {}},
        {"20200131T1260", false, {}},
        {"20200131", false, {}},
        {"20200132T12", false, {}},
        {"20200131T12a0", false, {}},
    };
    for (const basic_case& c : basic) {
        parts p = untouched;
        EXPECT_EQ(p.try_parse_iso8601_basic(c.text), c.valid) << c.text;
        EXPECT_EQ(p, c.valid ? c.expected : untouched) << c.text;
    }
}

// Python's own mail-date writer is the oracle for the RFC 1123 form, both ways: the writer must
// produce its text, and the parser must read that text back to the same clock time.
TEST(TimeText, Rfc1123AgreesWithPython)
{
    std::mt19937_64 random(1123);
    // From the start of 1900 to the last second of 9999, which keeps the year at four digits.
    std::uniform_int_distribution<int64_t> seconds(-2208988800, 253402300799);
    // Fixed times come first, so they are tested whatever the generator yields: the epoch, the
    // 1994 date used above, 29 February and 1 March 2000, and both ends of the range.
    std::vector<int64_t> times = {0, 784111777, 951782400, 951868800, 253402300799, -2208988800};
    while (times.size() < 3000)
        times.push_back(seconds(random));
    std::vector<std::string> inputs;
    for (const int64_t t : times)
        inputs.push_back(std::to_string(t));
    // The script decodes each line from hex, and prints underscores for blanks so that a date
    // comes back as the single field asserted below.
    const std::vector<std::vector<std::string>> expected = qor::test::run_python_over(R"PY(
import sys, email.utils
for line in open(sys.argv[1]):
    print(email.utils.formatdate(int(bytes.fromhex(line.strip()).decode()), usegmt=True).replace(' ', '_'))
)PY",
                                                                                      inputs);
    // Must stop the test on a mismatch, because the loop indexes both vectors by the same i.
    ASSERT_EQ(expected.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        ASSERT_EQ(expected[i].size(), 1u);
        std::string python = expected[i][0];
        for (char& c : python)
            c = c == '_' ? ' ' : c;
        const parts p = parts::from_unix_seconds(times[i]);
        const qor::string text = p.to_rfc1123_string();
        EXPECT_EQ(std::string(text.data(), size_t(text.size())), python) << times[i];
        parts back = untouched;
        // Starts at a value other than 0, so that the check for GMT passes only if the parser
        // wrote the offset.
        int32_t offset = -1;
        ASSERT_TRUE(parts::try_parse_rfc1123(python.c_str(), back, offset)) << python;
        EXPECT_EQ(back, p) << python;
        EXPECT_EQ(offset, 0);
    }
}

TEST(TimeText, Rfc3339RoundTrip)
{
    std::mt19937_64 random(3339);
    // Microseconds from the start of 1601 to the end of 9999, so negative times with a fraction
    // are covered too.
    std::uniform_int_distribution<int64_t> microseconds(-11644473600000000, 253402300799999999);
    for (int i = 0; i < 2000; ++i) {
        // The parts go no finer than milliseconds, so the remaining microseconds are dropped here,
        // before the text is made, and the comparison below can be exact.
        parts p = parts::from_unix_microseconds(microseconds(random));
        const qor::string text = qor::formatted("%{rfc3339}", p);
        parts back;
        int32_t offset = -1;
        ASSERT_TRUE(parts::try_parse_rfc3339(text, back, offset)) << text.c_str();
        EXPECT_EQ(back, p) << text.c_str();
        EXPECT_EQ(offset, 0);
    }
}
} // namespace
