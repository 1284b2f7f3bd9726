// What stores the results of calls and messages into their history events.
#pragma once

namespace Softphone::EventHistory
{
// Made by the engine context's createEventProcessor and owned by it; used on the main thread.
class EventProcessor
{
public:
    virtual ~EventProcessor() = default;
};
} // namespace Softphone::EventHistory
