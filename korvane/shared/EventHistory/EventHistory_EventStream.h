// The conversation streams of the history: parties, attributes, seen and unread state, kept once per stream key
// while alive and written back by their last pointer.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone::EventHistory
{
// Main thread only. Made on the heap and owned by its pointers; the registry of live streams holds one entry per
// key without owning it. A stream is born modified, so that its first release or store writes it.
class EventStream : qor::noncopyable
{
public:
    // Registered under the key; the storage marks the streams it builds from rows stored.
    explicit EventStream(qor::array_const_ref<char> streamKey);
    ~EventStream();

    // The live stream of the key, else the one stream the engine's storage finds for it; never made here.
    static StreamPointer get(qor::array_const_ref<char> streamKey);
    // "single:" and the party's generic URI. An existing stream gets the party updated when `create` is set; a
    // missing one is made with the party and written at once, or null without `create`.
    static StreamPointer getForParty(const StreamParty& party, bool create);
    // "gen:" and a unique id of at most 16 characters, written at once.
    static StreamPointer createGenerated();
    // ":" and the text, as getForParty does without a party.
    static StreamPointer getForRecipients(qor::array_const_ref<char> text, bool create);
    // "attention" = "Attention" on the stream of the key, written as its pointer goes.
    static void setAttention(qor::array_const_ref<char> streamKey);
    // Writes every live stream that is modified.
    static void storeAllModified();
    // The registry, for the storages: the live stream of the key (no reference), and the number of entries.
    static EventStream* findLive(qor::array_const_ref<char> streamKey) noexcept;
    static int32_t liveCount() noexcept;

    const qor::string& streamKey() const noexcept { return mStreamKey; }
    StorageState storageState() const noexcept { return mStorageState; }
    int32_t referenceCount() const noexcept { return mRefCount; }

    // The index of the party with the same generic URI, or the number of parties.
    int32_t findParty(const StreamParty& party) const noexcept;
    // At its sorted place when its generic URI is new; the index of the inserted or existing party.
    bool insertParty(const StreamParty& party, int32_t* index = nullptr);
    // Repairs the party and inserts it when its generic URI is new; the stream is modified either way.
    void addParty(StreamParty party);
    // As addParty for each, in one merge: of parties sharing a new generic URI the first is kept.
    void addParties(qor::array<StreamParty> added);
    // Repairs the party and puts it over the party of its generic URI when they differ; one of a new generic URI
    // is not added.
    void updateParty(StreamParty party);

    // Seen up to the time: written at the next release, and its incoming messages told that they were displayed.
    void markSeen(double seenTime);

    // Every state but new and removed becomes modified.
    void markModified() noexcept
    {
        if (mStorageState != StorageState::newRecord && mStorageState != StorageState::removed)
            mStorageState = StorageState::modified;
    }
    void markStored() noexcept { mStorageState = StorageState::stored; }
    // Writes the stream through the engine's storage when it is modified.
    void store();
    // Never written again; `unregister` takes it out of the registry at once.
    void markRemoved(bool unregister) noexcept;

    // Live only, never stored.
    qor::json::dict properties;
    // The newest visible event; 0 when none. Kept by the storage, like the times and the count below.
    uint32_t lastEventId = 0;
    qor::array<StreamParty> parties;
    AttributeMap attributes;
    int32_t unreadCount = 0;
    double lastEventTimestamp;
    double lastSeenTimestamp = 0;
    // 1 open, 0 closed.
    int32_t isOpen = 1;

private:
    friend struct hidden::CountOf<EventStream>;

    qor::string mStreamKey;
    StorageState mStorageState = StorageState::modified;
    int32_t mRefCount = 0;
};

} // namespace Softphone::EventHistory
