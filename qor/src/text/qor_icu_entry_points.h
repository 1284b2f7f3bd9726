// The ICU functions linked into the program, as a table of entry points that callers check for null.
#pragma once

#include <cstdint>

namespace qor::icu
{
struct entry_points
{
    // The id as NUL-terminated UTF-8 (malformed bytes become U+FFFD); direction 0 forward, 1 reverse.
    // Returns the handle, or null with a failure status; does nothing when the status already fails.
    void* (*open_transliterator)(const char* id, int32_t direction, const char16_t* rules, int32_t rules_length,
                                 void* parse_error, int32_t* status) = nullptr;
    // Transforms the text in place between start and limit. The length comes back as the whole
    // result's, also when it exceeds the capacity (status: buffer overflow).
    void (*transliterate)(void* handle, char16_t* text, int32_t* text_length, int32_t capacity, int32_t start,
                          int32_t* limit, int32_t* status) = nullptr;
    // A null handle is ignored.
    void (*close_transliterator)(void* handle) = nullptr;
};

// The process-wide table; complete in every build.
const entry_points& get_entry_points() noexcept;
} // namespace qor::icu
