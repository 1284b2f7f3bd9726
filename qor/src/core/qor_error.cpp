#include "core/qor_error.h"

#include "core/qor_number_text.h"

namespace qor
{
namespace hidden
{
namespace
{
constexpr const char* generic_error_texts[] = {
    "No Error", "Out of Memory", "Precondition Violation", "Subcomponent Failure", "Syntax Error", "Protocol Error",
};
} // namespace

constinit const table_error_domain generic_error_domain("GENERIC", generic_error_texts);
} // namespace hidden

void error_domain::format(string& out, int32_t code) const
{
    out.append(name());
    out.push_back('(');
    append_decimal(out, code);
    out.append("): ");
    append_message(out, code);
}

void table_error_domain::append_message(string& out, int32_t code) const
{
    if (m_describe)
        m_describe(out, code);
    else
        out.append(text(code));
}

array_const_ref<char> table_error_domain::text(int32_t code) const noexcept
{
    return code >= 0 && code < m_texts.size() ? array_const_ref<char>(m_texts[code]) : "!!!";
}

void error_stack::entry::format(string& out) const
{
    error.format(out);
    out.append("\nIn ");
    location.append_to(out);
    if (!text.empty()) {
        out.append("\nNote: ");
        out.append(text);
    }
}

void error_stack::format(string& out) const
{
    for (int32_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.push_back('\n');
        entries[i].format(out);
    }
}

void error_stack::format_reversed(string& out) const
{
    for (int32_t i = entries.size() - 1; i >= 0; --i) {
        entries[i].format(out);
        if (i > 0)
            out.push_back('\n');
    }
}

string error::format() const
{
    string text(domain);
    text.push_back(':');
    append_decimal(text, code);
    if (!message.empty()) {
        text.push_back('\n');
        text.append(message);
    }
    if (!details.empty()) {
        text.push_back('\n');
        text.append(details);
    }
    return text;
}
} // namespace qor
