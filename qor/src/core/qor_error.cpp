#include "core/qor_error.h"

#include "core/qor_number_text.h"

namespace qor
{
namespace
{
constinit const generic_error::_domain the_generic_domain;
} // namespace

void error_domain::format(string& out, int32_t code) const
{
    out.append(name());
    out.push_back('(');
    append_decimal(out, code);
    out.append("): ");
    append_message(out, code);
}

array_const_ref<char> generic_error::_domain::name() const noexcept
{
    return "GENERIC";
}

void generic_error::_domain::append_message(string& out, int32_t code) const
{
    static constexpr const char* texts[] = {
        "No Error", "Out of Memory", "Precondition Violation", "Subcomponent Failure", "Syntax Error", "Protocol Error",
    };
    const bool known = code >= 0 && code < int32_t(sizeof texts / sizeof texts[0]);
    out.append(known ? texts[code] : "!!!");
}

const error_domain& generic_error::domain() noexcept
{
    return the_generic_domain;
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
