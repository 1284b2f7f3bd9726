// The system clock, file-time conversions, the local zone offset, the performance counter and the stopwatch.
#pragma once

#include "core/qor_time.h"

#include <atomic>
#include <cstdint>

namespace qor::time
{
// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, the form every conversion goes through.
using filetime = uint64_t;
inline constexpr filetime unix_epoch_filetime = 116'444'736'000'000'000;

namespace absolute_time
{
double from_filetime(filetime value) noexcept;
} // namespace absolute_time

int64_t unix_microseconds_now() noexcept;
int64_t unix_seconds_now() noexcept;

// Both round toward minus infinity: one tick before 1970 gives -1.
int64_t filetime_to_unix_microseconds(filetime value) noexcept;
int64_t filetime_to_unix_seconds(filetime value) noexcept;
// Raises "Timestamp overflow" before 1601 and beyond the file-time range.
filetime unix_microseconds_to_filetime(int64_t microseconds);

// East positive. The zone's standard offset whatever the date: summer time is never added.
int32_t local_zone_offset_minutes() noexcept;

// The runtime's one clock, which timers, the ticker, stopwatches and run-time reports read:
// CLOCK_BOOTTIME in nanoseconds, which runs on while the machine sleeps, so that what fell due during a
// sleep is due at the wake; or the test clock while one is installed.
int64_t performance_counter() noexcept;
// CLOCK_MONOTONIC itself, also under a test clock: for waits on the system (condition variables take
// no other clock), which pass in real time.
int64_t system_counter() noexcept;
// A value the performance counter has not passed at the time of the call, read in a fraction of the
// time: the counter as the system last updated it (CLOCK_MONOTONIC_COARSE) plus the sleep known so far
// and the most the coarse clock lags by. After a sleep the bound trails the counter until the sleep is
// known again (`hidden::refresh_counter_bound`, which the loop calls whenever it finds nothing to do).
// For proving that a span stayed short without reading the counter; the test clock itself while one
// is installed.
int64_t performance_counter_bound() noexcept;
// The same reading as a bracket: `floor` the counter as last updated, which the counter is not below,
// and `bound` as above. Both are the test clock while one is installed.
struct counter_bracket
{
    int64_t floor;
    int64_t bound;
};
counter_bracket performance_counter_bracket() noexcept;
constexpr int64_t performance_frequency() noexcept
{
    return 1'000'000'000;
}

// Whole units (`per_second` of them in a second) of a counter difference at the frequency, rounded
// toward zero and computed so that nothing overflows.
constexpr int64_t counter_to_units(int64_t difference, int64_t per_second,
                                   int64_t frequency = performance_frequency()) noexcept
{
    return difference / frequency * per_second + difference % frequency * per_second / frequency;
}
constexpr int64_t counter_to_milliseconds(int64_t difference, int64_t frequency = performance_frequency()) noexcept
{
    return counter_to_units(difference, 1000, frequency);
}
constexpr int64_t counter_to_microseconds(int64_t difference) noexcept
{
    return counter_to_units(difference, 1'000'000);
}
// The counter difference of a span of milliseconds.
constexpr int64_t milliseconds_to_counter(int64_t milliseconds) noexcept
{
    return milliseconds * (performance_frequency() / 1000);
}
// The counter as read during static initialisation, before main.
int64_t process_start_counter() noexcept;

// Milliseconds on the performance counter. Readings do not test the started flag: a stopwatch
// that was never started measures from counter 0.
class stopwatch
{
public:
    void reset() noexcept { m_started = false; }
    void start() noexcept { start_at(performance_counter()); }
    // Starts from a counter value read earlier.
    void start_at(int64_t counter) noexcept
    {
        m_start = counter;
        m_started = true;
    }
    bool started() const noexcept { return m_started; }

    int64_t elapsed_ms() const noexcept;
    // Raises "Integer overflow" when the reading, taken as unsigned, passes 2^31 - 1.
    int32_t elapsed_ms_int() const;
    // The same readings, then the stopwatch is no longer started.
    int64_t stop_ms() noexcept;
    int32_t stop_ms_int();
    void swap(stopwatch& other) noexcept;

private:
    int64_t m_start = 0;
    bool m_started = false;
};
} // namespace qor::time

namespace qor::hidden
{
// While a counter is installed, time::performance_counter reads it instead of the system clock; tests
// move it by hand. Null restores the system clock. Returns the counter installed before.
const std::atomic<int64_t>* install_test_clock(const std::atomic<int64_t>* counter) noexcept;
bool test_clock_installed() noexcept;
// Reads the time slept anew for the bound; true when it grew, so that the bound moved on.
bool refresh_counter_bound() noexcept;
// The wall half of a test clock: while one is installed together with the test counter, the wall readers
// (Unix time, absolute time, UTC and local parts) give `unix_nanoseconds` plus the counter's advance since
// `counter`. Null restores the system's wall clock. Returns the one installed before.
struct test_wall_clock
{
    std::atomic<int64_t> unix_nanoseconds{0};
    std::atomic<int64_t> counter{0};
};
const test_wall_clock* install_test_wall_clock(const test_wall_clock* wall) noexcept;

// The standard offset found from a given Unix second on; local_zone_offset_minutes starts from now.
int32_t local_zone_offset_minutes_at(int64_t unix_seconds) noexcept;
} // namespace qor::hidden

namespace qor::posix
{
// The system calendar, proleptic Gregorian over the file-time range. The conversion to parts
// refuses file times from 2^63 on and leaves the parts untouched then.
bool filetime_to_system_time(time::filetime value, time::parts& out) noexcept;
// Refuses years outside 1601-30827, months outside 1-12, days the month does not have, hours from 24,
// minutes and seconds from 60 and milliseconds from 1000, leaving the file time untouched.
bool system_time_to_filetime(const time::parts& value, time::filetime& out) noexcept;
} // namespace qor::posix
