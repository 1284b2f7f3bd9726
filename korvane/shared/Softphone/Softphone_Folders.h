// The engine's folders on this machine: the per-user storage tree that holds every file the engine and the application
// keep, its platform reset, and the installation's folder.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_incident.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

namespace Softphone::Folders
{
// "<per-user data>/<id>.storage": the root of the tree, not made here. Any thread.
qor::filesystem2::path storageRoot(qor::array_const_ref<char> applicationId);
// The user's data folder, made (mode 0700, as every folder here) when missing: "<root>/Data".
qor::filesystem2::path data(qor::array_const_ref<char> applicationId);
// "<root>/Data/Shared", where recordings go; not made here.
qor::filesystem2::path shared(qor::array_const_ref<char> applicationId);
// "<root>/Cache", made when missing.
qor::filesystem2::path cache(qor::array_const_ref<char> applicationId);
// "<root>/Temp", made when missing: the engine's temporary files (SQLite's, and downloads on their way in).
qor::filesystem2::path temp(qor::array_const_ref<char> applicationId);
// "<root>/Data/Attachments", made when missing: downloaded attachments.
qor::filesystem2::path attachments(qor::array_const_ref<char> applicationId);
// "<root>/Troubleshoot" and "<root>/Troubleshoot/Logs", made when missing; a failed creation is not reported.
qor::filesystem2::path troubleshoot(qor::array_const_ref<char> applicationId);
qor::filesystem2::path logs(qor::array_const_ref<char> applicationId);
// "<root>/Data/persistentStorage.ini", the application's own store.
qor::filesystem2::path persistentStorageFile(qor::array_const_ref<char> applicationId);
// "<root>/Data/provisioned/<name>" when that is an existing plain file ("/" in the name separates folders), else empty.
qor::filesystem2::path provisionedFilePath(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name);
// The whole provisioned file; false when it is missing or unreadable.
bool readTextFile(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name, qor::string& out);
// The native texts of the platform's named folders: "shared", "downloads" (data/"Attachments") and "recording"
// ("external" gives the shared folder, any other argument "<shared>/<argument>.wav", none the shared folder). Empty for
// other names, which the engine's own table answers.
qor::string folderName(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name,
                       qor::array_const_ref<char> argument);
// Adds "Data", "Bundle", "Temp", "Cache" and "Troubleshoot" to the entry, for the device report.
void describe(qor::array_const_ref<char> applicationId, qor::incident::hidden::log& entry);
// Empties the storage tree, keeping the folders named "theme" with what is in them, every "installationID.json" and
// the persistent-storage file (its path compared without regard to case), with the folders that hold them. A symbolic
// link is removed itself, never followed. On the main thread, before the stores open; what cannot go stays.
void doPlatformReset(qor::array_const_ref<char> applicationId);
// Tests place the per-user data folder elsewhere; an empty path restores the platform's.
void overrideUserData(const qor::filesystem2::path& folder);
// The installation's read-only files: "../share/<id>" beside the folder of the running program.
qor::filesystem2::path bundle(qor::array_const_ref<char> applicationId);
// Tests place the installation folder elsewhere; an empty path restores the platform's.
void overrideBundle(const qor::filesystem2::path& folder);
} // namespace Softphone::Folders
