#include "Contacts/Contacts_SmartContactsInterface.h"

#include "Contacts/Contacts_Listeners.h"

namespace Softphone::Contacts
{
SmartContactsInterface::~SmartContactsInterface()
{
    *mSelf = nullptr;
}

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
    notifyEach(mListeners);
}
} // namespace Softphone::Contacts
