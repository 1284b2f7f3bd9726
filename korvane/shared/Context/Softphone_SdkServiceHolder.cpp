#include "Context/Softphone_SdkServiceHolder.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "Translations/Translations_Service.h"

#include <utility>

namespace Softphone
{
void SdkServiceHolder::registerPlatformContextFree(const qor::shared_ptr<qor::service_provider>& provider,
                                                   qor::auto_ptr<PreferenceKeys::KeyStorage> persistentBackEnd)
{
    provider->set<Translations::TranslationService>(
        Translations::Platform::desktop,
        qor::shared_ptr<Translations::IPluralProvider>(new Translations::IcuPluralProvider),
        [](bool changed) {
            if (Context* context = Context::current(); changed && context)
                context->onTranslationsChanged();
        },
        [](const Translations::GenericTranslationException& error) {
            // Without a context the caller learns of the failure, as without a callback.
            Context* context = Context::current();
            if (!context)
                Translations::raise(error, QOR_LOCATION);
            context->onTranslationError(error);
        });
    provider->set<PersistentStorage::PersistentStorageService>(std::move(persistentBackEnd));
}
} // namespace Softphone
