// What stores the results of calls into their history events.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Event;

// Acts on a call's final result. Made by the engine context's createEventProcessor and owned by it; used on the
// main thread, by the call objects as their events reach a result.
class EventProcessor
{
public:
    virtual ~EventProcessor() = default;
    // Writes "callResult" and a non-empty "callErrorCode". A call answered elsewhere (1024) then leaves the
    // engine's history unless its account keeps such calls, and with separate streams takes its stream along
    // when nothing else is left in it.
    virtual void processCallResult(Event& event, int32_t callResult, qor::array_const_ref<char> callErrorCode);
};
} // namespace Softphone::EventHistory
