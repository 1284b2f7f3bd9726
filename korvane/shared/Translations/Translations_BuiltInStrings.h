// The built-in string tables embedded in the engine, parsed in the order of the translation baseline.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "text/qor_json.h"

namespace Softphone::Translations
{
// "korvane-strings.json", "gui-strings.json", "gui-softphone-strings.json", "pellomar-strings.json".
qor::array_const_ref<qor::array_const_ref<char>> baselineTableNames() noexcept;

// Throws when no embedded table has the name or its text is no JSON object.
qor::json::dict builtInTable(qor::array_const_ref<char> name);
qor::array<qor::json::dict> builtInBaseline();
} // namespace Softphone::Translations
