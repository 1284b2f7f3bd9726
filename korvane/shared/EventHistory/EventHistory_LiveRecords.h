// Walks over the registries of live events and streams, for the storages that answer from them.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "core/qor_array.h"

namespace Softphone::EventHistory
{
// Every registered event in id order, held, so that a walk that removes events can go on. Main thread only.
qor::array<EventPointer<Event>> liveEvents();
// Every registered stream in key order, held.
qor::array<StreamPointer> liveStreams();
// Drops every registry entry whose stream is removed.
void dropRemovedStreams() noexcept;
} // namespace Softphone::EventHistory
