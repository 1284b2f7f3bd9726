/*
 * Builds one log line from a format and a single argument, then hands it to the logging facility.
 */
#include "Softphone/Softphone_LogFormatted.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_string.h"

namespace Softphone
{
void logFormatted(qor::array_const_ref<char> format, qor::array_const_ref<char> argument)
{
    qor::array_const_ref<char> literal, spec, rest;
    qor::string line;
    if (!qor::format::next_placeholder(literal, spec, rest, format)) {
        // No placeholder: the argument has nowhere to go.
        qor::format::append_literal(line, format);
    } else {
        // For "call %{encode:url} now" the literal is "call ", the spec "encode:url" and the rest
        // " now".
        qor::format::append_literal(line, literal);
        qor::format::append_string_argument(line, argument, spec);
        qor::format::append_remainder(line, rest);
    }
    Logging::log(line);
}
} // namespace Softphone
