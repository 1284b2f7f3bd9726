#include "text/qor_dialable_address.h"

#include "core/qor_utf8.h"
#include "text/qor_dial_string.h"
#include "text/qor_unicode.h"

#include <cstring>
#include <utility>

namespace qor
{
namespace
{
bool is_separator(uint32_t c) noexcept
{
    return c == '-' || c == '(' || c == ')' || c == '/' || c == '.' || unicode::is_white_space(c);
}

bool starts_with(array_const_ref<char> text, array_const_ref<char> prefix) noexcept
{
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), size_t(prefix.size())) == 0;
}

int32_t find(array_const_ref<char> text, char c, int32_t from) noexcept
{
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return -1;
}
} // namespace

bool dialable_address::is_number_text(array_const_ref<char> text) noexcept
{
    bool digit = false;
    while (!text.empty()) {
        uint32_t c = 0;
        const int32_t n = utf8::decode(c, text);
        if (n <= 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        const bool dial = c < 0x80 && dial_string::is_dial_character(char(c));
        if (!dial && !is_separator(c))
            return false;
        digit = digit || unicode::is_ascii_digit(c);
        text = array_const_ref<char>(text.data() + n, text.size() - n);
    }
    return digit;
}

dialable_address dialable_address::parse(array_const_ref<char> text)
{
    dialable_address result;
    string cleaned(text.trim_right().trim_left());
    utf8::sanitize(cleaned);
    // White space that a dropped byte or mark hid would otherwise start or end the text.
    const array_const_ref<char> kept = array_const_ref<char>(cleaned).trim_right().trim_left();
    if (kept.size() != cleaned.size())
        cleaned = string(kept);
    if (cleaned.empty())
        return result;
    if (starts_with(cleaned, "sip:") || starts_with(cleaned, "tel:") || starts_with(cleaned, "sips:")) {
        result.m_kind = address;
        result.m_text = std::move(cleaned);
    } else if (is_number_text(cleaned)) {
        result.m_text = dial_string::filter(cleaned);
        result.m_kind = result.m_text.empty() ? empty : number;
    } else {
        result.m_kind = address;
        result.m_text = std::move(cleaned);
    }
    return result;
}

array_const_ref<char> dialable_address::scheme() const noexcept
{
    const int32_t start = user_start();
    return start > 0 ? array_const_ref<char>(m_text.data(), start - 1) : array_const_ref<char>();
}

int32_t dialable_address::user_start() const noexcept
{
    if (m_kind != address)
        return 0;
    const int32_t run =
        array_const_ref<char>::find_first_not_of_nocase(m_text, "abcdefghijklmnopqrstuvwxyz0123456789+-.");
    if (run <= 0 || run >= m_text.size() || m_text[run] != ':')
        return 0;
    return run + 1;
}

array_const_ref<char> dialable_address::user_part() const noexcept
{
    const int32_t start = user_start();
    const int32_t at = m_kind == address ? find(m_text, '@', start) : -1;
    const int32_t end = at < 0 ? m_text.size() : at;
    return array_const_ref<char>(m_text.data() + start, end - start);
}

array_const_ref<char> dialable_address::host_part() const noexcept
{
    const int32_t at = m_kind == address ? find(m_text, '@', 0) : -1;
    return at < 0 ? array_const_ref<char>() : array_const_ref<char>(m_text.data() + at + 1, m_text.size() - at - 1);
}

string dialable_address::to_uri(array_const_ref<char> default_scheme, array_const_ref<char> default_host) const
{
    const array_const_ref<char> own = scheme();
    const array_const_ref<char> used = own.empty() ? default_scheme : own;
    string out;
    if (!used.empty()) {
        out.append(used);
        out.append(':', 1);
    }
    if (!host_part().empty()) {
        const int32_t start = user_start();
        out.append(array_const_ref<char>(m_text.data() + start, m_text.size() - start));
    } else {
        out.append(user_part());
        out.append('@', 1);
        out.append(default_host);
    }
    return out;
}

bool dialable_address::is_same_as(const dialable_address& other) const noexcept
{
    if (m_kind == other.m_kind && array_const_ref<char>(m_text) == array_const_ref<char>(other.m_text))
        return true;
    if (!host_part().empty() && !other.host_part().empty())
        return false;
    return user_part() == other.user_part();
}
} // namespace qor
