// The settings migrations of the GUI layers, run after the engine's.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

namespace Softphone::Gui
{
// Each migration not yet recorded under "migration/gui/softphone" of the settings' "specific" area, then recorded.
void runMigrations(PreferenceKeys::Settings& settings);

// m20181015: an old office-hours do-not-disturb schedule in the form the engine reads; none for a text that does
// not parse or whose root is no "officeHours".
qor::optional<qor::string> convertOfficeHours(qor::array_const_ref<char> schedule);
} // namespace Softphone::Gui
