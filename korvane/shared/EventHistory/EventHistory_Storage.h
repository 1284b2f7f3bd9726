// The event-history store: filters, bounds and results of its queries, its operations, and the change record
// that it announces to its listeners once per loop turn.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_optional.h"
#include "core/qor_pair.h"
#include "core/qor_string.h"

#include <cstdint>

namespace PreferenceKeys
{
class Settings;
}

namespace Softphone::EventHistory
{
// An attribute that must exist (no values) or hold one of the values.
struct AttributeCondition
{
    qor::string key;
    qor::array<qor::string> values;
};

// Conditions on events, joined with AND; empty ones select everything. Times are compared 0.0001 s loosely.
struct EventFilter
{
    qor::optional<qor::string> streamKey;
    qor::optional<uint32_t> eventType;
    qor::optional<double> timestampFrom;
    qor::optional<double> timestampAfter;
    qor::optional<double> timestampBefore;
    qor::array<uint32_t> eventIds;
    qor::optional<qor::string> accountId;
    // The direction ANDed with it is not 0.
    qor::optional<uint32_t> directionMask;
    qor::optional<bool> hidden;
    qor::optional<bool> unread;
    qor::array<AttributeCondition> withAttributes;
    qor::array<AttributeCondition> withoutAttributes;
    qor::array<AttributeCondition> withAttachmentAttributes;
    // A value of an attachment attribute begins with one of the values; entries without values add nothing.
    qor::array<AttributeCondition> withAttachmentAttributesLike;
    // A remote user's generic URI, transport URI or display name begins with, or contains, the text.
    qor::string remoteUserPrefix;
    qor::string remoteUserSubstring;

    // The call results of the mask's bits (1 up to 2048) as one "callResult" condition at its sorted place, unless
    // one is there already or the mask has none of them.
    EventFilter& addCallResults(uint32_t mask);
};

// Conditions on streams, joined with AND.
struct StreamFilter
{
    qor::array<qor::string> streamKeys;
    qor::array<qor::string> excludedStreamKeys;
    qor::optional<double> lastEventAfter;
    qor::optional<double> lastEventBefore;
    qor::array<qor::string> partyGenericUris;
    qor::array<AttributeCondition> withAttributes;
    qor::array<AttributeCondition> withoutAttributes;
    // 1 open only, 2 closed only, anything else both.
    int32_t openState = 0;
};

enum class SortOrder : int32_t
{
    ascending = 0,
    descending = 1,
};

// Paging of events in (timestamp, event id) order.
struct EventQueryBounds
{
    qor::optional<int32_t> offset;
    qor::optional<int32_t> limit;
    SortOrder order = SortOrder::ascending;
    qor::optional<double> timestampFrom;
    qor::optional<double> timestampBefore;
    EventPointer<Event> olderThan;
    EventPointer<Event> newerThan;
};

struct StreamQueryBounds
{
    qor::optional<int32_t> offset;
    qor::optional<int32_t> limit;
    SortOrder order = SortOrder::ascending;
};

struct EventQueryEntry
{
    EventPointer<Event> event;
    // The event was live and handed out as it was.
    bool alreadyLoaded = false;
};
struct EventQueryResult
{
    // Matching the filter alone.
    uint32_t totalCount = 0;
    qor::array<EventQueryEntry> entries;
};

struct StreamQueryEntry
{
    StreamPointer stream;
    bool alreadyLoaded = false;
};
struct StreamQueryResult
{
    uint32_t totalCount = 0;
    qor::array<StreamQueryEntry> entries;
};

// An attachment file that no attribute refers to any more.
struct OrphanAttachment
{
    int32_t type = 0;
    qor::string value;
};

// The one store of the engine's history, owned by the context; main thread only. Database failures never throw:
// the operations answer false, 0 (4294967295 for countEventsInRange) or null and leave the records as they were.
// The newest storage made is the engine's, which events and streams write through.
class Storage : qor::noncopyable
{
public:
    // `useLegacyStream`: calls go into the one stream "legacy:calls".
    explicit Storage(bool useLegacyStream);
    virtual ~Storage();

    // Null while no storage lives.
    static Storage* engine() noexcept;

    virtual bool queryEvents(EventQueryResult& out, const EventFilter& filter, const EventQueryBounds& bounds) = 0;
    virtual uint32_t countEventsInRange(const EventFilter& filter, const EventQueryBounds& bounds) = 0;
    virtual bool saveEvent(Event& event) = 0;
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;
    virtual uint32_t countEvents(const EventFilter& filter) = 0;
    virtual uint32_t sumUnread(const StreamFilter& filter) = 0;
    virtual bool renameStreamKey(qor::array_const_ref<char> from, qor::array_const_ref<char> to) = 0;
    // The key under which the conversation lives after its parties were matched again.
    virtual qor::string rematchStreamParties(qor::array_const_ref<char> streamKey);
    virtual bool queryStreams(StreamQueryResult& out, const StreamFilter& filter, const StreamQueryBounds& bounds) = 0;
    virtual bool saveStream(EventStream& stream) = 0;
    virtual bool moveEventToStream(EventPointer<Event> event, qor::array_const_ref<char> streamKey) = 0;
    virtual uint32_t countStreams(const StreamFilter& filter) = 0;
    virtual bool deleteEventStream(qor::array_const_ref<char> streamKey) = 0;
    virtual bool deleteStreams(const StreamFilter& filter) = 0;
    virtual bool deleteAllEvents() = 0;
    virtual bool deleteMatchingEvents(const EventFilter& filter) = 0;
    virtual bool deleteEvents(const qor::array_set<uint32_t>& eventIds) = 0;
    virtual bool findOrphanAttachments(qor::array<OrphanAttachment>& out, int32_t limit) = 0;
    virtual bool deleteOrphanAttachment(int32_t type, qor::array_const_ref<char> value) = 0;
    virtual bool deleteOrphanAttachments() = 0;
    virtual EventPointer<Event> loadDraft(const qor::optional<qor::string>& streamKey) = 0;
    virtual bool loadAllDrafts(EventQueryResult& out) = 0;
    virtual bool saveDraft(Event& draft) = 0;
    virtual bool deleteDraft(const qor::optional<qor::string>& streamKey) = 0;
    // "accountId", "sender" and "streamKey" name columns; any other text an event attribute.
    virtual bool distinctValues(qor::array<qor::string>& out, const EventFilter& filter,
                                qor::array_const_ref<char> column) = 0;

    bool useLegacyStream() const noexcept { return mUseLegacyStream; }

    // The change record since the last announcement; the revision only grows.
    int32_t revision() const noexcept { return mRevision; }
    bool streamsChanged() const noexcept { return mStreamsChanged; }
    const qor::array_set<uint32_t>& changedEventIds() const noexcept { return mChangedEventIds; }
    bool allEventsDeleted() const noexcept { return mAllEventsDeleted; }
    const qor::array_set<qor::string>& changedStreamKeys() const noexcept { return mChangedStreamKeys; }
    const qor::array<qor::pair<qor::string, qor::string>>& movedStreamKeys() const noexcept { return mMovedStreamKeys; }
    // Whether an announcement waits for the loop.
    bool isNotificationPending() const noexcept { return mNotificationPending; }

    // The settings document whose accounts name events' accounts; set by the owner.
    PreferenceKeys::Settings* getSettings() const noexcept { return mSettings; }
    void setSettings(PreferenceKeys::Settings* settings) noexcept { mSettings = settings; }

    // Owner-keyed: registering again replaces the owner's callback. A callback removed while the storage tells
    // its listeners is not called after the removal.
    // Once per announcement, with this storage.
    qor::owner_callback_map<void(Storage&)> mChangeListeners;
    // Every live event that a delete removes, while it is being removed.
    qor::owner_callback_map<void(const EventPointer<Event>&)> mEventRemovedListeners;
    // An attachment id removed from an event.
    qor::owner_callback_map<void(const EventPointer<Event>&, int32_t)> mAttachmentRemovedListeners;
    // A stream key whose unread count changed; empty for any stream.
    qor::owner_callback_map<void(qor::array_const_ref<char>)> mUnreadChangedListeners;
    // Sends the displayed notification of a message the user has now seen; set by the agents collection.
    qor::callback<void(const EventPointer<MessageEvent>&)> displayedNotificationSender;
    // The incoming-call rules' verdict on a party under an account (empty: the active one), which may rewrite the
    // user given; set by the engine context. Unset, new events get no verdict.
    qor::callback<NumberRewriting::Rewriter::Result(qor::array_const_ref<char>, RemoteUser&)> incomingRewriting;

protected:
    // What a committed write changed.
    void recordEventChange(uint32_t eventId);
    void recordStreamChange(qor::array_const_ref<char> streamKey);
    void recordStreamsChanged() noexcept { mStreamsChanged = true; }
    void recordAllEventsDeleted() noexcept { mAllEventsDeleted = true; }
    // Events moved between the streams: both keys changed.
    void recordMove(qor::array_const_ref<char> from, qor::array_const_ref<char> to);
    // Raises the revision and posts the announcement unless one waits.
    void commitChange();

    // A live event that a delete removes: being removed, told to the listeners, removed.
    void removeLiveEvent(Event& event);
    void announceUnreadChanged(qor::array_const_ref<char> streamKey);
    void announceAttachmentRemoved(const EventPointer<Event>& event, int32_t attachmentId);

private:
    // Tells every change listener, then clears the record.
    void notifyChanges();

    bool mUseLegacyStream;
    int32_t mRevision = 1;
    bool mStreamsChanged = false;
    qor::array_set<uint32_t> mChangedEventIds;
    bool mAllEventsDeleted = false;
    qor::array_set<qor::string> mChangedStreamKeys;
    qor::array<qor::pair<qor::string, qor::string>> mMovedStreamKeys;
    qor::message::notifier mNotification;
    bool mNotificationPending = false;
    PreferenceKeys::Settings* mSettings = nullptr;
};

// The account's events whose delivered (kind 0) or displayed (any other kind) notification still waits to be sent,
// newest first, through the storage's own query.
bool queryPendingNotificationEvents(Storage& storage, EventQueryResult& out, qor::array_const_ref<char> accountId,
                                    int32_t kind);
} // namespace Softphone::EventHistory
