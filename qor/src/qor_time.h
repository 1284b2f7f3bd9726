// Time values: 32-bit Unix timestamps, absolute time and UTC calendar parts.
#pragma once

#include "qor_exception.h"
#include "qor_location.h"

#include <compare>
#include <cstdint>

namespace qor::time
{
class unix_timestamp;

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

    friend bool operator==(const parts&, const parts&) noexcept = default;
};

// Seconds since 1970-01-01 00:00:00 UTC in 32 bits: 1901-12-13 20:45:52 to 2038-01-19 03:14:07.
class unix_timestamp
{
public:
    constexpr unix_timestamp() noexcept = default;
    constexpr explicit unix_timestamp(int32_t seconds) noexcept : m_seconds(seconds) {}

    // Raises "Timestamp overflow" outside the signed 32-bit range.
    static unix_timestamp from_seconds(int64_t seconds)
    {
        throw_general_exception_if(seconds < INT32_MIN || seconds > INT32_MAX, "Timestamp overflow", QOR_LOCATION);
        return unix_timestamp(int32_t(seconds));
    }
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
double now() noexcept;
// The local wall-clock time read as if it were UTC.
double now_local() noexcept;
// Raises "Timestamp overflow" before 1601, beyond the file-time range and for NaN; a time the
// calendar cannot show gives all parts 0, as for parts::from_unix_microseconds.
parts to_parts(double time);
} // namespace absolute_time
} // namespace qor::time
