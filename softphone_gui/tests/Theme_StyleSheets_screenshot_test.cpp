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

// The child side: the three windows on the display of Xvfb, grabbed.
TEST(ThemeStyleSheetsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the style sheets' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    Resources& resources = Resources::instance();
    resources.applyProvisioningStyle(application, nullptr);
    {
        // The sign-in screens' frame, with a text that does not name this run's folders.
        StartPhaseScreen window(QStringLiteral("Not activated"));
        EXPECT_TRUE(probe.grab(window, shots[0], {width, height}));
    }
    qor::xml::tree document;
    ASSERT_TRUE(document.parse("<initialScreen><desktopth_color_bg_main>#204060</desktopth_color_bg_main>"
                               "</initialScreen>"));
    const Softphone::Provisioning::InitialScreen initialScreen(document);
    resources.applyProvisioningStyle(application, &initialScreen);
    {
        StartPhaseScreen window(QStringLiteral("Not activated"));
        EXPECT_TRUE(probe.grab(window, shots[1], {width, height}));
    }
    Softphone::test::SdkEngine sdk;
    resources.reload();
    MainApplicationScreen window;
    EXPECT_TRUE(probe.grab(window, shots[2], {width, height}));
}

TEST(ThemeStyleSheetsScreenshot, TheSignInAndMainWindowsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("ThemeStyleSheetsScreenshotProbe", shots);
}
} // namespace
