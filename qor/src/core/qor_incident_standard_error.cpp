/*
 * Writes committed incident entries to standard error from one shared minimum level on.
 * Constructing the log registers a consumer whose filter asks for the log hook, then claims the
 * shared level; write() reads that level on the committing thread, and the destructor sets it back
 * to `off`.
 */
#include "core/qor_incident_standard_error.h"

#include "core/qor_exception.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qor::incident
{
namespace
{
// Higher than the levels 1 to 5, so `wanted` refuses their entries while no log exists, without a
// separate test.
constexpr int32_t off = INT32_MAX;

// The lowest level written, or `off`.
constinit std::atomic<int32_t> minimum_level{off};

bool wanted(level value, int32_t minimum) noexcept
{
    return value != level::request_only && int32_t(value) >= minimum;
}

filter filter_from(level minimum)
{
    // The level is captured by value because the base class registers this filter before
    // minimum_level is set.
    return make_filter([minimum](const filter_input& input) {
        return wanted(input.level, int32_t(minimum)) ? wanted_for_log : not_wanted;
    });
}
} // namespace

standard_error_log::standard_error_log(level minimum) : consumer(filter_from(minimum))
{
    int32_t expected = off;
    // The exchange succeeds only from `off`. A second log therefore throws and leaves the first
    // one's level alone: the destructor of a half-built object does not run, so it cannot reset
    // it.
    const bool first = minimum_level.compare_exchange_strong(expected, int32_t(minimum));
    throw_general_exception_if(!first, "Standard error log exists already", QOR_LOCATION);
}

standard_error_log::~standard_error_log()
{
    minimum_level.store(off);
}

int32_t standard_error_log::minimum_from_environment(const char* variable)
{
    const char* text = std::getenv(variable);
    if (!text || !*text)
        return 0;
    const array_const_ref<char> value(text);
    static constexpr const char* names[] = {"off", "debug", "info", "warning", "error", "bug"};
    int32_t chosen = int32_t(level::debug);
    // Index and level number agree: "Warning" and "3" both give 3, while "verbose" matches nothing
    // and keeps debug, 1.
    for (int32_t i = 0; i < 6; ++i)
        if (array_const_ref<char>::equals_nocase(value, names[i]) || (value.size() == 1 && value[0] == '0' + i))
            chosen = i;
    return chosen;
}

auto_ptr<standard_error_log> standard_error_log::from_environment(const char* variable)
{
    const int32_t chosen = minimum_from_environment(variable);
    if (chosen == 0)
        return auto_ptr<standard_error_log>();
    return auto_ptr<standard_error_log>(new standard_error_log(level(chosen)));
}

void standard_error_log::write(const entry& committed) noexcept
{
    write_from(committed, minimum_level.load(std::memory_order_relaxed));
}

void standard_error_log::write_from(const entry& committed, int32_t minimum) noexcept
{
    if (minimum == 0 || !wanted(committed.level, minimum))
        return;
    try {
        string text;
        committed.format(text, false);
        std::fwrite(text.data(), 1, size_t(text.size()), stderr);
    } catch (...) {
        // Without memory for the text the entry is not shown.
    }
}
} // namespace qor::incident
