// The active calls' header row as a person sees it: shown under Xvfb with the active calls style's two rules over
// test theme values and the embedded Roboto, grabbed, and compared by ImageMagick with the committed reference
// (at most 0.5 % of the pixels may differ by more than 5 %). "--update-reference" on the command line writes the
// reference anew from this run instead, for review by eye.
#include "CallScreens/ActiveCallHeaderWidget.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// This program's own command line has the switch.
bool updatingReference()
{
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        if (all.substr(start, end - start) == "--update-reference")
            return true;
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return false;
}

qor::test::peer::settings displaySettings()
{
    return {.command = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            .package = "xvfb",
            .ready = qor::test::peer::prints("^[0-9]+$")};
}

// The child side: a display of Xvfb, and the header on it grabbed into the file the variable names.
TEST(ActiveCallHeaderScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FILE");
    if (!target)
        GTEST_SKIP() << "the child of the header's screenshot test";
    qor::test::peer display(displaySettings());
    QOR_START_PEER(display);
    std::string number = display.output();
    number = number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "screenshot";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf"));
    ASSERT_NE(font, -1) << "the embedded Roboto";
    application.setStyleSheet(headerStyle(QFontDatabase::applicationFontFamilies(font).value(0)));
    ActiveCallHeaderWidget header;
    header.setHeaderTitle(QStringLiteral("Active calls"));
    header.resize(width, height);
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    QApplication::processEvents();
    ASSERT_TRUE(header.grab().save(QString::fromUtf8(target), "PNG"));
}

TEST(ActiveCallHeaderWidgetScreenshot, TheHeaderRowLooksAsTheCommittedReference)
{
    // The child starts the display server, before its application object picks the display's platform.
    const qor::test::peer display(displaySettings());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    softphone_test::Session session;
    // The display platform's plug-ins are unloaded at the end with blocks the leak check cannot name, and its
    // keyboard library reads a name with strndup past its end (a length it knows to hold): the grab is what this
    // child is for.
    const char* asan = std::getenv("ASAN_OPTIONS");
    session.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0:strict_string_checks=0");
    const qor::test::temp_folder folder;
    const std::string shot = (folder / "ActiveCallHeaderWidget.png").string();
    const qor::test::child_result grabbed =
        softphone_test::runProbe("ActiveCallHeaderScreenshotProbe", "SOFTPHONE_SCREENSHOT_FILE", shot, folder);
    ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
    ASSERT_TRUE(std::filesystem::is_regular_file(shot)) << grabbed.output;

    const std::filesystem::path reference = std::filesystem::path(SCREENSHOT_REFERENCES) / "ActiveCallHeaderWidget.png";
    if (updatingReference()) {
        std::filesystem::copy_file(shot, reference, std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "the reference was written anew: " << reference;
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(reference)) << reference << " (make it with --update-reference)";
    // compare ends with 0 for alike, 1 for different and 2 on an error; the differing pixels go to standard error.
    const qor::test::child_result compared = qor::test::run_child(
        {"compare", "-metric", "AE", "-fuzz", "5%", reference.string(), shot, (folder / "difference.png").string()},
        folder);
    ASSERT_NE(compared.exit_code, 2) << compared.errors;
    const double differing = std::atof(compared.errors.c_str());
    EXPECT_LE(differing, 0.005 * width * height) << compared.errors << " pixels differ; the shot is kept in " << shot;
}
} // namespace
