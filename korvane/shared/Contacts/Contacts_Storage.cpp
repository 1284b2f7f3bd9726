/*
 * Implements the part of the store that does not depend on how contacts are kept: switching the
 * sources' refresh and passing change notices to listeners and to the two state callbacks.
 */
#include "Contacts/Contacts_Storage.h"

#include "Contacts/Contacts_Listeners.h"

namespace Softphone::Contacts
{
Storage::~Storage() = default;

void Storage::resumeSources()
{
    setSourcesActive(true);
}

void Storage::setSourcesActive(bool active)
{
    // A copy of the ids keeps the loop intact if the list changes during a setActive call; an id
    // removed meanwhile finds no source and is skipped.
    const qor::array<qor::string> ids = sourceIds();
    for (const qor::string& id : ids)
        if (Source::Base* found = source(id))
            found->setActive(active);
}

void Storage::addContactsListener(const void* owner, SourceCallback listener)
{
    mContactsListeners.set(owner, listener);
}

void Storage::removeContactsListener(const void* owner)
{
    mContactsListeners.erase(owner);
}

void Storage::addAvatarListener(const void* owner, AvatarListener listener)
{
    mAvatarListeners.set(owner, listener);
}

void Storage::removeAvatarListener(const void* owner)
{
    mAvatarListeners.erase(owner);
}

void Storage::notifyContactsListeners(const qor::string& sourceId) const
{
    notifyEach(mContactsListeners, sourceId);
}

void Storage::notifyAvatarListeners(const qor::string& sourceId, const qor::string& contactId,
                                    const qor::string& avatarKey) const
{
    notifyEach(mAvatarListeners, sourceId, contactId, avatarKey);
}

void Storage::notifySourceState(const qor::string& sourceId) const
{
    if (mSourceStateCallback) {
        // The copy is what runs, so the callback may replace or clear the stored one without
        // destroying itself in mid-call.
        const SourceCallback copy(mSourceStateCallback);
        copy(sourceId);
    }
}

void Storage::notifySourceLoginState(const qor::string& sourceId) const
{
    if (mSourceLoginStateCallback) {
        // Copied for the same reason as in notifySourceState.
        const SourceCallback copy(mSourceLoginStateCallback);
        copy(sourceId);
    }
}
} // namespace Softphone::Contacts
