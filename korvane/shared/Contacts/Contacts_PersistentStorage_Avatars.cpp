#include "Contacts/Contacts_PersistentStorage.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;
} // namespace

void PersistentStorage::armAvatarWork()
{
    mAvatarNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &PersistentStorage::avatarWork)));
}

const qor::array_set<qor::string>* PersistentStorage::pendingAvatars(view id) const
{
    const auto* found = mPendingAvatars.find_entry(id);
    return found ? &found->value : nullptr;
}

void PersistentStorage::refuseAvatarKey(const qor::string& id, view key)
{
    if (mRefusedAvatarKeys.insert(id))
        Logging::log(qor::formatted(
            "Contact Source \"%{}\" names avatar key \"%{}\", which is no file name; such pictures are not kept\n", id,
            key));
}

void PersistentStorage::forgetAvatars(const qor::string& id)
{
    mPendingAvatars.remove(id);
    mPicturelessBlocks.remove(id);
    mRefusedAvatarKeys.remove(id);
    for (int32_t i = mAvatarQueue.size(); i-- > 0;)
        if (mAvatarQueue[i] == id)
            mAvatarQueue.erase(i);
}

void PersistentStorage::queueAvatars(const qor::string& id, const ContactBlock& block)
{
    const auto* folder = mAvatarFolders.find_entry(id);
    if (!folder)
        return;
    qor::array_set<qor::string>& pending = mPendingAvatars[id];
    // A missing key, a refused one or one whose file is there asks for nothing.
    const auto lacks = [&](view key) {
        if (key.empty())
            return false;
        if (!FilesystemStorage::isAvatarName(key)) {
            refuseAvatarKey(id, key);
            return false;
        }
        return !FilesystemStorage::hasAvatarFile(folder->value, key);
    };
    for (const qor::json::dict& contact : block.contacts) {
        if (!contact.find("contactId"))
            continue;
        if (lacks(textValue(contact, "avatar")) || lacks(textValue(contact, "largeAvatar")))
            pending.insert(qor::string(textValue(contact, "contactId")));
    }
}

void PersistentStorage::scheduleAvatarWork(const qor::string& id)
{
    bool queued = false;
    for (const qor::string& known : mAvatarQueue)
        queued = queued || known == id;
    if (!queued)
        mAvatarQueue.push_back(id);
    // A run already scheduled keeps its time: the notifier holds no message until that run gives it a new one.
    mAvatarNotifier.notify_after(avatarDelayMs);
}

void PersistentStorage::avatarWork()
{
    armAvatarWork();
    while (!mAvatarQueue.empty()) {
        const qor::string id = mAvatarQueue[0];
        mAvatarQueue.erase(0);
        Source::Base* source = findSource(id);
        auto* pendingEntry = mPendingAvatars.find_entry(id);
        if (!source || !pendingEntry)
            continue;
        qor::array_set<qor::string>& pending = pendingEntry->value;
        for (int32_t i = 0; i < pending.size();) {
            if (source->isAvatarRequestPending())
                return;
            const qor::string contactId = pending[i];
            const qor::json::dict* stored = contactById(id, contactId);
            if (!stored) {
                pending.erase(i);
                continue;
            }
            // A copy: the stored record lasts only until the storage's next read.
            const qor::json::dict contact(*stored);
            const bool started = source->queryAvatar(
                contact, [this, id](Source::Base*, Source::RequestResult, const qor::string& repliedId,
                                    qor::auto_ptr<AvatarImage> small, qor::auto_ptr<AvatarImage> large) {
                    onAvatarReceived(id, repliedId, std::move(small), std::move(large));
                });
            if (started) {
                // The set may have changed meanwhile: an answer from inside the call schedules the next run.
                if (auto* still = mPendingAvatars.find_entry(id))
                    still->value.remove(contactId);
                return;
            }
            Logging::log(qor::formatted("queryAvatar FAILED for contact id %{}, moving on...\n",
                                        textValue(contact, "contactId")));
            ++i;
        }
    }
}

void PersistentStorage::onAvatarReceived(const qor::string& id, const qor::string& contactId,
                                         qor::auto_ptr<AvatarImage> small, qor::auto_ptr<AvatarImage> large)
{
    for (const qor::auto_ptr<AvatarImage>* image : {&small, &large}) {
        if (!*image || (*image)->type == AvatarImage::unknown)
            continue;
        // A listener may remove the source meanwhile.
        const auto* folder = mAvatarFolders.find_entry(id);
        if (!folder)
            return;
        if (!FilesystemStorage::isAvatarName((*image)->name))
            refuseAvatarKey(id, (*image)->name);
        else
            FilesystemStorage::saveAvatarFile(folder->value, **image);
        // Told whether or not the file could be written.
        notifyAvatarListeners(id, contactId, (*image)->name);
    }
    if (findSource(id))
        scheduleAvatarWork(id);
}
} // namespace Softphone::Contacts
