// The exceptions of the translation layer: table format, conditions, keys and placeholder resolution.
#pragma once

#include "core/qor_exception.h"
#include "core/qor_location.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

namespace Softphone::Translations
{
// The base of the translation layer's exceptions, naming the key it concerns where it has one. A value, thrown and
// caught on the thread that translates.
class GenericTranslationException : public qor::general_exception
{
public:
    explicit GenericTranslationException(qor::array_const_ref<char> message, qor::optional<qor::string> key = {});

    // The text key the failure concerns, when one is known.
    const qor::optional<qor::string>& key() const noexcept { return mKey; }

private:
    qor::optional<qor::string> mKey;
};

// A string table or a text of it does not have the format of the tables. Thrown like every translation exception.
class InvalidFormatException : public GenericTranslationException
{
public:
    explicit InvalidFormatException(qor::array_const_ref<char> message);
};

// A plural condition of a text cannot be read. Thrown like every translation exception.
class ConditionException : public InvalidFormatException
{
public:
    explicit ConditionException(qor::array_const_ref<char> cause);
};

// A format error of a text, with the key it belongs to. Thrown like every translation exception.
class KeyFormatException : public GenericTranslationException
{
public:
    KeyFormatException(const InvalidFormatException& caught, qor::array_const_ref<char> key);
};

// A placeholder of a text cannot be resolved. Thrown like every translation exception.
class ResolvingException : public GenericTranslationException
{
public:
    explicit ResolvingException(qor::array_const_ref<char> message);
};

// A resolving error of a text, with the key it belongs to. Thrown like every translation exception.
class KeyResolvingException : public GenericTranslationException
{
public:
    KeyResolvingException(const ResolvingException& caught, qor::array_const_ref<char> key);
};

// Throws a copy of the exception with the thrower's location.
template <typename E>
[[noreturn]] void raise(E exception, qor::location where)
{
    qor::general_exception::set_location(exception, where);
    throw exception;
}
} // namespace Softphone::Translations
