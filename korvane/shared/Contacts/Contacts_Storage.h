// The contact store's interface: what the engine's readers of contacts ask of it per source, and its listeners.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_IndexEntry.h"
#include "Contacts/Contacts_Source.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Softphone::Contacts
{
// One position of a range of contacts, of the kind its store made; owned by its `Iterator`, on the main thread. It
// must not be used once its source was removed or its stored contacts changed.
class IteratorImpl
{
public:
    IteratorImpl() = default;
    IteratorImpl(const IteratorImpl&) = delete;
    IteratorImpl& operator=(const IteratorImpl&) = delete;
    virtual ~IteratorImpl();

    // The number of positions of the range the iterator was made for.
    virtual int32_t size() const = 0;
    // The record at the position, an empty one where nothing could be read; valid until the iterator moves.
    virtual const qor::json::dict& current() const = 0;
    virtual void next() = 0;
    // Of the same kind and range.
    virtual bool equals(const IteratorImpl& other) const = 0;
};

// A position of a range, owning its implementation; a value held by the caller, on the main thread.
class Iterator
{
public:
    Iterator() noexcept = default;
    explicit Iterator(qor::auto_ptr<IteratorImpl> impl) noexcept : mImpl(std::move(impl)) {}

    int32_t size() const { return mImpl->size(); }
    const qor::json::dict& current() const { return mImpl->current(); }
    void next() { mImpl->next(); }
    bool equals(const Iterator& other) const { return mImpl->equals(*other.mImpl); }
    const IteratorImpl* impl() const noexcept { return mImpl.get(); }

private:
    qor::auto_ptr<IteratorImpl> mImpl;
};

// Walked by `current` and `next` on begin until it equals end; `size` of begin is its length.
struct ContactRange
{
    Iterator begin;
    Iterator end;
};

// A run of contacts of the sort-key order whose first characters read as one letter ("#" for no letter).
struct AlphabetSection
{
    qor::string text;
    // In the sort-key order, or among the accepted contacts when a filter was given.
    int32_t first = 0;
    int32_t count = 0;
};

// Accepts entries of a sort-key index by a test of (contact id, sort key, flags; bit 0: it has a "tel" entry).
// The walks hand it runs of entries, so that the test is called directly within one loop over the run, not once
// an entry through a table. A value holding a copy of its test, on the caller's thread.
class ContactFilter
{
public:
    // The most entries of one run.
    static constexpr int32_t runLength = 256;

    ContactFilter() noexcept = default;
    ContactFilter(std::nullptr_t) noexcept {}
    // A test that converts to false (a null function or an empty callback) gives no filter.
    template <typename Test>
        requires(!std::same_as<std::remove_cvref_t<Test>, ContactFilter> &&
                 !std::same_as<std::remove_cvref_t<Test>, std::nullptr_t> &&
                 std::copy_constructible<std::decay_t<Test>> &&
                 std::is_invocable_r_v<bool, std::decay_t<Test>&, qor::array_const_ref<char>,
                                       qor::array_const_ref<char>, uint64_t>)
    ContactFilter(Test&& test)
    {
        using Held = std::decay_t<Test>;
        if constexpr (std::is_pointer_v<Held> || std::is_member_pointer_v<Held>) {
            if (test == nullptr)
                return;
        } else if constexpr (std::is_constructible_v<bool, const Held&> && !std::is_convertible_v<const Held&, bool>) {
            if (!bool(test))
                return;
        }
        mRun = [test = std::forward<Test>(test)](const ContactIndexEntry* entries, int32_t count,
                                                 int32_t* accepted) mutable {
            int32_t n = 0;
            for (int32_t i = 0; i < count; ++i) {
                const ContactIndexEntry& entry = entries[i];
                accepted[n] = i;
                n += test(qor::array_const_ref<char>(entry.contactId), qor::array_const_ref<char>(entry.sortKey),
                          entry.flags)
                         ? 1
                         : 0;
            }
            return n;
        };
    }

    explicit operator bool() const noexcept { return bool(mRun); }
    void reset() noexcept { mRun.reset(); }

    // Tests `count` entries (1 to runLength) from `entries` on, in order, each once; the offsets from `entries` of
    // those accepted go to `accepted` in order, and their number is the answer.
    int32_t select(const ContactIndexEntry* entries, int32_t count, int32_t* accepted) const
    {
        return mRun(entries, count, accepted);
    }
    // Tests the entries in order and calls visit(number) for each accepted one, until the end or, when the limit is
    // not negative, until that many were accepted, testing no entry after the last of them; their number.
    template <typename Visit>
    int32_t forEachAccepted(qor::array_const_ref<ContactIndexEntry> entries, int32_t limit, Visit&& visit) const
    {
        int32_t accepted[runLength];
        int32_t total = 0;
        for (int32_t first = 0; first < entries.size() && (limit < 0 || total < limit);) {
            int32_t count = std::min(runLength, entries.size() - first);
            if (limit >= 0)
                count = std::min(count, limit - total);
            const int32_t n = select(entries.data() + first, count, accepted);
            for (int32_t k = 0; k < n; ++k)
                visit(first + accepted[k]);
            total += n;
            first += count;
        }
        return total;
    }

private:
    qor::callback<int32_t(const ContactIndexEntry*, int32_t, int32_t*)> mRun;
};

// The contacts of every configured source, kept per source id. Made and owned by the engine context; used on the
// main thread, but for `copyBlock` and `blockBitsIfRegistered`, which background work may call from any thread.
// Operations marked strict raise "this->find(key)" for an id that is not registered; callers take ids from
// `sourceIds`. The others answer 0, none or false and change nothing.
class Storage
{
public:
    using ContactFilter = Contacts::ContactFilter;
    using SourceCallback = qor::callback<void(const qor::string& sourceId)>;
    using AvatarListener =
        qor::callback<void(const qor::string& sourceId, const qor::string& contactId, const qor::string& avatarKey)>;
    using Sources = qor::array<qor::auto_ptr<Source::Base>>;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    virtual ~Storage();

    // The entries of the source's sort-key index that the filter accepts; the filter goes before the answer.
    virtual int32_t countContacts(qor::array_const_ref<char> id, ContactFilter filter) = 0;
    virtual int32_t contactCount(qor::array_const_ref<char> id) = 0;
    // The stored record, valid until the next call into the store.
    virtual const qor::json::dict* contactById(qor::array_const_ref<char> id, qor::array_const_ref<char> contactId) = 0;
    // The record at a position of the sort-key order; none past the end.
    virtual const qor::json::dict* contactAt(qor::array_const_ref<char> id, int32_t position) = 0;
    // Strict: the stored picture of the key, of no type when there is none.
    virtual AvatarImage avatar(qor::array_const_ref<char> id, qor::array_const_ref<char> avatarKey) = 0;
    // Strict: the stored picture's file, empty when there is none.
    virtual qor::filesystem2::path avatarPath(qor::array_const_ref<char> id, qor::array_const_ref<char> avatarKey) = 0;
    // A copy of one stored block; none for a missing block or source. Any thread.
    virtual qor::auto_ptr<ContactBlock> copyBlock(qor::array_const_ref<char> id, ContactBlockId block) = 0;
    // Strict: the bits of the stored layout, 0 when nothing is stored.
    virtual int32_t blockBits(qor::array_const_ref<char> id) = 0;
    // Strict: `count` contacts from `start` on (-1: all the rest) in block order, every block read once.
    virtual ContactRange unorderedContacts(qor::array_const_ref<char> id, int32_t start, int32_t count) = 0;
    // Strict: the same in the sort-key order, of the contacts the filter accepts (positions count only those).
    // A negative start, a count below -1 or a start past the end gives an empty range.
    virtual ContactRange sortedContacts(qor::array_const_ref<char> id, ContactFilter filter, int32_t start,
                                        int32_t count) = 0;
    virtual ContactRange sortedContacts(qor::array_const_ref<char> id, int32_t start, int32_t count) = 0;
    // Strict: the alphabet sections of the contacts the filter accepts, in the sort-key order.
    virtual qor::array<AlphabetSection> sections(qor::array_const_ref<char> id, ContactFilter filter) = 0;
    virtual qor::array<AlphabetSection> sections(qor::array_const_ref<char> id) = 0;
    // Strict: the first 16 hexadecimal digits of the SHA-1 over the checksums of every block of the layout.
    virtual qor::string storageChecksum(qor::array_const_ref<char> id) = 0;
    // Strict: stores the dictionary as the contact's "__aux"; false when the source has no such contact.
    virtual bool setContactAux(qor::array_const_ref<char> id, qor::array_const_ref<char> contactId,
                               qor::json::dict aux) = 0;
    // Resets the source's change damping, then handles a change report of it.
    virtual void refreshSource(qor::array_const_ref<char> id) = 0;
    virtual int32_t sourceState(qor::array_const_ref<char> id) = 0;
    // Re-sorts every source's contacts when the sort order changed, then tells every source.
    virtual void settingsChanged() = 0;
    // Replaces the source's number-rewriting rules with a copy; false when they were equal.
    virtual bool setContactNumberRewriter(qor::array_const_ref<char> id, const qor::xml::tree& rules) = 0;
    // In registration order.
    virtual const qor::array<qor::string>& sourceIds() const = 0;
    // Removed ids must be registered. Added sources register from the back of the list.
    virtual void updateSources(Sources added, const qor::array<qor::string>& removed) = 0;
    // Still owned by the store.
    virtual Source::Base* source(qor::array_const_ref<char> id) = 0;
    virtual void loginSource(qor::array_const_ref<char> id) = 0;
    // Forgets the source's contacts, tells the contacts listeners, then signs the source out.
    virtual void logoutSource(qor::array_const_ref<char> id) = 0;
    virtual int32_t sourceLoginState(qor::array_const_ref<char> id) = 0;
    // Resumes every source's periodic refresh.
    virtual void resumeSources();
    // Pauses every source and cancels what it has under way.
    virtual void suspendSources() = 0;

    // The background readers' bits: 0 for an id that is not (or no longer) registered. Any thread.
    virtual int32_t blockBitsIfRegistered(qor::array_const_ref<char> id) = 0;

    void setSourcesActive(bool active);

    // One listener per owner, a second replacing the first; removed before its owner goes. Told with the source id
    // after a source's stored contacts changed, it was logged out, added or removed.
    void addContactsListener(const void* owner, SourceCallback listener);
    void removeContactsListener(const void* owner);
    // Told after an avatar picture was stored.
    void addAvatarListener(const void* owner, AvatarListener listener);
    void removeAvatarListener(const void* owner);
    // An empty callback clears it.
    void setSourceStateCallback(SourceCallback callback) { mSourceStateCallback = std::move(callback); }
    void setSourceLoginStateCallback(SourceCallback callback) { mSourceLoginStateCallback = std::move(callback); }

protected:
    // Every contacts listener in owner order that is still registered when its turn comes.
    void notifyContactsListeners(const qor::string& sourceId) const;
    void notifyAvatarListeners(const qor::string& sourceId, const qor::string& contactId,
                               const qor::string& avatarKey) const;
    void notifySourceState(const qor::string& sourceId) const;
    void notifySourceLoginState(const qor::string& sourceId) const;

private:
    qor::owner_callback_map<void(const qor::string&)> mContactsListeners;
    qor::owner_callback_map<void(const qor::string&, const qor::string&, const qor::string&)> mAvatarListeners;
    SourceCallback mSourceStateCallback;
    SourceCallback mSourceLoginStateCallback;
};
} // namespace Softphone::Contacts
