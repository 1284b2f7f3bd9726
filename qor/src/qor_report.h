// The one seam through which the library reports incidents until the incident system takes it over.
#pragma once

#include "qor_array_ref.h"
#include "qor_location.h"

#include <cstdint>

namespace qor::hidden
{
struct report_attribute
{
    array_const_ref<char> name;
    array_const_ref<char> value;
};

// Numbered as the incident levels are.
enum class report_level : int32_t
{
    request_only = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    bug = 5,
};

// The texts are valid only during the call.
using report_sink = void (*)(report_level level, qor::location where, array_const_ref<char> text,
                             array_const_ref<report_attribute> attributes) noexcept;

// Hands the report to the installed sink; with none installed (the default) nothing is written.
// Callable from any thread.
void report(report_level level, qor::location where, array_const_ref<char> text,
            array_const_ref<report_attribute> attributes) noexcept;

// Installs a sink, or none for null, and returns the previous one.
report_sink set_report_sink(report_sink sink) noexcept;
} // namespace qor::hidden
