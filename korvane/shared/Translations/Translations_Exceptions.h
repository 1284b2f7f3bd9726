// The exceptions of the translation layer: table format, conditions, keys and placeholder resolution.
#pragma once

#include "core/qor_exception.h"
#include "core/qor_location.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

namespace Softphone::Translations
{
class GenericTranslationException : public qor::general_exception
{
public:
    explicit GenericTranslationException(qor::array_const_ref<char> message, qor::optional<qor::string> key = {});

    // The text key the failure concerns, when one is known.
    const qor::optional<qor::string>& key() const noexcept { return mKey; }

private:
    qor::optional<qor::string> mKey;
};

class InvalidFormatException : public GenericTranslationException
{
public:
    explicit InvalidFormatException(qor::array_const_ref<char> message);
};

class ConditionException : public InvalidFormatException
{
public:
    explicit ConditionException(qor::array_const_ref<char> cause);
};

class KeyFormatException : public GenericTranslationException
{
public:
    KeyFormatException(const InvalidFormatException& caught, qor::array_const_ref<char> key);
};

class ResolvingException : public GenericTranslationException
{
public:
    explicit ResolvingException(qor::array_const_ref<char> message);
};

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
