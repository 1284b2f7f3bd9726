#include "core/qor_background_work_launcher.h"

#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"
#include "core/qor_string.h"

#include <exception>

namespace qor::hidden
{
void post_background_pair(const shared_ptr<message::dispatcher>& target, auto_ptr<message> work,
                          auto_ptr<message> completion)
{
    if (target)
        target->post_background_work(std::move(work), std::move(completion));
    else
        message_loop::post_background_work(std::move(work), std::move(completion));
}

// An exception escaping a pool thread would end the process; the owner sees a work without a result.
void report_background_work_failure(qor::location where) noexcept
{
    string description;
    const char* what = "unknown exception";
    try {
        throw;
    } catch (const qor::exception& e) {
        description = e.describe();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    const array_const_ref<char> text =
        description.empty() ? array_const_ref<char>(what) : array_const_ref<char>(description);
    try {
        if (incident::hidden::log log = incident::log_error(where); log.entry)
            log.message("Background work failed").attribute("Exception", text);
    } catch (...) {
        // Without memory for the entry the failure goes unlogged; the owner still sees no result.
    }
}
} // namespace qor::hidden
