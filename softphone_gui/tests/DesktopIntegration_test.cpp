// What the application learns of the desktop without a bus: the install kind, the edition, the permissions that do
// not depend on a service, the pages and decorations it has no counterpart for, the file manager's fallback and the
// location engine.
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "core/qor_message_loop.h"

#include "Linux/DesktopIntegration.h"
#include "Linux/DesktopNotifications.h"
#include "OpenedFiles.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QWidget>

#include <string>

namespace
{
using Softphone::PermissionType;

// Copies by length, so the value need not end in a null character.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A connection to no bus: no service is there.
QDBusConnection noBus()
{
    // Qt reports a failed connection through the returned object instead of throwing, so callers
    // get a QDBusConnection that is simply not connected.
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
}

TEST(DesktopIntegration, ThePackageManagersFoldersMakeAPackagedInstallOfTheOneDebianKind)
{
    // The refused rows mark the edges of the rule: /usr/local is excluded although it lies under
    // /usr, /usrx and /application only share their first letters with a packaged folder,
    // /home/u/usr/bin has the folder in the middle of the path, and an empty path is no install.
    const struct
    {
        const char* program;
        bool packaged;
    } rows[] = {
        {"/usr/bin/softphone", true},         {"/app/bin/softphone", true},
        {"/opt/dev/build/softphone", false},  {"/usr/local/bin/softphone", false},
        {"/home/u/usr/bin/softphone", false}, {"/usrx/softphone", false},
        {"/application/softphone", false},    {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isPackagedInstall(QString::fromLatin1(row.program)), row.packaged) << row.program;
    // Without an argument the running program itself is judged.
    EXPECT_FALSE(isPackagedInstall()) << "this test program lies in a build tree";
    EXPECT_EQ(text(installArtifactId()), "desktopdeb");
    EXPECT_EQ(text(installPlatformId()), "desktop_linux");
}

TEST(DesktopIntegration, TheGenericEditionIsEitherBuildSettingExactly)
{
    const std::string generic(genericEditionAppId());
    const std::string development(developmentAppId());
    // Both conditions give the later checks their meaning: an empty identifier would equal its own
    // shortened form, and two equal identifiers would make the development check a repeat of the
    // generic one.
    ASSERT_FALSE(generic.empty());
    ASSERT_NE(generic, development);
    EXPECT_TRUE(isGenericEdition(generic));
    EXPECT_TRUE(isGenericEdition(development));
    // One character more and one character less must both fail, which rules out a comparison by
    // prefix in either direction.
    EXPECT_FALSE(isGenericEdition(generic + "x")) << "a longer identifier with the same beginning";
    EXPECT_FALSE(isGenericEdition(generic.substr(0, generic.size() - 1)));
    EXPECT_FALSE(isGenericEdition(""));
    EXPECT_FALSE(isGenericEdition()) << "this build's identifier is the brand's";
}

TEST(DesktopIntegration, EachPermissionHasTheDesktopsFixedAnswer)
{
    softphone_test::OffscreenApplication app;
    // The notifications answer depends on the server, so the connection to no bus pins it to a
    // refusal; the other rows must hold whatever the bus offers.
    DesktopNotifications withoutServer(noBus());
    const struct
    {
        int32_t kind;
        bool granted;
    } rows[] = {{0, false}, {1, true}, {2, true}, {3, true},  {4, false}, {5, false},
                {6, false}, {7, true}, {8, true}, {9, false}, {-1, false}};
    // The numbers are cast to the enumeration, which lets the table also cover -1; it must be
    // refused like an ordinary denied kind.
    for (const auto& row : rows)
        EXPECT_EQ(isPermissionGranted(PermissionType(row.kind), withoutServer), row.granted) << row.kind;
}

TEST(DesktopIntegration, APrivacyPageRequestIsOnlyNoted)
{
    qor::message_loop loop;
    // Made before the two requests, since their log entries are what the test reads; exactly one
    // entry per request is expected, in the order of the calls.
    qor_test::incident_recorder incidents;
    openPrivacySettings(PermissionType::microphone);
    openPrivacySettings(PermissionType::contacts);
    const std::vector<qor_test::logged_entry> entries = incidents.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, qor::incident::level::debug);
    EXPECT_EQ(entries[0].attribute("Permission"), "Microphone");
    EXPECT_EQ(entries[1].attribute("Permission"), "Contacts");
}

TEST(DesktopIntegration, TheWindowDecorationsStayAsTheyAre)
{
    softphone_test::OffscreenApplication app;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Softphone"));
    window.show();
    // Taken after the window is shown, so a difference found later can only stem from the two
    // calls that follow.
    const QPalette palette = window.palette();
    setWindowFrameColor(&window, QColor(10, 20, 30));
    clearNativeWindowTitle(&window);
    EXPECT_EQ(window.windowTitle(), "Softphone");
    EXPECT_EQ(window.palette(), palette);
    // A null window must be tolerated by both functions; getting past these lines is the whole
    // check.
    setWindowFrameColor(nullptr, QColor());
    clearNativeWindowTitle(nullptr);
}

TEST(DesktopIntegration, WithoutAFileManagerTheFilesFolderOpens)
{
    softphone_test::OffscreenApplication app;
    OpenedFiles opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    // Neither the folder "a b" nor the file is created here, so the fallback has to work from the
    // path alone: it drops the last component and opens what is left.
    const std::string file = (app.session.folder() / "a b" / "report.tar.gz").string();
    showInExplorer(QString::fromStdString(file), noBus());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Comparing the whole list also shows that the folder is opened once and the file itself not
    // at all.
    EXPECT_EQ(opened.files, QStringList{QString::fromStdString((app.session.folder() / "a b").string())});
}

TEST(DesktopIntegration, EachLocationEngineIsANewOneForTheCaller)
{
    qor::message_loop loop;
    const qor::auto_ptr<Softphone::LocationEngine_Linux> first = createLocationEngine();
    const qor::auto_ptr<Softphone::LocationEngine_Linux> second = createLocationEngine();
    // Two null pointers would be equal and could not be dereferenced below, so both engines must
    // exist before they are compared.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(first->isSupported());
}
} // namespace
