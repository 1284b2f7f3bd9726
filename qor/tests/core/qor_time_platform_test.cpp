/*
 * Checks conversions between file times, Unix times, seconds since 2001 and calendar parts, then
 * the clock readers, the time zone offset, the stopwatch and the tick counter. The conversion
 * tests are tables of inputs and expected results that favour the ends of each range, with the
 * helper raises() checking refusals by their message. The clock tests take no fixed value from the
 * real clock: they bracket a reading between two others or move a stopwatch's start. Where exact
 * readings are needed they create a manual_clock, which stands in for the runtime's clock until
 * its scope ends. Tests that depend on the zone set it with scoped_time_zone first.
 */
#include "core/qor_time_platform.h"

#include "qor_test_dispatcher.h"
#include "qor_test_locale.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace qor::time
{
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of parts. Without it a failed comparison would not show the fields in readable form.
// PrintToString goes through it too, in the messages of the parts tests.
void PrintTo(const parts& p, std::ostream* os)
{
    *os << p.year << '-' << p.month << '-' << p.day << ' ' << p.hour << ':' << p.minute << ':' << p.second << '.'
        << p.millisecond;
}
} // namespace qor::time

namespace
{
using qor::time::filetime;
using qor::time::parts;
using qor::time::unix_epoch_filetime;
using qor::time::unix_timestamp;
namespace absolute_time = qor::time::absolute_time;

// 134,774 days of 86,400 seconds. Negated, it is the Unix time of file time 0, which is also the
// earliest second the conversions accept.
constexpr int64_t seconds_1601_to_1970 = 11'644'473'600;
// The same instant counted from 2001: -(11,644,473,600 + 978,307,200), the second term being the
// seconds from 1970 to 2001.
constexpr double absolute_1601 = -12'622'780'800.0;

// Runs f and succeeds when it throws a general_exception whose message equals the text as a whole,
// so a different error of the same type still fails. Other exception types are not caught here and
// reach GoogleTest. Returning an AssertionResult lets callers wrap the call in EXPECT_TRUE and
// still see what was raised.
template <typename F>
testing::AssertionResult raises(const char* text, F&& f)
{
    try {
        f();
    } catch (const qor::general_exception& e) {
        if (e.message() == qor::array_const_ref<char>(text))
            return testing::AssertionSuccess();
        // The text is built from pointer and size, so it does not depend on a terminating zero
        // after the message.
        return testing::AssertionFailure()
               << "raised \"" << std::string(e.message().data(), size_t(e.message().size())) << "\"";
    }
    // Reached when f returned normally: both outcomes of the catch block have returned by then.
    return testing::AssertionFailure() << "raised nothing";
}

using qor::test::scoped_time_zone;

TEST(TimeFiletime, UnixConversionsRoundTowardMinusInfinity)
{
    // A file time counts ticks of 100 ns, so there are ten to a microsecond and ten million to a
    // second.
    const uint64_t second = 10'000'000;
    struct
    {
        // Values just below the epoch tell flooring from truncation. Eleven ticks before it is
        // -1.1 µs, which must give -2 µs and -1 s, while truncation would give -1 and 0. Exact
        // multiples such as -10 ticks must not be moved down one further.
        filetime value;
        int64_t microseconds;
        int64_t seconds;
    } const cases[] = {
        {unix_epoch_filetime, 0, 0},
        {unix_epoch_filetime - 1, -1, -1},
        {unix_epoch_filetime - 10, -1, -1},
        {unix_epoch_filetime - 11, -2, -1},
        {unix_epoch_filetime + 9, 0, 0},
        {unix_epoch_filetime + 10, 1, 0},
        {unix_epoch_filetime - second, -1'000'000, -1},
        {unix_epoch_filetime - second - 1, -1'000'001, -2},
        {unix_epoch_filetime + second - 1, 999'999, 0},
        {0, -11'644'473'600'000'000, -seconds_1601_to_1970},
        {UINT64_MAX, int64_t((UINT64_MAX - unix_epoch_filetime) / 10),
         int64_t((UINT64_MAX - unix_epoch_filetime) / second)},
    };
    for (const auto& c : cases) {
        // The value is unsigned and the result signed, so inputs below the epoch must not wrap
        // around when the epoch is subtracted. File time 0 is the furthest such case and
        // UINT64_MAX the other end.
        EXPECT_EQ(qor::time::filetime_to_unix_microseconds(c.value), c.microseconds) << c.value;
        EXPECT_EQ(qor::time::filetime_to_unix_seconds(c.value), c.seconds) << c.value;
    }
}

TEST(TimeFiletime, UnixMicrosecondsCoverTheFiletimeRangeOnly)
{
    const int64_t first = -11'644'473'600'000'000;
    // The last microsecond whose tick count fits in 64 unsigned bits: 1,844,674,407,370,955,161 µs
    // after 1601, shifted to the Unix epoch.
    const int64_t last = int64_t(UINT64_MAX / 10) + first;
    EXPECT_EQ(qor::time::unix_microseconds_to_filetime(first), 0u);
    EXPECT_EQ(qor::time::unix_microseconds_to_filetime(0), unix_epoch_filetime);
    EXPECT_EQ(qor::time::unix_microseconds_to_filetime(-1), unix_epoch_filetime - 10);
    // One microsecond is ten ticks, so the highest reachable file time ends in 610, five ticks
    // short of UINT64_MAX.
    EXPECT_EQ(qor::time::unix_microseconds_to_filetime(last), UINT64_MAX / 10 * 10);
    // One step past either end has to be refused, and so do the 64-bit extremes, whose tick count
    // could not be formed by a plain multiplication by ten without overflow.
    for (int64_t outside : {first - 1, last + 1, INT64_MAX, INT64_MIN})
        EXPECT_TRUE(raises("Timestamp overflow", [=] { qor::time::unix_microseconds_to_filetime(outside); }))
            << outside;
}

TEST(TimeAbsolute, FromFiletimeCountsFrom2001)
{
    // 12,622,780,800 seconds after 1601 in 100 ns ticks, the zero point of absolute time.
    const filetime y2001 = 126'227'808'000'000'000;
    EXPECT_EQ(absolute_time::from_filetime(0), absolute_1601);
    EXPECT_EQ(absolute_time::from_filetime(y2001), 0.0);
    // Halves and quarters of a second are exact in binary, so these results can be compared with
    // EXPECT_EQ. 5,000,000 ticks give 0.5, and 2,500,000 ticks before 2001 give -0.25.
    EXPECT_EQ(absolute_time::from_filetime(y2001 + 5'000'000), 0.5);
    EXPECT_EQ(absolute_time::from_filetime(y2001 - 2'500'000), -0.25);
    EXPECT_EQ(absolute_time::from_filetime(unix_epoch_filetime), -978'307'200.0);
}

TEST(TimeAbsolute, ToPartsRangeAndValues)
{
    struct
    {
        // There are two upper limits. 1.0e12 seconds after 2001 is about 1.01e19 ticks: that still
        // fits in 64 unsigned bits, so nothing is raised, but it is above 2^63, where the calendar
        // stops. Times past 64 bits raise instead, as the second half of the test shows.
        double time;
        parts expected;
    } const cases[] = {
        {0.0, {2001, 1, 1, 0, 0, 0, 0}},
        {0.25, {2001, 1, 1, 0, 0, 0, 250}},
        {-978'307'200.0, {1970, 1, 1, 0, 0, 0, 0}},
        {absolute_1601, {1601, 1, 1, 0, 0, 0, 0}},
        {-1.0, {2000, 12, 31, 23, 59, 59, 0}},
        // Beyond what the calendar shows, below the file-time limit: all parts 0.
        {1.0e12, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absolute_time::to_parts(c.time), c.expected) << c.time;

    const double infinity = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a check for "too small" or "too large" alone would
    // let it through. The last value is the first whole second beyond the 64-bit limit:
    // 1,844,674,407,371 s are 18,446,744,073,710,000,000 ticks, just over UINT64_MAX.
    const double outside[] = {absolute_1601 - 0.5, infinity, -infinity,
                              std::nan(""),        DBL_MAX,  1'844'674'407'371.0 + absolute_1601};
    for (double time : outside)
        EXPECT_TRUE(raises("Timestamp overflow", [=] { absolute_time::to_parts(time); })) << time;
}

TEST(TimeParts, FromUnixSecondsRange)
{
    struct
    {
        // The dates cover both century rules: 2000 has a 29 February, while 1900 goes from 28
        // February to 1 March. The last row is 9,223,372,036,850,000,000 ticks after 1601, and one
        // second more passes 2^63.
        int64_t seconds;
        parts expected;
    } const cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {-1, {1969, 12, 31, 23, 59, 59, 0}},
        {-seconds_1601_to_1970, {1601, 1, 1, 0, 0, 0, 0}},
        {951'827'696, {2000, 2, 29, 12, 34, 56, 0}},
        {-2'203'891'200, {1900, 3, 1, 0, 0, 0, 0}},
        {253'402'300'799, {9999, 12, 31, 23, 59, 59, 0}},
        // The largest value whose file time stays below 2^63.
        {910'692'730'085, {30828, 9, 14, 2, 48, 5, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parts::from_unix_seconds(c.seconds), c.expected) << c.seconds;

    // 910,692,730,086 is the first second above the calendar's limit. The values around
    // 922,337,203,685 straddle the point where seconds times ten million no longer fits in a
    // signed 64-bit integer, so a range check made after that multiplication would come too late.
    const int64_t outside[] = {-seconds_1601_to_1970 - 1, 910'692'730'086, 922'337'203'685, 922'337'203'686,
                               -922'337'203'686,          INT64_MIN,       INT64_MAX};
    for (int64_t seconds : outside)
        EXPECT_TRUE(raises("Timestamp overflow", [=] { parts::from_unix_seconds(seconds); })) << seconds;
}

// The upper end behaves differently from from_unix_seconds: a time from 2^63 ticks up to the
// 64-bit limit gives parts that are all zero instead of an exception. Callers of this conversion
// therefore have to expect an empty result. Before 1601 both raise.
TEST(TimeParts, FromUnixMicroseconds)
{
    // One microsecond before the epoch is 23:59:59.999999, and the parts keep whole milliseconds,
    // so the rest is cut off to 999.
    EXPECT_EQ(parts::from_unix_microseconds(-1), (parts{1969, 12, 31, 23, 59, 59, 999}));
    EXPECT_EQ(parts::from_unix_microseconds(-11'644'473'600'000'000), (parts{1601, 1, 1, 0, 0, 0, 0}));
    // 2^63 ticks and more are refused by the calendar.
    EXPECT_EQ(parts::from_unix_microseconds(int64_t(UINT64_MAX / 10) - 11'644'473'600'000'000), parts{});
    EXPECT_TRUE(raises("Timestamp overflow", [] { parts::from_unix_microseconds(-11'644'473'600'000'001); }));
}

// Parts the calendar refuses are not reported by to_absolute_time or to_unix_seconds, which return
// the values for file time 0. to_unix_timestamp does raise, because -11,644,473,600 does not fit
// in 32 bits.
TEST(TimeParts, RejectedPartsConvertAs1601)
{
    // Most rows break a single field, above or below its range. 1600 lies before file time 0. Year
    // 30828 is refused in this direction even for 1 January, although converting a file time to
    // parts can yield dates in that year.
    const parts rejected[] = {
        {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},    {2024, 1, 32, 0, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0, 0},  {2023, 2, 29, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0},
        {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {1600, 12, 31, 23, 59, 59, 999},
        {30828, 1, 1, 0, 0, 0, 0}, {2024, 1, 1, -1, 0, 0, 0},   {2024, -1, 1, 0, 0, 0, 0},
        {2024, 1, 1, 0, 0, 0, -1},
    };
    for (const parts& p : rejected) {
        EXPECT_EQ(p.to_absolute_time(), absolute_1601) << testing::PrintToString(p);
        EXPECT_EQ(p.to_unix_seconds(), -seconds_1601_to_1970) << testing::PrintToString(p);
        EXPECT_TRUE(raises("Timestamp overflow", [&] { p.to_unix_timestamp(); })) << testing::PrintToString(p);
        // An arbitrary marker that shows a refused conversion leaves its output argument alone.
        filetime untouched = 42;
        EXPECT_FALSE(qor::posix::system_time_to_filetime(p, untouched));
        EXPECT_EQ(untouched, 42u);
    }
}

// Converts accepted parts to a file time and back without loss: a millisecond is 10,000 ticks, so
// no field is rounded. The last row is the final millisecond of 30827, the last year accepted in
// this direction.
TEST(TimeParts, AcceptedPartsAtTheLimits)
{
    struct
    {
        parts value;
        // Seconds are floored, so the 789 ms after 12:34:56 are dropped, and 1969-12-31
        // 23:59:59.999, which is -0.001 s, gives -1 and not 0.
        int64_t seconds;
    } const cases[] = {
        {{1601, 1, 1, 0, 0, 0, 0}, -seconds_1601_to_1970},   {{1601, 1, 1, 0, 0, 1, 0}, -seconds_1601_to_1970 + 1},
        {{2000, 2, 29, 12, 34, 56, 789}, 951'827'696},       {{1969, 12, 31, 23, 59, 59, 999}, -1},
        {{30827, 12, 31, 23, 59, 59, 999}, 910'670'515'199},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.to_unix_seconds(), c.seconds) << testing::PrintToString(c.value);
        filetime value = 0;
        // ASSERT rather than EXPECT, since the next conversion uses the value written here.
        ASSERT_TRUE(qor::posix::system_time_to_filetime(c.value, value));
        parts back;
        ASSERT_TRUE(qor::posix::filetime_to_system_time(value, back));
        EXPECT_EQ(back, c.value);
    }
    // Absolute time keeps the milliseconds that to_unix_seconds drops.
    EXPECT_EQ((parts{2001, 1, 1, 0, 0, 0, 500}.to_absolute_time()), 0.5);
    EXPECT_EQ((parts{2001, 1, 1, 0, 0, 0, 0}.to_absolute_time()), 0.0);
}

TEST(TimeSystemCalendar, FiletimeLimit)
{
    parts last;
    // 2^63 - 1 is the last file time the calendar takes. Its ticks end in 4,775,807 within the
    // second, hence 477 ms.
    ASSERT_TRUE(qor::posix::filetime_to_system_time((filetime(1) << 63) - 1, last));
    EXPECT_EQ(last, (parts{30828, 9, 14, 2, 48, 5, 477}));
    // Seven different values, so that a write to even one field by a refused conversion would show
    // up in the comparison below.
    parts untouched{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(qor::posix::filetime_to_system_time(filetime(1) << 63, untouched));
    EXPECT_FALSE(qor::posix::filetime_to_system_time(UINT64_MAX, untouched));
    EXPECT_EQ(untouched, (parts{1, 2, 3, 4, 5, 6, 7}));
}

// A unix_timestamp is a signed 32-bit count of seconds, so it runs from December 1901 to January
// 2038. The rows have no milliseconds, which lets each one be checked in both directions.
TEST(TimeUnixTimestamp, RangeAndParts)
{
    struct
    {
        int32_t value;
        parts expected;
    } const cases[] = {
        {INT32_MIN, {1901, 12, 13, 20, 45, 52, 0}},
        {INT32_MAX, {2038, 1, 19, 3, 14, 7, 0}},
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {-1, {1969, 12, 31, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_timestamp(c.value).to_parts(), c.expected) << c.value;
        EXPECT_EQ(c.expected.to_unix_timestamp(), unix_timestamp(c.value));
    }
    EXPECT_EQ(unix_timestamp::from_seconds(INT32_MIN).value(), INT32_MIN);
    EXPECT_EQ(unix_timestamp::from_seconds(INT32_MAX).value(), INT32_MAX);
    // The operands are widened before adding or subtracting one, otherwise the sum itself would
    // overflow in 32 bits.
    for (int64_t outside : {int64_t(INT32_MIN) - 1, int64_t(INT32_MAX) + 1})
        EXPECT_TRUE(raises("Timestamp overflow", [=] { unix_timestamp::from_seconds(outside); })) << outside;
    // 03:14:08 is one second after INT32_MAX. The parts are valid and convert to seconds without
    // trouble, and the exception comes from narrowing to 32 bits.
    EXPECT_TRUE(raises("Timestamp overflow", [] { parts{2038, 1, 19, 3, 14, 8, 0}.to_unix_timestamp(); }));
    EXPECT_TRUE(raises("Timestamp overflow", [] { parts{1901, 12, 13, 20, 45, 51, 0}.to_unix_timestamp(); }));
}

// Unix microseconds and the UTC parts that Python's datetime gives for them, 1601 to 9999.
struct sweep_case
{
    // May be negative. The milliseconds expected beside it are floored: -5,159,851,214,628,261
    // lies 371,739 µs after the second below it, so its row says 371.
    int64_t microseconds;
    parts expected;
};
// Fixed data, so the test runs without Python. The rows go from times before 1970, through the
// years up to 2100, to later centuries.
const sweep_case sweep[] = {
    {-5159851214628261, {1806, 6, 29, 11, 59, 45, 371}},   {-10208200424858584, {1646, 7, 7, 12, 46, 15, 141}},
    {-874714803094105, {1942, 4, 13, 23, 39, 56, 905}},    {-5937608195619481, {1781, 11, 4, 16, 23, 24, 380}},
    {-9954586325357911, {1654, 7, 20, 21, 7, 54, 642}},    {-10695682939785941, {1631, 1, 25, 8, 57, 40, 214}},
    {-6242665391584091, {1772, 3, 5, 22, 16, 48, 415}},    {-5052448240167885, {1809, 11, 23, 14, 9, 19, 832}},
    {-9385801102873666, {1672, 7, 29, 1, 1, 37, 126}},     {-11052873311242812, {1619, 10, 1, 5, 24, 48, 757}},
    {-202807003372570, {1963, 7, 29, 16, 43, 16, 627}},    {-4155065215276423, {1838, 5, 1, 23, 13, 4, 723}},
    {-11412839641523212, {1608, 5, 4, 22, 45, 58, 476}},   {-10785522515088812, {1628, 3, 21, 13, 31, 24, 911}},
    {-4069645960600388, {1841, 1, 14, 14, 47, 19, 399}},   {-5793043384246357, {1786, 6, 4, 21, 16, 55, 753}},
    {-6049418247704758, {1778, 4, 20, 14, 2, 32, 295}},    {-6336565663826855, {1769, 3, 15, 2, 52, 16, 173}},
    {-573126164173850, {1951, 11, 3, 14, 17, 15, 826}},    {-465989757841756, {1955, 3, 27, 14, 24, 2, 158}},
    {-1238405870661888, {1930, 10, 4, 14, 22, 9, 338}},    {-8895367471675339, {1688, 2, 12, 8, 35, 28, 324}},
    {-6123870601618655, {1775, 12, 10, 20, 49, 58, 381}},  {-5488667443047682, {1796, 1, 26, 18, 9, 16, 952}},
    {-10973308258176781, {1622, 4, 9, 2, 49, 1, 823}},     {-2499240923377334, {1890, 10, 20, 14, 24, 36, 622}},
    {-3825423656969271, {1848, 10, 11, 6, 19, 3, 30}},     {-6723408335802421, {1756, 12, 10, 18, 34, 24, 197}},
    {-2749120791689476, {1882, 11, 19, 11, 20, 8, 310}},   {-2548739933008858, {1889, 3, 26, 16, 41, 6, 991}},
    {-10855684759124701, {1625, 12, 30, 12, 0, 40, 875}},  {-11218964214779358, {1614, 6, 26, 21, 3, 5, 220}},
    {-2929055421179945, {1877, 3, 7, 21, 29, 38, 820}},    {-3579675744476292, {1856, 7, 25, 13, 37, 35, 523}},
    {-8400376915854439, {1703, 10, 21, 9, 58, 4, 145}},    {-11142365987238816, {1616, 11, 29, 10, 20, 12, 761}},
    {-8089804916606234, {1713, 8, 23, 23, 58, 3, 393}},    {-10119176198839194, {1649, 5, 2, 21, 43, 21, 160}},
    {-170563077071085, {1964, 8, 5, 21, 22, 2, 928}},      {-10852635925493034, {1626, 2, 3, 18, 54, 34, 506}},
    {-136935415324535, {1965, 8, 30, 2, 23, 4, 675}},      {-3194209648519480, {1868, 10, 11, 23, 32, 31, 480}},
    {-771180529818455, {1945, 7, 25, 7, 11, 10, 181}},     {-4706149401352248, {1820, 11, 13, 16, 16, 38, 647}},
    {-11126463197794693, {1617, 6, 1, 11, 46, 42, 205}},   {-2945658711918704, {1876, 8, 27, 17, 28, 8, 81}},
    {-11101150928752162, {1618, 3, 21, 10, 57, 51, 247}},  {-6251272632892860, {1771, 11, 27, 7, 22, 47, 107}},
    {-1426700789102862, {1924, 10, 16, 6, 13, 30, 897}},   {-10485640522161881, {1637, 9, 21, 10, 4, 37, 838}},
    {1446896374513079, {2015, 11, 7, 11, 39, 34, 513}},    {2989221366738660, {2064, 9, 21, 11, 16, 6, 738}},
    {1933334855602814, {2031, 4, 7, 13, 27, 35, 602}},     {677737900428433, {1991, 6, 24, 4, 31, 40, 428}},
    {527618793978239, {1986, 9, 20, 16, 46, 33, 978}},     {2075239883044901, {2035, 10, 5, 23, 31, 23, 44}},
    {3551629057549511, {2082, 7, 18, 19, 37, 37, 549}},    {29270493283963, {1970, 12, 5, 18, 41, 33, 283}},
    {2660040659192638, {2054, 4, 17, 12, 10, 59, 192}},    {2387296642932827, {2045, 8, 25, 17, 57, 22, 932}},
    {2047827258857474, {2034, 11, 22, 16, 54, 18, 857}},   {3006005525173826, {2065, 4, 3, 17, 32, 5, 173}},
    {1622464616107258, {2021, 5, 31, 12, 36, 56, 107}},    {2703534920197338, {2055, 9, 2, 21, 55, 20, 197}},
    {2513538697050271, {2049, 8, 25, 21, 11, 37, 50}},     {3943722495367606, {2094, 12, 20, 22, 28, 15, 367}},
    {2891733510646598, {2061, 8, 20, 3, 18, 30, 646}},     {1347005175072721, {2012, 9, 7, 8, 6, 15, 72}},
    {2141387057373556, {2037, 11, 9, 13, 44, 17, 373}},    {341354600770126, {1980, 10, 25, 20, 43, 20, 770}},
    {3043105682261917, {2066, 6, 7, 3, 8, 2, 261}},        {1097987339061198, {2004, 10, 17, 4, 28, 59, 61}},
    {1620627531800867, {2021, 5, 10, 6, 18, 51, 800}},     {2410270728852126, {2046, 5, 18, 15, 38, 48, 852}},
    {264847072471304, {1978, 5, 24, 8, 37, 52, 471}},      {325622667454301, {1980, 4, 26, 18, 44, 27, 454}},
    {12644964741393, {1970, 5, 27, 8, 29, 24, 741}},       {1975010243803595, {2032, 8, 1, 21, 57, 23, 803}},
    {1600106986646848, {2020, 9, 14, 18, 9, 46, 646}},     {3571067145773447, {2083, 2, 28, 19, 5, 45, 773}},
    {3675573394600776, {2086, 6, 22, 8, 36, 34, 600}},     {1465932193113453, {2016, 6, 14, 19, 23, 13, 113}},
    {1444888999556444, {2015, 10, 15, 6, 3, 19, 556}},     {713565500979604, {1992, 8, 11, 20, 38, 20, 979}},
    {3539774488954552, {2082, 3, 3, 14, 41, 28, 954}},     {1235454998617615, {2009, 2, 24, 5, 56, 38, 617}},
    {2692651801488675, {2055, 4, 29, 22, 50, 1, 488}},     {1876242898166035, {2029, 6, 15, 18, 34, 58, 166}},
    {2652582638115031, {2054, 1, 21, 4, 30, 38, 115}},     {1910409612648398, {2030, 7, 16, 5, 20, 12, 648}},
    {1258976748331779, {2009, 11, 23, 11, 45, 48, 331}},   {3246819757960125, {2072, 11, 19, 22, 22, 37, 960}},
    {2108946700192289, {2036, 10, 30, 2, 31, 40, 192}},    {3896427407657826, {2093, 6, 21, 12, 56, 47, 657}},
    {605255742922946, {1989, 3, 7, 6, 35, 42, 922}},       {3029532835149134, {2066, 1, 1, 0, 53, 55, 149}},
    {1901487523612271, {2030, 4, 3, 22, 58, 43, 612}},     {2777055062209141, {2057, 12, 31, 20, 11, 2, 209}},
    {1574193103685912, {2019, 11, 19, 19, 51, 43, 685}},   {446072320269498, {1984, 2, 19, 20, 58, 40, 269}},
    {85910358919912750, {4692, 5, 22, 20, 35, 19, 912}},   {115395568467747938, {5626, 9, 27, 20, 34, 27, 747}},
    {114671917380614918, {5603, 10, 23, 6, 23, 0, 614}},   {110734911831014931, {5479, 1, 19, 1, 43, 51, 14}},
    {127347717247196720, {6005, 6, 27, 21, 54, 7, 196}},   {193654286270388674, {8106, 8, 30, 1, 17, 50, 388}},
    {66822632675677561, {4087, 7, 11, 2, 24, 35, 677}},    {182446322525012691, {7751, 6, 30, 6, 2, 5, 12}},
    {132849773753049021, {6179, 11, 4, 2, 55, 53, 49}},    {252313501442263322, {9965, 7, 1, 3, 44, 2, 263}},
    {216734357554158084, {8838, 1, 14, 12, 12, 34, 158}},  {241381292692576142, {9619, 1, 25, 23, 4, 52, 576}},
    {63699171609181293, {3988, 7, 18, 22, 20, 9, 181}},    {47511913373708210, {3475, 8, 5, 9, 42, 53, 708}},
    {72465103439047246, {4266, 4, 30, 11, 23, 59, 47}},    {158698771223794760, {6998, 12, 18, 8, 0, 23, 794}},
    {207088474172502755, {8532, 5, 16, 8, 9, 32, 502}},    {90301690082102832, {4831, 7, 19, 10, 48, 2, 102}},
    {137964447147627400, {6341, 12, 2, 17, 32, 27, 627}},  {216344555396379199, {8825, 9, 7, 21, 49, 56, 379}},
    {25968700220682599, {2792, 11, 30, 15, 50, 20, 682}},  {8258938082548760, {2231, 9, 19, 13, 28, 2, 548}},
    {39165717135419258, {3211, 2, 10, 21, 52, 15, 419}},   {127677308504505940, {6015, 12, 7, 15, 1, 44, 505}},
    {168290928007127215, {7302, 12, 5, 16, 0, 7, 127}},    {68536072261062176, {4141, 10, 27, 13, 51, 1, 62}},
    {44739349696986557, {3387, 9, 25, 13, 8, 16, 986}},    {247027436293639607, {9797, 12, 26, 20, 18, 13, 639}},
    {142645899806437574, {6490, 4, 8, 5, 3, 26, 437}},     {181702617020928528, {7727, 12, 5, 13, 10, 20, 928}},
    {88402321183762580, {4771, 5, 12, 0, 19, 43, 762}},    {65549871128274371, {4047, 3, 12, 1, 32, 8, 274}},
    {72322798336283784, {4261, 10, 26, 10, 12, 16, 283}},  {69890228595968256, {4184, 9, 24, 16, 23, 15, 968}},
    {60613655389629475, {3890, 10, 8, 22, 29, 49, 629}},   {229695389343217202, {9248, 10, 3, 10, 49, 3, 217}},
    {87113630094855397, {4730, 7, 10, 14, 34, 54, 855}},   {49252964697936958, {3530, 10, 7, 11, 4, 57, 936}},
    {68219957848053084, {4131, 10, 21, 20, 17, 28, 53}},   {30548120077688099, {2938, 1, 12, 4, 54, 37, 688}},
    {233529452180649965, {9370, 4, 3, 4, 16, 20, 649}},    {121569568583794635, {5822, 5, 22, 4, 36, 23, 794}},
    {176317403491946909, {7557, 4, 11, 16, 31, 31, 946}},  {166090518059964997, {7233, 3, 13, 23, 0, 59, 964}},
    {251228771002223214, {9931, 2, 15, 9, 43, 22, 223}},   {187222074387304301, {7902, 11, 1, 3, 46, 27, 304}},
    {181773620545601551, {7730, 3, 6, 8, 22, 25, 601}},    {112078925736944691, {5521, 8, 22, 18, 55, 36, 944}},
    {8057624475260338, {2225, 5, 3, 13, 1, 15, 260}},      {65028684468897470, {4030, 9, 4, 19, 27, 48, 897}},
    {227204656830885819, {9169, 10, 30, 12, 40, 30, 885}}, {12802220191396145, {2375, 9, 8, 20, 16, 31, 396}},
    {55046288695034451, {3714, 5, 7, 19, 44, 55, 34}},     {159016681493730394, {7009, 1, 14, 20, 24, 53, 730}},
    {195096918637607831, {8152, 5, 17, 4, 30, 37, 607}},   {14061347001184818, {2415, 8, 3, 1, 43, 21, 184}},
    {46249965268714181, {3435, 8, 9, 12, 34, 28, 714}},    {196633287716340299, {8201, 1, 23, 5, 41, 56, 340}},
    {209378569073038695, {8604, 12, 11, 1, 37, 53, 38}},   {147913387519926564, {6657, 3, 10, 12, 5, 19, 926}}};

// Rounds a quotient down instead of toward zero. The remainder takes the sign of a, so a negative
// one means truncation went up: -1 / 1000 is 0 with remainder -1 and gives -1, while -1000 / 1000
// has no remainder and stays -1. Requires b to be positive.
int64_t floor_div(int64_t a, int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

TEST(TimeSweep, MatchesPythonDatetime)
{
    for (const sweep_case& c : sweep) {
        SCOPED_TRACE(c.microseconds);
        const int64_t seconds = floor_div(c.microseconds, 1'000'000);
        // The conversions from seconds have no fraction to work with, so their results are
        // compared with the same parts at millisecond 0.
        parts whole = c.expected;
        whole.millisecond = 0;
        EXPECT_EQ(parts::from_unix_microseconds(c.microseconds), c.expected);
        EXPECT_EQ(parts::from_unix_seconds(seconds), whole);
        EXPECT_EQ(c.expected.to_unix_seconds(), seconds);
        filetime value = 0;
        ASSERT_TRUE(qor::posix::system_time_to_filetime(c.expected, value));
        // Going through parts loses what is below a millisecond, so the way back gives the input
        // floored to a multiple of 1000. For the first row, ending in 628,261, that is a value
        // ending in 629,000.
        EXPECT_EQ(qor::time::filetime_to_unix_microseconds(value), floor_div(c.microseconds, 1000) * 1000);
        // The cast to int32_t below would change a value outside this range, so those rows skip
        // the timestamp check.
        if (seconds >= INT32_MIN && seconds <= INT32_MAX) {
            EXPECT_EQ(unix_timestamp(int32_t(seconds)).to_parts(), whole);
        }
    }
}

// The precise clock: time() may read a coarse one that lags behind it.
int64_t system_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec);
}

TEST(TimeClock, ReadingsAgreeWithTheSystemClock)
{
    // The readings are taken in this order so that each is bounded by the ones around it: before ≤
    // microseconds ≤ seconds ≤ timestamp ≤ after. Moving a line breaks the comparisons below. They
    // also assume that the system clock is not set back during the test.
    const int64_t before = system_seconds();
    const int64_t microseconds = qor::time::unix_microseconds_now();
    const int64_t seconds = qor::time::unix_seconds_now();
    const double absolute = absolute_time::now();
    const unix_timestamp timestamp = unix_timestamp::now();
    const parts now = parts::now_utc();
    const int64_t after = system_seconds();

    EXPECT_GE(microseconds / 1'000'000, before);
    EXPECT_LE(microseconds / 1'000'000, seconds);
    EXPECT_LE(seconds, timestamp.value());
    EXPECT_LE(timestamp.value(), after);
    EXPECT_GE(absolute, double(before - 978'307'200));
    // The absolute reading has a fraction while after is a whole second, so it may lie up to one
    // second above it.
    EXPECT_LE(absolute, double(after + 1 - 978'307'200));
    EXPECT_GE(now.to_unix_seconds(), before);
    EXPECT_LE(now.to_unix_seconds(), after);
}

TEST(TimeClock, LocalReadingsAreWallClockAsIfUtc)
{
    // In a POSIX zone string the sign counts westward, so JST-9 is nine hours ahead of UTC. It has
    // no daylight saving rule, which keeps the expected shift at nine hours on any date.
    const scoped_time_zone zone("JST-9");
    const int64_t before = qor::time::unix_seconds_now();
    const double absolute_local = absolute_time::now_local();
    const int32_t timestamp_local = unix_timestamp::now_local().value();
    const int64_t after = qor::time::unix_seconds_now();

    const int64_t nine_hours = 9 * 3600;
    // The local readings are the UTC ones moved by the zone's offset, so the bracket around them
    // moves by the same nine hours.
    EXPECT_GE(timestamp_local, before + nine_hours);
    EXPECT_LE(timestamp_local, after + nine_hours);
    EXPECT_GE(absolute_local, double(before + nine_hours - 978'307'200));
    // Strictly less than the next second: the fraction can come close to it but not reach it.
    EXPECT_LT(absolute_local, double(after + nine_hours + 1 - 978'307'200));
}

TEST(TimeZone, StandardOffsetWhateverTheDate)
{
    // Both dates are needed because daylight saving falls in opposite halves of the year: CET and
    // EST5EDT observe it in July, AEST in January. The standard offset has to come out for both.
    const int64_t summer = 1'719'792'000; // 2024-07-01
    const int64_t winter = 1'705'276'800; // 2024-01-15
    struct
    {
        const char* zone;
        // Minutes east of UTC, the reverse of the sign in the string: EST5 is -300 and IST-5:30 is
        // 330. Angle brackets allow a zone name made of digits and signs, so <-0330>3:30 is three
        // and a half hours behind, -210. CET gives 60 in July too, when its wall clock is 120
        // minutes ahead.
        int32_t minutes;
    } const cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 60},    {"UTC0", 0},       {"EST5EDT,M3.2.0,M11.1.0", -300},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 600}, {"IST-5:30", 330}, {"<-0330>3:30", -210},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so it is destroyed before the next zone is set.
        const scoped_time_zone zone(c.zone);
        // This call takes no date and so depends on the day the test runs; the two below fix the
        // date.
        EXPECT_EQ(qor::time::local_zone_offset_minutes(), c.minutes) << c.zone;
        EXPECT_EQ(qor::hidden::local_zone_offset_minutes_at(summer), c.minutes) << c.zone;
        EXPECT_EQ(qor::hidden::local_zone_offset_minutes_at(winter), c.minutes) << c.zone;
    }
}

TEST(TimeStopwatch, ReadingsInMilliseconds)
{
    const int64_t second = qor::time::performance_frequency();
    qor::time::stopwatch watch;
    EXPECT_FALSE(watch.started());

    // Placing the start three seconds in the past gives a known reading without sleeping.
    watch.start_at(qor::time::performance_counter() - 3 * second);
    EXPECT_TRUE(watch.started());
    // A loaded machine may add to the reading, never take from it.
    EXPECT_GE(watch.elapsed_ms(), 3000);
    EXPECT_LT(watch.elapsed_ms(), 3000 + 60'000);
    EXPECT_GE(watch.elapsed_ms_int(), 3000);
    // Stopping returns the reading and ends the run, so started() is false afterwards.
    EXPECT_GE(watch.stop_ms(), 3000);
    EXPECT_FALSE(watch.started());

    // 25 days are 2,160,000,000 ms, just over INT32_MAX at 2,147,483,647, while the 64-bit reading
    // still holds them.
    watch.start_at(qor::time::performance_counter() - 25 * 86'400 * second);
    EXPECT_GE(watch.elapsed_ms(), 25 * 86'400'000LL);
    EXPECT_TRUE(raises("Integer overflow", [&] { watch.elapsed_ms_int(); }));
    EXPECT_TRUE(raises("Integer overflow", [&] { watch.stop_ms_int(); }));
    // A stop that raises has not stopped the watch, so the reading is not lost and can still be
    // taken in 64 bits.
    EXPECT_TRUE(watch.started());

    // A start in the future reads negative, which the 32-bit reading refuses.
    watch.start_at(qor::time::performance_counter() + 60 * second);
    // Roughly -60,000 ms would fit in 32 bits, so the exception that follows is due to the sign
    // and not to the size.
    EXPECT_LT(watch.elapsed_ms(), 0);
    EXPECT_TRUE(raises("Integer overflow", [&] { watch.elapsed_ms_int(); }));

    // A plain start replaces the future start left from above, so the reading is no longer
    // negative.
    watch.start();
    EXPECT_GE(watch.stop_ms_int(), 0);
    EXPECT_FALSE(watch.started());
}

// A watch that was not started has a start of zero, so its reading is the counter itself in
// milliseconds rather than 0. Callers that need to tell the cases apart have to ask started().
TEST(TimeStopwatch, NeverStartedMeasuresFromCounterZeroAndSwapExchanges)
{
    const int64_t per_millisecond = qor::time::performance_frequency() / 1000;
    qor::time::stopwatch fresh;
    const int64_t before = qor::time::performance_counter() / per_millisecond;
    EXPECT_GE(fresh.elapsed_ms(), before);
    EXPECT_LE(fresh.elapsed_ms(), qor::time::performance_counter() / per_millisecond);

    qor::time::stopwatch running;
    running.start_at(qor::time::performance_counter() - 5000 * per_millisecond);
    // Both the start and the started state change places: fresh now reads the five seconds, and
    // running goes back to measuring from counter zero.
    fresh.swap(running);
    EXPECT_TRUE(fresh.started());
    EXPECT_FALSE(running.started());
    EXPECT_GE(fresh.elapsed_ms(), 5000);
    EXPECT_GE(running.elapsed_ms(), before);
}

// While installed, the test clock is the runtime's clock: stopwatches read it exactly. Waits on the system
// still read the system's.
TEST(TimeCounter, TheTestClockReplacesTheRuntimeClockAndNotTheSystemOne)
{
    using namespace std::chrono_literals;
    // Read before the test clock exists, so it can serve as a lower bound for the system counter
    // both during and after its life.
    const int64_t before = qor::time::system_counter();
    {
        // The clock is installed by its constructor and removed at the closing brace, which is
        // what the checks after the block rely on.
        qor::test::manual_clock clock;
        EXPECT_TRUE(qor::hidden::test_clock_installed());
        EXPECT_EQ(qor::time::performance_counter(), clock.counter());
        qor::time::stopwatch watch;
        watch.start();
        EXPECT_EQ(watch.elapsed_ms(), 0);
        // 1.999 ms read as 1, since the reading drops the incomplete millisecond. The remainder is
        // not lost, as the next steps show.
        clock.pass(1999us);
        EXPECT_EQ(watch.elapsed_ms(), 1);
        clock.pass(25 * 24h);
        EXPECT_EQ(watch.elapsed_ms(), 25 * 86'400'000LL + 1);
        EXPECT_TRUE(raises("Integer overflow", [&] { watch.elapsed_ms_int(); }));
        // The clock can also be moved back. From 1.999 ms past the start, after taking back the 25
        // days, 3 ms less is -1.001 ms, which rounds toward zero to -1.
        clock.pass(-25 * 24h - 3ms);
        EXPECT_EQ(watch.elapsed_ms(), -1);
        EXPECT_EQ(qor::time::performance_counter(), clock.counter());
        EXPECT_GE(qor::time::system_counter(), before);
        EXPECT_LT(qor::time::system_counter(), clock.counter() + 86'400 * qor::time::performance_frequency());
    }
    EXPECT_FALSE(qor::hidden::test_clock_installed());
    // With the test clock gone the runtime's counter reads the system again.
    EXPECT_GE(qor::time::performance_counter(), before);
}

// The wall readers follow the test clock too: from the system's wall time at its start, or from the time
// placed with set_wall_time, on by the clock's own passing; the zone still comes from TZ.
TEST(TimeCounter, TheTestClockCarriesTheWallClock)
{
    using namespace std::chrono_literals;
    // Two hours ahead of UTC. The zone is set outside the block so that it holds for the whole
    // life of the test clock.
    const scoped_time_zone zone("EAST-2");
    {
        qor::test::manual_clock clock;
        const int64_t start = unix_timestamp::now().value();
        // The two readings come from separate calls and may fall on either side of a second, so
        // they are allowed to differ by up to two.
        EXPECT_LE(std::abs(start - int64_t(std::time(nullptr))), 2);
        clock.pass(90s);
        EXPECT_EQ(unix_timestamp::now().value(), start + 90);
        // 2026-01-31 23:59:59.5 UTC.
        clock.set_wall_time(1'769'903'999'500'000);
        EXPECT_EQ(qor::time::unix_microseconds_now(), 1'769'903'999'500'000);
        const parts before = parts::now_utc();
        EXPECT_EQ(before.month, 1);
        EXPECT_EQ(before.millisecond, 500);
        // The local timestamp floors the half second and adds the 7,200 seconds of the zone.
        EXPECT_EQ(unix_timestamp::now_local().value(), 1'769'903'999 + 2 * 3600);
        // The missing half second carries the date over the end of the month, so month and day
        // both change.
        clock.pass(500ms);
        EXPECT_EQ(parts::now_utc().month, 2);
        EXPECT_EQ(parts::now_utc().day, 1);
        EXPECT_DOUBLE_EQ(absolute_time::now(), 1'769'904'000.0 - 978'307'200.0);
        // A wall time before 1970 can be set as well and reads back unchanged.
        clock.set_wall_time(-1'500'000);
        EXPECT_EQ(qor::time::unix_microseconds_now(), -1'500'000);
    }
    EXPECT_LE(std::abs(unix_timestamp::now().value() - int64_t(std::time(nullptr))), 2);
}

// The bound is never below the counter read before it, nor far above the one read after it; under the
// test clock it is the test clock.
TEST(TimeCounter, TheBoundIsNotPassedByTheCounter)
{
    for (int i = 0; i < 20000; ++i) {
        const int64_t before = qor::time::performance_counter();
        const int64_t bound = qor::time::performance_counter_bound();
        const int64_t after = qor::time::performance_counter();
        // ASSERT ends the test at the first failure, where EXPECT could repeat it thousands of
        // times.
        ASSERT_GE(bound, before) << i;
        // The counter runs in nanoseconds, so this allows the bound to be less than 100 ms ahead
        // of the later reading.
        ASSERT_LT(bound - after, 100 * 1'000'000) << i;
    }
    // Created after the loop, which has to run against the real counter. From here on the bound
    // has no slack and must be equal.
    qor::test::manual_clock clock;
    EXPECT_EQ(qor::time::performance_counter_bound(), clock.counter());
}

TEST(TimeCounter, ConversionsRoundTowardZeroWithoutOverflow)
{
    constexpr int64_t nanoseconds = 1'000'000'000;
    const struct
    {
        // A difference may be negative or take any 64-bit value. INT64_MAX times 1000 does not
        // fit, so whole seconds and remainder have to be scaled apart. Dividing alone is not
        // enough either: 7 ticks at 3 per second are 2333 ms, not 2000. INT64_MIN also has no
        // positive counterpart in 64 bits.
        int64_t difference;
        int64_t frequency;
        int64_t milliseconds;
    } cases[] = {
        {0, nanoseconds, 0},
        {999'999, nanoseconds, 0},
        {1'999'999, nanoseconds, 1},
        {-1'999'999, nanoseconds, -1},
        {INT64_MAX, nanoseconds, 9'223'372'036'854},
        {INT64_MIN, nanoseconds, -9'223'372'036'854},
        // 100 ns ticks.
        {15'000'001, 10'000'000, 1500},
        {INT64_MAX, 10'000'000, 922'337'203'685'477},
        {7, 3, 2333},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qor::time::counter_to_milliseconds(c.difference, c.frequency), c.milliseconds) << c.difference;
    // Without a frequency argument the counter's own nanoseconds are assumed. 1,999 ns give 1 µs,
    // and -150,000.999 µs rounds toward zero to -150,000.
    EXPECT_EQ(qor::time::counter_to_microseconds(1'999), 1);
    EXPECT_EQ(qor::time::counter_to_microseconds(-150'000'999), -150'000);
    EXPECT_EQ(qor::time::counter_to_microseconds(INT64_MAX), 9'223'372'036'854'775);
    EXPECT_EQ(qor::time::milliseconds_to_counter(3), 3'000'000);
    EXPECT_EQ(qor::time::milliseconds_to_counter(-1000), -nanoseconds);
}

TEST(TimeCounter, ProcessStartIsReadOnceBeforeNow)
{
    // Fixes the counter's unit at one nanosecond. Literals elsewhere in these tests, such as the
    // slack of the bound and the microsecond conversions, depend on it.
    EXPECT_EQ(qor::time::performance_frequency(), 1'000'000'000);
    const int64_t start = qor::time::process_start_counter();
    const int64_t first = qor::time::performance_counter();
    const int64_t second = qor::time::performance_counter();
    EXPECT_GT(start, 0);
    EXPECT_LE(start, first);
    EXPECT_LE(first, second);
    // The start is kept after the first reading, so asking again later gives the same number
    // although the counter has moved on.
    EXPECT_EQ(qor::time::process_start_counter(), start);
}
} // namespace
