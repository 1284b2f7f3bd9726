// The root's do-not-disturb sub-interface: the engine's verdict on an incoming call.
#include "Interface/Softphone_Implementation.h"

#include "DoNotDisturb/DoNotDisturb_Decision.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_time.h"

#include <utility>

namespace Softphone
{
Implementation::DND::DND(Implementation& root) : SubInterface(root, "dnd") {}

int32_t Implementation::DND::checkCall(double time, Call::CallEventPointer event)
{
    // The schedules compare the UTC calendar's clock time and weekday; a time the calendar cannot show raises.
    const qor::time::parts parts = qor::time::absolute_time::to_parts(time);
    const DoNotDisturb::Moment moment{parts.hour, parts.minute, qor::time::day_of_week(parts)};
    const Call::CallEventPointer call = std::move(event);
    // Without an event no account or caller is known: only the rules for everyone can answer.
    const DoNotDisturb::Verdict verdict =
        call ? DoNotDisturb::decide(moment, *call)
             : DoNotDisturb::decide(moment, *EventHistory::Event::create(EventHistory::EventType::call));
    return int32_t(verdict);
}
} // namespace Softphone
