#include "core/qor_time_platform.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <ctime>
#include <dlfcn.h>
#include <limits>

namespace qor
{
namespace
{
constexpr int64_t ticks_per_millisecond = 10'000;
constexpr int64_t ticks_per_second = 10'000'000;
constexpr int64_t ticks_per_day = 86'400 * ticks_per_second;
} // namespace

namespace time
{
namespace
{
constexpr int64_t seconds_1601_to_1970 = 11'644'473'600;
constexpr int64_t microseconds_1601_to_1970 = seconds_1601_to_1970 * 1'000'000;
constexpr double seconds_1601_to_2001 = 12'622'780'800.0;

// Unix seconds and the nanoseconds within them.
struct clock_reading
{
    int64_t seconds;
    int64_t nanoseconds;
};

using clock_reader = int (*)(clockid_t, timespec*);

// The kernel's own reader, mapped into the process: the C library's wrapper around it costs as much
// again, twice per message on the loop's path. The wrapper where none is mapped (under valgrind).
constinit std::atomic<clock_reader> kernel_reader{nullptr};

[[gnu::noinline]] clock_reader find_kernel_reader() noexcept
{
    void* mapped = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_NOLOAD);
    void* found = mapped ? dlsym(mapped, "__vdso_clock_gettime") : nullptr;
    const clock_reader reader = found ? reinterpret_cast<clock_reader>(found) : &clock_gettime;
    kernel_reader.store(reader, std::memory_order_relaxed);
    return reader;
}

clock_reading read_clock(clockid_t clock) noexcept
{
    clock_reader reader = kernel_reader.load(std::memory_order_relaxed);
    if (!reader) [[unlikely]]
        reader = find_kernel_reader();
    timespec now{};
    // Cannot fail for the clocks used here.
    reader(clock, &now);
    return {int64_t(now.tv_sec), int64_t(now.tv_nsec)};
}

// Null in production: one relaxed load and a branch taken the same way every time.
constinit std::atomic<const std::atomic<int64_t>*> test_counter{nullptr};
constinit std::atomic<const hidden::test_wall_clock*> test_wall{nullptr};

// The system's wall clock, or the test's while a test clock stands in for it.
clock_reading read_wall_clock() noexcept
{
    const hidden::test_wall_clock* wall = test_wall.load(std::memory_order_acquire);
    const std::atomic<int64_t>* counter = test_counter.load(std::memory_order_relaxed);
    if (!wall || !counter) [[likely]]
        return read_clock(CLOCK_REALTIME);
    const int64_t now = wall->unix_nanoseconds.load(std::memory_order_acquire) +
                        (counter->load(std::memory_order_acquire) - wall->counter.load(std::memory_order_acquire));
    const int64_t seconds = now >= 0 ? now / 1'000'000'000 : -((-now + 999'999'999) / 1'000'000'000);
    return {seconds, now - seconds * 1'000'000'000};
}

filetime filetime_of(int64_t unix_seconds, int64_t ticks_within) noexcept
{
    // A wall clock set before 1601 is clamped to it.
    if (unix_seconds < -seconds_1601_to_1970)
        return 0;
    return filetime(unix_seconds + seconds_1601_to_1970) * ticks_per_second + filetime(ticks_within);
}

filetime system_filetime_now() noexcept
{
    const clock_reading now = read_wall_clock();
    return filetime_of(now.seconds, now.nanoseconds / 100);
}

// The local wall-clock time as if it were UTC, in whole milliseconds like the system's local time.
filetime local_filetime_now() noexcept
{
    const clock_reading now = read_wall_clock();
    const time_t seconds = time_t(now.seconds);
    tm fields{};
    const int64_t offset = localtime_r(&seconds, &fields) ? int64_t(fields.tm_gmtoff) : 0;
    return filetime_of(now.seconds + offset, now.nanoseconds / 1'000'000 * ticks_per_millisecond);
}

int64_t floor_since_unix_epoch(filetime value, uint64_t divisor) noexcept
{
    if (value >= unix_epoch_filetime)
        return int64_t((value - unix_epoch_filetime) / divisor);
    return -int64_t((unix_epoch_filetime - value + divisor - 1) / divisor);
}

parts parts_of(filetime value) noexcept
{
    parts out;
    posix::filetime_to_system_time(value, out);
    return out;
}

void raise_timestamp_overflow_if(bool condition, qor::location where)
{
    throw_general_exception_if(condition, "Timestamp overflow", where);
}
} // namespace

double absolute_time::from_filetime(filetime value) noexcept
{
    const double seconds = double(value % ticks_per_second) / 1e7 + double(value / ticks_per_second);
    return seconds - seconds_1601_to_2001;
}

double absolute_time::now() noexcept
{
    return from_filetime(system_filetime_now());
}

double absolute_time::now_local() noexcept
{
    return from_filetime(local_filetime_now());
}

parts absolute_time::to_parts(double time)
{
    // Written so that NaN fails the first test.
    raise_timestamp_overflow_if(!(time >= -seconds_1601_to_2001) || time > DBL_MAX, QOR_LOCATION);
    const double since_1601 = time + seconds_1601_to_2001;
    raise_timestamp_overflow_if(since_1601 > 1'844'674'407'370.0, QOR_LOCATION);
    return parts_of(filetime(since_1601 * 1e7));
}

int64_t unix_microseconds_now() noexcept
{
    return filetime_to_unix_microseconds(system_filetime_now());
}

int64_t unix_seconds_now() noexcept
{
    return filetime_to_unix_seconds(system_filetime_now());
}

int64_t filetime_to_unix_microseconds(filetime value) noexcept
{
    return floor_since_unix_epoch(value, 10);
}

int64_t filetime_to_unix_seconds(filetime value) noexcept
{
    return floor_since_unix_epoch(value, ticks_per_second);
}

filetime unix_microseconds_to_filetime(int64_t microseconds)
{
    raise_timestamp_overflow_if(microseconds < -microseconds_1601_to_1970, QOR_LOCATION);
    const uint64_t since_1601 = uint64_t(microseconds) + uint64_t(microseconds_1601_to_1970);
    raise_timestamp_overflow_if(since_1601 > UINT64_MAX / 10, QOR_LOCATION);
    return since_1601 * 10;
}

parts parts::now_utc() noexcept
{
    return parts_of(system_filetime_now());
}

parts unix_microseconds_to_parts(int64_t microseconds)
{
    return parts_of(unix_microseconds_to_filetime(microseconds));
}

parts parts::from_unix_microseconds(int64_t microseconds)
{
    return unix_microseconds_to_parts(microseconds);
}

parts parts::from_unix_seconds(int64_t seconds)
{
    constexpr int64_t limit = 922'337'203'685;
    raise_timestamp_overflow_if(seconds < -limit || seconds > limit, QOR_LOCATION);
    raise_timestamp_overflow_if(seconds * ticks_per_second > INT64_MAX - int64_t(unix_epoch_filetime), QOR_LOCATION);
    const int64_t value = seconds * ticks_per_second + int64_t(unix_epoch_filetime);
    raise_timestamp_overflow_if(value < 0, QOR_LOCATION);
    return parts_of(filetime(value));
}

double parts::to_absolute_time() const noexcept
{
    filetime value = 0;
    posix::system_time_to_filetime(*this, value);
    return absolute_time::from_filetime(value);
}

int64_t parts::to_unix_seconds() const noexcept
{
    filetime value = 0;
    posix::system_time_to_filetime(*this, value);
    return filetime_to_unix_seconds(value);
}

unix_timestamp parts::to_unix_timestamp() const
{
    return unix_timestamp::from_seconds(to_unix_seconds());
}

unix_timestamp unix_timestamp::now()
{
    return from_seconds(unix_seconds_now());
}

unix_timestamp unix_timestamp::now_local()
{
    return from_seconds(filetime_to_unix_seconds(local_filetime_now()));
}

parts unix_timestamp::to_parts() const noexcept
{
    return parts_of(filetime(int64_t(m_seconds) * ticks_per_second + int64_t(unix_epoch_filetime)));
}

int32_t local_zone_offset_minutes() noexcept
{
    return hidden::local_zone_offset_minutes_at(read_wall_clock().seconds);
}

namespace
{
int64_t nanoseconds_of(clockid_t clock) noexcept
{
    const clock_reading now = read_clock(clock);
    return now.seconds * performance_frequency() + now.nanoseconds;
}

// The time the machine has slept since boot, as the boot clock runs ahead of the monotonic one; the least
// value until first read. It only grows, and each reading is at most the true figure: the boot clock is read
// first. Some virtual machines start the boot clock a little behind the monotonic one, so it may be negative.
constexpr int64_t sleep_unread = std::numeric_limits<int64_t>::min();
constinit std::atomic<int64_t> known_sleep{sleep_unread};

int64_t read_sleep() noexcept
{
    const int64_t boot = nanoseconds_of(CLOCK_BOOTTIME);
    const int64_t slept = boot - nanoseconds_of(CLOCK_MONOTONIC);
    int64_t known = known_sleep.load(std::memory_order_relaxed);
    while (slept > known && !known_sleep.compare_exchange_weak(known, slept, std::memory_order_relaxed)) {
    }
    return std::max(known, slept);
}

int64_t sleep_so_far() noexcept
{
    const int64_t known = known_sleep.load(std::memory_order_relaxed);
    if (known == sleep_unread) [[unlikely]]
        return read_sleep();
    return known;
}
} // namespace

int64_t performance_counter() noexcept
{
    if (const std::atomic<int64_t>* counter = test_counter.load(std::memory_order_relaxed)) [[unlikely]]
        return counter->load(std::memory_order_acquire);
    return nanoseconds_of(CLOCK_BOOTTIME);
}

int64_t system_counter() noexcept
{
    return nanoseconds_of(CLOCK_MONOTONIC);
}

counter_bracket performance_counter_bracket() noexcept
{
    if (const std::atomic<int64_t>* counter = test_counter.load(std::memory_order_relaxed)) [[unlikely]] {
        const int64_t value = counter->load(std::memory_order_acquire);
        return {value, value};
    }
    // The coarse clock moves once per tick, on whichever processor keeps the time. Two ticks cover an
    // update that comes late, and the floor one that waits while a virtual machine's timekeeping processor
    // is not scheduled.
    static const int64_t lag = [] {
        constexpr int64_t floor = 50'000'000;
        timespec tick{};
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &tick) != 0)
            return floor;
        return std::max(floor, 2 * (int64_t(tick.tv_sec) * performance_frequency() + int64_t(tick.tv_nsec)));
    }();
    // The boot clock has no coarse form: the coarse monotonic one plus the sleep known so far.
    const int64_t coarse = nanoseconds_of(CLOCK_MONOTONIC_COARSE) + sleep_so_far();
    return {coarse, coarse + lag};
}

int64_t performance_counter_bound() noexcept
{
    return performance_counter_bracket().bound;
}

int64_t process_start_counter() noexcept
{
    static const int64_t counter = performance_counter();
    return counter;
}

namespace
{
// Takes the reading during static initialisation even when nothing asks for it before main.
[[maybe_unused]] const int64_t process_start_reading = process_start_counter();
} // namespace

int64_t stopwatch::elapsed_ms() const noexcept
{
    return counter_to_milliseconds(performance_counter() - m_start);
}

int32_t stopwatch::elapsed_ms_int() const
{
    const int64_t milliseconds = elapsed_ms();
    throw_general_exception_if(uint64_t(milliseconds) > 2'147'483'647, "Integer overflow", QOR_LOCATION);
    return int32_t(milliseconds);
}

int64_t stopwatch::stop_ms() noexcept
{
    const int64_t milliseconds = elapsed_ms();
    m_started = false;
    return milliseconds;
}

int32_t stopwatch::stop_ms_int()
{
    const int32_t milliseconds = elapsed_ms_int();
    m_started = false;
    return milliseconds;
}

void stopwatch::swap(stopwatch& other) noexcept
{
    const int64_t start = m_start;
    const bool started = m_started;
    m_start = other.m_start;
    m_started = other.m_started;
    other.m_start = start;
    other.m_started = started;
}
} // namespace time

namespace hidden
{
const std::atomic<int64_t>* install_test_clock(const std::atomic<int64_t>* counter) noexcept
{
    return time::test_counter.exchange(counter, std::memory_order_acq_rel);
}

bool test_clock_installed() noexcept
{
    return time::test_counter.load(std::memory_order_relaxed) != nullptr;
}

bool refresh_counter_bound() noexcept
{
    const int64_t known = time::known_sleep.load(std::memory_order_relaxed);
    return time::read_sleep() > known;
}

const test_wall_clock* install_test_wall_clock(const test_wall_clock* wall) noexcept
{
    return time::test_wall.exchange(wall, std::memory_order_acq_rel);
}

int32_t local_zone_offset_minutes_at(int64_t unix_seconds) noexcept
{
    // The first date of the coming year outside summer time carries the standard offset; a zone
    // that keeps summer time all year reports its offset now.
    constexpr int64_t month = 2'629'746;
    int32_t first = 0;
    for (int32_t i = 0; i < 12; ++i) {
        const time_t when = time_t(unix_seconds + i * month);
        tm fields{};
        if (!localtime_r(&when, &fields))
            return 0;
        const int32_t offset = int32_t(fields.tm_gmtoff / 60);
        if (fields.tm_isdst == 0)
            return offset;
        if (i == 0)
            first = offset;
    }
    return first;
}
} // namespace hidden

namespace posix
{
namespace
{
constexpr int64_t days_1601_to_1970 = 134'774;
} // namespace

bool filetime_to_system_time(time::filetime value, time::parts& out) noexcept
{
    if (value >= time::filetime(1) << 63)
        return false;
    const int64_t days = int64_t(value / ticks_per_day);
    const int64_t milliseconds = int64_t(value % ticks_per_day) / ticks_per_millisecond;
    out = time::civil_from_days(days - days_1601_to_1970);
    out.hour = int16_t(milliseconds / 3'600'000);
    out.minute = int16_t(milliseconds / 60'000 % 60);
    out.second = int16_t(milliseconds / 1000 % 60);
    out.millisecond = int16_t(milliseconds % 1000);
    return true;
}

bool system_time_to_filetime(const time::parts& value, time::filetime& out) noexcept
{
    if (value.year < 1601 || value.year > 30827 || !value.is_valid_date() || !value.is_valid_time())
        return false;
    const int64_t days = time::days_from_civil(value.year, value.month, value.day) + days_1601_to_1970;
    const int64_t milliseconds =
        ((int64_t(value.hour) * 60 + value.minute) * 60 + value.second) * 1000 + value.millisecond;
    out = time::filetime(days * ticks_per_day + milliseconds * ticks_per_millisecond);
    return true;
}
} // namespace posix
} // namespace qor
