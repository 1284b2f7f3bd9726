// The free functions that live with the engine context: the settings commit of the living context, the text form
// of switches and the translations that the application asks for.
#include "Context/Softphone_Context.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_Service.h"
#include "core/qor_exception.h"

#include <utility>

namespace Softphone
{
PermissionManager* Context::getPermissionManager()
{
    return SdkServiceHolder::get<PermissionManager>().get();
}

void scheduleSettingsCommit()
{
    Context* context = Context::current();
    qor::throw_general_exception_if(!context, "a settings commit needs the engine context", QOR_LOCATION);
    context->settingsChanged();
}

qor::string onOffText(bool on)
{
    return qor::string(on ? "on" : "off");
}

qor::string translate(qor::array_const_ref<char> key, qor::array<Translations::ArgumentValue> arguments,
                      qor::optional<int32_t> count)
{
    const qor::shared_ptr<Translations::TranslationService> translations =
        SdkServiceHolder::get<Translations::TranslationService>();
    if (!translations)
        return {};
    const qor::string locales[] = {Platform::localeName()};
    const qor::auto_ptr<qor::string> text = translations->translateRequest(
        Translations::KeyedTranslationRequest{qor::string(key), count, std::move(arguments)},
        qor::array_const_ref<qor::string>(locales, 1));
    return text ? *text : qor::string();
}
} // namespace Softphone
