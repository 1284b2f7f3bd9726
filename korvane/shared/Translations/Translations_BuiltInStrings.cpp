/*
 * Finds the embedded string tables by name and parses them into dictionaries, throwing on the
 * first that cannot be used. The name list drives the baseline, so its order is the order of the
 * returned tables.
 */
#include "Translations/Translations_BuiltInStrings.h"

#include "Softphone/Softphone_Resources.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"

#include <iterator>

namespace Softphone::Translations
{
namespace
{
const qor::array_const_ref<char> baselineNames[] = {"korvane-strings.json", "gui-strings.json",
                                                    "gui-softphone-strings.json", "pellomar-strings.json"};
} // namespace

qor::array_const_ref<qor::array_const_ref<char>> baselineTableNames() noexcept
{
    // The view stays valid after the return, as it refers to a constant array of static lifetime.
    return qor::array_const_ref<qor::array_const_ref<char>>(baselineNames, int32_t(std::size(baselineNames)));
}

qor::json::dict builtInTable(qor::array_const_ref<char> name)
{
    const qor::array_const_ref<char> text = Resources::embedded(name);
    qor::json::dict table;
    // An empty text stands for an unknown name and is not parsed.
    qor::throw_general_exception_if(text.empty() || !table.parse(text),
                                    qor::formatted("Built-in string table %{} is missing or malformed", name),
                                    QOR_LOCATION);
    return table;
}

// One unusable table fails the whole baseline; no partial list is returned.
qor::array<qor::json::dict> builtInBaseline()
{
    qor::array<qor::json::dict> tables;
    for (const qor::array_const_ref<char>& name : baselineTableNames())
        tables.push_back(builtInTable(name));
    return tables;
}
} // namespace Softphone::Translations
