// The activation window, the contact address picker and the settings web page as a person sees them, with
// QtWebEngine under Xvfb and the embedded theme's sheets: each window grabbed from the display and compared by
// ImageMagick with its committed reference ("--update-reference" writes them anew).
#include "Interface_TestEngine.h"

#include "DesktopApplication/DesktopApplication.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "Widgets/MessageActivation/MessageActivationWebView.h"
#include "Widgets/MessageActivation/MessageActivationWidget.h"
#include "Widgets/SelectContactUriForm.h"
#include "Widgets/WebViewWidget.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
using softphone_test::waitFor;

struct Shot
{
    std::string name;
    int width;
    int height;
};
const std::vector<Shot> shots = {{"MessageActivationWindow.png", 640, 480},
                                 {"SelectContactUriForm.png", 400, 120},
                                 {"WebViewWidgetTitled.png", 600, 400},
                                 {"WebViewWidgetUntitled.png", 600, 400}};

// A page of plain blocks in a font-free drawing, so that the shots do not hang on the engine's fonts.
const char* const testPage = "data:text/html,<html><body style='margin:0;background:%23ffffff'>"
                             "<div style='margin:40px;width:300px;height:120px;background:%23674e9f'></div>"
                             "<div style='margin:40px;width:200px;height:60px;background:%23dfd8ed'></div>"
                             "</body></html>";

// Shows the window, lets its page paint when it has one, and grabs it from the display.
void grab(QWidget& window, QWebEngineView* view, const std::filesystem::path& folder, const Shot& shot)
{
    window.resize(shot.width, shot.height);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (view) {
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        waitFor([&] { return loaded; });
    }
    QTest::qWait(1500);
    const QPixmap pixmap = window.screen()->grabWindow(window.winId());
    ASSERT_TRUE(pixmap.save(QString::fromStdString((folder / shot.name).string()), "PNG"));
}

// The child side: the application object on a display of Xvfb, and the four windows grabbed into the folder.
TEST(LastWidgetsScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FOLDER");
    if (!target)
        GTEST_SKIP() << "the child of the last widgets' screenshot test";
    const std::filesystem::path folder(target);
    qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_START_PEER(display);
    softphone_test::drawOn(display);
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    ASSERT_NE(QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf")), -1);
    Softphone::test::SdkEngine sdk;
    Resources::instance().reload();
    {
        MessageActivationWidget window(QString::fromLatin1(testPage), nullptr);
        grab(window, window.webView(), folder, shots[0]);
    }
    {
        SelectContactUriForm form({{"Mobile", "private", "+1 555 0001"},
                                   {"Work", "office", "sip:jane@example.com"},
                                   {"Home", "", "+1 555 0003"}});
        grab(form, nullptr, folder, shots[1]);
    }
    for (size_t index : {2u, 3u}) {
        WebViewWidget page(QString::fromLatin1(testPage), index == 2, QStringLiteral("Help"));
        grab(page, page.webView(), folder, shots[index]);
    }
}

TEST(LastWidgetsScreenshot, TheActivationWindowThePickerAndTheWebPageLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences(
        "LastWidgetsScreenshotProbe", softphone_test::namesOf(shots),
        [](softphone_test::Session& session) { softphone_test::useWebEngine(session); });
}
} // namespace
