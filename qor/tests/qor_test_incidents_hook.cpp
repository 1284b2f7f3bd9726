// The test program's log hook, in place of the library's stand-in: the recorder sees every entry.
// With SOFTPHONE_LOG set, the entries that tests make visible this way are also shown.
#include "qor_test_incidents.h"

#include "core/qor_incident_standard_error.h"

void qor::incident::log_hook(const entry& committed)
{
    static const int32_t shown_from = standard_error_log::minimum_from_environment("SOFTPHONE_LOG");
    standard_error_log::write(committed);
    standard_error_log::write_from(committed, shown_from);
    qor_test::record(committed);
}
