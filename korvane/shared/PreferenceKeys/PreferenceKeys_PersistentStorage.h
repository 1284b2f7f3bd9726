// The service of preference keys kept in the application's own settings store, with change subscriptions by key.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "Softphone/Softphone_WeakListenerList.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

namespace Softphone::PersistentStorage
{
// The service of the keys kept in the application's own settings store, with change subscriptions by key. Runs on the
// main thread; the process's service provider owns it.
class PersistentStorageService : public qor::service_base
{
public:
    using Subscribers = WeakListenerList<const PreferenceKeys::BasicKey&>;
    using Subscriber = Subscribers::Listener;
    using KeySelector = qor::callback<PreferenceKeys::BasicKey&(PersistentStorageService&)>;
    // The subscription lasts as long as this holder.
    using Subscription = Subscribers::Subscription;

    // Caches the texts and writes them through to the back end, which it owns. Runs on the main thread; the service
    // owns it.
    class PersistentContainer final : public PreferenceKeys::Container
    {
    public:
        PersistentContainer(qor::auto_ptr<PreferenceKeys::KeyStorage> backEnd,
                            qor::callback<void(const PreferenceKeys::BasicKey&)> onChange);

        bool isReady() const override { return true; }
        qor::stable_string getValue(qor::array_const_ref<char> name) override;
        // An unchanged text does not reach the back end.
        void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override;
        void keyChanged(const PreferenceKeys::BasicKey& key) override;

    private:
        qor::auto_ptr<PreferenceKeys::KeyStorage> mBackEnd;
        qor::callback<void(const PreferenceKeys::BasicKey&)> mOnChange;
        qor::array_map<qor::string, qor::stable_string> mCache;
    };

    explicit PersistentStorageService(qor::auto_ptr<PreferenceKeys::KeyStorage> backEnd);

    // Subscribers run in subscription order, synchronously inside the key's write.
    Subscription subscribe(const KeySelector& selectKey, Subscriber callback);

private:
    void onKeyChanged(const PreferenceKeys::BasicKey& key);

    PersistentContainer mContainer;
    // Each key's list stays where it is while a subscriber adds a key during a notification.
    qor::array_map<qor::string, qor::auto_ptr<Subscribers>> mSubscriptions;

public:
    PreferenceKeys::Key<bool> isTranslationsModeEnabled;
};
} // namespace Softphone::PersistentStorage
