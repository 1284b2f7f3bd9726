/*
 * Builds the device report by filling one log entry step by step, folders first and application
 * details after, then returning that entry as formatted text.
 */
#include "Context/Softphone_DeviceInfoCollector.h"

#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

namespace Softphone::DeviceInfoCollector
{
qor::string collect()
{
    qor::incident::hidden::log entry = qor::incident::log_info(QOR_LOCATION);
    // Without an entry there is nothing to fill, and the last line would dereference null.
    if (!entry.entry)
        return {};
    entry.message("Device info");
    if (const Context* context = Context::current())
        Folders::describe(context->getApplicationId(), entry);
    fillApplicationInfo(entry);
    return Logging::formattedEntry(*entry.entry);
}
} // namespace Softphone::DeviceInfoCollector
