/*
 * Writes the text only when the opened info line has an entry; otherwise nothing happens.
 */
#include "Translations/Translations_Logging.h"

#include "core/qor_incident.h"

namespace Logging
{
void log(qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log line = qor::incident::log_info(QOR_LOCATION); line.entry)
        line.message(text);
}
} // namespace Logging
