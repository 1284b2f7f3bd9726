// The reserved locale keys of the string tables.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone::Translations
{
// The text of every language without one of its own; English in the built-in tables.
inline constexpr qor::array_const_ref<char> defaultLocale = "_default";
// Clears an entry's other languages and is stored as the default.
inline constexpr qor::array_const_ref<char> defaultOverrideLocale = "_default_override";
// The language under which the default texts are listed, and whose plural rules they follow.
inline constexpr qor::array_const_ref<char> englishLocale = "en";
} // namespace Softphone::Translations
