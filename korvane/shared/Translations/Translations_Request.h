// Texts that pushed notifications ask the device to translate, and their printf-style filling.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

#include <cstdint>
#include <variant>

namespace Softphone::Translations
{
// A JSON scalar of the request: null, a text, an integer, a real or a boolean.
using ArgumentValue = std::variant<std::monostate, qor::string, int32_t, double, bool>;
// What the filling consumes: booleans and null have become texts.
using FormatArgument = std::variant<qor::string, int32_t, double>;

// A text key, already in identifier form, with its plural count. A value, made from a push for its translation.
struct KeyedTranslationRequest
{
    qor::string key;
    qor::optional<int32_t> count;
    qor::array<ArgumentValue> arguments;
};

// A ready text that only needs filling. A value, made from a push.
struct RawTranslationRequest
{
    qor::string text;
    qor::array<ArgumentValue> arguments;
};

using TranslationRequest = std::variant<KeyedTranslationRequest, RawTranslationRequest>;

// Texts stay, booleans become "true" or "false", null becomes "null".
qor::array<FormatArgument> formatArguments(qor::array_const_ref<ArgumentValue> arguments);

// Fills each "%" conversion with the next argument. Only the flag, width and precision of a conversion reach
// the C library, with a length of our own and in the C locale; a conversion whose argument does not fit, that
// has none left, asks for a "*" value or for a width or precision above 4096 is copied as it stands. A byte
// that is no conversion character drops the conversion with it; a trailing conversion is kept.
qor::string formatPrintf(qor::array_const_ref<char> text, qor::array_const_ref<FormatArgument> arguments);

// Appends one conversion, the text from "%" to its conversion character `letter`, filled with `argument`.
void formatConversion(qor::string& out, qor::array_const_ref<char> conversion, char letter,
                      const FormatArgument& argument);
} // namespace Softphone::Translations
