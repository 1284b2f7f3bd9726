// The web engine's helpers in QtWebEngine offscreen, in a child: the private profile's folders and user agent, the
// browser version of a user agent, the context menu's inspector entry, the developer-tools window, and (against
// nginx on 127.0.0.1) a cached resource fetched again once the caches are cleared.
#include "Interface_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"

#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Utils/DesktopFolders.h"
#include "Utils/SystemUtils.h"
#include "Utils/WebUtils.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using softphone_test::say;
using softphone_test::waitFor;

// A view whose context menu is the application's: it tells the menu's entries instead of showing it.
class MenuView : public QWebEngineView
{
public:
    // The texts of the latest menu in order, with a bar for a separator.
    std::vector<std::string> entries;
    // Counts the menus built, so that menuOf can tell a new menu from the previous one even when
    // their entries are equal.
    int menus = 0;

protected:
    void contextMenuEvent(QContextMenuEvent*) override
    {
        // The caller owns the returned menu. It is read and deleted without being shown, so no
        // popup blocks the probe.
        const std::unique_ptr<QMenu> menu(WebUtils::createContextMenu(*this));
        entries.clear();
        for (QAction* action : menu->actions())
            entries.push_back(action->isSeparator() ? std::string("|") : action->text().toStdString());
        // Raised last, so whoever sees the new count finds the entries complete.
        ++menus;
    }
};

// Returns the page's own verdict on the load. A failed load leaves loaded false, so the wait runs
// until waitFor gives up and the result is false.
bool load(QWebEngineView& view, const QUrl& url)
{
    bool loaded = false;
    // Connected before the load starts so the signal cannot be missed. The lambda refers to a
    // local variable, so it must be disconnected before returning, as the view lives on.
    const QMetaObject::Connection done =
        QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view.load(url);
    waitFor([&] { return loaded; });
    QObject::disconnect(done);
    return loaded;
}

// The entries of the view's context menu after a right click in its page.
std::string menuOf(MenuView& view)
{
    const int before = view.menus;
    // The web view passes input to an inner widget, its focus proxy, and a click has to go there
    // to reach the page. The view itself is the fallback.
    QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(target, Qt::RightButton, {}, QPoint(20, 20));
    // The page handles the click in another process, so the menu event arrives later, through the
    // event loop.
    waitFor([&] { return view.menus > before; }, 10000);
    std::string out;
    for (const std::string& entry : view.entries)
        out += "[" + entry + "]";
    // The word none means that no menu came; a menu without entries would give an empty string.
    return view.menus > before ? out : std::string("none");
}

// The child side: each case's facts printed one a line.
TEST(WebUtilsProbe, Run)
{
    if (!std::getenv("SOFTPHONE_WEB_UTILS_PROBE"))
        GTEST_SKIP() << "the child of the web helpers' tests";
    // Stays ahead of the application object, because Qt WebEngine's initialisation has to come
    // before it.
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    // QApplication keeps referring to argc and argv, so these locals must outlive it; being
    // declared earlier, they do.
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());

    // The path is just computed here. The folder itself has to come from createPrivateProfile,
    // which the "folder made" line checks.
    const QString cache = QDir(DesktopFolders::data()).filePath(QStringLiteral("incognito_web_cache"));
    {
        // The profile has no parent, so the unique_ptr is its sole owner. No SdkEngine exists yet
        // in this block, so the profile is made without one.
        const std::unique_ptr<QWebEngineProfile> plain(WebUtils::createPrivateProfile());
        say(std::string("private off the record ") + (plain->isOffTheRecord() ? "yes" : "no") + " parent " +
            (plain->parent() ? "yes" : "no"));
        say(std::string("private folder made ") + (QDir(cache).exists() ? "yes" : "no"));
        // Qt keeps an off-the-record profile's HTTP cache in memory, whatever path it is given.
        const QString cachePath = plain->cachePath();
        say("private cache path " + (cachePath == cache    ? std::string("in the folder")
                                     : cachePath.isEmpty() ? std::string("in memory")
                                                           : "elsewhere: " + cachePath.toStdString()));
        say(std::string("private storage path ") +
            (plain->persistentStoragePath() == cache ? "in the folder" : "elsewhere: ") +
            (plain->persistentStoragePath() == cache ? "" : plain->persistentStoragePath().toStdString()));
        say("private agent has chrome " + std::string(WebUtils::chromeVersion(*plain).isEmpty() ? "no" : "yes"));
    }
    {
        Softphone::test::SdkEngine sdk;
        sdk.engine.setPreferences({{"webUserAgent", "Tessa/1.0 (X11) Chrome/99.1.2.3"}});
        const std::unique_ptr<QWebEngineProfile> agent(WebUtils::createPrivateProfile());
        say("private agent " + agent->httpUserAgent().toStdString());
        say("private agent version " + WebUtils::chromeVersion(*agent).toStdString());
    }
    {
        QWebEngineProfile profile;
        // The parent expects the last Chrome/ to win (2.0 over 1.0), and an empty version when the
        // name is absent, has nothing after it, is the tail of a longer word, or is in lower case.
        for (const char* userAgent : {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                      "Chrome/120.0.0.0 Safari/537.36",
                                      "Mozilla/5.0 Chrome/1.0 Chrome/2.0", "Mozilla/5.0 (X11) Gecko/20100101 Firefox/1",
                                      "Chrome/", "xChrome/5 chrome/6"}) {
            profile.setHttpUserAgent(QString::fromLatin1(userAgent));
            say(std::string("version of ") + userAgent + " [" + WebUtils::chromeVersion(profile).toStdString() + "]");
        }
    }

    MenuView view;
    view.resize(400, 300);
    view.show();
    say(std::string("page loaded ") +
        (load(view, QUrl(QStringLiteral("data:text/html,<html><body>some text</body></html>"))) ? "yes" : "no"));
    // Taken before openDevTools, since attaching the tools may change which inspector entry the
    // menu offers.
    say("menu without tools " + menuOf(view));

    // QPointer becomes null when the window is deleted, which the wait after close relies on; a
    // plain pointer would dangle there.
    QPointer<QWebEngineView> tools = WebUtils::openDevTools(view);
    say("tools title " + tools->windowTitle().toStdString() + " visible " + (tools->isVisible() ? "yes" : "no") +
        " parent " + (tools->parent() ? "yes" : "no") + " same profile " +
        (tools->page()->profile() == view.page()->profile() ? "yes" : "no") + " attached " +
        (view.page()->devToolsPage() == tools->page() ? "yes" : "no"));
    say("menu with tools " + menuOf(view));
    tools->close();
    waitFor([&] { return tools.isNull(); }, 5000);
    say(std::string("tools deleted when closed ") + (tools.isNull() ? "yes" : "no"));
    say("done");
}

// Runs one probe of this same program in a session prepared for the web engine and returns its
// output lines. A bad exit code is recorded but does not stop the test, so the caller still checks
// the lines that were printed.
std::vector<std::string> childLines(const char* probe, const char* variable, const std::string& value)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    const qor::test::child_result child = softphone_test::runProbe(probe, variable, value, session.folder());
    EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
    return softphone_test::lines(child.output);
}

TEST(WebUtils, PrivateProfilesTheBrowserVersionTheInspectorEntryAndTheDeveloperTools)
{
    // The value 1 is a mere switch: the probe looks at whether the variable is set.
    const std::vector<std::string> lines = childLines("WebUtilsProbe", "SOFTPHONE_WEB_UTILS_PROBE", "1");
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    // Compares whole lines, so a "no" or an added path in the child's output fails the row.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const char* line : {
             "private off the record yes parent no",
             "private folder made yes",
             "private storage path in the folder",
             "private agent has chrome yes",
             "private agent Tessa/1.0 (X11) Chrome/99.1.2.3",
             "private agent version 99.1.2.3",
             "version of Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
             "Safari/537.36 [120.0.0.0]",
             "version of Mozilla/5.0 Chrome/1.0 Chrome/2.0 [2.0]",
             "version of Mozilla/5.0 (X11) Gecko/20100101 Firefox/1 []",
             "version of Chrome/ []",
             "version of xChrome/5 chrome/6 []",
             "page loaded yes",
             "tools title DevTools visible yes parent no same profile yes attached yes",
             "tools deleted when closed yes",
             "done",
         })
        EXPECT_TRUE(has(line)) << line << "\n" << all;
    // Both answers are accepted because the path reported for an off-the-record profile is Qt's
    // choice.
    EXPECT_TRUE(has("private cache path in the folder") || has("private cache path in memory")) << all;
    // Returns what follows the given start of a line. Without such a line it returns "missing",
    // which holds neither inspector entry and so fails the check below.
    const auto menuLine = [&](const std::string& start) {
        for (const std::string& line : lines)
            if (line.rfind(start, 0) == 0)
                return line.substr(start.size());
        return std::string("missing");
    };
    const std::string without = menuLine("menu without tools ");
    const std::string with = menuLine("menu with tools ");
    for (const std::string& menu : {without, with}) {
        SCOPED_TRACE(menu);
        ASSERT_NE(menu, "none") << all;
        const size_t inspect = menu.find("[Inspect element]");
        const size_t open = menu.find("[Open inspector]");
        // The two sides differ when one entry is present and the other absent; both or neither
        // fails.
        EXPECT_TRUE((inspect == std::string::npos) != (open == std::string::npos)) << "exactly one inspector entry";
        if (open != std::string::npos) {
            // The entry is 16 characters long, so in "[Back][Open inspector]" of 22 characters it
            // must begin at 6.
            EXPECT_EQ(menu.rfind("[Open inspector]"), menu.size() - std::string("[Open inspector]").size())
                << "appended last";
        }
    }
}

// The child side of the cache row: the address of a page whose picture may be cached, loaded, loaded again, then
// loaded once more after the caches were cleared.
TEST(WebUtilsCacheProbe, Run)
{
    // The variable is both the switch and the data: it carries the page's address.
    const char* address = std::getenv("SOFTPHONE_WEB_CACHE_PROBE");
    if (!address)
        GTEST_SKIP() << "the child of the cache-clearing peer test";
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    const std::string base = address;
    // Each call uses a new view that is gone on return, so what carries over between the loads is
    // the shared profile with its cache.
    const auto show = [&](const std::string& query) {
        QWebEngineView view;
        // The page is a child of the view and goes with it, while the shared profile remains.
        view.setPage(new QWebEnginePage(WebUtils::sharedWebEngineProfile(), &view));
        view.resize(300, 200);
        view.show();
        // The changing query gives the page a new address each time, while the picture's address
        // stays the same and can be answered from the cache.
        return load(view, QUrl(QString::fromStdString(base + "?" + query)));
    };
    say(std::string("first ") + (show("1") ? "yes" : "no"));
    say(std::string("second ") + (show("2") ? "yes" : "no"));
    SystemUtils::clearWebEngineCaches();
    QElapsedTimer clock;
    clock.start();
    // Keeps events running for a full second, so that clearing which goes on in the background can
    // finish before the third load.
    while (clock.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    say(std::string("third ") + (show("3") ? "yes" : "no"));
    say("done");
}

TEST(WebUtilsPeers, ClearingTheCachesFetchesACachedResourceAgain)
{
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    // The max-age of an hour keeps the picture fresh for the whole test, so the second load needs
    // no request for it. The log format writes just the request line, which allows the exact
    // comparison below.
    qor::test::nginx_peer nginx("    access_log " + log + " lines;\n    add_header Cache-Control \"max-age=3600\";\n",
                                {"127.0.0.1"}, false, "  log_format lines '$request';\n");
    nginx.serve("page.html", "<html><body><img src='pic.svg'></body></html>");
    nginx.serve("pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    QOR_START_PEER(nginx.peer());
    const std::vector<std::string> lines =
        childLines("WebUtilsCacheProbe", "SOFTPHONE_WEB_CACHE_PROBE",
                   "http://127.0.0.1:" + std::to_string(nginx.port()) + "/page.html");
    for (const char* line : {"first yes", "second yes", "third yes", "done"})
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), line) != lines.end()) << line;
    // Five requests are expected: three for the page and two for the picture.
    const std::vector<std::string> requests = qor::test::access_log_lines(log, 5);
    std::vector<std::string> pictures;
    for (const std::string& request : requests)
        if (request.find("/pic.svg") != std::string::npos)
            pictures.push_back(request);
    // One entry would mean that the clearing had no effect, three that the second load did not use
    // the cache.
    EXPECT_EQ(pictures, (std::vector<std::string>{"GET /pic.svg HTTP/1.1", "GET /pic.svg HTTP/1.1"}))
        << "once for the first page, from the cache for the second, again after the clearing";
}
} // namespace
