/*
 * Checks the calendar and timestamp arithmetic that needs no clock: narrowing to 32 bits, NTP
 * timestamps, validity and order of parts, Julian dates, weekdays and day counts. Tables with
 * hand-worked results cover the edges of each range. Two sweeps then generate values from fixed
 * seeds, write them to a file as tagged lines and let a Python script compute the answers with
 * datetime. The script prints one line for each input line, so a sweep has to read the output in
 * the order in which it wrote the input.
 */
#include "core/qor_time.h"

#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace time = qor::time;
using time::parts;

// Turns parts into text for failure messages. Several tests also compare these texts rather than
// the parts, so that a mismatch shows both dates in full.
std::string text(const parts& p)
{
    std::ostringstream out;
    out << p.year << '-' << p.month << '-' << p.day << ' ' << p.hour << ':' << p.minute << ':' << p.second << '.'
        << p.millisecond;
    return out.str();
}

// Succeeds when f throws a general_exception with exactly this message. The comparison tells apart
// messages that differ by a full stop: from_unix_seconds raises "Timestamp overflow." where the
// narrowing functions raise "Timestamp overflow".
template <typename F>
testing::AssertionResult raises(const char* message, F&& f)
{
    try {
        f();
    } catch (const qor::general_exception& e) {
        if (e.message() == qor::array_const_ref<char>(message))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "raised \"" << std::string(e.message().data(), size_t(e.message().size())) << "\"";
    }
    return testing::AssertionFailure() << "raised nothing";
}

// One more than INT32_MAX. The operand is widened before the shift, since the result does not fit
// in 32 signed bits.
constexpr int64_t two_to_31 = int64_t(1) << 31;
constexpr uint64_t two_to_32 = uint64_t(1) << 32;

TEST(TimeNarrowing, TimestampOverflowOutsideThirtyTwoBits)
{
    struct
    {
        int64_t value;
        // Tells which branch the row takes: the value must come back unchanged, or both functions
        // must raise.
        bool fits;
    } const cases[] = {
        {0, true},          {INT32_MAX, true},  {INT32_MIN, true}, {two_to_31, false}, {-two_to_31 - 1, false},
        {INT64_MAX, false}, {INT64_MIN, false},
    };
    for (const auto& c : cases) {
        if (c.fits) {
            EXPECT_EQ(time::narrow_to_int32(c.value), c.value);
            EXPECT_EQ(time::unix_timestamp::from_seconds(c.value).value(), c.value);
        } else {
            EXPECT_TRUE(raises("Timestamp overflow", [&] { time::narrow_to_int32(c.value); })) << c.value;
            EXPECT_TRUE(raises("Timestamp overflow", [&] { time::unix_timestamp::from_seconds(c.value); })) << c.value;
        }
    }
}

// Seconds are floored first and checked against 32 bits afterwards, so the limits are not
// symmetric in microseconds. 2^31 seconds less one microsecond still gives INT32_MAX, whereas one
// microsecond below -2^31 seconds floors to a second out of range.
TEST(TimeUnixTimestamp, FromMicrosecondsFloorsAndRangeChecks)
{
    const int64_t million = 1'000'000;
    struct
    {
        int64_t microseconds;
        int32_t seconds;
    } const cases[] = {
        {0, 0},
        {-1, -1},
        {999'999, 0},
        {-1'000'000, -1},
        {-1'000'001, -2},
        {-two_to_31 * million, INT32_MIN},
        {two_to_31 * million - 1, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time::unix_timestamp::from_microseconds(c.microseconds).value(), c.seconds) << c.microseconds;
    for (int64_t outside : {two_to_31 * million, -two_to_31 * million - 1, INT64_MAX, INT64_MIN})
        EXPECT_TRUE(raises("Timestamp overflow", [=] { time::unix_timestamp::from_microseconds(outside); })) << outside;
}

TEST(TimeAbsolute, FromUnixValues)
{
    EXPECT_EQ(time::absolute_time::from_unix_microseconds(978'307'200'500'000), 0.5);
    EXPECT_EQ(time::absolute_time::from_unix_microseconds(978'307'199'750'000), -0.25);
    EXPECT_EQ(time::absolute_time::from_unix_microseconds(0), -978'307'200.0);
    EXPECT_EQ(time::absolute_time::from_unix_microseconds(-1), -978'307'200.000001);
    // The seconds are floored before 2001 is subtracted, and the rest is added as a positive
    // fraction. INT64_MIN ends in 775,808 µs, so the floor is one below the truncated quotient and
    // 224,192 µs remain.
    EXPECT_EQ(time::absolute_time::from_unix_microseconds(INT64_MIN),
              double(INT64_MIN / 1'000'000 - 1 - 978'307'200) + 0.224192);
    EXPECT_EQ(time::absolute_time::from_unix_timestamp(time::unix_timestamp(INT32_MIN)), -3'125'790'848.0);
    EXPECT_EQ(time::absolute_time::from_unix_timestamp(time::unix_timestamp(978'307'201)), 1.0);

    // Whole seconds must stay exact in a double and the difference must not underflow 64 bits.
    const int64_t exact_limit = (int64_t(1) << 53) + 978'307'200;
    EXPECT_EQ(time::absolute_time::from_unix_seconds(978'307'200), 0.0);
    EXPECT_EQ(time::absolute_time::from_unix_seconds(exact_limit), 9'007'199'254'740'992.0);
    // The mirror image: adding the offset twice cancels the one inside exact_limit, so the
    // difference comes to -2^53.
    EXPECT_EQ(time::absolute_time::from_unix_seconds(-exact_limit + 2 * 978'307'200), -9'007'199'254'740'992.0);
    // Size alone is not what is refused: -2^63 is a power of two and therefore exact in a double.
    // One second less would underflow the subtraction, which is the last case below.
    EXPECT_EQ(time::absolute_time::from_unix_seconds(INT64_MIN + 978'307'200), -9'223'372'036'854'775'808.0);
    // exact_limit + 1 would need 2^53 + 1, which a double cannot hold.
    for (int64_t outside : {exact_limit + 1, INT64_MAX, INT64_MIN, INT64_MIN + 978'307'199})
        EXPECT_TRUE(raises("Timestamp overflow.", [=] { time::absolute_time::from_unix_seconds(outside); })) << outside;
}

TEST(TimeNtp, ConversionsAndFractionRounding)
{
    // The high word counts seconds since 1900, and 2,208,988,800 of them pass before 1970 (25,567
    // days). The low word is the fraction of a second in units of 2^-32, so half a second is
    // 0x8000'0000.
    EXPECT_EQ(time::to_ntp_timestamp(0), uint64_t(2'208'988'800) << 32);
    EXPECT_EQ(time::to_ntp_timestamp(1'500'000), uint64_t(2'208'988'801) << 32 | 0x8000'0000);
    // One microsecond is 4294.967296 fraction units, truncated.
    EXPECT_EQ(time::to_ntp_timestamp(1), uint64_t(2'208'988'800) << 32 | 4294);
    // Times before 1970 keep their fraction within the second.
    EXPECT_EQ(time::to_ntp_timestamp(-1), uint64_t(2'208'988'799) << 32 | 4'294'963'001);
    // The start of 1900 is the lowest time era 0 can hold and gives zero in both words.
    EXPECT_EQ(time::to_ntp_timestamp(-2'208'988'800'000'000), 0u);

    struct
    {
        uint32_t high;
        uint32_t low;
        // Rounded to the nearest microsecond, while the other direction truncates. That pairing
        // lets a microsecond survive the round trip: 1 µs becomes 4294 units, which are 0.9998 µs
        // and round back to 1.
        int64_t microseconds;
    } const cases[] = {
        {2'208'988'801, 0x8000'0000, 1'500'000},
        {2'208'988'800, 0, 0},
        // 2147 units are 0.49988 µs, 2148 are 0.50012 µs.
        {2'208'988'800, 2147, 0},
        {2'208'988'800, 2148, 1},
        {2'208'988'800, 4294, 1},
        // The last fraction unit rounds up into the next second.
        {2'208'988'800, 0xFFFF'FFFF, 1'000'000},
        {0, 0, -2'208'988'800'000'000},
        // The high word is unsigned: era 0 ends in 2036.
        {0xFFFF'FFFF, 0, (int64_t(0xFFFF'FFFF) - 2'208'988'800) * 1'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time::from_ntp_timestamp(uint64_t(c.high) << 32 | c.low), c.microseconds) << c.high << " " << c.low;
}

TEST(TimeNtp, AddingWrapsModulo64Bits)
{
    // The fraction starts at a quarter second, so taking away 1500 ms has to borrow from the
    // seconds, while adding 1500 ms stays within the fraction at three quarters.
    const uint64_t base = uint64_t(3'900'000'000) << 32 | 0x4000'0000;
    struct
    {
        int64_t milliseconds;
        // A negative amount is converted by its magnitude and then subtracted, so -1 ms takes off
        // 4,294,967 units, the same number that +1 ms adds. Flooring the negative value would take
        // off one more.
        uint64_t expected;
    } const cases[] = {
        {0, base},
        {-1500, base - two_to_32 - 0x8000'0000},
        {1500, base + two_to_32 + 0x8000'0000},
        // 2^32 / 1000 = 4294967.296, truncated.
        {1, base + 4'294'967},
        {-1, base - 4'294'967},
        {1000, base + two_to_32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time::ntp_add_milliseconds(base, c.milliseconds), c.expected) << c.milliseconds;
    EXPECT_EQ(time::ntp_add_milliseconds(0, -1000), 0xFFFF'FFFF'0000'0000u);
    // The magnitude of INT64_MIN does not fit in int64_t, so the expected value is built from
    // INT64_MAX plus one. The extra millisecond goes into the remainder, 807 + 1, which stays
    // below 1000 and needs no carry. The shifted seconds wrap, as the addition is modulo 2^64.
    EXPECT_EQ(time::ntp_add_milliseconds(0, INT64_MIN),
              0 - ((uint64_t(INT64_MAX) / 1000 << 32) + ((uint64_t(INT64_MAX) % 1000 + 1) << 32) / 1000));

    EXPECT_EQ(time::ntp_add_seconds(base, 2), base + 2 * two_to_32);
    EXPECT_EQ(time::ntp_add_seconds(base, -2), base - 2 * two_to_32);
    EXPECT_EQ(time::ntp_add_seconds(0, -1), 0xFFFF'FFFF'0000'0000u);
    // The seconds wrap to zero at the end of the era and the fraction of one unit is kept.
    EXPECT_EQ(time::ntp_add_seconds(0xFFFF'FFFF'0000'0001u, 1), 1u);
    // The shift by 32 leaves just the low half of the seconds, and for INT64_MIN that half is
    // zero.
    EXPECT_EQ(time::ntp_add_seconds(0, INT64_MIN), 0u);

    // An eighth of a second is 2^29 units exactly, so eighths match the 125 ms result and add up
    // to whole seconds without truncation.
    EXPECT_EQ(time::ntp_add_eighth_seconds(base, 1), time::ntp_add_milliseconds(base, 125));
    EXPECT_EQ(time::ntp_add_eighth_seconds(base, 8), time::ntp_add_seconds(base, 1));
    EXPECT_EQ(time::ntp_add_eighth_seconds(base, -3), base - 3 * (two_to_32 / 8));
    EXPECT_EQ(time::ntp_add_eighth_seconds(0, -1), 0xFFFF'FFFF'E000'0000u);
}

TEST(TimeParts, Validity)
{
    struct
    {
        parts value;
        // Date and time are judged separately, so one may fail while the other holds. The leap
        // rule extends to years before 1: -4 has a 29 February and -1 does not.
        bool date;
        bool time;
    } const cases[] = {
        {{2000, 2, 29, 0, 0, 0, 0}, true, true},
        {{1900, 2, 29, 0, 0, 0, 0}, false, true},
        {{2023, 2, 29, 0, 0, 0, 0}, false, true},
        {{2024, 2, 29, 0, 0, 0, 0}, true, true},
        {{2100, 2, 28, 0, 0, 0, 0}, true, true},
        {{-4, 2, 29, 0, 0, 0, 0}, true, true},
        {{-1, 2, 29, 0, 0, 0, 0}, false, true},
        {{2024, 13, 1, 0, 0, 0, 0}, false, true},
        {{2024, 0, 1, 0, 0, 0, 0}, false, true},
        {{2024, -1, 1, 0, 0, 0, 0}, false, true},
        {{2024, 1, 0, 0, 0, 0, 0}, false, true},
        {{2024, 1, 31, 0, 0, 0, 0}, true, true},
        {{2024, 4, 31, 0, 0, 0, 0}, false, true},
        {{2024, 12, 31, 23, 59, 59, 999}, true, true},
        {{2024, 1, 1, 24, 0, 0, 0}, true, false},
        {{2024, 1, 1, 0, 60, 0, 0}, true, false},
        // A leap second is refused.
        {{2016, 12, 31, 23, 59, 60, 0}, true, false},
        {{2024, 1, 1, 0, 0, 0, 1000}, true, false},
        {{2024, 1, 1, -1, 0, 0, 0}, true, false},
        {{2024, 1, 1, 0, -1, 0, 0}, true, false},
        {{2024, 1, 1, 0, 0, -1, 0}, true, false},
        {{2024, 1, 1, 0, 0, 0, -1}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.is_valid_date(), c.date) << text(c.value);
        EXPECT_EQ(c.value.is_valid_time(), c.time) << text(c.value);
        // A Julian date needs both halves, so either failing is enough for to_julian_date to
        // raise.
        if (!c.date || !c.time) {
            EXPECT_TRUE(raises("Invalid time parts", [&] { c.value.to_julian_date(); })) << text(c.value);
        }
    }
}

TEST(TimeParts, OrderIsFieldByFieldAsSignedValues)
{
    // Listed in ascending order. Some entries are not valid times, because comparison does not
    // check them: hour -5 on the 2nd still follows hour 1 on the 1st, as the day is decided first.
    // Read as unsigned, the negative fields would sort last instead.
    const parts ordered[] = {
        {-1, 12, 31, 23, 59, 59, 999}, {0, 1, 1, 0, 0, 0, 0},        {2000, 1, 1, 0, 0, 0, 0},
        {2000, 1, 1, 0, 0, 0, 1},      {2000, 1, 1, 0, 0, 1, 0},     {2000, 1, 1, 0, 1, 0, 0},
        {2000, 1, 1, 1, 0, 0, 0},      {2000, 1, 2, -5, 0, 0, 0},    {2000, 2, 1, 0, 0, 0, 0},
        {2001, -3, 0, 0, 0, 0, 0},     {2001, 1, 1, 0, 0, 0, -1000}, {2001, 1, 1, 0, 0, 0, 0},
    };
    const int32_t n = int32_t(std::size(ordered));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            // Each pair is tested in both orders, and each entry with itself, where less-than must
            // be false.
            EXPECT_EQ(ordered[i] < ordered[j], i < j) << text(ordered[i]) << " / " << text(ordered[j]);
            EXPECT_EQ(ordered[i] == ordered[j], i == j);
        }
}

TEST(TimeJulian, DatesAndWeekdays)
{
    struct
    {
        parts value;
        // Julian days begin at noon, so midnight ends in .5 and noon is a whole number. A quarter
        // of a day, 06:00, makes 2,451,603.75.
        double julian;
        // Counted from Monday as 0. It is the Julian date plus a half, floored, modulo 7:
        // 2,451,545 leaves 5, a Saturday. Before day 0 the remainder must not turn negative: -1.5
        // floors to -1 and gives 6.
        int32_t weekday;
    } const cases[] = {
        {{2000, 1, 1, 0, 0, 0, 0}, 2'451'544.5, 5},
        {{2000, 1, 1, 12, 0, 0, 0}, 2'451'545.0, 5},
        {{2000, 1, 1, 23, 59, 59, 999}, 2'451'544.5 + 86'399'999.0 / 86'400'000.0, 5},
        {{1970, 1, 1, 0, 0, 0, 0}, 2'440'587.5, 3},
        {{2000, 2, 29, 6, 0, 0, 0}, 2'451'603.75, 1},
        {{2000, 3, 1, 0, 0, 0, 0}, 2'451'604.5, 2},
        {{1601, 1, 1, 0, 0, 0, 0}, 2'305'813.5, 0},
        {{9999, 12, 31, 0, 0, 0, 0}, 5'373'483.5, 4},
        {{1, 1, 1, 0, 0, 0, 0}, 1'721'425.5, 0},
        // Day 0 of the Julian count (1 January 4713 BC in the Julian calendar) was a Monday.
        {{-4713, 11, 24, 0, 0, 0, 0}, -0.5, 0},
        {{-4713, 11, 24, 12, 0, 0, 0}, 0.0, 0},
        {{-4713, 11, 23, 0, 0, 0, 0}, -1.5, 6},
        {{-4713, 11, 17, 0, 0, 0, 0}, -7.5, 0},
        {{INT16_MIN, 1, 1, 0, 0, 0, 0}, -10'247'206.5, 3},
        {{INT16_MAX, 12, 31, 23, 59, 59, 999}, 13'689'324.5 + 86'399'999.0 / 86'400'000.0, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.to_julian_date(), c.julian) << text(c.value);
        EXPECT_EQ(time::weekday_of_julian_date(c.julian), c.weekday) << text(c.value);
        EXPECT_EQ(time::day_of_week(c.value), c.weekday) << text(c.value);
    }
    // Default parts are among the invalid ones, since month 0 and day 0 do not exist.
    for (const parts& invalid : {parts{2023, 2, 29, 0, 0, 0, 0}, parts{2024, 1, 1, 24, 0, 0, 0}, parts{}})
        EXPECT_TRUE(raises("Invalid time parts", [=] { time::day_of_week(invalid); })) << text(invalid);

    const double infinity = std::numeric_limits<double>::infinity();
    // What must fit in 32 bits is the date plus a half, floored. 2,147,483,647.5 becomes 2^31 and
    // is refused, while 2,147,483,646.9 becomes INT32_MAX and passes. Infinities and NaN have no
    // such day.
    for (double outside : {2'147'483'647.5, -2'147'483'649.0, infinity, -infinity, std::nan("")})
        EXPECT_TRUE(raises("Arithmetic overflow", [=] { time::weekday_of_julian_date(outside); })) << outside;
    EXPECT_EQ(time::weekday_of_julian_date(2'147'483'646.9), 2'147'483'647 % 7);
    // The lowest day accepted, exactly -2^31. It leaves -2 when divided by 7, which counts as 5.
    EXPECT_EQ(time::weekday_of_julian_date(-2'147'483'648.5), 5);
}

TEST(TimeCalendar, DaysFromCivilAndBack)
{
    struct
    {
        parts date;
        // Days before 1970 are negative. The rows around 0000-03-01 straddle the leap day of year
        // 0, and the last two hold the ends of a 16-bit year.
        int64_t days;
    } const cases[] = {
        {{1970, 1, 1}, 0},
        {{1969, 12, 31}, -1},
        {{2000, 3, 1}, 11'017},
        {{1601, 1, 1}, -134'774},
        {{0, 3, 1}, -719'468},
        {{0, 2, 29}, -719'469},
        {{INT16_MIN, 1, 1}, -12'687'794},
        {{INT16_MAX, 12, 31}, 11'248'737},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time::days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << text(c.date);
        // The rows give just the date, so the remaining fields are zero and civil_from_days has to
        // return midnight for the texts to match.
        EXPECT_EQ(text(time::civil_from_days(c.days)), text(c.date));
    }
}

// Python computes, with datetime, what each generated value must give. The lines it reads:
//   p <us>   parts, Julian date, weekday, days since 1970 and absolute time of a time in 1601-9999
//   n <us>   the NTP timestamp of a time in NTP era 0 (1900-2036)
//   f <ntp>  the Unix microseconds of an NTP timestamp of 1970-2036
//   v y m d  1 when datetime takes the date, else 0
const char* const time_oracle = R"(
import sys, datetime
from fractions import Fraction
unix = datetime.datetime(1970, 1, 1)
absolute = datetime.datetime(2001, 1, 1)
ntp = datetime.datetime(1900, 1, 1)
def seconds(delta):
    return delta.days * 86400 + delta.seconds
out = []
for line in open(sys.argv[1]):
    kind, *values = line.split()
    values = [int(v) for v in values]
    if kind == 'p':
        t = unix + datetime.timedelta(microseconds=values[0])
        ms = t.microsecond // 1000
        day_ms = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + ms
        julian = Fraction(t.toordinal() + 1721424) + Fraction(1, 2) + Fraction(day_ms, 86400000)
        since_2001 = t - absolute
        absolute_time = Fraction(seconds(since_2001)) + Fraction(since_2001.microseconds, 10**6)
        out.append('%d %d %d %d %d %d %d %r %d %d %r' % (t.year, t.month, t.day, t.hour, t.minute, t.second, ms,
                   float(julian), t.weekday(), (t.date() - unix.date()).days, float(absolute_time)))
    elif kind == 'n':
        delta = unix + datetime.timedelta(microseconds=values[0]) - ntp
        out.append('%d' % (seconds(delta) << 32 | delta.microseconds * 2**32 // 10**6))
    elif kind == 'f':
        high, low = values[0] >> 32, values[0] & 0xFFFFFFFF
        t = ntp + datetime.timedelta(seconds=high)
        rounded = int(Fraction(low * 10**6, 2**32) + Fraction(1, 2))
        out.append('%d' % (seconds(t - unix) * 10**6 + rounded))
    elif kind == 'v':
        try:
            datetime.date(*values)
            out.append('1')
        except ValueError:
            out.append('0')
print('\n'.join(out))
)";

// Reads the shortest form that Python's repr prints, which identifies one double, and from_chars
// gives back that same double whatever the locale. Text it cannot parse leaves 0. A missing token
// also sets the stream's fail state, which the caller checks.
double read_double(std::istream& in)
{
    std::string token;
    in >> token;
    double value = 0;
    std::from_chars(token.data(), token.data() + token.size(), value);
    return value;
}

TEST(TimeSweep, AgreesWithPythonDatetime)
{
    // A fixed seed makes a failing value appear again on the next run.
    std::mt19937_64 random(20'240'601);
    const int64_t first_1601 = -11'644'473'600'000'000;
    const int64_t end_9999 = 253'402'300'800'000'000;
    const int64_t first_1900 = -2'208'988'800'000'000;
    // Era 0 ends where the 32-bit count of seconds since 1900 is exhausted, in February 2036.
    const int64_t end_ntp_era = (int64_t(two_to_32) - 2'208'988'800) * 1'000'000;
    // Takes a half-open range. The distribution includes both its ends, hence the minus one.
    auto between = [&](int64_t first, int64_t end) {
        return std::uniform_int_distribution<int64_t>(first, end - 1)(random);
    };

    std::vector<int64_t> times, ntp_times;
    std::vector<uint64_t> ntp_values;
    struct date
    {
        int16_t year, month, day;
    };
    std::vector<date> dates;
    std::ostringstream input;
    // The ends of each range, then random values inside it.
    times = {first_1601, end_9999 - 1, -1, 0};
    ntp_times = {first_1900, end_ntp_era - 1, -1, 0};
    for (int i = 0; i < 3000; ++i)
        times.push_back(between(first_1601, end_9999));
    for (int i = 0; i < 1000; ++i) {
        ntp_times.push_back(between(first_1900, end_ntp_era));
        // Starting the seconds at 1970 keeps the fraction lines within the span the script is
        // asked about.
        const uint64_t high = uint64_t(between(2'208'988'800, int64_t(two_to_32)));
        ntp_values.push_back(high << 32 | uint64_t(between(0, int64_t(two_to_32))));
        // Months run from -1 to 14 and days from -1 to 32, so impossible dates occur on both sides
        // of the valid ones. Years stay within 1 to 9999, the range of Python's datetime.
        dates.push_back({int16_t(between(1, 10'000)), int16_t(between(-1, 15)), int16_t(between(-1, 33))});
    }
    // The four groups are written in the order p, n, f, v, and the loops after the script run must
    // read them back in that same order.
    for (int64_t t : times)
        input << "p " << t << '\n';
    for (int64_t t : ntp_times)
        input << "n " << t << '\n';
    for (uint64_t v : ntp_values)
        input << "f " << v << '\n';
    for (const date& d : dates)
        input << "v " << d.year << ' ' << d.month << ' ' << d.day << '\n';

    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("input", input.str());
    std::string output;
    ASSERT_TRUE(qor::test::run_python(output, time_oracle, {folder.path("input")}, folder));
    std::istringstream expected(output);

    for (int64_t t : times) {
        SCOPED_TRACE(t);
        parts p;
        double julian = 0, absolute = 0;
        int32_t weekday = 0;
        int64_t days = 0;
        expected >> p.year >> p.month >> p.day >> p.hour >> p.minute >> p.second >> p.millisecond;
        julian = read_double(expected);
        expected >> weekday >> days;
        absolute = read_double(expected);
        // Stops at a missing or malformed line. Going on would compare each later value with the
        // answer to another question.
        ASSERT_TRUE(expected);

        EXPECT_EQ(text(time::unix_microseconds_to_parts(t)), text(p));
        EXPECT_TRUE(p.is_valid_date());
        EXPECT_TRUE(p.is_valid_time());
        EXPECT_EQ(time::days_from_civil(p.year, p.month, p.day), days);
        parts date = p;
        // A day count carries no time of day, so the expected date is set to midnight.
        date.hour = date.minute = date.second = date.millisecond = 0;
        EXPECT_EQ(text(time::civil_from_days(days)), text(date));
        // The sum of the day and its fraction is rounded up to twice in double.
        const double got = p.to_julian_date();
        EXPECT_NEAR(got, julian, 2 * std::abs(julian) * std::numeric_limits<double>::epsilon());
        EXPECT_EQ(time::weekday_of_julian_date(got), weekday);
        // The expected value is already rounded to a double, so a relative error of one epsilon is
        // accepted.
        EXPECT_NEAR(time::absolute_time::from_unix_microseconds(t), absolute,
                    std::abs(absolute) * std::numeric_limits<double>::epsilon());
    }
    // Compares neighbours in the list, which are in random order, so both outcomes of less-than
    // occur.
    for (size_t i = 1; i < times.size(); ++i) {
        const parts a = time::unix_microseconds_to_parts(times[i - 1]);
        const parts b = time::unix_microseconds_to_parts(times[i]);
        // Parts resolve milliseconds, so two times within the same one must not count as ordered.
        // The floor matters before 1970: -1 µs belongs to millisecond -1, where plain division
        // would put it in 0.
        const int64_t ms_a = times[i - 1] / 1000 - (times[i - 1] % 1000 < 0 ? 1 : 0);
        const int64_t ms_b = times[i] / 1000 - (times[i] % 1000 < 0 ? 1 : 0);
        EXPECT_EQ(a < b, ms_a < ms_b) << text(a) << " / " << text(b);
    }
    for (int64_t t : ntp_times) {
        uint64_t ntp = 0;
        ASSERT_TRUE(expected >> ntp);
        EXPECT_EQ(time::to_ntp_timestamp(t), ntp) << t;
        // Exact despite the truncated fraction: less than one unit is lost and a microsecond is
        // about 4295 units, so rounding to nearest restores it.
        EXPECT_EQ(time::from_ntp_timestamp(ntp), t) << t;
    }
    for (uint64_t v : ntp_values) {
        int64_t microseconds = 0;
        ASSERT_TRUE(expected >> microseconds);
        EXPECT_EQ(time::from_ntp_timestamp(v), microseconds) << v;
    }
    for (const date& d : dates) {
        int valid = 0;
        ASSERT_TRUE(expected >> valid);
        const parts p{d.year, d.month, d.day, 0, 0, 0, 0};
        // Python's datetime decides which dates exist. The time fields are zero, so the date alone
        // is being judged.
        EXPECT_EQ(p.is_valid_date(), valid == 1) << text(p);
    }
}

TEST(TimeSweep, UnixTimestampOverItsRangeAgreesWithPythonDatetime)
{
    std::mt19937_64 random(1'901'121'320);
    // Both ends of the 32-bit range and the two seconds around the epoch come first, and random
    // seconds follow.
    std::vector<int64_t> seconds = {INT32_MIN, INT32_MAX, -1, 0};
    for (int i = 0; i < 2000; ++i)
        seconds.push_back(std::uniform_int_distribution<int64_t>(INT32_MIN, INT32_MAX)(random));
    std::ostringstream input;
    for (int64_t s : seconds)
        input << "p " << s * 1'000'000 << '\n';

    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("input", input.str());
    std::string output;
    ASSERT_TRUE(qor::test::run_python(output, time_oracle, {folder.path("input")}, folder));
    std::istringstream expected(output);
    for (int64_t s : seconds) {
        SCOPED_TRACE(s);
        parts p;
        std::string rest;
        expected >> p.year >> p.month >> p.day >> p.hour >> p.minute >> p.second >> p.millisecond;
        // Drops the Julian date and the other results on the line, so that the next read starts at
        // the next answer.
        std::getline(expected, rest);
        ASSERT_TRUE(expected);
        const time::unix_timestamp timestamp = time::unix_timestamp::from_seconds(s);
        EXPECT_EQ(timestamp.value(), s);
        // The last microsecond of a second still belongs to it. For -1 that is one microsecond
        // before the epoch, which must floor to -1 rather than become 0.
        EXPECT_EQ(time::unix_timestamp::from_microseconds(s * 1'000'000 + 999'999), timestamp);
        EXPECT_EQ(text(timestamp.to_parts()), text(p));
        EXPECT_EQ(p.to_unix_timestamp(), timestamp);
        // Whole seconds of this size are far below 2^53, so the comparison can be exact.
        EXPECT_EQ(time::absolute_time::from_unix_timestamp(timestamp), double(s - 978'307'200));
    }
    // Just outside the range, on both sides.
    EXPECT_TRUE(raises("Timestamp overflow", [] { parts{2038, 1, 19, 3, 14, 8, 0}.to_unix_timestamp(); }));
    // Even at .999 the time floors to the second before INT32_MIN, so the milliseconds do not
    // bring it back into range.
    EXPECT_TRUE(raises("Timestamp overflow", [] { parts{1901, 12, 13, 20, 45, 51, 999}.to_unix_timestamp(); }));
    EXPECT_TRUE(raises("Timestamp overflow", [] { time::unix_timestamp::from_seconds(int64_t(INT32_MAX) + 1); }));
    EXPECT_TRUE(raises("Timestamp overflow", [] { time::unix_timestamp::from_seconds(int64_t(INT32_MIN) - 1); }));
    EXPECT_TRUE(raises("Timestamp overflow", [] { time::unix_timestamp::from_microseconds(two_to_31 * 1'000'000); }));
    EXPECT_TRUE(
        raises("Timestamp overflow", [] { time::unix_timestamp::from_microseconds(-two_to_31 * 1'000'000 - 1); }));
}
} // namespace
