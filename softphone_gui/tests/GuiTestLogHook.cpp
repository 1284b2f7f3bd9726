// The application tests' log hook, in place of the engine's: the engine's handlers see every entry, as in the
// program, and so does the recorder of the base library's tests.
#include "Logging/Logging_Facility.h"
#include "core/qor_incident_standard_error.h"
#include "qor_test_incidents.h"

void qor::incident::log_hook(const entry& committed)
{
    standard_error_log::write(committed);
    Logging::dispatch(committed);
    qor_test::record(committed);
}
