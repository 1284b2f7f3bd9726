#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarTranslations.h"

#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_Service.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_exception.h"

namespace Softphone::Pellomar
{
namespace
{
// The key's text in the user's locale as the table has it, its "%{}" not taken for a conversion; empty without a
// text, and when translating meets a broken table again.
qor::string translated(const Translations::TranslationService* translations, qor::array_const_ref<char> key)
{
    if (!translations)
        return {};
    try {
        const qor::string locales[] = {Platform::localeName()};
        const qor::auto_ptr<qor::string> text =
            translations->translate(qor::string(key), qor::array_const_ref<qor::string>(locales, 1), {});
        return text ? *text : qor::string();
    } catch (const qor::exception&) {
        return {};
    }
}
} // namespace

qor::array<qor::json::dict> productTranslationTables()
{
    return productTranslationTables(Gui::bundleTables());
}

qor::array<qor::json::dict> productTranslationTables(const Gui::TableLookup& lookup)
{
    qor::array<qor::json::dict> tables = Gui::guiTranslationTables(lookup);
    tables.push_back(Gui::readTranslationTable(lookup, "pellomar-strings.json"));
    return tables;
}

TranslationErrorNotice translationErrorNotice(const Translations::GenericTranslationException& error,
                                              const Translations::TranslationService* translations)
{
    TranslationErrorNotice notice;
    notice.title = translated(translations, "translations_issue");
    if (!error.key()) {
        notice.text = translated(translations, "translation_data_seems_to_be_in_the_wrong_format");
        return notice;
    }
    // The key goes in as it stands: the text is no pattern for the formatter.
    notice.text = translated(translations, "translations_contains_undefined_key_1");
    notice.text.replace_all("%{}", *error.key());
    return notice;
}
} // namespace Softphone::Pellomar
