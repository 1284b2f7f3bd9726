// Readable GoogleTest output for the library's text types.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <ostream>

namespace qor
{
// Prints text in assertion messages as quoted ASCII and escapes the rest, so that control
// characters become visible. GoogleTest finds these PrintTo overloads by argument-dependent
// lookup, and the string overloads pass a view to the array ones.
inline void PrintTo(array_const_ref<char> text, std::ostream* os)
{
    *os << '"';
    for (char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            *os << c;
        else {
            // The cast keeps the first index within 0 to 15 where char is signed: byte 0xE9 prints
            // as \xE9.
            static const char digits[] = "0123456789ABCDEF";
            *os << "\\x" << digits[(unsigned char)c >> 4] << digits[c & 0xF];
        }
    }
    *os << '"';
}

inline void PrintTo(array_const_ref<char16_t> text, std::ostream* os)
{
    static const char digits[] = "0123456789ABCDEF";
    *os << "u\"";
    for (char16_t c : text) {
        // Works by code unit, so a surrogate pair prints as two escapes.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            *os << char(c);
        else
            *os << "\\u" << digits[c >> 12] << digits[(c >> 8) & 0xF] << digits[(c >> 4) & 0xF] << digits[c & 0xF];
    }
    *os << '"';
}

namespace hidden
{
inline void PrintTo(const basic_string<char>& text, std::ostream* os)
{
    qor::PrintTo(array_const_ref<char>(text), os);
}

inline void PrintTo(const basic_string<char16_t>& text, std::ostream* os)
{
    qor::PrintTo(array_const_ref<char16_t>(text), os);
}
} // namespace hidden
} // namespace qor
