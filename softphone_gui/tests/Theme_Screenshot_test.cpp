// The theme on a real display: after the theme load, the least main window under Xvfb shows the theme's main
// background at its centre and its labels take the embedded Roboto face. The window is shown in a child of this
// program with a display of its own.
#include "Interface_TestEngine.h"

#include "Theme/Resources.h"

#include "MainWindow/MainApplicationScreen.h"
#include "ScreenshotTestSupport.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <string>

namespace
{
// The child side: the window on the display, its centre's colour and the label's face on standard output.
TEST(ThemeScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the ThemeScreenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    Softphone::test::SdkEngine sdk;
    Resources::instance().reload();
    MainApplicationScreen window;
    // A label away from the centre, which the background shows.
    auto* label = new QLabel(QStringLiteral("Softphone"), &window);
    label->setGeometry(0, 0, 120, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grab().toImage();
    std::printf("centre %s\nface %s\n",
                shot.pixelColor(shot.width() / 2, shot.height() / 2).name().toUpper().toUtf8().constData(),
                QFontInfo(label->font()).family().toUtf8().constData());
    std::fflush(stdout);
}

TEST(ThemeScreenshot, TheMainWindowShowsTheMainBackgroundAndRobotoAfterTheThemeLoad)
{
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::temp_folder folder;
    const qor::test::child_result run = softphone_test::runProbe(
        "ThemeScreenshotProbe", softphone_test::screenshotFolderVariable, folder.root().string(), folder);
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("centre #EAE3F6\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("face Roboto\n"), std::string::npos) << run.output;
}
} // namespace
