#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"

#include <utility>

namespace Softphone::PersistentStorage
{
PersistentStorageService::PersistentContainer::PersistentContainer(
    qor::auto_ptr<PreferenceKeys::KeyStorage> backEnd, qor::callback<void(const PreferenceKeys::BasicKey&)> onChange)
    : mBackEnd(std::move(backEnd)), mOnChange(std::move(onChange))
{
}

qor::stable_string PersistentStorageService::PersistentContainer::getValue(qor::array_const_ref<char> name)
{
    // The service holds a few keys, read on every lookup of some callers: comparing lengths first finds
    // one sooner than an ordered search through their long, alike names.
    for (const auto& cached : mCache) {
        if (qor::default_comparator::equal(cached.key, name))
            return cached.value;
    }
    qor::stable_string value = mBackEnd->getValue(name);
    mCache.set(name, value);
    return value;
}

void PersistentStorageService::PersistentContainer::setValue(qor::array_const_ref<char> name,
                                                             qor::array_const_ref<char> text)
{
    qor::stable_string& cached = mCache[name];
    if (cached == text)
        return;
    // A failed write keeps the old text, so that reads and a retry see what the back end holds.
    qor::stable_string previous = std::exchange(cached, qor::stable_string(text));
    try {
        mBackEnd->setValue(name, text);
    } catch (...) {
        mCache[name] = std::move(previous);
        throw;
    }
}

void PersistentStorageService::PersistentContainer::keyChanged(const PreferenceKeys::BasicKey& key)
{
    if (key.isChanged() && mOnChange)
        mOnChange(key);
}

PersistentStorageService::PersistentStorageService(qor::auto_ptr<PreferenceKeys::KeyStorage> backEnd)
    : mContainer(std::move(backEnd), [this](const PreferenceKeys::BasicKey& key) { onKeyChanged(key); }),
      isTranslationsModeEnabled(mContainer, "isTranslationsModeEnabled", false)
{
}

PersistentStorageService::Subscription PersistentStorageService::subscribe(const KeySelector& selectKey,
                                                                           Subscriber callback)
{
    const qor::stable_string name = selectKey(*this).getName();
    Subscription holder = qor::make_shared<Subscriber>(std::move(callback));
    mSubscriptions[name].push_back(qor::weak_ptr<Subscriber>(holder));
    return holder;
}

void PersistentStorageService::onKeyChanged(const PreferenceKeys::BasicKey& key)
{
    if (key.isChanged()) {
        if (const auto* entry = mSubscriptions.find_entry(key.getName())) {
            // A subscriber may subscribe while it runs, so the list is walked on a copy.
            const qor::array<qor::weak_ptr<Subscriber>> subscribers = entry->value;
            for (const qor::weak_ptr<Subscriber>& subscriber : subscribers) {
                if (const Subscription live = subscriber.lock())
                    (*live)(key);
            }
            if (auto* current = mSubscriptions.find_entry(key.getName())) {
                qor::array<qor::weak_ptr<Subscriber>> kept;
                for (qor::weak_ptr<Subscriber>& subscriber : current->value) {
                    if (!subscriber.expired())
                        kept.push_back(std::move(subscriber));
                }
                current->value = std::move(kept);
            }
        }
    }
    mContainer.resetChanged();
}
} // namespace Softphone::PersistentStorage
