// The engine's per-user folders of this build, as the application's screens and start-up name them.
#pragma once

#include "core/qor_array_ref.h"

#include <QString>

namespace DesktopFolders
{
// The build's application identifier as the engine's folder functions take it. Any thread.
qor::array_const_ref<char> applicationId();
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
