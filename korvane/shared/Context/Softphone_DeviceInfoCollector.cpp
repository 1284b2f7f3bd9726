#include "Context/Softphone_DeviceInfoCollector.h"

#include "Context/Softphone_Context.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

namespace Softphone::DeviceInfoCollector
{
qor::string collect()
{
    qor::incident::hidden::log entry = qor::incident::log_info(QOR_LOCATION);
    if (!entry.entry)
        return {};
    entry.message("Device info");
    if (const Context* context = Context::current())
        Folders::describe(context->getApplicationId(), entry);
    fillApplicationInfo(entry);
    qor::string text;
    entry.entry->format(text, false);
    return text;
}
} // namespace Softphone::DeviceInfoCollector
