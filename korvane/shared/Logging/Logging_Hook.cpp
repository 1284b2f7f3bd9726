#include "Logging/Logging_Facility.h"
#include "core/qor_incident_standard_error.h"

// The engine's log hook in place of the base library's stand-in: the developer's log on standard error first, when the
// program made one (as "SOFTPHONE_LOG" asks), then every handler. A program with a hook of its own (the test programs)
// leaves this file out of its link.
void qor::incident::log_hook(const entry& committed)
{
    standard_error_log::write(committed);
    Logging::dispatch(committed);
}
