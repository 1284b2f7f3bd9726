// The UTF-8 / UTF-16 conversions of the platform interfaces, and number text in the platform's C locale.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_fixed_string.h"
#include "core/qor_string.h"

namespace qor::convert
{
// Each conversion appends to its target and returns it; malformed input and every surrogate value outside a
// pair become U+FFFD. Built on the charset bridges' walk (core/qor_utf16.cpp).
wstring& append_utf8_as_utf16(wstring& out, array_const_ref<char> text);
string& append_utf16_as_utf8(string& out, array_const_ref<char16_t> text);
// UTF-16 code units as byte pairs, low byte first.
string& append_utf8_as_utf16_bytes(string& out, array_const_ref<char> text);
string& append_utf16_bytes_as_utf8(string& out, array_const_ref<unsigned char> bytes);

// "%f" in the C locale; raises "Buffer overflow" when the text needs more than 31 characters.
fixed_string<32> double_to_text(double value);

struct parsed_number
{
    double value = 0.0;
    int32_t position = 0;
};
// strtod in the C locale over the longest valid prefix; adds the characters consumed to the position.
void text_to_double(parsed_number& out, const char* text);
void text_to_double(parsed_number& out, array_const_ref<char> text);

// Puts the C locale in force on this thread for the C library's formatting calls; the thread's earlier locale
// comes back when it ends.
class c_locale_scope
{
public:
    c_locale_scope();
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;
    ~c_locale_scope();

private:
    void* m_previous;
};
} // namespace qor::convert
