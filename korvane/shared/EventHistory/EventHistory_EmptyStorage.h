// The history storage that keeps nothing: writes only announce their changes, and queries answer from the live
// events and streams.
#pragma once

#include "EventHistory/EventHistory_Storage.h"

namespace Softphone::EventHistory
{
// The storage of a provider that wants no history. Main thread only; owned by the context. Events it saves get
// ids from a process-wide counter and keep their states; nothing survives the live objects.
class EmptyStorage final : public Storage
{
public:
    using Storage::Storage;

    bool queryEvents(EventQueryResult& out, const EventFilter& filter, const EventQueryBounds& bounds) override;
    uint32_t countEventsInRange(const EventFilter& filter, const EventQueryBounds& bounds) override;
    bool saveEvent(Event& event) override;
    bool beginTransaction() override { return true; }
    bool commitTransaction() override { return true; }
    bool rollbackTransaction() override { return true; }
    uint32_t countEvents(const EventFilter&) override { return 0; }
    uint32_t sumUnread(const StreamFilter&) override { return 0; }
    bool renameStreamKey(qor::array_const_ref<char>, qor::array_const_ref<char>) override { return false; }
    qor::string rematchStreamParties(qor::array_const_ref<char> streamKey) override { return qor::string(streamKey); }
    bool queryStreams(StreamQueryResult& out, const StreamFilter& filter, const StreamQueryBounds& bounds) override;
    bool saveStream(EventStream& stream) override;
    bool moveEventToStream(EventPointer<Event> event, qor::array_const_ref<char> streamKey) override;
    uint32_t countStreams(const StreamFilter&) override { return 0; }
    bool deleteEventStream(qor::array_const_ref<char> streamKey) override;
    bool deleteStreams(const StreamFilter& filter) override;
    bool deleteAllEvents() override;
    bool deleteMatchingEvents(const EventFilter& filter) override;
    bool deleteEvents(const qor::array_set<uint32_t>& eventIds) override;
    bool findOrphanAttachments(qor::array<OrphanAttachment>&, int32_t) override { return true; }
    bool deleteOrphanAttachment(int32_t, qor::array_const_ref<char>) override { return true; }
    bool deleteOrphanAttachments() override { return true; }
    EventPointer<Event> loadDraft(const qor::optional<qor::string>&) override { return {}; }
    bool loadAllDrafts(EventQueryResult& out) override;
    bool saveDraft(Event&) override { return true; }
    bool deleteDraft(const qor::optional<qor::string>&) override { return true; }
    bool distinctValues(qor::array<qor::string>&, const EventFilter&, qor::array_const_ref<char>) override
    {
        return false;
    }
};
} // namespace Softphone::EventHistory
