// The active calls' header row as a person sees it: shown under Xvfb with the active calls style's two rules over
// test theme values and the embedded Roboto, grabbed, and compared by ImageMagick with the committed reference
// (at most 0.5 % of the pixels may differ by more than 5 %). "--update-reference" on the command line writes the
// reference anew from this run instead, for review by eye.
#include "CallScreens/ActiveCallHeaderWidget.h"
#include "ScreenshotTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const int width = 400;
const int height = 40;

// The style file's rules for the widget, its placeholders replaced by the test theme's values.
QString headerStyle(const QString& font)
{
    return QStringLiteral("QWidget#ActiveCallHeaderWidget { background-color: #F4F6F8; }\n"
                          "ActiveCallHeaderWidget QLabel#headerTitle { font-family: \"%1\"; font-style: normal; "
                          "font-weight: bold; font-size: 15px; line-height: 18px; letter-spacing: 0.02em; "
                          "text-transform: uppercase; color: #1F3A5F; margin: 0px 4px; }\n")
        .arg(font);
}

// The child side: a display of Xvfb, and the header on it grabbed into the file the variable names.
TEST(ActiveCallHeaderScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FILE");
    if (!target)
        GTEST_SKIP() << "the child of the header's screenshot test";
    qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_START_PEER(display);
    softphone_test::drawOn(display);
    int argc = 1;
    char name[] = "screenshot";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf"));
    ASSERT_NE(font, -1) << "the embedded Roboto";
    application.setStyleSheet(headerStyle(QFontDatabase::applicationFontFamilies(font).value(0)));
    ActiveCallHeaderWidget header;
    header.setTitle(QStringLiteral("Active calls"));
    header.resize(width, height);
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    QApplication::processEvents();
    ASSERT_TRUE(header.grab().save(QString::fromUtf8(target), "PNG"));
}

TEST(ActiveCallHeaderWidgetScreenshot, TheHeaderRowLooksAsTheCommittedReference)
{
    // The child starts the display server, before its application object picks the display's platform.
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::temp_folder folder;
    const std::string shot = (folder / "ActiveCallHeaderWidget.png").string();
    const qor::test::child_result grabbed =
        softphone_test::runProbe("ActiveCallHeaderScreenshotProbe", "SOFTPHONE_SCREENSHOT_FILE", shot, folder);
    ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
    ASSERT_TRUE(std::filesystem::is_regular_file(shot)) << grabbed.output;
    bool updated = false;
    EXPECT_TRUE(
        softphone_test::looksLikeReference(shot, "ActiveCallHeaderWidget.png", width * height, folder, updated));
    if (updated)
        GTEST_SKIP() << "the reference was written anew";
}
} // namespace
