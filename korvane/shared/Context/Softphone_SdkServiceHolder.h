// The process-wide service registry: long-lived services found by type in two layers of service providers.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"

namespace Softphone
{
class StorageService;

// The global layer lives from the first use to the process's end and holds the services that need no engine
// context (the download cache, translations, persistent storage); the context layer is filled when the engine
// context is made and emptied when it goes. Lookups ask the context layer first. The holder is made on first
// use from any thread, under a lock; the layers are filled and emptied on the main thread, before and after the
// services' users run, so that lookups take no lock. The process owns it; `destroy` ends it at exit.
class SdkServiceHolder : qor::noncopyable
{
public:
    // What the application tells the registry before its first use: its identifier, which names its cache folder
    // (none without one), the back end of its persistent storage (no such service without one) and its own storage
    // service (the stand-in without one).
    struct Application
    {
        qor::stable_string id;
        qor::callback<qor::auto_ptr<PreferenceKeys::KeyStorage>()> persistentBackEnd;
        qor::callback<qor::shared_ptr<StorageService>()> storage;
    };
    static void setApplication(Application application);

    // The holder, made with its global layer on first use; never null.
    static SdkServiceHolder& instance();
    // At the process's end: the cache index is saved, then the context layer released, then the global one. A
    // later `instance` makes a new holder.
    static void destroy();

    // The service of the type: the context layer's, else the global layer's, else an empty pointer.
    template <typename T>
    static qor::shared_ptr<T> get()
    {
        const SdkServiceHolder& holder = instance();
        return qor::get_service_from_pair<T>(holder.mGlobalLayer, holder.mContextLayer);
    }

    const qor::shared_ptr<qor::service_provider>& globalLayer() const noexcept { return mGlobalLayer; }
    const qor::shared_ptr<qor::service_provider>& contextLayer() const noexcept { return mContextLayer; }

    // Run by the engine context's construction: the platform's context services into the context layer, then
    // every service of the layer told its dependencies. When that throws, the layer is emptied again before the
    // exception goes on.
    static void registerContextServices();
    // Run by its destruction: empties the context layer; false when no holder exists.
    static bool unregisterContextServices();
    // Lets the download cache save its index; nothing without a holder or a cache.
    static void saveCacheIndex();

    // In this order: the translation service, the permission manager, the application's storage service (the one
    // given, else a stand-in), the persistent storage service over the application's back end (when there is one)
    // and the application updater.
    static void registerPlatformContextFree(const qor::shared_ptr<qor::service_provider>& provider,
                                            qor::auto_ptr<PreferenceKeys::KeyStorage> persistentBackEnd,
                                            qor::shared_ptr<StorageService> storage = {});
    // The platform's services tied to the engine context: the system state service.
    static void registerPlatformServices(const qor::shared_ptr<qor::service_provider>& provider);

private:
    explicit SdkServiceHolder(const Application& application);
    ~SdkServiceHolder();
    void saveCache() const;

    qor::shared_ptr<qor::service_provider> mGlobalLayer;
    qor::shared_ptr<qor::service_provider> mContextLayer;
};
} // namespace Softphone
