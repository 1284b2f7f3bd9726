// The product's string table after the GUI layers' tables, and the notice a translation error gives.
#pragma once

#include "Context/Softphone_GuiTranslations.h"
#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_Service.h"
#include "core/qor_array.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace Softphone::Pellomar
{
// The GUI layers' tables, then "pellomar-strings.json" (empty when the lookup has none); the first form reads the
// bundle's tables. The application's pre-engine translations and the context's baseline both come from here.
qor::array<qor::json::dict> productTranslationTables();
qor::array<qor::json::dict> productTranslationTables(const Gui::TableLookup& lookup);

// What a translation error shows to an installation with a testing code. A value.
struct TranslationErrorNotice
{
    qor::string title;
    qor::string text;
};

// The translations of "translations_issue" and of the wrong-format text, or of the undefined-key text with the
// key the error names, through the service (null: none); a text that cannot be translated is empty. Never throws a
// translation error.
TranslationErrorNotice translationErrorNotice(const Translations::GenericTranslationException& error,
                                              const Translations::TranslationService* translations);
} // namespace Softphone::Pellomar
