#include "Logging/Logging_Facility.h"

// The engine's log hook in place of the base library's stand-in: every committed entry reaches the handlers. A program
// with a hook of its own (the test programs) leaves this file out of its link.
void qor::incident::log_hook(const entry& committed)
{
    Logging::dispatch(committed);
}
