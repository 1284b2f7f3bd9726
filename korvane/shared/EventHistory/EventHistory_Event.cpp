#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_LiveRecords.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_same_prefix.h"
#include "core/qor_time.h"
#include "text/qor_xml_tree.h"

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// Id to live event, sorted by id; holds no reference.
qor::array_map<uint32_t, Event*>& registry()
{
    static qor::array_map<uint32_t, Event*> entries;
    return entries;
}

// Removes the id's entry only while it still names this event: a newer object of the id keeps its own.
void unregister(uint32_t id, const Event* event) noexcept
{
    qor::array_map<uint32_t, Event*>& entries = registry();
    const int32_t index = entries.find_index(id);
    if (index < entries.size() && entries.at(index).value == event)
        entries.erase(index);
}

bool isUnsaved(StorageState state) noexcept
{
    return state == StorageState::newRecord || state == StorageState::modified;
}
} // namespace

const Attribute& AttributeMap::get(view key) const noexcept
{
    static const Attribute none;
    // Bisects on the first byte alone, which needs no call and few unpredictable branches, then compares the
    // few keys that share it in full. Every text ends in a zero unit, so an empty key reads as byte 0.
    const auto leadOf = [](const char* text) noexcept { return static_cast<unsigned char>(text[0]); };
    const unsigned char lead = key.size() > 0 ? leadOf(key.data()) : 0;
    const entry* at = begin();
    int32_t n = size();
    while (n > 1) {
        const int32_t half = n / 2;
        at = leadOf(at[half - 1].key.c_str()) < lead ? at + half : at;
        n -= half;
    }
    if (n == 1 && leadOf(at->key.c_str()) < lead)
        ++at;
    // Keys are a few dozen bytes at most: words compared inline cost less than the library's call.
    for (; at != end() && leadOf(at->key.c_str()) == lead; ++at)
        if (at->key.size() == key.size() && qor::hidden::same_short_bytes(at->key.data(), key.data(), key.size()))
            return at->value;
    return none;
}

// The entry is built with its value in place rather than filled in after.
void AttributeMap::setText(view key, view text)
{
    set(key, Attribute{0, qor::string(text)});
}

bool operator==(const AttributeMap& a, const AttributeMap& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a.at(i).key == b.at(i).key) || !(a.at(i).value == b.at(i).value))
            return false;
    return true;
}

RemoteUser::RemoteUser(const StreamParty& party)
    : transportUri(party.currentTransportUri),
      genericUri(party.genericUri),
      displayName(party.displayName),
      contactLabel(party.contactLabel),
      externalId(party.externalId),
      contactId(party.contactId),
      contactSource(party.contactSource),
      quickDialRecordId(party.quickDialRecordId),
      buddyUri(party.buddyUri)
{
    if (const AttributeMap::entry* full = party.attributes.find_entry(view("fullTransportUri")))
        attributes.setText(full->key, full->value.value);
}

RemoteUser RemoteUser::copy() const
{
    RemoteUser out;
    out.transportUri = transportUri;
    out.genericUri = genericUri;
    out.displayName = displayName;
    out.contactLabel = contactLabel;
    out.externalId = externalId;
    out.contactId = contactId;
    out.contactSource = contactSource;
    out.quickDialRecordId = quickDialRecordId;
    out.buddyUri = buddyUri;
    out.attributes = attributes;
    out.storageState = StorageState::modified;
    return out;
}

Event::Event(EventType type) : timestamp(qor::time::absolute_time::now()), mEventType(type) {}

Event::~Event()
{
    if (mEventId != 0)
        unregister(mEventId, this);
}

EventPointer<Event> Event::create(EventType type)
{
    switch (type) {
    case EventType::call:
        return EventPointer<Event>(new CallEvent);
    case EventType::message:
        return EventPointer<Event>(new MessageEvent);
    case EventType::fileTransfer:
        return EventPointer<Event>(new FileTransferEvent);
    default:
        return {};
    }
}

EventPointer<Event> Event::create(EventType type, RemoteUser user)
{
    EventPointer<Event> event = create(type);
    if (event)
        event->addRemoteUser(std::move(user));
    return event;
}

EventPointer<Event> Event::clone() const
{
    EventPointer<Event> copy = create(mEventType);
    if (!copy)
        return copy;
    copy->streamKey = streamKey;
    copy->direction = direction;
    copy->timestamp = timestamp;
    copy->sender = sender;
    copy->accountId = accountId;
    copy->attributes = attributes;
    copy->remoteUsers.reserve(remoteUsers.size());
    for (const RemoteUser& user : remoteUsers)
        copy->remoteUsers.push_back(user.copy());
    copy->attachments.reserve(attachments.size());
    for (const Attachment& attachment : attachments) {
        Attachment fresh;
        fresh.attributes = attachment.attributes;
        fresh.storageState = StorageState::modified;
        copy->attachments.push_back(std::move(fresh));
    }
    return copy;
}

bool Event::countsAsUnread() const
{
    return direction == Direction::incoming;
}

bool CallEvent::countsAsUnread() const
{
    return (getCallResult() & 2) != 0;
}

void Event::describe(qor::string& out, view) const
{
    out.append("{");
    qor::format_append(out, "eventType: %{}; mEventId: %{}", view(toString(mEventType)), mEventId);
    out.append("}");
}

const qor::string& Event::firstTransportUri() const noexcept
{
    static const qor::string none;
    return remoteUsers.empty() ? none : remoteUsers[0].transportUri;
}

void Event::addRemoteUser(RemoteUser user)
{
    // The first user makes the room the array would take, so that each user moves once, into its place.
    if (remoteUsers.capacity() == 0)
        remoteUsers.reserve(4);
    remoteUsers.emplace_back(std::move(user));
    remoteUsers.back().markModified();
    markModified();
}

int32_t Event::findRemoteUser(const qor::dialable_address& address, int32_t start) const
{
    for (int32_t i = start < 0 ? 0 : start; i < remoteUsers.size(); ++i) {
        const RemoteUser& user = remoteUsers[i];
        const qor::dialable_address transport = qor::dialable_address::parse(user.transportUri);
        if ((transport.kind() == address.kind() && transport.text() == address.text()) ||
            user.attributes.text("smartUri") == address.text() ||
            user.attributes.text("dialActionRewrittenTransportUri") == address.text())
            return i;
    }
    return -1;
}

int32_t Event::findRemoteUserByExternalId(view externalId, int32_t start) const
{
    for (int32_t i = start < 0 ? 0 : start; i < remoteUsers.size(); ++i)
        if (view(remoteUsers[i].externalId) == externalId)
            return i;
    return -1;
}

int32_t Event::findRemoteUserByExternalIdAndAddress(view externalId, const qor::dialable_address& address) const
{
    for (int32_t i = 0; i < remoteUsers.size(); ++i)
        if (view(remoteUsers[i].externalId) == externalId &&
            qor::dialable_address::parse(remoteUsers[i].transportUri).is_same_as(address))
            return i;
    return -1;
}

bool Event::setRemoteUserExternalId(view externalId, const qor::dialable_address& address)
{
    bool changed = false;
    for (int32_t i = findRemoteUser(address, 0); i >= 0; i = findRemoteUser(address, i + 1)) {
        RemoteUser& user = remoteUsers[i];
        if (view(user.externalId) == externalId)
            continue;
        user.externalId = externalId;
        user.markModified();
        markModified();
        changed = true;
    }
    return changed;
}

void Event::setAccount(view id)
{
    Storage* storage = Storage::engine();
    PreferenceKeys::Settings* settings = storage ? storage->getSettings() : nullptr;
    qor::string wanted(id);
    if (wanted.empty() && settings)
        wanted = qor::string(view(settings->getActiveAccountId()));
    if (wanted == accountId)
        return;
    accountId = wanted;
    if (!accountId.empty() && settings)
        if (const qor::xml::tree* account = settings->findAccount(accountId))
            attributes.setText("accountName", account->children.get("title").text);
    markModified();
}

int32_t Event::getCallResult() const
{
    int32_t result = 0;
    return qor::parse_int32(result, attributes.text("callResult")) ? result : 0;
}

Event::Attachment* Event::findAttachment(uint32_t attachmentId) noexcept
{
    for (Attachment& attachment : attachments) {
        if (uint32_t(attachment.id) == attachmentId)
            return &attachment;
    }
    return nullptr;
}

const Event::Attachment* Event::findAttachment(uint32_t attachmentId) const noexcept
{
    return const_cast<Event*>(this)->findAttachment(attachmentId);
}

void Event::setCallResult(int32_t result)
{
    attributes.setText("callResult", qor::to_string(result));
    markModified();
}

void Event::setCallErrorCode(view code)
{
    attributes.setText("callErrorCode", code);
    markModified();
}

double Event::getCallDuration() const
{
    qor::convert::parsed_number number;
    qor::convert::text_to_double(number, attributes.text("callDuration"));
    return number.position > 0 ? number.value : 0.0;
}

void Event::setCallDuration(double seconds)
{
    attributes.setText("callDuration", view(qor::convert::double_to_text(seconds)));
    markModified();
}

void Event::setCallDurationUntil(double time)
{
    if (!remoteUsers.empty() && remoteUsers[0].timeDelivered > 0)
        setCallDuration(time - remoteUsers[0].timeDelivered);
}

bool Event::hasUnsavedChanges() const noexcept
{
    if (mStorageState == StorageState::modified)
        return true;
    for (const RemoteUser& user : remoteUsers)
        if (isUnsaved(user.storageState))
            return true;
    for (const Attachment& attachment : attachments)
        if (isUnsaved(attachment.storageState))
            return true;
    return false;
}

void Event::store()
{
    if (mStorageState == StorageState::removed || mStorageState == StorageState::beingRemoved)
        return;
    if (mStorageState != StorageState::newRecord && !hasUnsavedChanges())
        return;
    if (Storage* storage = Storage::engine())
        storage->saveEvent(*this);
}

void Event::markStored() noexcept
{
    mStorageState = StorageState::stored;
    for (RemoteUser& user : remoteUsers)
        user.storageState = StorageState::stored;
    for (Attachment& attachment : attachments)
        attachment.storageState = StorageState::stored;
}

void Event::markBeingRemoved() noexcept
{
    if (mStorageState == StorageState::beingRemoved)
        return;
    mStorageState = StorageState::beingRemoved;
    for (RemoteUser& user : remoteUsers)
        user.storageState = StorageState::beingRemoved;
    for (Attachment& attachment : attachments)
        attachment.storageState = StorageState::beingRemoved;
}

void Event::markRemoved(bool unregisterNow) noexcept
{
    if (mStorageState == StorageState::removed)
        return;
    if (unregisterNow && mEventId != 0)
        unregister(mEventId, this);
    mStorageState = StorageState::removed;
    for (RemoteUser& user : remoteUsers)
        user.storageState = StorageState::removed;
    for (Attachment& attachment : attachments)
        attachment.storageState = StorageState::removed;
}

void Event::setEventId(uint32_t id)
{
    if (id == mEventId)
        return;
    // The old id's entry would outlive the event otherwise.
    if (mEventId != 0)
        unregister(mEventId, this);
    mEventId = id;
    if (id != 0)
        registry().set(id, this);
    markModified();
}

EventPointer<Event> Event::fetch(uint32_t id)
{
    if (Event* live = findLive(id))
        return EventPointer<Event>(live);
    Storage* storage = Storage::engine();
    if (!storage)
        return {};
    EventQueryResult result;
    EventFilter filter;
    filter.eventIds.push_back(id);
    EventQueryBounds bounds;
    bounds.order = SortOrder::descending;
    if (!storage->queryEvents(result, filter, bounds) || result.totalCount != 1 || result.entries.empty())
        return {};
    return result.entries[0].event;
}

qor::array<EventPointer<Event>> Event::fetchMany(qor::array<uint32_t> ids)
{
    qor::array_map<uint32_t, EventPointer<Event>> found;
    qor::array_set<uint32_t> missing;
    for (uint32_t id : ids) {
        if (Event* live = findLive(id))
            found.set(id, EventPointer<Event>(live));
        else
            missing.insert(id);
    }
    Storage* storage = Storage::engine();
    if (!missing.empty() && storage) {
        EventQueryResult result;
        EventFilter filter;
        filter.eventIds = qor::array<uint32_t>(qor::array_const_ref<uint32_t>(missing));
        EventQueryBounds bounds;
        bounds.order = SortOrder::descending;
        storage->queryEvents(result, filter, bounds);
        for (EventQueryEntry& entry : result.entries)
            if (entry.event)
                found.set(entry.event->eventId(), std::move(entry.event));
    }
    qor::array<EventPointer<Event>> out;
    for (uint32_t id : ids)
        if (const auto* entry = found.find_entry(id))
            out.push_back(entry->value);
    return out;
}

void Event::storeAllModified()
{
    Storage* storage = Storage::engine();
    if (!storage)
        return;
    // The entry count is taken once; a save may register events of its own.
    const int32_t count = registry().size();
    for (int32_t i = 0; i < count && i < registry().size(); ++i) {
        Event* event = registry().at(i).value;
        bool worth = event->mStorageState == StorageState::modified;
        if (!worth) {
            for (const RemoteUser& user : event->remoteUsers)
                worth = worth || isUnsaved(user.storageState);
            for (const Attachment& attachment : event->attachments)
                worth = worth || isUnsaved(attachment.storageState);
            worth = worth && event->mStorageState != StorageState::removed &&
                    event->mStorageState != StorageState::beingRemoved;
        }
        if (worth)
            storage->saveEvent(*event);
    }
}

Event* Event::findLive(uint32_t id) noexcept
{
    const auto* entry = registry().find_entry(id);
    return entry ? entry->value : nullptr;
}

int32_t Event::liveCount() noexcept
{
    return registry().size();
}

void Event::dropRemovedFromRegistry() noexcept
{
    qor::array_map<uint32_t, Event*>& entries = registry();
    for (int32_t i = entries.size() - 1; i >= 0; --i)
        if (entries.at(i).value->mStorageState == StorageState::removed)
            entries.erase(i);
}

qor::array<EventPointer<Event>> liveEvents()
{
    qor::array<EventPointer<Event>> out;
    out.reserve(registry().size());
    for (const auto& entry : registry())
        out.push_back(EventPointer<Event>(entry.value));
    return out;
}

namespace hidden
{
void CountOf<Event>::add(Event* record) noexcept
{
    ++record->mRefCount;
}

void CountOf<Event>::release(Event* record) noexcept
{
    if (record->mStorageState == StorageState::stored || record->mStorageState == StorageState::modified)
        record->store();
    if (--record->mRefCount <= 0)
        delete record;
}
} // namespace hidden
} // namespace Softphone::EventHistory
