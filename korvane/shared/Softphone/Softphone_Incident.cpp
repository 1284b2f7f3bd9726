#include "Softphone/Softphone_Incident.h"

namespace Softphone::Incident
{
void report(qor::array_const_ref<char> title, qor::incident::level level, qor::array_const_ref<char> details)
{
    if (qor::incident::hidden::log log = qor::incident::log_at_level(level, QOR_LOCATION); log.entry) {
        log.message(title);
        if (!details.empty())
            log.details(details);
    }
}
} // namespace Softphone::Incident
