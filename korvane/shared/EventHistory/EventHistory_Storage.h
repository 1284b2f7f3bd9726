// What the engine asks of the event-history store: queries, writes and the owner-keyed change lists.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace Softphone::EventHistory
{
// The events a query selects; an empty field selects every value. A value, given with the query.
struct EventFilter
{
    qor::string accountId;
    // Message events one of whose remote parties carries this "messageId".
    qor::string messageId;
};

// A window over the matching events; the defaults take all of them. A value, given with the query.
struct Paging
{
    int32_t offset = 0;
    int32_t limit = -1;
};

// What the engine asks of the event-history store: queries, writes and the change lists. Runs on the engine's loop
// thread; the engine context owns it, from its parts.
class Storage
{
public:
    virtual ~Storage();

    virtual qor::array<EventPointer<Event>> query(const EventFilter& filter, const Paging& paging = {}) = 0;
    // The account's outgoing messages that still wait in one of the two pending groups (0 or 1).
    virtual qor::array<EventPointer<MessageEvent>> pendingOutgoingMessages(qor::array_const_ref<char> accountId,
                                                                           int32_t group) = 0;
    // Inserts a new event, updates a known one.
    virtual void store(Event& event) = 0;

    // Raised with an event and what changed in it; and with an event that went away.
    qor::owner_callback_map<void(const EventPointer<Event>&, int32_t)> changeListeners;
    qor::owner_callback_map<void(const EventPointer<Event>&)> removalListeners;
};
} // namespace Softphone::EventHistory
