#include "Context/Softphone_GuiTranslations.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "core/qor_exception.h"

namespace Softphone::Gui
{
TableLookup bundleTables()
{
    return [](qor::array_const_ref<char> name) { return Translations::builtInTable(name); };
}

qor::json::dict readTranslationTable(const TableLookup& lookup, qor::array_const_ref<char> name)
{
    try {
        return lookup(name);
    } catch (const qor::exception&) {
        return {};
    }
}

qor::array<qor::json::dict> guiTranslationTables(const TableLookup& lookup)
{
    qor::array<qor::json::dict> tables;
    for (const char* name : {"korvane-strings.json", "gui-strings.json", "gui-softphone-strings.json"})
        tables.push_back(readTranslationTable(lookup, name));
    return tables;
}

void addTranslationBaseline(qor::array_const_ref<qor::json::dict> tables)
{
    if (const qor::shared_ptr<Translations::TranslationService> translations =
            SdkServiceHolder::get<Translations::TranslationService>())
        translations->addBaseline(tables);
}
} // namespace Softphone::Gui
