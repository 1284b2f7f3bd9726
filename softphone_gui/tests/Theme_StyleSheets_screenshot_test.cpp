// The theme's sheets as a person sees them: the sign-in window's frame with the provisioning sheet, again with an
// initial screen document's background colour, and the main window with the application sheet, each shown under
// Xvfb, grabbed, and compared by ImageMagick with its committed reference ("--update-reference" writes them anew).
#include "Interface_TestEngine.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/ProvisioningScreens.h"
#include "Provisioning/Provisioning_InitialScreen.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const int width = 400;
const int height = 300;
const std::vector<std::string> shots = {"SignInWindow.png", "SignInWindowInitialScreenColour.png", "MainWindow.png"};

// Shows the window at the test's size and grabs it into the folder.
void grabInto(QWidget& window, const std::filesystem::path& folder, const std::string& name)
{
    window.resize(width, height);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QString::fromStdString((folder / name).string()), "PNG"));
}

// The child side: a display of Xvfb, and the three windows on it grabbed into the folder the variable names.
TEST(ThemeStyleSheetsScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FOLDER");
    if (!target)
        GTEST_SKIP() << "the child of the style sheets' screenshot test";
    const std::filesystem::path folder(target);
    qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_START_PEER(display);
    softphone_test::drawOn(display);
    int argc = 1;
    char name[] = "screenshot";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    Resources& resources = Resources::instance();
    resources.applyProvisioningStyle(application, nullptr);
    {
        // The sign-in screens' frame, with a text that does not name this run's folders.
        StartPhaseScreen window(QStringLiteral("Not activated"));
        grabInto(window, folder, shots[0]);
    }
    qor::xml::tree document;
    ASSERT_TRUE(document.parse("<initialScreen><desktopth_color_bg_main>#204060</desktopth_color_bg_main>"
                               "</initialScreen>"));
    const Softphone::Provisioning::InitialScreen initialScreen(document);
    resources.applyProvisioningStyle(application, &initialScreen);
    {
        StartPhaseScreen window(QStringLiteral("Not activated"));
        grabInto(window, folder, shots[1]);
    }
    Softphone::test::SdkEngine sdk;
    resources.reload();
    MainApplicationScreen window;
    grabInto(window, folder, shots[2]);
}

TEST(ThemeStyleSheetsScreenshot, TheSignInAndMainWindowsLookAsTheCommittedReferences)
{
    // The child starts the display server, before its application object picks the display's platform.
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::temp_folder folder;
    const qor::test::child_result grabbed = softphone_test::runProbe(
        "ThemeStyleSheetsScreenshotProbe", "SOFTPHONE_SCREENSHOT_FOLDER", folder.root().string(), folder);
    ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
    bool updated = false;
    for (const std::string& name : shots) {
        SCOPED_TRACE(name);
        const std::string shot = (folder / name).string();
        ASSERT_TRUE(std::filesystem::is_regular_file(shot)) << grabbed.output;
        EXPECT_TRUE(softphone_test::looksLikeReference(shot, name, width * height, folder, updated));
    }
    if (updated)
        GTEST_SKIP() << "the references were written anew";
}
} // namespace
