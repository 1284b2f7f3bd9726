// The contact store on disk: one block-file storage and one avatar folder per source, under the data folder's
// "contacts".
#pragma once

#include "Contacts/Contacts_FilesystemStorage.h"
#include "Contacts/Contacts_Normalizer.h"
#include "Contacts/Contacts_Storage.h"
#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_message.h"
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

    // The sort-key order from a start, a page of up to 100 copied records at a time, each block read once per page.
    // Over the storage it was made for, which it does not own; main thread.
    class IndexIterator final : public IteratorImpl
    {
    public:
        static constexpr int32_t pageSize = 100;

        // Positions [start, end) of the index, or of the accepted entries' numbers when filtered; at end when
        // nothing can be read.
        IndexIterator(FilesystemStorage& storage, int32_t start, int32_t end, bool filtered,
                      qor::array<int32_t> accepted, ContactFilter filter);

        int32_t size() const override { return mEnd - mStart; }
        const qor::json::dict& current() const override;
        void next() override;
        bool equals(const IteratorImpl& other) const override;

        int32_t position() const noexcept { return mPosition; }
        // The records of the page now held.
        int32_t pageLength() const noexcept { return mPage.size(); }

    private:
        // False, with an empty page, when no position is left from p on.
        bool loadPage(int32_t p);
        void checkGeneration() const;

        FilesystemStorage* mStorage;
        const qor::array<FilesystemStorage::IndexEntry>* mIndex;
        int32_t mPosition;
        int32_t mPlaceInPage = 0;
        int32_t mStart;
        int32_t mEnd;
        // Copies; an item whose block could not be read stays an empty record.
        qor::array<qor::json::dict> mPage;
        qor::array<int32_t> mAccepted;
        bool mFiltered;
        ContactFilter mFilter;
        uint64_t mGeneration;
    };

    // The stored blocks in ascending value order, passing over missing and empty ones. It holds a copy of the
    // current block, so that reading other blocks during the walk, which may drop it from the storage's cache, does
    // not end it. Over the storage it was made for, which it does not own; main thread.
    class UnorderedIterator final : public IteratorImpl
    {
    public:
        // At the start-th contact of the walk, or at end when the blocks hold no more (or `start` is `end`).
        UnorderedIterator(FilesystemStorage& storage, int32_t start, int32_t end);

        int32_t size() const override { return mEnd - mStart; }
        const qor::json::dict& current() const override;
        void next() override;
        bool equals(const IteratorImpl& other) const override;

        int32_t position() const noexcept { return mPosition; }

    private:
        // From the value on, the first stored block with contacts; false when the layout holds none.
        bool enterBlock(int32_t value);
        void checkGeneration() const;

        FilesystemStorage* mStorage;
        int32_t mBits = 0;
        int32_t mBlockValue = 0;
        int32_t mPlaceInBlock = 0;
        int32_t mPosition = 0;
        int32_t mStart;
        int32_t mEnd;
        qor::auto_ptr<ContactBlock> mBlock;
        uint64_t mGeneration;
    };

    // Between avatar requests.
    static constexpr int32_t avatarDelayMs = 200;
    // The widest block layout: the index files hold a block's value and bits in 16 bits each, so a larger source
    // puts more contacts into each block.
    static constexpr int32_t maxLayoutBits = 16;

    // The layout for a count: the fewest bits whose 2^bits blocks reach count / contactsPerBlock, at most
    // maxLayoutBits; 0 while count / contactsPerBlock is at most 1, and for a count below 0.
    static int32_t layoutBits(int32_t count, int32_t contactsPerBlock) noexcept;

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
    ContactRange unorderedContacts(qor::array_const_ref<char> id, int32_t start, int32_t count) override;
    ContactRange sortedContacts(qor::array_const_ref<char> id, ContactFilter filter, int32_t start,
                                int32_t count) override;
    ContactRange sortedContacts(qor::array_const_ref<char> id, int32_t start, int32_t count) override;
    qor::array<AlphabetSection> sections(qor::array_const_ref<char> id, ContactFilter filter) override;
    qor::array<AlphabetSection> sections(qor::array_const_ref<char> id) override;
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
    // The source's block files; null for an id that is not registered.
    FilesystemStorage* blockStorage(qor::array_const_ref<char> id) const { return findStorage(id); }
    // The source's folder and its avatar folder, empty for an id that is not registered.
    qor::filesystem2::path storageFolder(qor::array_const_ref<char> id) const;
    qor::filesystem2::path avatarFolder(qor::array_const_ref<char> id) const;
    // Null for an id that is not registered.
    const RefreshThrottle* throttle(qor::array_const_ref<char> id) const;

    // The refresh's calls into the avatar work. Every contact of the block whose picture file is missing joins the
    // source's pending ids; a key that is no plain file name is refused (logged once per source).
    void queueAvatars(const qor::string& id, const ContactBlock& block);
    // Queues the source for the avatar work, which runs 200 ms after the first call since the last run.
    void scheduleAvatarWork(const qor::string& id);
    // The contact ids still waiting for a picture request; null when the source has none.
    const qor::array_set<qor::string>* pendingAvatars(qor::array_const_ref<char> id) const;
    const qor::array<qor::string>& avatarQueue() const noexcept { return mAvatarQueue; }

    // The answers dropped because their query had been answered already: sources break their contract there.
    int32_t repeatedAnswers() const noexcept { return mRepeatedAnswers; }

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
    // Under the update lock, which background readers of the indexes take.
    static void clearLocked(FilesystemStorage& storage);

    // The three questions of a refresh.
    enum Query : int32_t
    {
        countQuery = 0,
        checksumsQuery = 1,
        blocksQuery = 2,
        queryKinds = 3,
    };
    // One source's running refresh; made on first use, dropped with the source.
    struct RefreshChain
    {
        // The ticket of the question of each kind still to be answered, 0 for none.
        uint64_t awaited[queryKinds] = {};
        // The blocks asked for; of those, the ones the checksums answer did not list, and their layout.
        ContactBlockIds asked;
        ContactBlockIds unlisted;
        int32_t unlistedBits = -1;

        void forgetFetch()
        {
            asked.clear();
            unlisted.clear();
            unlistedBits = -1;
        }
    };
    template <typename... Payload>
    using ReplyHandler = void (PersistentStorage::*)(const qor::string&, Source::RequestResult, Payload...);

    // The refresh of a source.
    void onSourceChanged(Source::Base& source);
    void startRefresh(Source::Base& source);
    // Whether a reply is dropped because a change came meanwhile: the refresh starts again then.
    bool restartIfChanged(const qor::string& id);
    void onTotalContactCount(const qor::string& id, Source::RequestResult result, int32_t count);
    void onChecksumsReceived(const qor::string& id, Source::RequestResult result,
                             qor::auto_ptr<ContactBlockChecksums> checksums);
    void onContactsReceived(const qor::string& id, Source::RequestResult result, qor::auto_ptr<ContactBlockSet> blocks);
    // Prepares and stores the blocks of the layout, and the emptied ones as empty blocks, in one update. A block
    // that was not asked for and is stored as it came already is left as it stands.
    void storeReceivedBlocks(const qor::string& id, FilesystemStorage& storage, ContactBlockSet& blocks, int32_t bits,
                             const ContactBlockIds& asked, const ContactBlockIds& emptied);
    void prepareBlock(const qor::string& id, ContactBlock& block) const;
    void askChecksums(const qor::string& id, const ContactBlockChecksums& known, const ContactBlockIds& ids);
    void askBlocks(const qor::string& id, const ContactBlockIds& ids);
    // Asks one question with a ticket of its own; the answer reaches the handler only through `deliver`.
    template <typename... Payload, typename Ask>
    void ask(const qor::string& id, Query kind, ReplyHandler<Payload...> handler, Ask query);
    // An answer from inside its query call waits for the loop; then `take`.
    template <typename... Payload>
    void deliver(const qor::string& id, Query kind, uint64_t ticket, ReplyHandler<Payload...> handler,
                 Source::RequestResult result, Payload... payload);
    // Drops the answer of a removed source, and one whose question was answered already, then hands it on.
    template <typename... Payload>
    void take(const qor::string& id, Query kind, uint64_t ticket, ReplyHandler<Payload...> handler,
              Source::RequestResult result, Payload... payload);
    // Every block id of the stored layout with its checksum, "" for a block that is not stored.
    static ContactBlockChecksums storedChecksums(FilesystemStorage& storage);

    // The avatar work: one request in all per run, the sources served in queue order.
    void armAvatarWork();
    void avatarWork();
    void onAvatarReceived(const qor::string& id, const qor::string& contactId, qor::auto_ptr<AvatarImage> small,
                          qor::auto_ptr<AvatarImage> large);
    // Logs a source's first refused avatar key.
    void refuseAvatarKey(const qor::string& id, qor::array_const_ref<char> key);
    void forgetAvatars(const qor::string& id);

    qor::array_map<qor::string, qor::auto_ptr<Source::Base>> mSources;
    qor::array<qor::string> mSourceIds;
    ContactNormalizer mNormalizer;
    int32_t mContactsPerBlock;
    qor::filesystem2::path mFolder;
    qor::string mLocaleName;
    qor::array_map<qor::string, RefreshThrottle> mThrottles;
    qor::array_map<qor::string, RefreshChain> mChains;
    uint64_t mLastTicket = 0;
    // Query calls under way: an answer given inside one is held for the loop.
    int32_t mAsking = 0;
    int32_t mRepeatedAnswers = 0;
    // Changed by the main thread only, and then under the lock, which background readers take to read it.
    mutable qor::thread::mutex mStoragesLock;
    StorageMap mStorages;
    qor::array_map<qor::string, qor::filesystem2::path> mAvatarFolders;
    qor::callback<bool()> mApplicationActive;
    qor::array_map<qor::string, qor::array_set<qor::string>> mPendingAvatars;
    qor::array<qor::string> mAvatarQueue;
    // Per source, the stored blocks whose contacts name no picture, with the checksum they had then: an unchanged
    // block of these has no picture to queue, so a refresh need not read it again.
    qor::array_map<qor::string, ContactBlockChecksums> mPicturelessBlocks;
    // The sources whose refused avatar key was logged.
    qor::array_set<qor::string> mRefusedAvatarKeys;
    // What the sources' answer callbacks reach the store through; let go of first when the store goes, so that a
    // later answer is only freed.
    qor::shared_ptr<PersistentStorage*> mLiveness = qor::make_shared<PersistentStorage*>(this);
    // The answers held for the loop; cancelled first when the store goes.
    qor::message::sender mHeldAnswers;
    // Declared last: destroyed first, it cancels the scheduled run before anything it reads goes.
    qor::message::notifier mAvatarNotifier;
};
} // namespace Softphone::Contacts
