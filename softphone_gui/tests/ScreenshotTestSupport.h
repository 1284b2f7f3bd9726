// What the screenshot tests share: the Xvfb display their child draws on, the child's sanitizer options, and the
// comparison of a grab with its committed reference by ImageMagick ("--update-reference" writes the reference anew
// from the run instead, for review by eye).
#pragma once

#include "Context/Softphone_GuiTranslations.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace softphone_test
{
// This program's own command line has the switch.
inline bool updatingReference()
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

// Xvfb at 1280x800x24, telling its display number on standard output.
inline qor::test::peer::settings screenshotDisplay()
{
    return {.command = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            .package = "xvfb",
            .ready = qor::test::peer::prints("^[0-9]+$")};
}

// In the child, before its application object exists: Qt draws on the started display. Its number is the line of
// digits alone: while other tests' servers start beside it, Xvfb also tells of the numbers it found taken.
inline void drawOn(const qor::test::peer& display)
{
    std::string number;
    for (const std::string& line : lines(display.output()))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            number = line;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

// The display platform's plug-ins are unloaded at the end with blocks the leak check cannot name, and its keyboard
// library reads a name with strndup past its end (a length it knows to hold): the grab is what the child is for.
inline void allowDisplayLibraries(Session& session)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    session.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0:strict_string_checks=0");
}

// Whether the shot differs from the reference of that file name in at most 0.5 % of its pixels by more than 5 %;
// with "--update-reference" the shot becomes the reference and the caller skips.
inline ::testing::AssertionResult looksLikeReference(const std::string& shot, const std::string& name, int pixels,
                                                     const qor::test::temp_folder& folder, bool& updated)
{
    const std::filesystem::path reference = softphone_test::screenshotReferences() / name;
    updated = updatingReference();
    if (updated) {
        std::filesystem::copy_file(shot, reference, std::filesystem::copy_options::overwrite_existing);
        return ::testing::AssertionSuccess() << "the reference was written anew: " << reference;
    }
    if (!std::filesystem::is_regular_file(reference))
        return ::testing::AssertionFailure() << reference << " is missing (make it with --update-reference)";
    // compare ends with 0 for alike, 1 for different and 2 on an error; the differing pixels go to standard error.
    const qor::test::child_result compared = qor::test::run_child(
        {"compare", "-metric", "AE", "-fuzz", "5%", reference.string(), shot, (folder / ("diff-" + name)).string()},
        folder);
    if (compared.exit_code == 2)
        return ::testing::AssertionFailure() << compared.errors;
    const double differing = std::atof(compared.errors.c_str());
    if (differing > 0.005 * pixels)
        return ::testing::AssertionFailure()
               << compared.errors << " pixels of " << name << " differ; the shot is kept in " << shot;
    return ::testing::AssertionSuccess();
}

// The variable that names the folder a screenshot probe's shots go to.
inline constexpr char screenshotFolderVariable[] = "SOFTPHONE_SCREENSHOT_FOLDER";

// The child side of a screenshot test: a display of Xvfb of its own, Qt's application object drawing on it, the
// embedded Roboto face and the English string tables loaded, and the shots saved into the folder the parent names.
// The test's thread; the probe test owns it.
class ScreenshotProbe
{
public:
    ScreenshotProbe() : mDisplay(screenshotDisplay())
    {
        const char* folder = std::getenv(screenshotFolderVariable);
        if (!folder || !mDisplay.start())
            return;
        mFolder = folder;
        drawOn(mDisplay);
        mApplication.emplace(mArgc, mArgv);
        mFont = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf"));
        // The screens' texts, as the application hands its string tables to the translation service.
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }

    // Whether this is the parent's child and Qt draws on the display with the embedded face.
    static bool isChild() { return std::getenv(screenshotFolderVariable) != nullptr; }
    ::testing::AssertionResult ready() const
    {
        if (!mApplication)
            return ::testing::AssertionFailure() << "no display: " << mDisplay.output();
        if (QGuiApplication::platformName() != QStringLiteral("xcb") || mFont == -1)
            return ::testing::AssertionFailure() << "not drawing on the display with the embedded face";
        return ::testing::AssertionSuccess();
    }
    QApplication& application() { return *mApplication; }
    // Where the shots go; the probe may keep its test pictures there too.
    const std::filesystem::path& folder() const { return mFolder; }
    // The embedded Roboto's family name.
    QString fontFamily() const { return QFontDatabase::applicationFontFamilies(mFont).value(0); }

    // Shows the widget (at that size when one is given), waits until the display shows it, and saves its grab as the
    // named shot.
    ::testing::AssertionResult grab(QWidget& widget, const std::string& name, QSize size = {})
    {
        if (size.isValid())
            widget.resize(size);
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget))
            return ::testing::AssertionFailure() << name << " was never shown";
        QApplication::processEvents();
        if (!widget.grab().save(QString::fromStdString((mFolder / name).string()), "PNG"))
            return ::testing::AssertionFailure() << name << " was not saved";
        return ::testing::AssertionSuccess();
    }

private:
    qor::test::peer mDisplay;
    std::filesystem::path mFolder;
    int mArgc = 1;
    char mName[11] = "screenshot";
    char* mArgv[2] = {mName, nullptr};
    std::optional<QApplication> mApplication;
    int mFont = -1;
};

// The names of a table of shots whose rows have a `name`.
template <typename Shots>
std::vector<std::string> namesOf(const Shots& shots)
{
    std::vector<std::string> names;
    for (const auto& shot : shots)
        names.push_back(shot.name);
    return names;
}

// The parent side: runs the probe test ("<probe>.Run") in a child under a session of its own (made ready by `prepare`
// when one is given) with a fresh folder for its shots, and compares each named shot with its committed reference;
// skips when the references were written anew.
inline void expectShotsLikeReferences(const std::string& probe, const std::vector<std::string>& names,
                                      const std::function<void(Session&)>& prepare = {})
{
    // The child starts the display server, before its application object picks the display's platform.
    const qor::test::peer display(screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    Session session;
    allowDisplayLibraries(session);
    if (prepare)
        prepare(session);
    const qor::test::temp_folder folder;
    const qor::test::child_result grabbed = runProbe(probe, screenshotFolderVariable, folder.root().string(), folder);
    ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
    bool updated = false;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string shot = (folder / name).string();
        const QImage image(QString::fromStdString(shot));
        ASSERT_FALSE(image.isNull()) << grabbed.output;
        EXPECT_TRUE(looksLikeReference(shot, name, image.width() * image.height(), folder, updated));
    }
    if (updated)
        GTEST_SKIP() << "the references were written anew";
}
} // namespace softphone_test
