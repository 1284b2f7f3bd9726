// Time values: Unix, absolute and NTP times, UTC calendar parts, Julian dates, calendar arithmetic and the text forms.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

#include <compare>
#include <cstdint>

namespace qor::time
{
class unix_timestamp;

// High 32 bits: seconds since 1900-01-01 00:00:00 UTC; low 32 bits: the fraction in units of 2^-32 s.
using ntp_timestamp = uint64_t;

inline constexpr int64_t unix_seconds_at_absolute_epoch = 978'307'200;
inline constexpr int64_t ntp_seconds_at_unix_epoch = 2'208'988'800;

// Raises "Timestamp overflow" when the value does not fit in 32 bits.
int32_t narrow_to_int32(int64_t value);

// The proleptic Gregorian calendar.
constexpr bool is_leap_year(int32_t year) noexcept
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}
// The month must be 1 to 12.
constexpr int32_t days_in_month(int32_t year, int32_t month) noexcept
{
    constexpr int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// A UTC calendar date and time; no day of the week. The clock readings and the conversions through
// the system calendar come from the platform layer.
struct parts
{
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t millisecond = 0;

    // Report false without raising; a negative field or a leap second is invalid.
    bool is_valid_date() const noexcept;
    bool is_valid_time() const noexcept;

    // Days since noon UTC of 1 January 4713 BC in the proleptic Julian calendar; midnight ends in .5.
    // Raises "Invalid time parts" for parts that fail either validity test.
    double to_julian_date() const;

    static parts now_utc() noexcept;
    // Both raise "Timestamp overflow" outside the file-time range. A time within it that the calendar
    // cannot show (2^63 ticks and more, from 30828-09-14 02:48:05.477) gives all parts 0.
    static parts from_unix_microseconds(int64_t microseconds);
    static parts from_unix_seconds(int64_t seconds);

    // Parts the system calendar rejects (month 13, day 32, hour 24 ...) convert as 1601-01-01 00:00:00.
    double to_absolute_time() const noexcept;
    int64_t to_unix_seconds() const noexcept;
    // Raises "Timestamp overflow" outside the 32-bit range, so also for rejected parts.
    unix_timestamp to_unix_timestamp() const;

    // Text forms. Only the RFC 1123 form checks the fields: it raises "Invalid time parts".
    // "YYYY-MM-DDThh:mm:ss.mmmZ"
    string to_iso8601w3c_string() const;
    string& append_iso8601w3c_full(string& out) const;
    // Cut to a precision: 0 the year, 1 the month, 2 the day, 3 minutes, 4 seconds, 5 milliseconds.
    string to_iso8601w3c_string(int32_t precision) const;
    string& append_iso8601w3c(string& out, int32_t precision) const;
    string& append_date(string& out) const;
    string& append_time(string& out) const;
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    string to_rfc1123_string() const;
    string& append_rfc1123(string& out) const;
    // The named forms "rfc1123", "iso8601w3c[:datehmsm|:datehms|:datehm|:date]", "rfc3339[:date|:time]";
    // false, with nothing appended, for any other name.
    bool append_formatted(string& out, array_const_ref<char> name) const;

    // The parsers change nothing unless they succeed, and then only the fields their form carries.
    // The clock time is kept as written; the offset is in minutes east of UTC.
    static bool try_parse_rfc3339(array_const_ref<char> text, parts& out, int32_t& offset) noexcept;
    static bool try_parse_rfc1123(array_const_ref<char> text, parts& out, int32_t& offset) noexcept;
    // Exactly "YYYY-MM-DD".
    bool try_parse_date(array_const_ref<char> text) noexcept;
    // "YYYY", "YYYY-MM" or "YYYYMMDD".
    bool try_parse_iso8601_date(array_const_ref<char> text) noexcept;
    // An ISO 8601 date, "T", then "hh", "hhmm" or "hhmmss".
    bool try_parse_iso8601_basic(array_const_ref<char> text) noexcept;

    friend bool operator==(const parts&, const parts&) noexcept = default;
    // Field by field from the year down to the millisecond, as signed values.
    friend std::strong_ordering operator<=>(const parts&, const parts&) noexcept = default;
};

// The decimal value with leading zeros up to the width, or its last `width` characters when longer.
string& append_padded(string& out, int32_t value, int32_t width);

// Days since 1970-01-01 of a date, which is not checked; any year, months 1 to 12.
int64_t days_from_civil(int32_t year, int32_t month, int32_t day) noexcept;
// The date of a day count, the time fields 0; for days within the years that 16 bits hold.
parts civil_from_days(int64_t days) noexcept;

// The day of the week of a Julian date: 0 Monday to 6 Sunday. Raises "Arithmetic overflow" when the
// day number does not fit in 32 bits, NaN included.
int32_t weekday_of_julian_date(double julian_date);
// The day of the week of the parts' date: 0 Monday to 6 Sunday. Raises "Invalid time parts" for parts that
// fail either validity test.
int32_t day_of_week(const parts& date);

// Raises "Timestamp overflow" outside the file-time range; see parts::from_unix_microseconds.
parts unix_microseconds_to_parts(int64_t microseconds);

// Seconds since 1970-01-01 00:00:00 UTC in 32 bits: 1901-12-13 20:45:52 to 2038-01-19 03:14:07.
class unix_timestamp
{
public:
    constexpr unix_timestamp() noexcept = default;
    constexpr explicit unix_timestamp(int32_t seconds) noexcept : m_seconds(seconds) {}

    // Both raise "Timestamp overflow" outside the signed 32-bit range; microseconds round toward
    // minus infinity, so -1 gives -1.
    static unix_timestamp from_seconds(int64_t seconds);
    static unix_timestamp from_microseconds(int64_t microseconds);
    static unix_timestamp now();
    // The local wall-clock time read as if it were UTC.
    static unix_timestamp now_local();

    constexpr int32_t value() const noexcept { return m_seconds; }
    parts to_parts() const noexcept;

    friend constexpr bool operator==(const unix_timestamp&, const unix_timestamp&) noexcept = default;
    friend constexpr auto operator<=>(const unix_timestamp&, const unix_timestamp&) noexcept = default;

private:
    int32_t m_seconds = 0;
};

// Absolute time: double seconds since 2001-01-01 00:00:00 UTC.
namespace absolute_time
{
// Raise "Timestamp overflow" when the whole seconds since 2001 cannot be held exactly in a double or
// underflow 64 bits; from_unix_seconds raises "Timestamp overflow." with a full stop.
double from_unix_microseconds(int64_t microseconds);
double from_unix_seconds(int64_t seconds);
double from_unix_timestamp(unix_timestamp timestamp) noexcept;

double now() noexcept;
// The local wall-clock time read as if it were UTC.
double now_local() noexcept;
// Raises "Timestamp overflow" before 1601, beyond the file-time range and for NaN; a time the
// calendar cannot show gives all parts 0, as for parts::from_unix_microseconds.
parts to_parts(double time);
} // namespace absolute_time

// NTP era 0 (1900 to 2036); these wrap modulo 2^64 instead of raising.
ntp_timestamp to_ntp_timestamp(int64_t unix_microseconds) noexcept;
// The fraction is rounded to the nearest microsecond.
int64_t from_ntp_timestamp(ntp_timestamp ntp) noexcept;
ntp_timestamp ntp_add_milliseconds(ntp_timestamp ntp, int64_t milliseconds) noexcept;
ntp_timestamp ntp_add_seconds(ntp_timestamp ntp, int64_t seconds) noexcept;
// Steps of 125 ms, 2^29 units each: exact, where a sum of milliseconds may round.
ntp_timestamp ntp_add_eighth_seconds(ntp_timestamp ntp, int64_t eighths) noexcept;
} // namespace qor::time

namespace qor::format
{
// The spec names the text form as parts::append_formatted does; any other writes the full W3C form.
void append_time_argument(string& out, const time::parts& value, array_const_ref<char> spec);

template <>
struct argument<time::parts>
{
    static void append(string& out, const time::parts& value, array_const_ref<char> spec)
    {
        append_time_argument(out, value, spec);
    }
};
} // namespace qor::format
