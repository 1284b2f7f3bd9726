/*
 * Keeps an entry per source id in several maps (source, block storage, avatar folder), answers the
 * contact questions from the storage or the avatar folder, and hands control calls such as login
 * or suspend to the source. `install` fills those maps and `updateSources` takes entries out, so
 * both must keep them in step. Main-thread methods look storages up without the lock, while those
 * open to background readers go through `shareStorage`. Some lookups give null, 0 or an empty
 * value for an unknown id; those through `storageOf` and `avatarFolderOf` raise instead. Contacts
 * are cleared or removed before the listeners hear of it.
 */
#include "Contacts/Contacts_PersistentStorage.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_exception.h"
#include "core/qor_location.h"
#include "core/qor_utf16.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

// A source's change reports are answered: the damping starts again.
void reset(PersistentStorage::RefreshThrottle& throttle) noexcept
{
    // `limit` is not touched, so it outlasts a reset.
    throttle.pending = false;
    throttle.changes = 0;
}

// Its callers pass their own location, so the exception points at the lookup that failed and not
// at this helper. Being noreturn, it lets them dereference the result right after the check.
[[noreturn]] void raiseUnregistered(qor::location where)
{
    qor::throw_general_exception("this->find(key)", where);
}
} // namespace

PersistentStorage::PersistentStorage(Sources sources, const qor::filesystem2::path& folder,
                                     PreferenceKeys::Key<qor::string>& sortOrder,
                                     PreferenceKeys::Key<qor::string>& storageLocale, CountryCode::Detector* detector,
                                     int32_t contactsPerBlock)
    : mNormalizer(sortOrder, storageLocale, detector),
      mContactsPerBlock(contactsPerBlock),
      mFolder(folder),
      mLocaleName(Platform::localeName())
{
    // Comes before the first source, because a refresh started in the loop below may already hand
    // over avatar work.
    armAvatarWork();
    for (qor::auto_ptr<Source::Base>& source : sources) {
        if (!source)
            continue;
        // Taken before the move, which leaves the list entry null; the object itself stays where
        // it is under its new owner.
        Source::Base& registered = *source;
        install(std::move(source));
        startRefresh(registered);
    }
    qor::filesystem2::create_folders_result::value created = qor::filesystem2::create_folders_result::success;
    qor::filesystem2::create_folders(mFolder, &created);
}

PersistentStorage::~PersistentStorage()
{
    mLiveness.reset();
    mHeldAnswers.cancel_all();
    mAvatarNotifier.cancel();
    for (auto& entry : mSources) {
        Source::Base& source = *entry.value;
        source.cancelRequest();
        source.cancelAvatarRequests();
        // The callbacks hold a bare `this`. `mSources` is the first member declared and so the
        // last destroyed: a source reporting during its own end would otherwise call into a store
        // whose other members are gone.
        source.setOwnerCallbacks({}, {}, {});
    }
    // Declared outside the locked block, so the storages are let go after the lock is free. A
    // background reader holding its own reference keeps its storage until it is done.
    StorageMap released;
    {
        qor::thread::mutex::lock hold(mStoragesLock);
        released = std::move(mStorages);
        mStorages.clear();
    }
}

void PersistentStorage::install(qor::auto_ptr<Source::Base> source)
{
    // Copied first, since the source is moved away at the end and the id is still needed as the
    // map key.
    const qor::string id = source->name();
    source->setOwnerCallbacks([this](Source::Base* from) { onSourceChanged(*from); },
                              [this](Source::Base* from) { notifySourceState(from->name()); },
                              [this](Source::Base* from) { notifySourceLoginState(from->name()); });
    qor::shared_ptr<FilesystemStorage> storage =
        qor::make_shared<FilesystemStorage>(storageFolder(id), mNormalizer.storageLocale(), mLocaleName);
    // Holds a storage of the same id that was registered before, so that its destructor does not
    // run under the map's lock.
    qor::shared_ptr<FilesystemStorage> replaced;
    {
        qor::thread::mutex::lock hold(mStoragesLock);
        qor::shared_ptr<FilesystemStorage>& slot = mStorages[id];
        replaced = std::move(slot);
        slot = std::move(storage);
    }
    // For the id "office365" this is the folder "office365/avatars" under `mFolder`.
    mAvatarFolders.set(id, storageFolder(id) / qor::array_const_ref<char16_t>(u"avatars"));
    // One id per source: a second source of the same id takes the first one's place.
    bool listed = false;
    for (const qor::string& known : mSourceIds)
        listed = listed || known == id;
    // The id is appended here, which leaves the caller just the refresh to start.
    if (!listed)
        mSourceIds.push_back(id);
    mSources.set(id, std::move(source));
}

void PersistentStorage::clearLocked(FilesystemStorage& storage)
{
    qor::thread::mutex::lock hold(storage.updateLock());
    storage.clear();
}

qor::filesystem2::path PersistentStorage::storageFolder(view id) const
{
    // The path is built from the id alone without looking it up, so an unregistered id gets one
    // too. The id, in UTF-8, becomes a single wide path component.
    qor::wstring component;
    qor::charset::append_utf8_to_wide(component, id);
    return mFolder / qor::array_const_ref<char16_t>(component);
}

qor::filesystem2::path PersistentStorage::avatarFolder(view id) const
{
    const auto* found = mAvatarFolders.find_entry(id);
    return found ? found->value : qor::filesystem2::path();
}

const PersistentStorage::RefreshThrottle* PersistentStorage::throttle(view id) const
{
    // Looks without inserting, unlike `throttleOf`, so asking about a source leaves no entry
    // behind.
    const auto* found = mThrottles.find_entry(id);
    return found ? &found->value : nullptr;
}

FilesystemStorage* PersistentStorage::findStorage(view id) const
{
    // Needs no lock because the main thread, the one writer, is also the reader here. On another
    // thread this would race with a change of the map; `shareStorage` is for that. The pointer is
    // good until the source is removed or replaced.
    const StorageMap::entry* found = mStorages.find_entry(id);
    return found ? found->value.get() : nullptr;
}

Source::Base* PersistentStorage::findSource(view id) const
{
    const auto* found = mSources.find_entry(id);
    return found ? found->value.get() : nullptr;
}

FilesystemStorage& PersistentStorage::storageOf(view id) const
{
    FilesystemStorage* found = findStorage(id);
    if (!found)
        raiseUnregistered(QOR_LOCATION);
    return *found;
}

const qor::filesystem2::path& PersistentStorage::avatarFolderOf(view id) const
{
    const auto* found = mAvatarFolders.find_entry(id);
    if (!found)
        raiseUnregistered(QOR_LOCATION);
    return found->value;
}

qor::shared_ptr<FilesystemStorage> PersistentStorage::shareStorage(view id) const
{
    qor::thread::mutex::lock hold(mStoragesLock);
    const StorageMap::entry* found = mStorages.find_entry(id);
    // The reference is copied into the return value before `hold` is destroyed, so the storage
    // cannot go between the lookup and the copy.
    return found ? found->value : qor::shared_ptr<FilesystemStorage>();
}

PersistentStorage::RefreshThrottle& PersistentStorage::throttleOf(view id)
{
    return mThrottles[id];
}

int32_t PersistentStorage::countContacts(view id, ContactFilter filter)
{
    int32_t count = 0;
    // The count is what the walk returns, hence the visitor that does nothing. An unregistered id
    // leaves 0.
    if (FilesystemStorage* storage = findStorage(id))
        count = filter.forEachAccepted(storage->alphabeticalIndex(), -1, [](int32_t) {});
    filter.reset();
    return count;
}

int32_t PersistentStorage::contactCount(view id)
{
    FilesystemStorage* storage = findStorage(id);
    return storage ? storage->alphabeticalIndex().size() : 0;
}

const qor::json::dict* PersistentStorage::contactById(view id, view contactId)
{
    FilesystemStorage* storage = findStorage(id);
    return storage ? storage->contactById(contactId) : nullptr;
}

const qor::json::dict* PersistentStorage::contactAt(view id, int32_t position)
{
    FilesystemStorage* storage = findStorage(id);
    return storage ? storage->contactAt(position) : nullptr;
}

AvatarImage PersistentStorage::avatar(view id, view avatarKey)
{
    // Works on the avatar folder and not on the storage, and raises for an unregistered id, where
    // `contactById` gives null.
    return FilesystemStorage::loadAvatarFile(avatarFolderOf(id), avatarKey);
}

qor::filesystem2::path PersistentStorage::avatarPath(view id, view avatarKey)
{
    return FilesystemStorage::findAvatarFile(avatarFolderOf(id), avatarKey);
}

qor::auto_ptr<ContactBlock> PersistentStorage::copyBlock(view id, ContactBlockId block)
{
    // The local reference keeps the storage alive for the whole call, even if the main thread
    // removes the source meanwhile.
    const qor::shared_ptr<FilesystemStorage> storage = shareStorage(id);
    return storage ? storage->copyBlock(block) : qor::auto_ptr<ContactBlock>();
}

int32_t PersistentStorage::blockBits(view id)
{
    const qor::shared_ptr<FilesystemStorage> storage = shareStorage(id);
    if (!storage)
        raiseUnregistered(QOR_LOCATION);
    return storage->blockBits();
}

int32_t PersistentStorage::blockBitsIfRegistered(view id)
{
    const qor::shared_ptr<FilesystemStorage> storage = shareStorage(id);
    // 0 is also a real layout, that of a source small enough for one block (2^0 = 1), so the
    // result alone does not tell an unknown id from a small source.
    return storage ? storage->blockBits() : 0;
}

qor::string PersistentStorage::storageChecksum(view id)
{
    FilesystemStorage& storage = storageOf(id);
    // A hash over the block checksums in layout order, so no contact has to be read. The order
    // matters: the same checksums in another order give another result.
    qor::hash::sha1::computer_optimized sha1;
    for (const ContactBlockId& block : ContactBlockId::allForBits(storage.blockBits())) {
        const qor::string checksum = storage.blockChecksum(block);
        sha1.update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(checksum.data()),
                                                        checksum.size()));
    }
    const qor::hash::sha1::digest digest = sha1.finish();
    qor::string hex;
    // The first 8 of the digest's 20 bytes, which makes 16 hex digits.
    hex.append_hex(qor::array_const_ref<unsigned char>(digest.data(), 8), false);
    return hex;
}

bool PersistentStorage::setContactAux(view id, view contactId, qor::json::dict aux)
{
    return storageOf(id).setContactAux(contactId, std::move(aux));
}

void PersistentStorage::refreshSource(view id)
{
    Source::Base* found = findSource(id);
    if (!found)
        return;
    // Done before the report, so that changes counted earlier do not weigh on this request; from
    // here it takes the same path as a source's own change report.
    reset(throttleOf(id));
    onSourceChanged(*found);
}

int32_t PersistentStorage::sourceState(view id)
{
    Source::Base* found = findSource(id);
    return found ? found->state() : 0;
}

void PersistentStorage::settingsChanged()
{
    // Sort keys are stored with the contacts, so a new sort order means rewriting the stored
    // blocks, here from local data without asking a source.
    if (mNormalizer.sortOrder().isChanged()) {
        for (const StorageMap::entry& entry : mStorages) {
            FilesystemStorage& storage = *entry.value;
            // Held for the storage's whole update, so a reader taking this lock does not meet
            // blocks sorted partly by the old order and partly by the new.
            qor::thread::mutex::lock hold(storage.updateLock());
            const ContactBlockIds layout = ContactBlockId::allForBits(storage.blockBits());
            storage.beginUpdate();
            for (const ContactBlockId& block : layout)
                if (qor::auto_ptr<ContactBlock> copy = storage.copyBlock(block)) {
                    // The keys are computed on a copy, which then replaces the block under the
                    // same id, so the layout stays as it was. Blocks that give no copy are passed
                    // over.
                    mNormalizer.computeSortKeys(*copy);
                    storage.storeBlock(block, std::move(*copy));
                }
            storage.endUpdate();
        }
    }
    // The sources are told whether or not the sort order changed.
    for (auto& entry : mSources)
        entry.value->settingsChanged();
}

bool PersistentStorage::setContactNumberRewriter(view id, const qor::xml::tree& rules)
{
    Source::Base* found = findSource(id);
    // False means nothing was changed, either because the id is unknown or because the rules are
    // equal. True tells the caller that the source took new rules; contacts already stored are not
    // rewritten here.
    if (!found || found->rewritingRules() == rules)
        return false;
    found->setRewritingRules(qor::xml::tree(rules));
    return true;
}

void PersistentStorage::updateSources(Sources added, const qor::array<qor::string>& removed)
{
    // An unregistered id raises here, before any map entry is taken out.
    for (const qor::string& id : removed)
        clearLocked(storageOf(id));
    StorageMap released;
    {
        qor::thread::mutex::lock hold(mStoragesLock);
        for (const qor::string& id : removed) {
            const int32_t index = mStorages.find_index(id);
            // An id listed twice is no longer found the second time, and this check passes over
            // it.
            if (index < mStorages.size()) {
                released.set(id, std::move(mStorages.at(index).value));
                mStorages.erase(index);
            }
        }
    }
    for (const qor::string& id : removed) {
        mSources.remove(id);
        // Runs backwards so that erasing an entry does not shift one still to be looked at.
        for (int32_t i = mSourceIds.size(); i-- > 0;)
            if (mSourceIds[i] == id)
                mSourceIds.erase(i);
        mAvatarFolders.remove(id);
        mChains.remove(id);
        forgetAvatars(id);
    }
    // After the sources are gone and outside the lock, so a storage outlives its source and its
    // end holds up no background reader.
    released.clear();
    // A separate loop, so that a listener reading the store finds every removed id already gone
    // from the maps.
    for (const qor::string& id : removed)
        notifyContactsListeners(id);
    // Runs from the back, unlike the constructor: adding new ids a and b puts b into `mSourceIds`
    // before a. Null entries are skipped.
    for (int32_t i = added.size(); i-- > 0;) {
        if (!added[i])
            continue;
        const qor::string id = added[i]->name();
        Source::Base& registered = *added[i];
        install(std::move(added[i]));
        startRefresh(registered);
        notifyContactsListeners(id);
    }
}

Source::Base* PersistentStorage::source(view id)
{
    return findSource(id);
}

void PersistentStorage::loginSource(view id)
{
    if (Source::Base* found = findSource(id))
        found->login();
}

void PersistentStorage::logoutSource(view id)
{
    Source::Base* found = findSource(id);
    if (!found)
        return;
    reset(throttleOf(id));
    clearLocked(storageOf(id));
    // A copy, because the caller's view may point into a string that a listener changes or frees.
    const qor::string sourceId(id);
    notifyContactsListeners(sourceId);
    // Looked up again, since a listener may have removed the source. The source logs out last,
    // when its contacts are already cleared.
    if (Source::Base* still = findSource(sourceId))
        still->logout();
}

int32_t PersistentStorage::sourceLoginState(view id)
{
    Source::Base* found = findSource(id);
    return found ? found->loginState() : 0;
}

void PersistentStorage::resumeSources()
{
    Storage::resumeSources();
    // A copy, so the walk stays valid if the list changes under it; the lookup below passes over
    // an id that has gone meanwhile.
    const qor::array<qor::string> ids = mSourceIds;
    for (const qor::string& id : ids) {
        Source::Base* found = findSource(id);
        if (!found)
            continue;
        RefreshThrottle& throttle = throttleOf(id);
        if (found->isRequestPending()) {
            // `pending` is kept, so a recorded change is not lost while the request runs. With
            // `pending` true and 3 changes, this leaves true and 0; without a running request the
            // branch below clears both and starts the refresh.
            throttle.changes = 0;
        } else if (throttle.pending) {
            reset(throttle);
            startRefresh(*found);
        }
    }
}

void PersistentStorage::suspendSources()
{
    for (auto& entry : mSources)
        entry.value->suspend();
}
} // namespace Softphone::Contacts
