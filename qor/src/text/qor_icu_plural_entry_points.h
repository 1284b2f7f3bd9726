// The ICU plural-rule functions linked into the program, as a table of entry points beside the transliterator's.
#pragma once

#include <cstdint>

namespace qor::icu
{
struct plural_entry_points
{
    // The rules of a NUL-terminated locale id ("de-CH", "en"); an unknown id gives the root rules.
    // Returns the handle, or null with a failure status; does nothing when the status already fails.
    void* (*open_plural_rules)(const char* locale, int32_t* status) = nullptr;
    // Writes the keyword ("zero" … "other") of the number as UTF-16 and returns its length, also when it
    // exceeds the capacity (status: buffer overflow).
    int32_t (*select_plural)(const void* handle, double number, char16_t* keyword, int32_t capacity,
                             int32_t* status) = nullptr;
    // A null handle is ignored.
    void (*close_plural_rules)(void* handle) = nullptr;
};

// The process-wide table; complete in every build.
const plural_entry_points& get_plural_entry_points() noexcept;
} // namespace qor::icu
