// The desktop's services on a private session bus: the notifications permission follows the notification server,
// and a file is shown through the file manager's "ShowItems" (python3-dbusmock stands in for both).
#include "Softphone/Softphone_PermissionManager.h"

#include "Linux/DesktopIntegration.h"
#include "Linux/DesktopNotifications.h"
#include "OpenedFiles.h"
#include "PrivateSessionBus.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>

#include <vector>

namespace
{
const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// The application is declared before the bus, so it exists before any bus object is built and is
// destroyed only after the bus has gone.
class DesktopIntegrationPeers : public ::testing::Test
{
protected:
    softphone_test::OffscreenApplication app;
    softphone_test::PrivateSessionBus bus;
};

TEST_F(DesktopIntegrationPeers, TheNotificationsPermissionFollowsTheNotificationServer)
{
    SOFTPHONE_START_PRIVATE_BUS(bus);
    // Each stage builds its own DesktopNotifications: this one meets a bus without a server, the
    // later one a bus where the mock already runs.
    DesktopNotifications before(*bus.connection);
    EXPECT_FALSE(isPermissionGranted(Softphone::PermissionType::notifications, before)) << "no server yet";
    // The template supplies the object path and the interface, so both stay empty here.
    ASSERT_TRUE(
        bus.startMock(QStringLiteral("org.freedesktop.Notifications"), {}, {}, {"--template", "notification_daemon"}));
    DesktopNotifications after(*bus.connection);
    EXPECT_TRUE(isPermissionGranted(Softphone::PermissionType::notifications, after));
    EXPECT_TRUE(isPermissionGranted(Softphone::PermissionType::microphone, after));
    EXPECT_FALSE(isPermissionGranted(Softphone::PermissionType::screenSharing, after));
}

TEST_F(DesktopIntegrationPeers, TheFileManagerShowsTheFileByItsUri)
{
    SOFTPHONE_START_PRIVATE_BUS(bus);
    ASSERT_TRUE(bus.startMock(fileManager, fileManagerPath, fileManager));
    // The signature "ass" is an array of strings followed by one string: the URIs, then the
    // startup id that is checked as the second argument below. The mock answers ShowItems only
    // once the method has been added.
    const QDBusMessage added =
        bus.mock(fileManager, fileManagerPath, QStringLiteral("AddMethod"),
                 {fileManager, QStringLiteral("ShowItems"), QStringLiteral("ass"), QString(), QString()});
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    OpenedFiles opened;
    // Anything opened through QDesktopServices as a file URL lands in the recorder, so a folder
    // opened in addition would be noticed and no real program starts.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    // The blank and the hash matter: left unencoded in a URI, the hash would begin a fragment and
    // cut the path short.
    const std::string file = (bus.folder / "a b#c" / "report.tar.gz").string();
    showInExplorer(QString::fromStdString(file), *bus.connection);
    std::vector<QVariantList> calls;
    QElapsedTimer timer;
    timer.start();
    // The call is not expected to have arrived when showInExplorer returns, so events are turned
    // in slices of up to 20 ms until the mock has logged it or five seconds have passed.
    while ((calls = bus.calls(fileManager, fileManagerPath, QStringLiteral("ShowItems"))).empty() &&
           timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Taken back before the next ASSERT, which may leave the function while the handler still
    // points at the local recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value(0).toStringList(),
              QStringList{QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded)});
    // The literal is checked as well, because the expected value above comes from Qt's own encoder
    // and would follow it in any change.
    EXPECT_TRUE(calls[0].value(0).toStringList().value(0).contains(QLatin1StringView("a%20b%23c/report.tar.gz")));
    EXPECT_EQ(calls[0].value(1).toString(), "");
    EXPECT_TRUE(opened.files.isEmpty()) << "the folder is not opened as well";
}
} // namespace
