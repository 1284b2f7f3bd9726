#include "core/qor_convert_platform.h"

#include "core/qor_exception.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace qor::convert
{
namespace
{
// The process-wide "C" locale; kept for the whole run so that conversions in late static
// destructors still find it.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (locale == locale_t(0))
        throw_out_of_memory_exception(QOR_LOCATION);
    return locale;
}

void parse_terminated(parsed_number& out, const char* text)
{
    char* end = nullptr;
    out.value = strtod_l(text, &end, c_locale());
    out.position += int32_t(end - text);
}

// from_chars rounds as exactly as strtod and needs no terminator or locale, but takes only the plain decimal
// forms; false for everything else (spaces, "+", hex, inf and nan, out of range), which strtod reads.
bool parse_plain_decimal(parsed_number& out, const char* first, const char* last) noexcept
{
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || !((*digits >= '0' && *digits <= '9') || *digits == '.'))
        return false;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || (result.ptr != last && (*result.ptr == 'x' || *result.ptr == 'X')))
        return false;
    out.value = value;
    out.position += int32_t(result.ptr - first);
    return true;
}
} // namespace

fixed_string<32> double_to_text(double value)
{
    // The fixed form with six decimals is "%f" of the C locale, without any locale at all.
    char text[31];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        throw_general_exception("Buffer overflow", QOR_LOCATION);
    return fixed_string<32>(array_const_ref<char>(text, int32_t(result.ptr - text)));
}

void text_to_double(parsed_number& out, const char* text)
{
    if (text && parse_plain_decimal(out, text, text + std::strlen(text)))
        return;
    parse_terminated(out, text ? text : "");
}

void text_to_double(parsed_number& out, array_const_ref<char> text)
{
    if (parse_plain_decimal(out, text.data(), text.data() + text.size()))
        return;
    // strtod needs a terminated copy; short texts stay on the stack.
    const int32_t n = text.size();
    if (n <= 31) {
        char copy[32] = {};
        std::memcpy(copy, text.data(), size_t(n));
        parse_terminated(out, copy);
    } else {
        const string copy(text);
        parse_terminated(out, copy.c_str());
    }
}

c_locale_scope::c_locale_scope() : m_previous(uselocale(c_locale())) {}

c_locale_scope::~c_locale_scope()
{
    uselocale(static_cast<locale_t>(m_previous));
}
} // namespace qor::convert
