// The do-not-disturb verdict on an incoming event: the immediate switches, the business profile, then the
// account's and the global schedules.
#pragma once

#include "DoNotDisturb/DoNotDisturb_Schedule.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Event;
}

namespace Softphone::DoNotDisturb
{
// The values are those the application interface hands on.
enum class Verdict : int32_t
{
    ChecksSkipped = 0,
    ChecksPassed = 1,
    ImmediateDnd = 2,
    DndRules = 3,
    GlobalDndRule = 4,
};

// Asks the rules in order, the first that answers wins: the key "immediateDnd", the account's own "immediateDnd"
// ("1" only), the key "isBusiness" (off: no schedule is asked), the account's "doNotDisturb" schedule, then the
// engine's global schedule, each with the event's first remote user as the caller. Reads the current engine's
// settings and writes nothing; without an engine no check runs. Main thread.
Verdict decide(const Moment& moment, const EventHistory::Event& event);
} // namespace Softphone::DoNotDisturb
