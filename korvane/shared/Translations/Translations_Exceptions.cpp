/*
 * Builds the messages of the translation exceptions and passes them down to the common base. The
 * two key exceptions wrap a caught error that lacks a key, adding the key both to the text and as
 * a value.
 */
#include "Translations/Translations_Exceptions.h"

#include "core/qor_format.h"

namespace Softphone::Translations
{
GenericTranslationException::GenericTranslationException(qor::array_const_ref<char> message,
                                                         qor::optional<qor::string> key)
    : qor::general_exception(message), mKey(std::move(key))
{
}

InvalidFormatException::InvalidFormatException(qor::array_const_ref<char> message)
    : GenericTranslationException(message)
{
}

// A cause "x" reads "Checking conditions failed! Cause: x".
ConditionException::ConditionException(qor::array_const_ref<char> cause)
    : InvalidFormatException(qor::formatted("%{} Cause: %{}", "Checking conditions failed!", cause))
{
}

// Derives from the generic base, not from the format exception it wraps, so a handler for
// InvalidFormatException does not catch it and wrap it again.
KeyFormatException::KeyFormatException(const InvalidFormatException& caught, qor::array_const_ref<char> key)
    : GenericTranslationException(
          qor::formatted("Key condition exception: %{} when checking key: %{}", caught.describe(), key),
          qor::string(key))
{
}

ResolvingException::ResolvingException(qor::array_const_ref<char> message) : GenericTranslationException(message) {}

KeyResolvingException::KeyResolvingException(const ResolvingException& caught, qor::array_const_ref<char> key)
    : GenericTranslationException(qor::formatted("Error while resolving key: '%{}': %{}", key, caught.describe()),
                                  qor::string(key))
{
}
} // namespace Softphone::Translations
