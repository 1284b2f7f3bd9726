// Incidents that the engine files for the user's attention, such as a legacy settings file it could not read.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_incident.h"

namespace Softphone::Incident
{
// One entry of the level, the title as its message and the details as its details.
void report(qor::array_const_ref<char> title, qor::incident::level level, qor::array_const_ref<char> details = {});
} // namespace Softphone::Incident
