// The contact store on disk: one block-file storage and one avatar folder per source, under the data folder's
// "contacts".
#pragma once

#include "Contacts/Contacts_FilesystemStorage.h"
#include "Contacts/Contacts_Normalizer.h"
#include "Contacts/Contacts_Storage.h"
#include "core/qor_array_map.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_mutex.h"

#include <cstdint>

namespace Softphone::Contacts
{
// The sources, their storages and their refresh, owned by the engine context; main thread, but for the background
// readers `copyBlock` and `blockBitsIfRegistered`. Those take a strong reference to a storage under the map's lock
// and then work under the storage's own lock, so that a storage that `updateSources` or the destructor removes goes
// only after the last background reader let go of it.
class PersistentStorage : public Storage
{
public:
    // Change reports of one source since the last reset; made on first use.
    struct RefreshThrottle
    {
        bool pending = false;
        int32_t changes = 0;
        int32_t limit = 5;
    };

    // Registers the sources from the front of the list and creates the folder (a failure reports nothing). The keys
    // and the detector outlive the store.
    PersistentStorage(Sources sources, const qor::filesystem2::path& folder,
                      PreferenceKeys::Key<qor::string>& sortOrder, PreferenceKeys::Key<qor::string>& storageLocale,
                      CountryCode::Detector* detector, int32_t contactsPerBlock);
    // Cancels every source's requests and silences it, then lets everything go.
    ~PersistentStorage() override;

    int32_t countContacts(qor::array_const_ref<char> id, ContactFilter filter) override;
    int32_t contactCount(qor::array_const_ref<char> id) override;
    const qor::json::dict* contactById(qor::array_const_ref<char> id, qor::array_const_ref<char> contactId) override;
    const qor::json::dict* contactAt(qor::array_const_ref<char> id, int32_t position) override;
    AvatarImage avatar(qor::array_const_ref<char> id, qor::array_const_ref<char> avatarKey) override;
    qor::filesystem2::path avatarPath(qor::array_const_ref<char> id, qor::array_const_ref<char> avatarKey) override;
    qor::auto_ptr<ContactBlock> copyBlock(qor::array_const_ref<char> id, ContactBlockId block) override;
    int32_t blockBits(qor::array_const_ref<char> id) override;
    qor::string storageChecksum(qor::array_const_ref<char> id) override;
    bool setContactAux(qor::array_const_ref<char> id, qor::array_const_ref<char> contactId,
                       qor::json::dict aux) override;
    void refreshSource(qor::array_const_ref<char> id) override;
    int32_t sourceState(qor::array_const_ref<char> id) override;
    void settingsChanged() override;
    bool setContactNumberRewriter(qor::array_const_ref<char> id, const qor::xml::tree& rules) override;
    const qor::array<qor::string>& sourceIds() const override { return mSourceIds; }
    void updateSources(Sources added, const qor::array<qor::string>& removed) override;
    Source::Base* source(qor::array_const_ref<char> id) override;
    void loginSource(qor::array_const_ref<char> id) override;
    void logoutSource(qor::array_const_ref<char> id) override;
    int32_t sourceLoginState(qor::array_const_ref<char> id) override;
    void resumeSources() override;
    void suspendSources() override;
    int32_t blockBitsIfRegistered(qor::array_const_ref<char> id) override;

    // Read through the engine context: while it is false, change reports are only recorded. True until set.
    void setApplicationActiveCheck(qor::callback<bool()> isActive) { mApplicationActive = std::move(isActive); }
    const ContactNormalizer& normalizer() const noexcept { return mNormalizer; }
    const qor::filesystem2::path& folder() const noexcept { return mFolder; }
    // The source's folder and its avatar folder, empty for an id that is not registered.
    qor::filesystem2::path storageFolder(qor::array_const_ref<char> id) const;
    qor::filesystem2::path avatarFolder(qor::array_const_ref<char> id) const;
    // Null for an id that is not registered.
    const RefreshThrottle* throttle(qor::array_const_ref<char> id) const;

private:
    using StorageMap = qor::array_map<qor::string, qor::shared_ptr<FilesystemStorage>>;

    // Installs the owner callbacks, makes the storage and avatar folder, and puts the source in; the caller
    // appends the id and starts its refresh.
    void install(qor::auto_ptr<Source::Base> source);
    // The main thread's view of the maps, which only it changes; null for an id that is not registered.
    FilesystemStorage* findStorage(qor::array_const_ref<char> id) const;
    Source::Base* findSource(qor::array_const_ref<char> id) const;
    // The same, raising "this->find(key)".
    FilesystemStorage& storageOf(qor::array_const_ref<char> id) const;
    const qor::filesystem2::path& avatarFolderOf(qor::array_const_ref<char> id) const;
    // A strong reference taken under the map's lock; any thread.
    qor::shared_ptr<FilesystemStorage> shareStorage(qor::array_const_ref<char> id) const;
    RefreshThrottle& throttleOf(qor::array_const_ref<char> id);

    // The refresh of a source.
    void onSourceChanged(Source::Base& source);
    void startRefresh(Source::Base& source);
    void onTotalContactCount(const qor::string& id, Source::RequestResult result, int32_t count);
    // Every block id of the stored layout with its checksum, "" for a block that is not stored.
    static ContactBlockChecksums storedChecksums(FilesystemStorage& storage);

    qor::array_map<qor::string, qor::auto_ptr<Source::Base>> mSources;
    qor::array<qor::string> mSourceIds;
    ContactNormalizer mNormalizer;
    int32_t mContactsPerBlock;
    qor::filesystem2::path mFolder;
    qor::string mLocaleName;
    qor::array_map<qor::string, RefreshThrottle> mThrottles;
    // Changed by the main thread only, and then under the lock, which background readers take to read it.
    mutable qor::thread::mutex mStoragesLock;
    StorageMap mStorages;
    qor::array_map<qor::string, qor::filesystem2::path> mAvatarFolders;
    qor::callback<bool()> mApplicationActive;
};
} // namespace Softphone::Contacts
