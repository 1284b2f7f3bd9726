// The application's lookup of its screens' texts: the translation of a key for the preferred locales, its singular
// or plural form, and its "%s" placeholders filled.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Gui
{
// The key's text for `Platform::preferredLocales` from the registry's translation service: the singular form for a
// count below 1 (callers without a count pass -1), else the plural form of the count. The key itself when there is
// no text, or when the text has more placeholders ("%" and a letter, digit or underscore) than there are arguments;
// the text as it is without arguments; otherwise filled by `formatTranslation`. Main thread.
qor::string translate(qor::array_const_ref<char> key, const qor::array<qor::string>& arguments = {},
                      int32_t count = -1);
// For a placeholder count of 0 the text; for 1 to 4 the text with each "%s" in order replaced by the next of the
// arguments, "%%" giving "%" and every other "%" left as written (the texts come from outside: nothing in them
// reads memory or writes through an argument); for any other count "<Unsupported argument count>".
qor::string formatTranslation(int32_t placeholders, qor::array_const_ref<char> text,
                              const qor::array<qor::string>& arguments);
// The placeholders as the lookup counts them, left to right without overlap.
int32_t countPlaceholders(qor::array_const_ref<char> text) noexcept;
} // namespace Softphone::Gui
