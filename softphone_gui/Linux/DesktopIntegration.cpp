/*
 * Answers the application's questions about its Linux desktop: how the program was installed,
 * which edition it is, which permissions it has, and how to show a file in its folder. Most
 * questions come as a pair, where the short form supplies the running program, the build's
 * identifier, the session bus or the shared notifications object, and the other form holds the
 * logic for values given by the caller. The bus test here also decides whether notifications are
 * available, so the notification code depends on it.
 */
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone/Softphone_PermissionManager.h"

#include "Linux/DesktopIntegration.h"

#include "BuildIdentity.h"
#include "Linux/DesktopNotifications.h"
#include "core/qor_incident.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace
{
// The same string serves as the bus name and as the interface name of the call.
const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
} // namespace

QString runningProgramPath()
{
    // The kernel's link to the executable is resolved to a real path. For a file that no longer
    // exists the result is empty, and isPackagedInstall() then answers false.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool isPackagedInstall()
{
    return isPackagedInstall(runningProgramPath());
}

// A plain prefix test: "/usr/bin/x" and "/app/bin/x" are packaged, "/usr/local/bin/x" and "/opt/x"
// are not. The closing slash keeps a folder such as "/usrdata" from matching.
bool isPackagedInstall(const QString& programPath)
{
    // "/usr/local/" holds what the user installed by hand, which the package manager does not update.
    return (programPath.startsWith(QLatin1StringView("/usr/")) &&
            !programPath.startsWith(QLatin1StringView("/usr/local/"))) ||
           programPath.startsWith(QLatin1StringView("/app/"));
}

qor::array_const_ref<char> installArtifactId()
{
    return "desktopdeb";
}

qor::array_const_ref<char> installPlatformId()
{
    return "desktop_linux";
}

std::string_view genericEditionAppId()
{
    return SOFTPHONE_GENERIC_EDITION_ID;
}

std::string_view developmentAppId()
{
    return SOFTPHONE_DEVELOPMENT_ID;
}

bool isGenericEdition()
{
    return isGenericEdition(BuildIdentity::applicationId());
}

bool isGenericEdition(std::string_view applicationId)
{
    // The whole identifier must match, case included; one that merely begins with either name does
    // not count.
    return applicationId == genericEditionAppId() || applicationId == developmentAppId();
}

bool isPermissionGranted(Softphone::PermissionType permission)
{
    return isPermissionGranted(permission, DesktopNotifications::instance());
}

bool isPermissionGranted(Softphone::PermissionType permission, DesktopNotifications& notifications)
{
    using Softphone::PermissionType;
    // There is no default label, so a compiler can warn when a new permission is not handled; such
    // a value would be answered with false.
    switch (permission) {
    case PermissionType::microphone:
    case PermissionType::camera:
    case PermissionType::location:
    case PermissionType::contacts:
    case PermissionType::bluetooth:
        return true;
    case PermissionType::notifications:
        // The first call may wait for the bus; later ones use the answer that the object keeps.
        return notifications.initToastSupport();
    case PermissionType::unknown:
    case PermissionType::screenSharing:
    case PermissionType::defaultCallApp:
        break;
    }
    return false;
}

void openPrivacySettings(Softphone::PermissionType permission)
{
    // The message is built only when the log hands out an entry.
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message("openPrivacySettings\nThe desktop has no privacy settings page.")
            .attribute("Permission", Softphone::permissionTypeName(permission));
}

void setWindowFrameColor(QWidget*, const QColor&) {}

void clearNativeWindowTitle(QWidget*) {}

void showInExplorer(const QString& filePath)
{
    showInExplorer(filePath, QDBusConnection::sessionBus());
}

void showInExplorer(const QString& filePath, const QDBusConnection& bus)
{
    // The path is made absolute because the file manager does not share this program's working
    // folder.
    const QUrl file = QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath());
    if (busHasService(bus, fileManager)) {
        QDBusMessage call = QDBusMessage::createMethodCall(fileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           fileManager, QStringLiteral("ShowItems"));
        // The method takes a list of URIs, hence the one-item list, and a startup id, which is
        // left empty. Full encoding turns "a b.txt" into "a%20b.txt".
        call.setArguments({QStringList{file.toString(QUrl::FullyEncoded)}, QString()});
        // The reply is not waited for, so the caller is not held up while the file manager starts.
        bus.asyncCall(call);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
}

bool busHasService(const QDBusConnection& bus, const QString& service)
{
    // A connection that is not open has no interface to ask, and the service then counts as
    // absent.
    QDBusConnectionInterface* interface = bus.isConnected() ? bus.interface() : nullptr;
    if (!interface)
        return false;
    // Two questions are needed: a running service need not be one the bus can start, and one that
    // can be started need not be running yet. A failed reply to either counts as no.
    const QDBusReply<bool> owned = interface->isServiceRegistered(service);
    if (owned.isValid() && owned.value())
        return true;
    const QDBusReply<QStringList> activatable = interface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

qor::auto_ptr<Softphone::LocationEngine_Linux> createLocationEngine()
{
    Softphone::LocationEngine_Linux::Settings settings;
    const std::string_view id = BuildIdentity::applicationId();
    // The identifier is passed with its length, since a string view need not end in a zero.
    settings.desktopId = qor::string(qor::array_const_ref<char>(id.data(), int32_t(id.size())));
    return qor::auto_ptr<Softphone::LocationEngine_Linux>(new Softphone::LocationEngine_Linux(std::move(settings)));
}
