// A recording event-history storage for tests: rows kept in memory, every operation counted, failures scripted.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Softphone::EventHistory::test
{
// A remote user known by one address, as transport and generic URI.
inline RemoteUser userAt(qor::array_const_ref<char> address)
{
    // Both URIs hold the same text, so a comparison by either one finds the user; the remaining
    // fields keep their defaults.
    RemoteUser user;
    user.transportUri = address;
    user.genericUri = address;
    return user;
}

// Keeps a copy of every saved event and stream as its row and builds new live objects from the rows, as a
// database would; queries go through the live registries first. Filters read the stream key, type, times, ids,
// account, direction, hidden flag and attribute conditions; streams the keys and open state. Main thread only.
class TestStorage : public Storage
{
public:
    // The event's id is the key of `events` and is not repeated here. `saveEvent` fills the row
    // and `load` reads it back field by field, so a field added here has to be copied in both, or
    // it is lost when an event is rebuilt.
    struct EventRow
    {
        EventType type = EventType::unknown;
        qor::string streamKey;
        Direction direction = Direction::unspecified;
        double timestamp = 0;
        qor::string sender;
        qor::string accountId;
        bool hidden = false;
        AttributeMap attributes;
        qor::array<RemoteUser> remoteUsers;
        qor::array<Event::Attachment> attachments;
    };
    // Keyed in `streams` by the stream key. `saveStream` fills it and `queryStreams` copies it
    // back, so the two have to cover the same fields.
    struct StreamRow
    {
        qor::array<StreamParty> parties;
        AttributeMap attributes;
        uint32_t lastEventId = 0;
        int32_t unreadCount = 0;
        double lastEventTimestamp = 0;
        double lastSeenTimestamp = 0;
        // Starts as open, so a row given to `putStream` without this field set passes a filter for
        // open streams. `matches` compares with exactly 1 and 0.
        int32_t isOpen = 1;
    };

    explicit TestStorage(bool useLegacyStream = false) : Storage(useLegacyStream) {}

    // Every saveEvent call, in order, and the ones that wrote a row.
    std::vector<const Event*> stored;
    // Counts only saves that got past the failure, removal and no-change checks, while `stored`
    // grows with each call. The gap between the two is the number of saves that wrote nothing.
    int32_t eventWrites = 0;
    // Counts successful writes only; `streamsWritten` also names the streams whose save was
    // refused while `failing`.
    int32_t streamWrites = 0;
    std::vector<std::string> streamsWritten;
    std::vector<std::string> renames;
    // Filled by successful calls only: a deletion refused while `failing` leaves no entry.
    std::vector<std::string> deletedStreams;
    // The filters and bounds of every event query, and the stream filters.
    std::vector<EventFilter> eventFilters;
    // Runs parallel to `eventFilters`: entry i of both belongs to the same `queryEvents` call. The
    // counting calls add to neither.
    std::vector<EventQueryBounds> eventBounds;
    std::vector<StreamFilter> streamFilters;
    // The next this many event saves fail; while `failing` every operation answers its failure value.
    int32_t failSaves = 0;
    // Unlike `failSaves`, which only `saveEvent` looks at, this stays in force until the test
    // clears it.
    bool failing = false;

    std::map<uint32_t, EventRow> events;
    std::map<std::string, StreamRow> streams;
    // Starts at 1 because `saveEvent` reads an id of 0 as "not yet given one".
    uint32_t nextId = 1;

    // The row of the stream written as its rows stand, so that a query builds it.
    void putStream(qor::array_const_ref<char> key, const StreamRow& row)
    {
        // Goes round `saveStream`, so no write is counted and no change is recorded. A row already
        // under the key is replaced whole.
        streams[std::string(key.begin(), key.end())] = row;
    }

    bool queryEvents(EventQueryResult& out, const EventFilter& filter, const EventQueryBounds& bounds) override
    {
        // Noted before the failure check, so a test can also see the queries that were refused.
        eventFilters.push_back(filter);
        eventBounds.push_back(bounds);
        if (failing)
            return false;
        std::vector<uint32_t> ids = matching(filter);
        // Orders by time and then by id, so rows with equal times have a fixed order and pages
        // neither overlap nor skip. With id 1 and id 2 at time 5 and id 3 at time 7, ascending
        // gives 1, 2, 3 and descending 3, 2, 1. The sort is needed because `matching` returns the
        // ids in id order.
        std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
            const auto key = [&](uint32_t id) { return std::make_pair(events[id].timestamp, id); };
            return bounds.order == SortOrder::descending ? key(b) < key(a) : key(a) < key(b);
        });
        // Taken before paging, so the result tells how many rows match, not how many it carries.
        const uint32_t total = uint32_t(ids.size());
        // Clamped to the number of matches, so an offset past the end gives an empty page and no
        // read outside `ids`. With 5 matches, offset 3 and limit 4, `first` is 3 and `last` is
        // min(5, 7) = 5: two entries, with a total of 5.
        const size_t first = std::min(ids.size(), size_t(bounds.offset.value_or(0)));
        // A missing or negative limit means up to the end; a limit of 0 gives an empty page.
        const size_t last =
            bounds.limit && *bounds.limit >= 0 ? std::min(ids.size(), first + size_t(*bounds.limit)) : ids.size();
        // An empty page is a success that leaves `out` as the caller passed it, the total
        // included.
        if (first == last)
            return true;
        EventQueryResult result;
        result.totalCount = total;
        for (size_t i = first; i < last; ++i)
            result.entries.push_back(load(ids[i]));
        out = std::move(result);
        return true;
    }
    // Failure is told by the largest 32-bit value, so it differs from a count of 0; `countEvents`
    // answers 0 in both cases. The bounds are not applied.
    uint32_t countEventsInRange(const EventFilter& filter, const EventQueryBounds&) override
    {
        return failing ? 0xFFFFFFFFu : uint32_t(matching(filter).size());
    }
    bool saveEvent(Event& event) override
    {
        // Comes before every check, so refused and skipped saves are noted too. The pointers own
        // nothing and serve for comparing only, as the event may be gone by the time the test
        // looks.
        stored.push_back(&event);
        if (failing || failSaves > 0) {
            // Used up one per call and never taken below 0. With `failSaves` at 2 the first two
            // saves answer false and the third goes on to write. A refused event is not marked as
            // stored, so it can be saved again.
            failSaves -= failSaves > 0 ? 1 : 0;
            return false;
        }
        // A late save of a removed event must not bring its row back; it counts as done.
        if (event.storageState() == StorageState::removed || event.storageState() == StorageState::beingRemoved)
            return true;
        // A new record is written even when nothing on it has changed, as it has no row yet.
        if (event.storageState() != StorageState::newRecord && !event.hasUnsavedChanges())
            return true;
        ++eventWrites;
        // An event that brings its own id pushes the counter past it: with `nextId` at 3, saving
        // id 7 makes it 8. Without that, a later new event would be handed 7 and overwrite this
        // row.
        if (event.eventId() == 0)
            event.setEventId(nextId++);
        else
            nextId = std::max(nextId, event.eventId() + 1);
        // Makes the row or overwrites the one under the same id, so saving an event again does not
        // add a second row.
        EventRow& row = events[event.eventId()];
        row.type = event.eventType();
        row.streamKey = event.streamKey;
        row.direction = event.direction;
        row.timestamp = event.timestamp;
        row.sender = event.sender;
        row.accountId = event.accountId;
        row.hidden = event.hidden;
        row.attributes = event.attributes;
        row.remoteUsers = event.remoteUsers;
        row.attachments = event.attachments;
        // Comes after the whole row is filled, and the early returns above do not reach it. The
        // change is then recorded by id and committed, the same order as in `saveStream` and
        // `deleteEvents`.
        event.markStored();
        recordEventChange(event.eventId());
        commitChange();
        return true;
    }
    // The three transaction calls only answer. They keep no copy of the rows, so what was saved
    // between a begin and a rollback stays in `events`.
    bool beginTransaction() override { return !failing; }
    bool commitTransaction() override { return !failing; }
    bool rollbackTransaction() override { return !failing; }
    uint32_t countEvents(const EventFilter& filter) override { return failing ? 0 : uint32_t(matching(filter).size()); }
    uint32_t sumUnread(const StreamFilter& filter) override
    {
        uint32_t sum = 0;
        for (const auto& [key, row] : streams)
            if (!failing && matches(key, row, filter))
                sum += uint32_t(row.unreadCount);
        return sum;
    }
    // Noted as "from>to"; nothing moves.
    bool renameStreamKey(qor::array_const_ref<char> from, qor::array_const_ref<char> to) override
    {
        // Noted even while `failing`; the answer is false either way.
        renames.push_back(std::string(from.begin(), from.end()) + ">" + std::string(to.begin(), to.end()));
        return false;
    }
    bool queryStreams(StreamQueryResult& out, const StreamFilter& filter, const StreamQueryBounds&) override
    {
        streamFilters.push_back(filter);
        if (failing)
            return false;
        StreamQueryResult result;
        for (const auto& [key, row] : streams) {
            if (!matches(key, row, filter))
                continue;
            // The bounds are not applied, so the total equals the number of entries.
            ++result.totalCount;
            // A stream that is already live is handed out as it stands, so there is one object per
            // key. Its fields may be newer than the row, and it was the row that the filter
            // judged.
            if (EventStream* live =
                    EventStream::findLive(qor::array_const_ref<char>(key.data(), int32_t(key.size())))) {
                result.entries.push_back({StreamPointer(live), true});
                continue;
            }
            // No live object has this key, so one is built from the row. It is marked as stored
            // once its fields are set, because they are what the row already holds.
            StreamPointer made(new EventStream(qor::array_const_ref<char>(key.data(), int32_t(key.size()))));
            made->parties = row.parties;
            made->attributes = row.attributes;
            made->lastEventId = row.lastEventId;
            made->unreadCount = row.unreadCount;
            made->lastEventTimestamp = row.lastEventTimestamp;
            made->lastSeenTimestamp = row.lastSeenTimestamp;
            made->isOpen = row.isOpen;
            made->markStored();
            result.entries.push_back({std::move(made), false});
        }
        out = std::move(result);
        return true;
    }
    bool saveStream(EventStream& stream) override
    {
        // Noted ahead of the failure check, so a refused save shows here but not in
        // `streamWrites`.
        streamsWritten.push_back(std::string(stream.streamKey().begin(), stream.streamKey().end()));
        if (failing)
            return false;
        ++streamWrites;
        StreamRow& row = streams[std::string(stream.streamKey().begin(), stream.streamKey().end())];
        row.parties = stream.parties;
        row.attributes = stream.attributes;
        row.lastEventId = stream.lastEventId;
        row.unreadCount = stream.unreadCount;
        row.lastEventTimestamp = stream.lastEventTimestamp;
        row.lastSeenTimestamp = stream.lastSeenTimestamp;
        row.isOpen = stream.isOpen;
        stream.markStored();
        recordStreamsChanged();
        recordStreamChange(stream.streamKey());
        commitChange();
        return true;
    }
    bool moveEventToStream(EventPointer<Event>, qor::array_const_ref<char>) override { return false; }
    uint32_t countStreams(const StreamFilter& filter) override
    {
        uint32_t count = 0;
        for (const auto& [key, row] : streams)
            if (!failing && matches(key, row, filter))
                ++count;
        return count;
    }
    // Noted in `deletedStreams`; the stream's row goes.
    bool deleteEventStream(qor::array_const_ref<char> streamKey) override
    {
        if (failing)
            return false;
        // The key is noted and the answer is true even when no such row exists. The stream's
        // events stay in `events`.
        deletedStreams.emplace_back(streamKey.begin(), streamKey.end());
        streams.erase(deletedStreams.back());
        return true;
    }
    // The three bulk deletions always refuse and remove nothing; a test that needs rows gone uses
    // `deleteEvents`.
    bool deleteStreams(const StreamFilter&) override { return false; }
    bool deleteAllEvents() override { return false; }
    bool deleteMatchingEvents(const EventFilter&) override { return false; }
    // Removes the rows; live events of them go through the removal and leave the registry.
    bool deleteEvents(const qor::array_set<uint32_t>& eventIds) override
    {
        if (failing)
            return false;
        for (uint32_t id : eventIds) {
            // The row goes whether or not the event is live. An id without a row is no error and
            // is still recorded as changed.
            events.erase(id);
            if (Event* live = Event::findLive(id))
                removeLiveEvent(*live);
            recordEventChange(id);
        }
        // Runs once after the loop, when every live event of the set has been through its removal,
        // and ahead of the single commit for the whole set.
        Event::dropRemovedFromRegistry();
        commitChange();
        return true;
    }
    // From here on the attachment and draft calls answer success without touching their output, as
    // if nothing was found. `loadDraft` gives an empty pointer in either case.
    bool findOrphanAttachments(qor::array<OrphanAttachment>&, int32_t) override { return !failing; }
    bool deleteOrphanAttachment(int32_t, qor::array_const_ref<char>) override { return !failing; }
    bool deleteOrphanAttachments() override { return !failing; }
    EventPointer<Event> loadDraft(const qor::optional<qor::string>&) override { return {}; }
    bool loadAllDrafts(EventQueryResult&) override { return !failing; }
    bool saveDraft(Event&) override { return !failing; }
    bool deleteDraft(const qor::optional<qor::string>&) override { return !failing; }
    bool distinctValues(qor::array<qor::string>&, const EventFilter&, qor::array_const_ref<char>) override
    {
        return !failing;
    }

private:
    static bool hasCondition(const AttributeMap& attributes, const AttributeCondition& condition)
    {
        const AttributeMap::entry* found = attributes.find_entry(condition.key);
        if (!found)
            return false;
        // A condition without values asks only that the key exists; otherwise one equal value is
        // enough. For the values "1" and "2", an attribute holding "2" passes and one holding "3"
        // does not.
        return condition.values.empty() || std::any_of(condition.values.begin(), condition.values.end(),
                                                       [&](const qor::string& v) { return v == found->value.value; });
    }

    std::vector<uint32_t> matching(const EventFilter& filter)
    {
        std::vector<uint32_t> out;
        for (const auto& entry : events) {
            const uint32_t id = entry.first;
            const auto& row = entry.second;
            // Each filter field that is set must hold, and an unset one passes. Times get a
            // tolerance of 0.0001: a row at 10 passes a `timestampFrom` of 10.00005, since 10 is
            // not below 9.99995, but fails a `timestampAfter` of 9.99995, since 10 is not above
            // 10.00005. So `timestampFrom` takes in its own moment, while `timestampAfter` and
            // `timestampBefore` leave theirs out.
            if ((filter.streamKey && !(row.streamKey == *filter.streamKey)) ||
                (filter.eventType && uint32_t(row.type) != *filter.eventType) ||
                (filter.timestampFrom && row.timestamp < *filter.timestampFrom - 0.0001) ||
                (filter.timestampAfter && row.timestamp <= *filter.timestampAfter + 0.0001) ||
                (filter.timestampBefore && row.timestamp >= *filter.timestampBefore - 0.0001) ||
                (!filter.eventIds.empty() &&
                 std::find(filter.eventIds.begin(), filter.eventIds.end(), id) == filter.eventIds.end()) ||
                (filter.accountId && !(row.accountId == *filter.accountId)) ||
                (filter.directionMask && (uint32_t(row.direction) & *filter.directionMask) == 0) ||
                (filter.hidden && row.hidden != *filter.hidden))
                continue;
            // Empty condition lists pass both tests, so a filter without attributes is not
            // narrowed here.
            if (std::all_of(filter.withAttributes.begin(), filter.withAttributes.end(),
                            [&](const AttributeCondition& c) { return hasCondition(row.attributes, c); }) &&
                std::none_of(filter.withoutAttributes.begin(), filter.withoutAttributes.end(),
                             [&](const AttributeCondition& c) { return hasCondition(row.attributes, c); }))
                out.push_back(id);
        }
        return out;
    }

    static bool matches(const std::string& key, const StreamRow& row, const StreamFilter& filter)
    {
        // Refers to the key's own characters without copying them, so it holds only as long as
        // `key` does.
        const qor::array_const_ref<char> text(key.data(), int32_t(key.size()));
        if (!filter.streamKeys.empty() && std::none_of(filter.streamKeys.begin(), filter.streamKeys.end(),
                                                       [&](const qor::string& k) { return k == text; }))
            return false;
        // Exclusion wins: a key named in both lists does not match.
        if (std::any_of(filter.excludedStreamKeys.begin(), filter.excludedStreamKeys.end(),
                        [&](const qor::string& k) { return k == text; }))
            return false;
        if (!std::all_of(filter.withAttributes.begin(), filter.withAttributes.end(),
                         [&](const AttributeCondition& c) { return hasCondition(row.attributes, c); }) ||
            std::any_of(filter.withoutAttributes.begin(), filter.withoutAttributes.end(),
                        [&](const AttributeCondition& c) { return hasCondition(row.attributes, c); }))
            return false;
        // An `openState` of 1 keeps open streams and 2 keeps closed ones; any other value lets
        // both through.
        return (filter.openState != 1 || row.isOpen == 1) && (filter.openState != 2 || row.isOpen == 0);
    }

    EventQueryEntry load(uint32_t id)
    {
        // The live object is returned with its present fields, unsaved changes included, although
        // `matching` judged the row.
        if (Event* live = Event::findLive(id))
            return {EventPointer<Event>(live), true};
        const EventRow& row = events[id];
        EventPointer<Event> made = Event::create(row.type);
        made->streamKey = row.streamKey;
        made->direction = row.direction;
        made->timestamp = row.timestamp;
        made->sender = row.sender;
        made->accountId = row.accountId;
        made->hidden = row.hidden;
        made->attributes = row.attributes;
        made->remoteUsers = row.remoteUsers;
        made->attachments = row.attachments;
        // Without the id a later save would take a fresh one and write a second row. Marking as
        // stored comes last, when the object agrees with its row.
        made->setEventId(id);
        made->markStored();
        return {std::move(made), false};
    }
};
} // namespace Softphone::EventHistory::test
