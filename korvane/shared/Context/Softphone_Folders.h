// The engine's folders on this machine: the user data folder that holds the settings files.
#pragma once

#include "core/qor_array_ref.h"
#include "files/qor_filesystem2_path.h"

namespace Softphone::Folders
{
// The user's data folder of the application, made (mode 0700) when missing: "<per-user data>/<id>/Data".
qor::filesystem2::path data(qor::array_const_ref<char> applicationId);
// Tests place the per-user data folder elsewhere; an empty path restores the platform's.
void overrideUserData(const qor::filesystem2::path& folder);
} // namespace Softphone::Folders
