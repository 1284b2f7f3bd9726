#include "Context/Softphone_SdkServiceHolder.h"

#include "Context/Softphone_Context.h"
#include "Context/Softphone_PermissionManager_Linux.h"
#include "Devices/Devices_SystemStateService.h"
#include "Download/Downloader_CacheManager.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "Product/Product_StorageService.h"
#include "Softphone/Softphone_Folders.h"
#include "Translations/Translations_Service.h"
#include "Updater/Updater_ApplicationUpdater.h"
#include "core/qor_thread_mutex.h"

#include <atomic>
#include <utility>

namespace Softphone
{
namespace
{
std::atomic<SdkServiceHolder*> holder{nullptr};

// Guards the making and the ending of the holder.
qor::thread::mutex& creationLock()
{
    static qor::thread::mutex section;
    return section;
}

// Guards the filling and emptying of the context layer.
qor::thread::mutex& contextLock()
{
    static qor::thread::mutex section;
    return section;
}

SdkServiceHolder::Application& application()
{
    static SdkServiceHolder::Application given;
    return given;
}
} // namespace

void SdkServiceHolder::setApplication(Application given)
{
    const qor::thread::mutex::lock hold(creationLock());
    application() = std::move(given);
}

SdkServiceHolder& SdkServiceHolder::instance()
{
    if (SdkServiceHolder* made = holder.load(std::memory_order_acquire))
        return *made;
    const qor::thread::mutex::lock hold(creationLock());
    SdkServiceHolder* made = holder.load(std::memory_order_relaxed);
    if (!made) {
        made = new SdkServiceHolder(application());
        holder.store(made, std::memory_order_release);
    }
    return *made;
}

void SdkServiceHolder::destroy()
{
    const qor::thread::mutex::lock hold(creationLock());
    SdkServiceHolder* made = holder.exchange(nullptr, std::memory_order_acq_rel);
    delete made;
}

SdkServiceHolder::SdkServiceHolder(const Application& given)
    : mGlobalLayer(qor::service_provider::create()), mContextLayer(qor::service_provider::create())
{
    if (!given.id.empty()) {
        const qor::filesystem2::path folder = Folders::cache(given.id);
        if (!folder.empty())
            mGlobalLayer->set<Downloader::CacheManager>(folder, folder / u"cacheInfo.xml");
    }
    // Downloaders lie below the registry: they find the cache through this look-up, which makes no holder.
    Downloader::CacheManager::setProcessLookup([] {
        const SdkServiceHolder* made = holder.load(std::memory_order_acquire);
        return made ? qor::get_service_from_pair<Downloader::CacheManager>(made->mGlobalLayer, made->mContextLayer)
                    : qor::shared_ptr<Downloader::CacheManager>();
    });
    registerPlatformContextFree(
        mGlobalLayer, given.persistentBackEnd ? given.persistentBackEnd() : qor::auto_ptr<PreferenceKeys::KeyStorage>(),
        given.storage ? given.storage() : qor::shared_ptr<StorageService>());
    mGlobalLayer->start();
}

SdkServiceHolder::~SdkServiceHolder()
{
    saveCache();
    mContextLayer->clear();
    mGlobalLayer->clear();
}

void SdkServiceHolder::registerContextServices()
{
    const qor::thread::mutex::lock hold(contextLock());
    const qor::shared_ptr<qor::service_provider>& layer = instance().mContextLayer;
    try {
        registerPlatformServices(layer);
        layer->start();
    } catch (...) {
        layer->clear();
        throw;
    }
}

bool SdkServiceHolder::unregisterContextServices()
{
    const qor::thread::mutex::lock hold(contextLock());
    SdkServiceHolder* made = holder.load(std::memory_order_acquire);
    if (!made)
        return false;
    made->mContextLayer->clear();
    return true;
}

void SdkServiceHolder::saveCacheIndex()
{
    if (const SdkServiceHolder* made = holder.load(std::memory_order_acquire))
        made->saveCache();
}

void SdkServiceHolder::saveCache() const
{
    if (Downloader::CacheManager* cache = mGlobalLayer->peek<Downloader::CacheManager>())
        cache->save();
}

void SdkServiceHolder::registerPlatformContextFree(const qor::shared_ptr<qor::service_provider>& provider,
                                                   qor::auto_ptr<PreferenceKeys::KeyStorage> persistentBackEnd,
                                                   qor::shared_ptr<StorageService> storage)
{
    provider->set<Translations::TranslationService>(
        Translations::Platform::desktop,
        qor::shared_ptr<Translations::IPluralProvider>(new Translations::IcuPluralProvider),
        [](bool changed) {
            if (Context* context = Context::current(); changed && context)
                context->notifyTranslationsChanged();
        },
        [](const Translations::GenericTranslationException& error) {
            // Without a context the caller learns of the failure, as without a callback.
            Context* context = Context::current();
            if (!context)
                Translations::raise(error, QOR_LOCATION);
            context->raiseTranslationError(error);
        });
    provider->add<PermissionManager>(qor::make_shared<PermissionManager_Linux>());
    provider->add<StorageService>(storage ? std::move(storage) : qor::make_shared<StorageService>());
    if (persistentBackEnd)
        provider->set<PersistentStorage::PersistentStorageService>(std::move(persistentBackEnd));
    provider->set<Updater::ApplicationUpdater>();
}

void SdkServiceHolder::registerPlatformServices(const qor::shared_ptr<qor::service_provider>& provider)
{
    provider->add<SystemStateService>(qor::make_shared<SystemStateService_Linux>());
}
} // namespace Softphone
