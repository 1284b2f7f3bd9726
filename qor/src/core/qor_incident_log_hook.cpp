#include "core/qor_incident.h"
#include "core/qor_incident_standard_error.h"

// The stand-in for the engine's logging unit: a program with its own log hook leaves this file out.
void qor::incident::log_hook(const entry& committed)
{
    standard_error_log::write(committed);
}
