// What the application asks the Linux desktop: the install kind, the edition, the privacy permissions, system pages,
// window decorations, the file manager and the location engine.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"

#include <QColor>
#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <string_view>

class DesktopNotifications;
class QWidget;

namespace Softphone
{
enum class PermissionType : int32_t;
class LocationEngine_Linux;
} // namespace Softphone

// Free functions of the main thread (the install kind and edition tests on any thread); they hold nothing.

// The running executable's full path (argument 0 may be relative).
QString runningProgramPath();
// Whether the package manager (under "/usr/", not "/usr/local/") or Flatpak (under "/app/") installed the program,
// which then updates it.
bool isPackagedInstall();
bool isPackagedInstall(const QString& programPath);
// The install kind the update service is told: this build's one Linux kind, the Debian package.
qor::array_const_ref<char> installArtifactId();
qor::array_const_ref<char> installPlatformId();

// The build settings that name the maker's generic edition and its development build.
std::string_view genericEditionAppId();
std::string_view developmentAppId();
// Whether the application identifier (this build's when not given) is exactly one of the two.
bool isGenericEdition();
bool isGenericEdition(std::string_view applicationId);

// A desktop program outside a sandbox has no per-application privacy switch: the devices, contacts and Bluetooth
// are granted, notifications while the service gives them, screen sharing and the default call app are not.
bool isPermissionGranted(Softphone::PermissionType permission);
bool isPermissionGranted(Softphone::PermissionType permission, DesktopNotifications& notifications);
// There is no system page for these; a Debug line notes the request.
void openPrivacySettings(Softphone::PermissionType permission);

// The window manager gives no way to colour a frame or to empty the native title apart from Qt's: nothing changes.
void setWindowFrameColor(QWidget* widget, const QColor& color);
void clearNativeWindowTitle(QWidget* widget);

// The file selected in the file manager ("org.freedesktop.FileManager1" on the bus, the session's when not given);
// without that service its folder opens with the desktop's handler.
void showInExplorer(const QString& filePath);
void showInExplorer(const QString& filePath, const QDBusConnection& bus);

// Whether the bus has the service running or can start it.
bool busHasService(const QDBusConnection& bus, const QString& service);

// A new location engine for this build, owned by the caller.
qor::auto_ptr<Softphone::LocationEngine_Linux> createLocationEngine();
