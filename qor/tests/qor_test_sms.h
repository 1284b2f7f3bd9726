// SMS test helpers: spaced hex for units, and the SMS-DELIVER and SMS-STATUS-REPORT fixtures.
#pragma once

#include "core/qor_array_ref.h"

#include <cctype>
#include <string>
#include <vector>

namespace qor::test::sms
{
using byte_vector = std::vector<unsigned char>;

// "03 91 65 87" to bytes; blanks between the digit pairs are optional.
inline byte_vector bytes(const std::string& hex)
{
    byte_vector out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline qor::array_const_ref<unsigned char> view(const byte_vector& b)
{
    return qor::array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
}

// Upper-case digit pairs separated by blanks.
inline std::string hex(qor::array_const_ref<unsigned char> b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

inline qor::array_const_ref<char> text_view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// From +49172143658 (international, ISDN), 2012-03-14 09:58:02 at UTC-7, "Hello" in the default alphabet.
inline const char deliver_fixture[] = "04 0B 91 94 71 12 34 56 F8 00 00 21 30 41 90 85 20 8A 05 C8 32 9B FD 06";
// Reference 42 for +49172143658, delivered at 09:59:59 on the same day: status 0, no parameter indicator.
inline const char status_report_fixture[] =
    "06 2A 0B 91 94 71 12 34 56 F8 21 30 41 90 85 20 8A 21 30 41 90 95 95 8A 00";
} // namespace qor::test::sms
