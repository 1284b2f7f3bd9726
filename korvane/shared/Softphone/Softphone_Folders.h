// The engine's folders on this machine: the user data folder that holds the settings files, the temporary and
// attachments folders beside it, and the installation's.
#pragma once

#include "core/qor_array_ref.h"
#include "files/qor_filesystem2_path.h"

namespace Softphone::Folders
{
// The user's data folder of the application, made (mode 0700) when missing: "<per-user data>/<id>/Data".
qor::filesystem2::path data(qor::array_const_ref<char> applicationId);
// Its cache folder beside it, made the same way: "<per-user data>/<id>/Cache".
qor::filesystem2::path cache(qor::array_const_ref<char> applicationId);
// Beside the data folder, made the same way: "<per-user data>/<id>/Temp" for the engine's temporary files
// (SQLite's, and downloads on their way in), "<per-user data>/<id>/Attachments" for downloaded attachments.
qor::filesystem2::path temp(qor::array_const_ref<char> applicationId);
qor::filesystem2::path attachments(qor::array_const_ref<char> applicationId);
// Tests place the per-user data folder elsewhere; an empty path restores the platform's.
void overrideUserData(const qor::filesystem2::path& folder);
// The installation's read-only files: "../share/<id>" beside the folder of the running program.
qor::filesystem2::path bundle(qor::array_const_ref<char> applicationId);
// Tests place the installation folder elsewhere; an empty path restores the platform's.
void overrideBundle(const qor::filesystem2::path& folder);
} // namespace Softphone::Folders
