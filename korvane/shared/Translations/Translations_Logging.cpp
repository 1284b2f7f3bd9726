#include "Translations/Translations_Logging.h"

#include "core/qor_incident.h"

namespace Logging
{
void log(qor::array_const_ref<char> text)
{
    qor::incident::log_info(QOR_LOCATION).message(text);
}
} // namespace Logging
