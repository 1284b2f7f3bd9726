/*
 * Keeps what every history store shares: which storage is the engine's current one, the record of
 * changes, the calls to listeners and the re-matching of a stream's parties. A write notes what it
 * touched through the record functions and then calls commitChange, which posts at most one
 * pending announcement. When the loop runs it, notifyChanges lets the listeners read the collected
 * record and then empties it. Removed events, removed attachments and unread counts bypass that
 * record and reach their listeners at once.
 */
#include "EventHistory/EventHistory_Storage.h"

#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_current_instance.h"
#include "core/qor_location.h"

namespace Softphone::EventHistory
{
namespace
{
using EngineStorage = qor::current_instance<Storage>;

// Calls each owner's callback that is still registered when its turn comes; a callback replaced or removed
// meanwhile is not the one called.
template <typename Map, typename... Args>
void tellEach(const Map& listeners, Args&&... args)
{
    // The keys are copied first because a callback may register or remove owners, which would
    // disturb a loop running over the map itself.
    qor::array<const void*> owners;
    owners.reserve(listeners.size());
    for (const auto& entry : listeners)
        owners.push_back(entry.key);
    for (const void* owner : owners)
        if (const auto* callback = listeners.find(owner)) {
            // The copy keeps the callable alive while it runs, even if it removes or replaces its
            // own entry in the map.
            const auto copy = *callback;
            if (copy)
                copy(args...);
        }
}
} // namespace

Storage::Storage(bool useLegacyStream) : mUseLegacyStream(useLegacyStream)
{
    EngineStorage::take(this);
}

Storage::~Storage()
{
    EngineStorage::leave(this);
}

Storage* Storage::engine() noexcept
{
    return EngineStorage::get();
}

qor::string Storage::rematchStreamParties(qor::array_const_ref<char> streamKey)
{
    const StreamPointer stream = EventStream::get(streamKey);
    if (!stream)
        return qor::string(streamKey);
    // Only a sole party without an owning account can take the conversation to another key; in the
    // other streams the parties are refreshed in place and the key stays.
    if (stream->parties.size() == 1 && stream->attributes.text("owningAccountId").empty()) {
        const StreamParty& old = stream->parties[0];
        StreamParty fresh;
        // Only the transport URI is carried over, so the old contact data can't influence the new
        // match.
        fresh.currentTransportUri = old.currentTransportUri;
        StreamParty::matchContact(fresh, {});
        if (fresh.genericUri == old.genericUri)
            return qor::string(streamKey);
        // The conversation moves to the stream of the party it matches now, with its summary.
        const StreamPointer target = EventStream::getForParty(fresh, true);
        if (!target)
            return qor::string(streamKey);
        if (target->lastEventId != stream->lastEventId) {
            target->lastEventId = stream->lastEventId;
            target->markModified();
        }
        target->unreadCount = stream->unreadCount;
        target->lastEventTimestamp = stream->lastEventTimestamp;
        target->lastSeenTimestamp = stream->lastSeenTimestamp;
        // The rename comes before the save, so a failed one returns the old key without this
        // function having stored the target's new summary.
        if (!renameStreamKey(streamKey, target->streamKey()))
            return qor::string(streamKey);
        if (target->storageState() == StorageState::modified)
            saveStream(*target);
        return target->streamKey();
    }
    const qor::array_const_ref<char> single("single:");
    if (streamKey.size() >= single.size() && streamKey.slice(0, single.size()) == single)
        return qor::string(streamKey);
    qor::array<StreamParty> kept;
    bool changed = false;
    // Each party is matched again on a copy without its generic URI. Only a changed generic URI
    // replaces the party; if the match alters just the display name, say, the old party is kept
    // whole.
    for (const StreamParty& party : stream->parties) {
        StreamParty fresh = party;
        fresh.genericUri.clear();
        StreamParty::matchContact(fresh, {});
        changed = changed || fresh.genericUri != party.genericUri;
        kept.push_back(fresh.genericUri != party.genericUri ? std::move(fresh) : party);
    }
    // The list is rebuilt through addParty instead of being overwritten in place, because the
    // stream keeps its parties sorted by the generic URI that has just changed.
    if (changed) {
        stream->parties.clear();
        stream->markModified();
        for (StreamParty& party : kept)
            stream->addParty(std::move(party));
    }
    return qor::string(streamKey);
}

void Storage::recordEventChange(uint32_t eventId)
{
    mChangedEventIds.insert(eventId);
}

void Storage::recordStreamChange(qor::array_const_ref<char> streamKey)
{
    if (!mChangedStreamKeys.contains(streamKey))
        mChangedStreamKeys.insert(qor::string(streamKey));
}

// Moves stay in call order and are not merged: A to B and then B to C leaves two pairs, while the
// changed keys hold A, B and C once each.
void Storage::recordMove(qor::array_const_ref<char> from, qor::array_const_ref<char> to)
{
    recordStreamChange(from);
    recordStreamChange(to);
    mMovedStreamKeys.push_back({qor::string(from), qor::string(to)});
}

void Storage::commitChange()
{
    // The revision counts commits, not announcements: three commits in one loop turn take it from
    // 1 to 4 but post one message.
    ++mRevision;
    if (mNotificationPending)
        return;
    mNotificationPending = true;
    mNotification.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Storage::notifyChanges)));
    mNotification.notify();
}

void Storage::notifyChanges()
{
    // Lowered before the listeners run, so a commit made inside one of them posts a further
    // announcement.
    mNotificationPending = false;
    tellEach(mChangeListeners, *this);
    // The record is emptied only after the last listener has returned, since they read it from the
    // storage they are given; a listener that needs it later must copy it.
    mStreamsChanged = false;
    mChangedEventIds.clear();
    mAllEventsDeleted = false;
    mChangedStreamKeys.clear();
    mMovedStreamKeys.clear();
}

void Storage::removeLiveEvent(Event& event)
{
    // This reference keeps the event alive until markRemoved, even if a listener drops the last
    // other one.
    const EventPointer<Event> held(&event);
    event.markBeingRemoved();
    tellEach(mEventRemovedListeners, held);
    event.markRemoved(false);
}

void Storage::announceUnreadChanged(qor::array_const_ref<char> streamKey)
{
    tellEach(mUnreadChangedListeners, streamKey);
}

void Storage::announceAttachmentRemoved(const EventPointer<Event>& event, int32_t attachmentId)
{
    tellEach(mAttachmentRemovedListeners, event, attachmentId);
}

bool queryPendingNotificationEvents(Storage& storage, EventQueryResult& out, qor::array_const_ref<char> accountId,
                                    int32_t kind)
{
    // The pending attribute holds the notification body, so the account is the event's own column and the
    // attribute only has to be there.
    EventFilter filter;
    filter.accountId = qor::string(accountId);
    filter.withAttributes.push_back(
        AttributeCondition{qor::string(kind == 0 ? "pendingDeliveredDnInfo" : "pendingDisplayedDnInfo"), {}});
    // Neither offset nor limit is set, so the query is not paged.
    EventQueryBounds bounds;
    bounds.order = SortOrder::descending;
    return storage.queryEvents(out, filter, bounds);
}
} // namespace Softphone::EventHistory
