/*
 * Answers queries by looking up the requested ids and keys among the live objects, and turns
 * writes into change records closed by commitChange. Deletions also mark or remove the live
 * objects concerned, and drop removed events from the registry only after the loop over them has
 * ended. Of the filters, only the event ids and stream keys are read; the bounds have no effect.
 */
#include "EventHistory/EventHistory_EmptyStorage.h"

#include "EventHistory/EventHistory_LiveRecords.h"

namespace Softphone::EventHistory
{
namespace
{
constexpr const char* legacyCallsKey = "legacy:calls";

// Numbers the events of the process, whichever empty storage saves them.
uint32_t lastEventId = 0;

bool isUnsaved(StorageState state) noexcept
{
    return state == StorageState::newRecord || state == StorageState::modified;
}
} // namespace

// Ids without a live event are skipped, and the total counts what was found: for ids 3 and 7 with
// only 7 live it is 1. A filter without ids gives an empty result, which still counts as success.
bool EmptyStorage::queryEvents(EventQueryResult& out, const EventFilter& filter, const EventQueryBounds&)
{
    EventQueryResult result;
    for (uint32_t id : filter.eventIds)
        if (Event* live = Event::findLive(id))
            result.entries.push_back({EventPointer<Event>(live), true});
    result.totalCount = uint32_t(result.entries.size());
    out = std::move(result);
    return true;
}

uint32_t EmptyStorage::countEventsInRange(const EventFilter& filter, const EventQueryBounds&)
{
    uint32_t count = 0;
    for (uint32_t id : filter.eventIds)
        count += Event::findLive(id) ? 1u : 0u;
    return count;
}

bool EmptyStorage::saveEvent(Event& event)
{
    if (event.storageState() == StorageState::removed || event.storageState() == StorageState::beingRemoved)
        return true;
    // The id setter marks a stored event modified; the states stay as they were here.
    const StorageState before = event.storageState();
    // An id of 0 means not yet numbered. The counter is raised before use, so the first id given
    // is 1 and 0 keeps its meaning.
    if (event.eventId() == 0) {
        event.setEventId(++lastEventId);
        if (before == StorageState::stored)
            event.markStored();
    }
    // One unsaved part is enough to announce the event, so a renamed remote user counts even when
    // the event itself is stored. The commit below runs whether or not anything was recorded.
    bool changed = isUnsaved(event.storageState());
    for (const RemoteUser& user : event.remoteUsers)
        changed = changed || isUnsaved(user.storageState);
    for (const Event::Attachment& attachment : event.attachments)
        changed = changed || isUnsaved(attachment.storageState);
    if (changed)
        recordEventChange(event.eventId());
    commitChange();
    return true;
}

bool EmptyStorage::queryStreams(StreamQueryResult& out, const StreamFilter& filter, const StreamQueryBounds&)
{
    StreamQueryResult result;
    for (const qor::string& key : filter.streamKeys) {
        // Other unknown keys are skipped, but the legacy calls stream is made on demand. Saving it
        // announces a stream change and commits, so this query can notify observers.
        if (EventStream* live = EventStream::findLive(key)) {
            result.entries.push_back({StreamPointer(live), true});
        } else if (key == qor::array_const_ref<char>(legacyCallsKey)) {
            StreamPointer made(new EventStream(key));
            saveStream(*made);
            result.entries.push_back({std::move(made), true});
        }
    }
    result.totalCount = uint32_t(result.entries.size());
    out = std::move(result);
    return true;
}

bool EmptyStorage::saveStream(EventStream& stream)
{
    recordStreamChange(stream.streamKey());
    stream.markStored();
    commitChange();
    return true;
}

bool EmptyStorage::moveEventToStream(EventPointer<Event> event, qor::array_const_ref<char> streamKey)
{
    // A move to the same stream returns false and records nothing. The event is dereferenced at
    // once, so it must not be null.
    if (event->streamKey == streamKey)
        return false;
    // The old key has to be recorded before it is overwritten, since both the stream left and the
    // stream joined have changed.
    recordStreamChange(event->streamKey);
    event->streamKey = streamKey;
    recordEventChange(event->eventId());
    recordStreamChange(streamKey);
    commitChange();
    return true;
}

bool EmptyStorage::deleteEventStream(qor::array_const_ref<char> streamKey)
{
    recordStreamChange(streamKey);
    if (EventStream* live = EventStream::findLive(streamKey))
        live->markRemoved(true);
    for (const EventPointer<Event>& event : liveEvents())
        if (event->streamKey == streamKey)
            removeLiveEvent(*event);
    Event::dropRemovedFromRegistry();
    recordStreamsChanged();
    commitChange();
    return true;
}

// The filter is not evaluated: only a general change of the streams is announced, and the live
// objects stay as they are. The same holds for deleteMatchingEvents.
bool EmptyStorage::deleteStreams(const StreamFilter&)
{
    recordStreamsChanged();
    commitChange();
    return true;
}

bool EmptyStorage::deleteMatchingEvents(const EventFilter&)
{
    recordStreamsChanged();
    commitChange();
    return true;
}

bool EmptyStorage::deleteAllEvents()
{
    const qor::array<StreamPointer> streams = liveStreams();
    for (const StreamPointer& stream : streams)
        stream->markRemoved(false);
    // Events still in the new state are passed over; the others are removed.
    for (const EventPointer<Event>& event : liveEvents())
        if (event->storageState() != StorageState::newRecord)
            removeLiveEvent(*event);
    dropRemovedStreams();
    Event::dropRemovedFromRegistry();
    recordAllEventsDeleted();
    recordStreamsChanged();
    commitChange();
    return true;
}

bool EmptyStorage::deleteEvents(const qor::array_set<uint32_t>& eventIds)
{
    // Every requested id is announced, live or not. For ids 3 and 7 with only 7 live, two changes
    // are recorded and one event is removed.
    for (uint32_t id : eventIds)
        recordEventChange(id);
    for (const EventPointer<Event>& event : liveEvents())
        if (eventIds.contains(event->eventId()))
            removeLiveEvent(*event);
    Event::dropRemovedFromRegistry();
    commitChange();
    return true;
}

bool EmptyStorage::loadAllDrafts(EventQueryResult& out)
{
    // Resets the output, so a reused result object does not keep earlier entries.
    out = EventQueryResult();
    return true;
}
} // namespace Softphone::EventHistory
