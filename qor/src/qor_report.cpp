/*
 * Forwards reports to the one sink held in an atomic pointer.
 */
#include "qor_report.h"

#include <atomic>

namespace qor::hidden
{
namespace
{
constinit std::atomic<report_sink> installed_sink{nullptr};
} // namespace

void report(report_level level, qor::location where, array_const_ref<char> text,
            array_const_ref<report_attribute> attributes) noexcept
{
    // Loaded once, so a concurrent swap to null cannot fall between the test and the call.
    if (const report_sink sink = installed_sink.load(std::memory_order_acquire))
        sink(level, where, text, attributes);
}

report_sink set_report_sink(report_sink sink) noexcept
{
    return installed_sink.exchange(sink, std::memory_order_acq_rel);
}
} // namespace qor::hidden
