#include "EventHistory/EventHistory_EventProcessor.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Softphone/Softphone_Engine.h"

namespace Softphone::EventHistory
{
void EventProcessor::processCallResult(Event& event, int32_t callResult, qor::array_const_ref<char> callErrorCode)
{
    event.setCallResult(callResult);
    if (!callErrorCode.empty())
        event.setCallErrorCode(callErrorCode);
    if (callResult != 1024)
        return;
    Engine* engine = Engine::current();
    if (engine && engine->savesCallsAnsweredElsewhere(event.accountId))
        return;
    Storage* storage = Storage::engine();
    if (event.eventId() == 0) {
        // Never written: it must not be written when its last pointer goes either.
        event.markRemoved(false);
        return;
    }
    if (!storage || !storage->deleteEvents({event.eventId()}))
        return;
    if (storage->useLegacyStream() || event.streamKey.empty())
        return;
    EventFilter inStream;
    inStream.streamKey = event.streamKey;
    // A count that failed is no empty stream.
    if (storage->countEventsInRange(inStream, {}) == 0)
        storage->deleteEventStream(event.streamKey);
}
} // namespace Softphone::EventHistory
