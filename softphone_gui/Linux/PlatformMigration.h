// What a provisioned start does to an older installation's storage: its folders cleared, its settings brought
// under the current key.
#pragma once

#include "files/qor_filesystem2_path.h"

// Runs at every provisioned start on the main thread, after the Qt application object exists and before the engine:
// removes the older layout's "Logs", "DiagnosticData" and "ProblemReports" from the temporary folder and loads
// "settings.sxml" through the settings store, which converts a document of an older key. True when the settings may
// be used under the current key. A converted document replaces the file atomically before "masterKey" and
// "zrtpCache.sxml" go; a file that no key opens is kept aside by the store, and nothing is deleted.
bool migratePlatformData();
// Deletes the folder at the path with everything below it; a file, a link or nothing there stays as it is. Failures
// are not reported.
void removeFolderIfPresent(const qor::filesystem2::path& path);
