#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_LiveRecords.h"
#include "EventHistory/EventHistory_Storage.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_array_map.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"

#include <algorithm>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr const char* legacyCallsKey = "legacy:calls";

// Key to live stream, sorted by key bytes; holds no reference.
qor::array_map<qor::string, EventStream*>& registry()
{
    static qor::array_map<qor::string, EventStream*> entries;
    return entries;
}

// Removes the key's entry only while it still names this stream: a newer stream of the key keeps its own.
void unregister(view key, const EventStream* stream) noexcept
{
    qor::array_map<qor::string, EventStream*>& entries = registry();
    const int32_t index = entries.find_index(key);
    if (index < entries.size() && entries.at(index).value == stream)
        entries.erase(index);
}

void warnBrokenPrecondition(view text)
{
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message(text);
}

// A visible ASCII character survives the trimming and cleaning of an address, which is then never empty; most
// parties have one, and are spared the parse.
bool visiblyNonEmpty(view text) noexcept
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7F'; });
}

void repair(StreamParty& party)
{
    if (!visiblyNonEmpty(party.currentTransportUri) &&
        qor::dialable_address::parse(party.currentTransportUri).kind() == qor::dialable_address::empty)
        party.currentTransportUri = party.genericUri;
    if (party.displayName.empty())
        party.displayName = party.currentTransportUri;
}

// A new stream of the key, written at once.
StreamPointer makeStored(view key)
{
    StreamPointer stream(new EventStream(key));
    stream->store();
    return stream;
}
} // namespace

StreamParty StreamParty::fromRemoteUser(const RemoteUser& user)
{
    StreamParty party;
    party.genericUri = user.genericUri;
    party.displayName = user.displayName;
    party.contactLabel = user.contactLabel;
    party.contactId = user.contactId;
    party.contactSource = user.contactSource;
    party.externalId = user.externalId;
    party.quickDialRecordId = user.quickDialRecordId;
    party.buddyUri = user.buddyUri;
    party.currentTransportUri = user.transportUri;
    if (const AttributeMap::entry* full = user.attributes.find_entry(view("fullTransportUri")))
        party.attributes.setText(full->key, full->value.value);
    return party;
}

uint32_t StreamParty::getRights() const noexcept
{
    uint64_t rights = 0;
    view rest;
    const qor::string& text = attributes.text("rights");
    if (text.empty() || !qor::parse_unsigned_decimal(rights, 0, 0xFFFFFFFFu, text, &rest) || !rest.empty())
        return 0;
    return uint32_t(rights);
}

void StreamParty::setRights(uint32_t rights)
{
    qor::string text;
    qor::append_decimal(text, int64_t(rights));
    attributes.setText("rights", text);
}

bool operator==(const StreamParty& a, const StreamParty& b) noexcept
{
    return a.genericUri == b.genericUri && a.displayName == b.displayName && a.contactLabel == b.contactLabel &&
           a.contactId == b.contactId && a.contactSource == b.contactSource && a.externalId == b.externalId &&
           a.quickDialRecordId == b.quickDialRecordId && a.buddyUri == b.buddyUri &&
           a.currentTransportUri == b.currentTransportUri && a.attributes == b.attributes;
}

EventStream::EventStream(view streamKey) : lastEventTimestamp(qor::time::absolute_time::now()), mStreamKey(streamKey)
{
    registry().set(mStreamKey, this);
}

EventStream::~EventStream()
{
    if (mStorageState != StorageState::removed)
        unregister(mStreamKey, this);
}

StreamPointer EventStream::get(view streamKey)
{
    if (EventStream* live = findLive(streamKey))
        return StreamPointer(live);
    Storage* storage = Storage::engine();
    if (!storage)
        return {};
    StreamQueryResult result;
    StreamFilter filter;
    filter.streamKeys.push_back(qor::string(streamKey));
    StreamQueryBounds bounds;
    bounds.order = SortOrder::descending;
    if (!storage->queryStreams(result, filter, bounds) || result.totalCount != 1 || result.entries.empty())
        return {};
    return result.entries[0].stream;
}

StreamPointer EventStream::getForParty(const StreamParty& party, bool create)
{
    const qor::string key = qor::string("single:").append(party.genericUri);
    StreamPointer stream = get(key);
    if (!stream) {
        if (!create)
            return {};
        stream = StreamPointer(new EventStream(key));
        stream->insertParty(party);
        stream->store();
        return stream;
    }
    if (create)
        stream->updateParty(party);
    return stream;
}

StreamPointer EventStream::createGenerated()
{
    return makeStored(qor::string("gen:").append(Softphone::makeUniqueId(16)));
}

StreamPointer EventStream::getForRecipients(view text, bool create)
{
    const qor::string key = qor::string(":").append(text);
    StreamPointer stream = get(key);
    if (!stream && create)
        stream = makeStored(key);
    return stream;
}

void EventStream::setAttention(view streamKey)
{
    StreamPointer stream = get(streamKey);
    if (!stream) {
        warnBrokenPrecondition(qor::formatted("Attention asked for the unknown stream %{}", streamKey));
        return;
    }
    stream->attributes.setText("attention", "Attention");
    stream->markModified();
}

void EventStream::storeAllModified()
{
    Storage* storage = Storage::engine();
    if (!storage)
        return;
    const int32_t count = registry().size();
    for (int32_t i = 0; i < count && i < registry().size(); ++i) {
        EventStream* stream = registry().at(i).value;
        if (stream->mStorageState == StorageState::modified)
            storage->saveStream(*stream);
    }
}

EventStream* EventStream::findLive(view streamKey) noexcept
{
    const auto* entry = registry().find_entry(streamKey);
    return entry ? entry->value : nullptr;
}

int32_t EventStream::liveCount() noexcept
{
    return registry().size();
}

qor::array<StreamPointer> liveStreams()
{
    qor::array<StreamPointer> out;
    out.reserve(registry().size());
    for (const auto& entry : registry())
        out.push_back(StreamPointer(entry.value));
    return out;
}

void dropRemovedStreams() noexcept
{
    auto& entries = registry();
    for (int32_t i = entries.size() - 1; i >= 0; --i)
        if (entries.at(i).value->storageState() == StorageState::removed)
            entries.erase(i);
}

int32_t EventStream::findParty(const StreamParty& party) const noexcept
{
    const int32_t index = qor::hidden::sorted_lower_bound<qor::default_comparator>(
        parties, view(party.genericUri), [](const StreamParty& p) { return view(p.genericUri); });
    return index < parties.size() && parties[index].genericUri == party.genericUri ? index : parties.size();
}

bool EventStream::insertParty(const StreamParty& party, int32_t* index)
{
    const int32_t at = qor::hidden::sorted_lower_bound<qor::default_comparator>(
        parties, view(party.genericUri), [](const StreamParty& p) { return view(p.genericUri); });
    if (index)
        *index = at;
    if (at < parties.size() && parties[at].genericUri == party.genericUri)
        return false;
    parties.insert(at, party);
    return true;
}

void EventStream::addParty(StreamParty party)
{
    repair(party);
    insertParty(party);
    markModified();
}

void EventStream::addParties(qor::array<StreamParty> added)
{
    if (added.empty())
        return;
    const auto uriLess = [](const StreamParty& a, const StreamParty& b) {
        return qor::default_comparator::less(view(a.genericUri), view(b.genericUri));
    };
    qor::array<int32_t> order;
    order.reserve(added.size());
    for (int32_t i = 0; i < added.size(); ++i) {
        repair(added[i]);
        order.push_back(i);
    }
    // Stable, so that the first of a generic URI leads its run, and only it stays.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return uriLess(added[a], added[b]); });
    int32_t unique = 0;
    for (int32_t k = 0; k < order.size(); ++k)
        if (unique == 0 || !(added[order[unique - 1]].genericUri == added[order[k]].genericUri))
            order[unique++] = order[k];
    order.pop_back(order.size() - unique);
    // Reserved, so that each party is moved once, in its place.
    qor::array<StreamParty> merged;
    merged.reserve(parties.size() + order.size());
    int32_t kept = 0;
    for (const int32_t k : order) {
        StreamParty& party = added[k];
        while (kept < parties.size() && uriLess(parties[kept], party))
            merged.emplace_back(std::move(parties[kept++]));
        if (kept == parties.size() || !(parties[kept].genericUri == party.genericUri))
            merged.emplace_back(std::move(party));
    }
    while (kept < parties.size())
        merged.emplace_back(std::move(parties[kept++]));
    parties = std::move(merged);
    markModified();
}

void EventStream::updateParty(StreamParty party)
{
    if (qor::dialable_address::parse(party.currentTransportUri).kind() == qor::dialable_address::empty) {
        Logging::log("Warning: Updating Stream Party with Empty Transport Uri");
        Logging::log(qor::formatted("Stream Party: \nGeneric Uri:%{} \nDisplay Name:%{} \nContact Label:%{} \nContact "
                                    "Id:%{}:%{} \nExternal Id:%{} \nQuick Dial Record Id:%{} \nBuddy Uri:%{} "
                                    "\nCurrent Transport Uri:%{} \n",
                                    party.genericUri, party.displayName, party.contactLabel, party.contactId,
                                    party.contactSource, party.externalId, party.quickDialRecordId, party.buddyUri,
                                    qor::dialable_address::parse(party.currentTransportUri).text()));
    }
    repair(party);
    const int32_t index = findParty(party);
    if (index < parties.size()) {
        if (parties[index] == party)
            return;
        parties[index] = std::move(party);
    }
    markModified();
}

void EventStream::markSeen(double seenTime)
{
    lastSeenTimestamp = seenTime;
    markModified();
    Storage* storage = Storage::engine();
    if (!storage)
        return;
    EventFilter filter;
    filter.streamKey = mStreamKey;
    filter.eventType = uint32_t(EventType::message);
    filter.directionMask = uint32_t(Direction::incoming);
    filter.timestampBefore = seenTime + 0.001;
    filter.withAttributes.push_back(AttributeCondition{qor::string("displayedDnInfo"), {}});
    EventQueryBounds bounds;
    bounds.order = SortOrder::descending;
    EventQueryResult displayed;
    if (storage->queryEvents(displayed, filter, bounds) && storage->displayedNotificationSender)
        for (const EventQueryEntry& entry : displayed.entries)
            if (EventPointer<MessageEvent> message{entry.event})
                storage->displayedNotificationSender(message);
    filter.withAttributes.back().key = "deleteAfterDisplayedInSeconds";
    EventQueryResult selfDeleting;
    if (storage->queryEvents(selfDeleting, filter, bounds))
        for (const EventQueryEntry& entry : selfDeleting.entries)
            entry.event->scheduleDeleteAfterDisplayed(seenTime);
}

void EventStream::store()
{
    if (mStorageState != StorageState::modified)
        return;
    if (Storage* storage = Storage::engine())
        storage->saveStream(*this);
}

void EventStream::markRemoved(bool unregisterNow) noexcept
{
    if (mStorageState == StorageState::removed)
        return;
    if (unregisterNow)
        unregister(mStreamKey, this);
    mStorageState = StorageState::removed;
}

void Event::setStream(StreamPointer stream)
{
    if (stream)
        streamKey = stream->streamKey();
}

EventPointer<Event> Event::ensureStream(const EventPointer<Event>& event)
{
    if (!event || !event->streamKey.empty())
        return event;
    Storage* storage = Storage::engine();
    if (event->eventType() == EventType::call && storage && storage->useLegacyStream()) {
        // The storage keeps the stream; the key holds even while it cannot be read.
        const StreamPointer legacy = EventStream::get(legacyCallsKey);
        event->streamKey = legacyCallsKey;
        return event;
    }
    if (event->remoteUsers.empty()) {
        warnBrokenPrecondition("A stream asked for an event without a remote user");
        return event;
    }
    event->setStream(EventStream::getForParty(StreamParty::fromRemoteUser(event->remoteUsers[0]), true));
    return event;
}

namespace hidden
{
void CountOf<EventStream>::add(EventStream* record) noexcept
{
    ++record->mRefCount;
}

void CountOf<EventStream>::release(EventStream* record) noexcept
{
    if (record->mStorageState == StorageState::modified)
        record->store();
    if (--record->mRefCount <= 0)
        delete record;
}
} // namespace hidden
} // namespace Softphone::EventHistory
