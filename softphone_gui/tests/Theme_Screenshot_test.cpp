// The theme on a real display: after the theme load, the least main window under Xvfb shows the theme's main
// background at its centre and its labels take the embedded Roboto face. The window is shown in a child of this
// program that xvfb-run gives a display of its own.
#include "Interface_TestEngine.h"

#include "Theme/Resources.h"

#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// The child side: the window on the display, its centre's colour and the label's face on standard output.
TEST(ThemeScreenshotProbe, Run)
{
    if (!std::getenv("THEME_SCREENSHOT_PROBE"))
        GTEST_SKIP() << "the child of the ThemeScreenshot test";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_NE(QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf")), -1);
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
    qor::test::peer xvfb({.command = {"xvfb-run"}, .package = "xvfb"});
    QOR_REQUIRE_PEER_PROGRAM(xvfb);
    softphone_test::Session session;
    session.set("QT_QPA_PLATFORM", std::string("xcb"));
    session.set("THEME_SCREENSHOT_PROBE", std::string("1"));
    // The display's client libraries, loaded and unloaded by Qt's platform plugin, keep blocks that the leak checker
    // can no longer name, and the X keyboard library's key map reader hands strndup texts that end before its count,
    // which the checker's strndup reads to the count; the child's answer is its output.
    const char* asan = std::getenv("ASAN_OPTIONS");
    session.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0:intercept_strndup=0");
    const qor::test::child_result run =
        qor::test::run_child({"xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", softphone_test::self(),
                              "--gtest_filter=ThemeScreenshotProbe.Run"},
                             session.folder());
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("centre #EAE3F6\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("face Roboto\n"), std::string::npos) << run.output;
}
} // namespace
