// Usage tracking entries: incidents of the "Tracking" domain whose code is the entry's kind.
#pragma once

#include "core/qor_incident.h"

#include <cstdint>

namespace Softphone::Tracking
{
// The "Tracking" domain of the usage tracking entries. Process-wide and made once; any thread may file an entry.
class Incident
{
public:
    enum Kind : int32_t
    {
        ScreenView = 0,
        Event = 1,
        Timing = 2,
        Error = 3,
    };

    // "Tracking": 0 "ScreenView", 1 "Event", 2 "Timing", 3 "Error", anything else "???".
    static const qor::incident::domain& domain() noexcept;
    static qor::incident::code code(Kind kind) noexcept { return {kind, &domain()}; }
};
} // namespace Softphone::Tracking
