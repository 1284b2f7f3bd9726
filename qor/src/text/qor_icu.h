// An ICU transliterator over UTF-8 text; without an open transliterator it passes text through unchanged.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace qor::icu
{
// Used by one thread at a time.
class transliterator
{
public:
    // The id's data must be NUL-terminated, for example "Any-Latin;Latin-ASCII".
    transliterator(array_const_ref<char> transform_id, bool forward);
    transliterator(const transliterator&) = delete;
    transliterator& operator=(const transliterator&) = delete;
    ~transliterator();

    bool is_open() const noexcept { return m_handle != nullptr; }
    // Appends the transformed input.
    void transliterate(string& out, array_const_ref<char> input);

private:
    void* m_handle = nullptr;
    // UTF-16LE units while ICU works; kept between calls.
    array<unsigned char> m_buffer;
};
} // namespace qor::icu
