/*
 * Holds the user's own presence document, the documents received for others and the watchers of
 * each account, and tells attached observers about changes. A change to the own document takes a
 * new revision and goes through a notifier built on the dispatcher, whose message calls back here
 * to reach the observers. List entries' documents and watcher decisions are announced directly.
 * Observers form a linked list through their own fields, so either side can end first: an observer
 * unlinks itself, and this object detaches those that remain.
 */
#include "presence/Presence.h"
#include "presence/Presence_Internal.h"

#include "core/qor_location.h"
#include "core/qor_time.h"

#include <atomic>
#include <utility>

using qor::array_const_ref;

namespace
{
uint64_t nextMyPresenceRevision() noexcept
{
    // One counter serves all Presence objects in the process, so two of them do not share a
    // revision; the first is 1. Relaxed order is enough because only the number itself has to be
    // unique.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

qor::string Presence::ListEntry::Path::toString() const
{
    qor::string out;
    // Components "a" and "b" give "/a/b"; a path without components gives "/".
    for (const qor::string& component : components)
        out.append("/").append(component);
    if (out.empty())
        out.append("/");
    return out;
}

bool operator==(const Presence::ListEntry::Path& a, const Presence::ListEntry::Path& b) noexcept
{
    if (a.components.size() != b.components.size())
        return false;
    for (int32_t i = 0; i < a.components.size(); ++i)
        if (!array_const_ref<char>::equals_nocase(a.components[i], b.components[i]))
            return false;
    return true;
}

Presence::Presence(qor::auto_ptr<qor::string> personId, qor::shared_ptr<qor::message::dispatcher> dispatcher)
    : mMyPresenceNotifier(std::move(dispatcher)), mMyPresenceRevision(nextMyPresenceRevision())
{
    // A null id is allowed and leaves the person id empty. Otherwise the text is swapped out of
    // the caller's string, not copied.
    if (personId)
        mPersonId.swap(*personId);
    personId.reset();
    // The setters for activities and note write through this pointer unchecked, so the person has
    // to stay in the document as long as this object lives.
    mMyPerson = &qor::pidf::add_person(mMyPresence.persons, mPersonId);
    makeResourceLists(mLists);
    armMyPresenceNotifier();
}

Presence::~Presence()
{
    // Takes the head afresh on each turn and unlinks it before its callback, which therefore finds
    // the observer detached and may even destroy it.
    while (Observer* record = mObservers) {
        unlink(*record);
        if (record->presenceObjectChanged)
            record->presenceObjectChanged();
    }
}

Presence::Observer::~Observer()
{
    if (mPresence)
        mPresence->unlink(*this);
}

void Presence::Observer::attach(Presence* presence)
{
    // Leaving the old list first clears the links, so attaching again to the same object is fine
    // and just moves the observer to the front. A null pointer only detaches.
    if (mPresence)
        mPresence->unlink(*this);
    if (presence) {
        mPresence = presence;
        mNext = presence->mObservers;
        if (mNext)
            mNext->mPrevious = this;
        presence->mObservers = this;
    }
    // Called last, when the links are already in their new state, and for detaching as well as
    // attaching.
    if (presenceObjectChanged)
        presenceObjectChanged();
}

void Presence::unlink(Observer& record) noexcept
{
    if (record.mPrevious)
        record.mPrevious->mNext = record.mNext;
    else
        mObservers = record.mNext;
    if (record.mNext)
        record.mNext->mPrevious = record.mPrevious;
    // Cleared so that the observer's destructor does not unlink it a second time and a later
    // attach starts without old neighbours.
    record.mPresence = nullptr;
    record.mPrevious = nullptr;
    record.mNext = nullptr;
    // Walks in progress may be nested, and their lists can still hold this observer. Its places
    // are set to null, not removed, so the positions a walk is counting through do not shift.
    for (Walk* walk = mWalks; walk; walk = walk->outer)
        for (Observer*& place : walk->records)
            if (place == &record)
                place = nullptr;
}

void Presence::armMyPresenceNotifier()
{
    mMyPresenceNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Presence::deliverMyPresenceChanged)));
}

void Presence::deliverMyPresenceChanged()
{
    // Armed again before the observers run, so that a change one of them makes to the own presence
    // finds a message in place.
    armMyPresenceNotifier();
    notify(&Observer::myPresenceChanged);
}

void Presence::postMyPresenceChanged()
{
    // The revision moves before the notice goes out, so whoever handles it sees the new number.
    // Most setters come here even when the value set equals the old one.
    mMyPresenceRevision = nextMyPresenceRevision();
    mMyPresenceNotifier.notify();
}

int32_t Presence::myServiceStatus(const qor::string& accountId) const
{
    const qor::pidf::tuple* own = qor::pidf::find_by_id(mMyPresence.tuples, accountId);
    // Only the exact text "open" counts as 0; a missing tuple or any other text gives 1.
    return own && array_const_ref<char>(own->status.basic) == array_const_ref<char>("open") ? 0 : 1;
}

void Presence::setMyServiceStatus(const qor::string& accountId, int32_t status, const qor::string& contact)
{
    qor::pidf::tuple& own = qor::pidf::find_or_add_tuple(mMyPresence.tuples, accountId);
    // A status other than 0 or 1 leaves the basic value as it is, while contact and timestamp are
    // still updated and the change is posted.
    if (status == 0)
        own.status.basic = "open";
    else if (status == 1)
        own.status.basic = "closed";
    own.contact.uri = contact;
    qor::pidf::set_timestamp(own.timestamp, qor::time::unix_timestamp::now());
    postMyPresenceChanged();
}

void Presence::setMyActivities(array_const_ref<int32_t> codes)
{
    qor::pidf::rpid_values& activities = qor::pidf::find_or_add_rpid_values(mMyPerson->activities, "");
    // The new codes replace the old set and its end time. Codes outside the enum's range are
    // dropped before the cast, so an empty or wholly invalid list leaves no activities.
    activities.values.clear();
    activities.until.clear();
    for (int32_t code : codes)
        if (code >= int32_t(qor::pidf::activity::appointment) && code <= int32_t(qor::pidf::activity::worship))
            activities.add_activity(qor::pidf::activity(code));
    qor::pidf::set_timestamp(activities.from, qor::time::unix_timestamp::now());
    postMyPresenceChanged();
}

void Presence::setMyNote(array_const_ref<char> note)
{
    qor::pidf::owned_list<qor::pidf::note>& notes = mMyPerson->notes;
    if (note.size() == 0) {
        for (int32_t i = 0; i < notes.size(); ++i)
            if (notes[i]->lang.empty()) {
                // The loop must stop here, as erasing shifts the entries behind. Notes that carry
                // a language are kept.
                notes.erase(i);
                break;
            }
    } else {
        qor::pidf::set_note(notes, "", note);
    }
    postMyPresenceChanged();
}

void Presence::setRestricted(bool restricted)
{
    if (restricted == mRestricted)
        return;
    mRestricted = restricted;
    postMyPresenceChanged();
}

void Presence::myActivities(qor::array<int32_t>& out) const
{
    // Codes already in `out` are kept and merged with the current ones, each once. Activities
    // gathered in `others` are not returned.
    qor::array_set<int32_t> codes;
    for (int32_t code : out)
        codes.insert(code);
    qor::array_set<qor::string> others;
    qor::pidf::collect_activities(mMyPerson->activities, qor::time::unix_timestamp::now(), codes, others);
    out.assign(codes);
}

qor::string Presence::myNote() const
{
    return qor::pidf::get_note(mMyPerson->notes, "");
}

void Presence::setPresentity(const qor::string&, qor::auto_ptr<qor::pidf::presence> document)
{
    if (!document)
        return;
    // A copy is needed: the swap below changes what the document holds, and the move gives it
    // away. The first parameter plays no part; the document names its own entity.
    const qor::string entity = document->entity;
    if (qor::auto_ptr<EntryPresence>* listed = mEntries.find(entity)) {
        (*listed)->document.swap(*document);
        notify(&Observer::entityPresenceChanged, entity);
    } else if (auto* other = mOtherPresences.find_entry(entity)) {
        // Replaces the stored document, so pointers handed out earlier by otherPresence for this
        // entity no longer hold. No observer is told, unlike for a list entry.
        other->value = std::move(document);
    } else {
        mOtherPresences.set(entity, std::move(document));
    }
}

const qor::pidf::presence* Presence::otherPresence(array_const_ref<char> uri) const noexcept
{
    const auto* found = mOtherPresences.find_entry(uri);
    return found ? found->value.get() : nullptr;
}

Presence::AccountWatchers& Presence::accountWatchers(const qor::string& accountId)
{
    // Indexing adds an empty slot for an unknown account, which is then filled. The const lookups
    // below add nothing.
    qor::auto_ptr<AccountWatchers>& slot = mAccountWatchers[accountId];
    if (!slot)
        slot.reset(new AccountWatchers);
    return *slot;
}

Presence::Watcher& Presence::watcher(AccountWatchers& account, const qor::string& uri)
{
    qor::auto_ptr<Watcher>& slot = account.watchers[uri];
    if (!slot)
        slot.reset(new Watcher{uri, uri, Watcher::Pending});
    return *slot;
}

const Presence::WatcherMap& Presence::watchers(const qor::string& accountId) const
{
    const auto* found = mAccountWatchers.find_entry(accountId);
    // An unknown account gets a shared empty map, so the returned reference is valid without
    // creating an account.
    return found ? found->value->watchers : mNoWatchers.watchers;
}

Presence::Watcher* Presence::findWatcher(const WatcherMap& watchers, array_const_ref<char> uri)
{
    const auto* found = watchers.find_entry(uri);
    return found ? found->value.get() : nullptr;
}

const Presence::WatcherList* Presence::watcherList(const qor::string& accountId, array_const_ref<char> resource) const
{
    const auto* account = mAccountWatchers.find_entry(accountId);
    if (!account)
        return nullptr;
    const auto* found = account->value->watcherLists.find_entry(resource);
    return found ? found->value.get() : nullptr;
}

Presence::Permission Presence::authorization(const qor::string& accountId, array_const_ref<char> uri) const
{
    const Watcher* record = findWatcher(watchers(accountId), uri);
    // Only Allowed opens anything. An unknown watcher and one that is pending, blocked or revoked
    // all get the same polite block.
    if (record && record->state == Watcher::Allowed)
        return Permission{qor::pidf::sub_handling::allow, true, true, true, true, true};
    return Permission{qor::pidf::sub_handling::polite_block, false, false, false, false, false};
}

void Presence::decideWatcher(const qor::string& accountId, const qor::string& uri, int32_t state)
{
    if (state != Watcher::Allowed && state != Watcher::Blocked && state != Watcher::Revoked)
        return;
    // Creates the account and watcher if needed, so a decision may come before any request. The
    // state is set first, so observers read the new one.
    watcher(accountWatchers(accountId), uri).state = state;
    notify(&Observer::watcherChanged, accountId, uri);
}
