// The engine's per-user folders of this build, as the application's screens and start-up name them.
#pragma once

#include <QString>

namespace DesktopFolders
{
// "<per-user storage>/Data" and "<per-user storage>/Temp" of the build's application identifier, made when
// missing; empty where the platform gives no per-user folder. Any thread.
QString data();
QString temp();
// "<per-user storage>/Data/persistentStorage.ini", the file that a platform reset keeps, its
// folder made when missing; empty as above.
QString persistentStorageFile();
// The file of that name in the folder; empty when the folder is.
QString file(const QString& folder, const QString& name);
} // namespace DesktopFolders
