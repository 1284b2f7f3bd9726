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
    qor::auto_ptr<Subscribers>& subscribers = mSubscriptions[selectKey(*this).getName()];
    if (!subscribers)
        subscribers = qor::auto_ptr<Subscribers>(new Subscribers);
    return subscribers->add(std::move(callback));
}

void PersistentStorageService::onKeyChanged(const PreferenceKeys::BasicKey& key)
{
    if (key.isChanged()) {
        // A subscriber subscribing while it runs is first told of the key's next change.
        if (const auto* entry = mSubscriptions.find_entry(key.getName()); entry && entry->value)
            entry->value->notifyAll(key);
    }
    mContainer.resetChanged();
}
} // namespace Softphone::PersistentStorage
