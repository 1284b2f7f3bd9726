/*
 * Recognises dialled service codes and carries out their action instead of letting the text count
 * as a number. specialCodeOf maps the text to an enum value, and handleSpecialCode acts on it
 * through the preferences, the active account, the application interface or the persistent
 * storage. Changes to preferences and to the account schedule a commit of the settings.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"

namespace
{
using Text = qor::array_const_ref<char>;

enum class SpecialCode
{
    none,
    sipTrafficLogging,
    deleteAllAccounts,
    smsGatewayLogging,
    webviewDebug,
    request,
    // Recognised and dropped; it asks for nothing.
    reserved,
    wipeAllSettings,
    translationsMode,
};

// The whole text "*#<digits>#", byte for byte.
SpecialCode specialCodeOf(Text dialled) noexcept
{
    static constexpr struct
    {
        const char* digits;
        SpecialCode code;
    } codes[] = {
        {"1809517", SpecialCode::sipTrafficLogging},  {"40519860", SpecialCode::deleteAllAccounts},
        {"15098107", SpecialCode::smsGatewayLogging}, {"80591406", SpecialCode::webviewDebug},
        {"51709081", SpecialCode::request},           {"9150801", SpecialCode::reserved},
        {"8015901", SpecialCode::wipeAllSettings},    {"150980170", SpecialCode::translationsMode},
    };
    // The size test guards the indexing and also turns away "*#", whose one hash would otherwise
    // serve as both start and end. "*##" gets through with no digits and matches no entry.
    if (dialled.size() < 3 || dialled[0] != '*' || dialled[1] != '#' || dialled[dialled.size() - 1] != '#')
        return SpecialCode::none;
    // Two characters go in front and one behind, so "*#9150801#" with its 10 characters leaves the
    // 7 from index 2.
    const Text digits = dialled.slice(2, dialled.size() - 3);
    for (const auto& entry : codes)
        if (digits == Text(entry.digits))
            return entry.code;
    return SpecialCode::none;
}
} // namespace

bool DefaultCallHandler::handleSpecialCode(Text dialled)
{
    switch (specialCodeOf(dialled)) {
    case SpecialCode::none:
        return false;
    case SpecialCode::sipTrafficLogging:
        togglePreference("sipTrafficLogging");
        break;
    case SpecialCode::deleteAllAccounts:
        // Nothing is deleted here; the application is asked to confirm, as it is for wiping the
        // settings.
        mAppInterface.confirmDeleteAllAccounts();
        break;
    case SpecialCode::smsGatewayLogging:
        toggleSmsGatewayLogging();
        break;
    case SpecialCode::webviewDebug:
        togglePreference("webviewDebug");
        break;
    case SpecialCode::request:
        mAppInterface.specialCodeRequest();
        break;
    case SpecialCode::reserved:
        break;
    case SpecialCode::wipeAllSettings:
        mAppInterface.confirmWipeAllSettings();
        break;
    case SpecialCode::translationsMode:
        if (const qor::shared_ptr<Softphone::PersistentStorage::PersistentStorageService> storage =
                Softphone::SdkServiceHolder::get<Softphone::PersistentStorage::PersistentStorageService>())
            storage->isTranslationsModeEnabled.set(!storage->isTranslationsModeEnabled.get());
        break;
    }
    // Every recognised code counts as handled, even if its action found nothing to change, so the
    // caller can tell it from a number to dial.
    return true;
}

void DefaultCallHandler::togglePreference(Text name)
{
    // Whatever preferenceOn does not take as on becomes "on", an unset preference included if it
    // reads that way.
    setPreferenceText(name, preferenceOn(name) ? "off" : "on");
    mContext.scheduleSettingsCommit();
}

void DefaultCallHandler::toggleSmsGatewayLogging()
{
    PreferenceKeys::Settings* settings = mContext.getSettings();
    const qor::stable_string active = settings ? settings->getActiveAccountId() : qor::stable_string();
    // A filled account id implies that the settings exist, which is why they are used without a
    // further test.
    const qor::xml::tree* stored = active.empty() ? nullptr : settings->findAccount(active);
    if (!stored)
        return;
    // The change is made on a copy, which replaces the stored account once all three keys are
    // merged.
    qor::xml::tree account = *stored;
    // The send and fetch keys decide the direction, and the group chat key just follows. With send
    // at "full" and fetch empty, the new value is empty for all three.
    const bool bothEmpty = account.children.get("genericSmsSendLogging").text.empty() &&
                           account.children.get("genericSmsFetchLogging").text.empty();
    const qor::stable_string value = bothEmpty ? qor::stable_string::intern("full") : qor::stable_string();
    const Softphone::Mergeable::Filter::AllAllowed all;
    for (const char* key : {"genericSmsSendLogging", "genericSmsFetchLogging", "genericSmsGroupChatLogging"})
        Softphone::Mergeable::mergeSharedValue(account, key, value, Softphone::Mergeable::Source::gui(), all);
    settings->addOrReplaceAccount(account);
    mContext.scheduleSettingsCommit();
}
