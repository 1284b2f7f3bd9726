/*
 * Converts between Unix, absolute and NTP times, calendar dates, Julian dates and weekdays, using
 * integer arithmetic until a double is the result. Times before an epoch are negative, so the
 * divisions that split them round toward minus infinity and leave a remainder that is not
 * negative. Calendar conversions count years from March, which puts the leap day last. Conversions
 * into a narrower or inexact form check the range and raise, while the NTP functions wrap. The
 * functions share no state.
 */
#include "core/qor_time.h"

#include <cmath>

namespace qor::time
{
namespace
{
constexpr int64_t microseconds_per_second = 1'000'000;

// C++ division truncates toward zero, so an inexact quotient of operands with different signs is
// lowered by one: -7 / 2 gives -3, then -4. The divisor must not be 0.
int64_t floor_div(int64_t a, int64_t b) noexcept
{
    const int64_t q = a / b;
    return q - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The remainder that goes with floor_div, for a positive divisor: 0 to b - 1.
int64_t floor_mod(int64_t a, int64_t b) noexcept
{
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

int32_t floor_div32(int32_t a, int32_t b) noexcept
{
    return int32_t(floor_div(a, b));
}

// The whole seconds since 2001 as a double, refused when they underflow or lose precision there.
double whole_seconds_since_2001(int64_t unix_seconds, array_const_ref<char> message, qor::location where)
{
    // Tested before the subtraction, which would otherwise overflow for the lowest values.
    throw_general_exception_if(unix_seconds < INT64_MIN + unix_seconds_at_absolute_epoch, message, where);
    const int64_t since_2001 = unix_seconds - unix_seconds_at_absolute_epoch;
    // Doubles hold every integer only up to 2^53; 2^53 + 1 comes back changed and is refused by
    // the next check.
    const double value = double(since_2001);
    // The largest difference rounds to a double below 2^63, so the conversion back is defined.
    throw_general_exception_if(int64_t(value) != since_2001, message, where);
    return value;
}
} // namespace

int32_t narrow_to_int32(int64_t value)
{
    throw_general_exception_if(value < INT32_MIN || value > INT32_MAX, "Timestamp overflow", QOR_LOCATION);
    return int32_t(value);
}

bool parts::is_valid_date() const noexcept
{
    // The month is tested first because days_in_month uses it as an array index.
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

bool parts::is_valid_time() const noexcept
{
    // The casts turn a negative field into a large number, -1 into 65535, so one comparison
    // refuses both ends.
    return uint16_t(hour) <= 23 && uint16_t(minute) <= 59 && uint16_t(second) <= 59 && uint16_t(millisecond) <= 999;
}

// For 2000-01-01 12:00, a is -1, c is 19 and y is 99; the day sum is 1 + 1721119 + 306 + 36159 +
// 693960 = 2451545, and half a day less the final 0.5 leaves 2451545.0.
double parts::to_julian_date() const
{
    throw_general_exception_if(!is_valid_date() || !is_valid_time(), "Invalid time parts", QOR_LOCATION);
    // Counted from March, so that the leap day ends the year.
    const int32_t a = floor_div32(month - 3, 12);
    const int32_t c = floor_div32(year + a, 100);
    const int32_t y = year + a - 100 * c;
    // Sixteen-bit years keep c within ±328, far from where 146097 × c would overflow 32 bits.
    static_assert(146'097 * (INT16_MIN / 100 - 1) > INT32_MIN && 146'097 * (INT16_MAX / 100 + 1) < INT32_MAX);
    // The month term gives the days before the month, counted from March: 0 for March, 31 for
    // April, 61 for May. Through a, January and February follow as months 13 and 14 of the year
    // before.
    const int32_t days = day + 1'721'119 + floor_div32(153 * month - 1836 * a - 457, 5) + floor_div32(36'525 * y, 100) +
                         floor_div32(146'097 * c, 4);
    const int32_t milliseconds = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    return double(days) + double(milliseconds) / 86'400'000.0 - 0.5;
}

// 2000-03-01 begins cycle 5 with day_of_cycle 0, so the result is 5 × 146097 - 719468 = 11017.
int64_t days_from_civil(int32_t year, int32_t month, int32_t day) noexcept
{
    // Years counted from March in 400-year cycles, so that the leap day ends a year.
    const int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
    const int64_t cycle = floor_div(y, 400);
    const int64_t year_of_cycle = y - cycle * 400;
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_cycle = year_of_cycle * 365 + year_of_cycle / 4 - year_of_cycle / 100 + day_of_year;
    // 1970-01-01 is day 719468 counted from 0000-03-01.
    return cycle * 146'097 + day_of_cycle - 719'468;
}

// The inverse of days_from_civil, with the same cycles and years from March.
parts civil_from_days(int64_t days) noexcept
{
    const int64_t since_march_0 = days + 719'468;
    const int64_t cycle = floor_div(since_march_0, 146'097);
    const int64_t day_of_cycle = since_march_0 - cycle * 146'097;
    // Leap days are taken out so that 365 divides evenly. The last term matters only on the
    // cycle's final day: 146096 becomes 145999 and stays in year 399 instead of reaching 400.
    const int64_t year_of_cycle =
        (day_of_cycle - day_of_cycle / 1460 + day_of_cycle / 36'524 - day_of_cycle / 146'096) / 365;
    const int64_t day_of_year = day_of_cycle - (365 * year_of_cycle + year_of_cycle / 4 - year_of_cycle / 100);
    // Inverts the month formula of days_from_civil: day 30 gives 152 / 153 = 0, March, and day 31
    // gives 157 / 153 = 1, April.
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;

    parts out;
    // January and February close a year that began in March, so their calendar year is one higher.
    out.year = int16_t(cycle * 400 + year_of_cycle + (month <= 2 ? 1 : 0));
    out.month = int16_t(month);
    out.day = int16_t(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    return out;
}

// The floored remainder covers dates before 1970: 1969-12-28 is day -4, and -1 modulo 7 gives 6,
// Sunday.
int32_t day_of_week(const parts& date)
{
    throw_general_exception_if(!date.is_valid_date() || !date.is_valid_time(), "Invalid time parts", QOR_LOCATION);
    // 1970-01-01 was a Thursday.
    return int32_t(floor_mod(days_from_civil(date.year, date.month, date.day) + 3, 7));
}

int32_t weekday_of_julian_date(double julian_date)
{
    // Day numbers change at midnight, half a day after the Julian date's integer.
    const double day = std::floor(julian_date + 0.5);
    // Written as a negated range because every comparison with NaN is false, so NaN raises too.
    // The check must precede the cast, which is undefined outside the range.
    throw_general_exception_if(!(day >= -2'147'483'648.0 && day <= 2'147'483'647.0), "Arithmetic overflow",
                               QOR_LOCATION);
    // Day number 0 was a Monday; the floored remainder keeps the week going before it.
    const int32_t remainder = int32_t(day) % 7;
    return remainder < 0 ? remainder + 7 : remainder;
}

unix_timestamp unix_timestamp::from_seconds(int64_t seconds)
{
    return unix_timestamp(narrow_to_int32(seconds));
}

unix_timestamp unix_timestamp::from_microseconds(int64_t microseconds)
{
    return unix_timestamp(narrow_to_int32(floor_div(microseconds, microseconds_per_second)));
}

double absolute_time::from_unix_microseconds(int64_t microseconds)
{
    // -1 splits into second -1 and 999999 microseconds, so the fraction is always added.
    const int64_t seconds = floor_div(microseconds, microseconds_per_second);
    const double whole = whole_seconds_since_2001(seconds, "Timestamp overflow", QOR_LOCATION);
    return whole + double(floor_mod(microseconds, microseconds_per_second)) / 1e6;
}

double absolute_time::from_unix_seconds(int64_t seconds)
{
    return whole_seconds_since_2001(seconds, "Timestamp overflow.", QOR_LOCATION);
}

double absolute_time::from_unix_timestamp(unix_timestamp timestamp) noexcept
{
    // A 32-bit value less the epoch stays far below 2^53, so the double is exact and no check is
    // needed.
    return double(int64_t(timestamp.value()) - unix_seconds_at_absolute_epoch);
}

ntp_timestamp to_ntp_timestamp(int64_t unix_microseconds) noexcept
{
    // Floored, so that times from 1900 to 1970 keep a fraction within the second.
    const int64_t seconds = floor_div(unix_microseconds, microseconds_per_second);
    const uint64_t remainder = uint64_t(floor_mod(unix_microseconds, microseconds_per_second));
    // The mask keeps the seconds modulo 2^32, so times outside the era wrap. Half a second before
    // 1970 gives 2208988799 here and a low half of 2^31.
    const uint64_t high = (uint64_t(seconds) + uint64_t(ntp_seconds_at_unix_epoch)) & 0xFFFF'FFFF;
    // r × 2^32 / 10^6, exactly.
    return high << 32 | (remainder << 26) / 15'625;
}

int64_t from_ntp_timestamp(ntp_timestamp ntp) noexcept
{
    const int64_t seconds = int64_t(ntp >> 32) - ntp_seconds_at_unix_epoch;
    const uint64_t fraction = ntp & 0xFFFF'FFFF;
    // Adding 2^25, half the divisor, rounds to nearest and so recovers the microsecond that
    // to_ntp_timestamp truncated. The largest fraction rounds to 1000000, which the addition
    // carries into the next second.
    return seconds * microseconds_per_second + int64_t((fraction * 15'625 + (uint64_t(1) << 25)) >> 26);
}

ntp_timestamp ntp_add_milliseconds(ntp_timestamp ntp, int64_t milliseconds) noexcept
{
    // The magnitude is taken in unsigned arithmetic because negating INT64_MIN as a signed value
    // would overflow.
    const uint64_t m = milliseconds < 0 ? 0 - uint64_t(milliseconds) : uint64_t(milliseconds);
    // Whole seconds and the rest are scaled apart, so the product with 2^32 that gets divided
    // stays small: 1500 gives 2^32 + 2^31. The fraction is truncated on the magnitude, so adding
    // and then subtracting the same amount restores the time.
    const uint64_t delta = (m / 1000 << 32) + ((m % 1000) << 32) / 1000;
    return milliseconds < 0 ? ntp - delta : ntp + delta;
}

ntp_timestamp ntp_add_seconds(ntp_timestamp ntp, int64_t seconds) noexcept
{
    const uint64_t m = seconds < 0 ? 0 - uint64_t(seconds) : uint64_t(seconds);
    // The shift drops all but the low 32 bits of the seconds, which is the wrap modulo 2^64.
    return seconds < 0 ? ntp - (m << 32) : ntp + (m << 32);
}

ntp_timestamp ntp_add_eighth_seconds(ntp_timestamp ntp, int64_t eighths) noexcept
{
    const uint64_t m = eighths < 0 ? 0 - uint64_t(eighths) : uint64_t(eighths);
    // Eight steps of 2^29 make 2^32, one second.
    return eighths < 0 ? ntp - (m << 29) : ntp + (m << 29);
}
} // namespace qor::time
