// Source positions that exceptions, error entries, messages and incidents carry.
#pragma once

#include "core/qor_array_ref.h"

namespace qor
{
namespace hidden
{
// The default name of things that have none.
constexpr array_const_ref<char> unknown_name() noexcept
{
    return "<unknown>";
}
} // namespace hidden

// A source position; the path is a static text that is never owned, so copies never allocate.
struct location
{
    const char* file = "<unknown>";
    int32_t length = 9;
    int32_t line = 0;

    constexpr location() noexcept = default;
    constexpr location(const char* file_path, int32_t path_length, int32_t line_number) noexcept
        : file(file_path), length(path_length), line(line_number)
    {
    }

    // The part of the path after its last '\' or '/'; the whole path when it has neither.
    array_const_ref<char> file_name() const noexcept;
    // "file:line", as logs and exception descriptions print it.
    string to_string() const;
    void append_to(string& out) const;
};
} // namespace qor

#define QOR_LOCATION (::qor::location(__FILE__, static_cast<int32_t>(sizeof(__FILE__) - 1), __LINE__))
