#include "PreferenceKeys/PreferenceKeys_Container.h"

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"

namespace PreferenceKeys
{
KeyRing::~KeyRing() = default;
KeyStorage::~KeyStorage() = default;
KeyObserver::~KeyObserver() = default;

BasicKey* ContainerBase::findKey(qor::array_const_ref<char> name) const
{
    return mKeys.find(name);
}

void ContainerBase::registerKey(BasicKey& key)
{
    mKeys.set(key.getName(), &key);
}

void ContainerBase::resetChanged()
{
    for (auto& entry : mKeys)
        entry.value->resetChanged();
}

void ContainerBase::forEachKey(qor::callback<void(BasicKey&)> visit)
{
    const qor::callback<void(BasicKey&)> taken = std::move(visit);
    for (auto& entry : mKeys)
        taken(*entry.value);
}

void Container::scheduleSettingsCommit() const
{
    if (mSettingsCommit)
        mSettingsCommit();
}
} // namespace PreferenceKeys
