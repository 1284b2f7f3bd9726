#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"

namespace Softphone::EventHistory
{
Event::~Event() = default;

Storage::~Storage() = default;
} // namespace Softphone::EventHistory
