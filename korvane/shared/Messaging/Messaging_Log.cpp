#include "Messaging/Messaging_Log.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"

namespace Softphone::Messaging
{
namespace
{
void write(const qor::string& name, const qor::string& text)
{
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message(qor::formatted("MessagingTransport %{}: %{}", name, text));
}
} // namespace

void TransportLog::log(qor::array_const_ref<char> text) const
{
    if (enabled)
        write(name, qor::formatted(text));
}

void TransportLog::log(qor::array_const_ref<char> format, qor::array_const_ref<char> argument) const
{
    if (enabled)
        logAlways(format, argument);
}

void TransportLog::logAlways(qor::array_const_ref<char> format, qor::array_const_ref<char> argument) const
{
    write(name, qor::formatted(format, argument));
}
} // namespace Softphone::Messaging
