// The moment a do-not-disturb schedule compares: now on its local wall clock.
#pragma once

#include "DoNotDisturb/DoNotDisturb_Schedule.h"

namespace Softphone::DoNotDisturb
{
// Now at the schedule's offset, read as if it were UTC.
Moment localNow(const Schedule& schedule);
} // namespace Softphone::DoNotDisturb
