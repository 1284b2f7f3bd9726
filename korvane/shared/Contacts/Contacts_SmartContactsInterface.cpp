#include "Contacts/Contacts_SmartContactsInterface.h"

#include "core/qor_array.h"

namespace Softphone::Contacts
{
SmartContactsInterface::~SmartContactsInterface() = default;

void SmartContactsInterface::addListener(const void* owner, qor::callback<void()> listener)
{
    mListeners.set(owner, listener);
}

void SmartContactsInterface::removeListener(const void* owner)
{
    mListeners.erase(owner);
}

void SmartContactsInterface::notifyListeners()
{
    qor::array<const void*> owners;
    for (const auto& entry : mListeners)
        owners.push_back(entry.key);
    for (const void* owner : owners)
        if (const qor::callback<void()>* listener = mListeners.find(owner)) {
            qor::callback<void()> copy(*listener);
            copy();
        }
}
} // namespace Softphone::Contacts
