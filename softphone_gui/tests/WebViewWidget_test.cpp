// The settings web page in QtWebEngine offscreen, in a child: the page under the title bar or at the top without it,
// the title, an address that is no URL, the view following its container, and the close of a visible view.
#include "DesktopApplication/DesktopApplication.h"
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/WebViewWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using softphone_test::say;
using softphone_test::waitFor;

// Counts the close events of the object it watches.
class CloseCounter : public QObject
{
public:
    int closes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return QObject::eventFilter(watched, event);
    }
};

const char* const page = "data:text/html,<html><body style='margin:0'>help text</body></html>";

// The child side: each case's facts printed one a line.
TEST(WebViewWidgetProbe, Run)
{
    if (!std::getenv("SOFTPHONE_WEB_VIEW_PROBE"))
        GTEST_SKIP() << "the child of the web view tests";
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());

    for (bool showTitle : {false, true}) {
        WebViewWidget widget(QString::fromLatin1(page), showTitle, QStringLiteral("Help"));
        widget.resize(600, 500);
        widget.show();
        QWebEngineView* view = widget.webView();
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        waitFor([&] { return loaded; });
        const std::string name = showTitle ? "titled " : "untitled ";
        say(name + "loaded " + (loaded ? "yes" : "no"));
        say(name + "top " + std::to_string(view->mapTo(&widget, QPoint(0, 0)).y()));
        say(name + "height " + std::to_string(view->height()));
        say(name + "window title " + widget.windowTitle().toStdString());
        say(name + "label " +
            widget.findChild<QLabel*>(QStringLiteral("settingsGroupItemTitle"))->text().toStdString());
    }

    // An address that is no URL: an empty page, and nothing shown for it.
    {
        WebViewWidget widget(QStringLiteral("http://[::1"), true, QStringLiteral("Broken"));
        widget.resize(600, 500);
        widget.show();
        QString text = QStringLiteral("unread");
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        widget.webView()->page()->toPlainText([&](const QString& plain) { text = plain; });
        waitFor([&] { return text != QLatin1String("unread"); }, 5000);
        say("invalid url text [" + text.toStdString() + "] modal " +
            (QApplication::activeModalWidget() ? "yes" : "no"));
    }

    // The view follows its container; a visible view is closed by the page's end.
    auto* widget = new WebViewWidget(QString::fromLatin1(page), true, QStringLiteral("Help"));
    widget->resize(600, 500);
    widget->show();
    widget->resize(700, 400);
    QCoreApplication::processEvents();
    QWidget* container = widget->findChild<QWidget*>(QStringLiteral("browserContainerWidget"));
    say(std::string("follows ") +
        (widget->webView()->geometry() == QRect(QPoint(0, 0), container->frameSize()) ? "yes" : "no") + " " +
        std::to_string(widget->webView()->width()) + "x" + std::to_string(widget->webView()->height()));
    CloseCounter counter;
    widget->webView()->installEventFilter(&counter);
    delete widget;
    say("closes " + std::to_string(counter.closes));
    say("done");
}

TEST(WebViewWidget, ThePageSitsUnderItsTitleBarOrAtTheTopAndFollowsItsContainer)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    const qor::test::child_result child =
        softphone_test::runProbe("WebViewWidgetProbe", "SOFTPHONE_WEB_VIEW_PROBE", "1", session.folder());
    ASSERT_EQ(child.exit_code, 0) << child.output << child.errors;
    const std::vector<std::string> lines = softphone_test::lines(child.output);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const char* line :
         {"untitled loaded yes", "untitled top 0", "untitled height 500", "untitled window title Help",
          "untitled label Help", "titled loaded yes", "titled top 80", "titled height 420", "titled window title Help",
          "invalid url text [] modal no", "follows yes 700x320", "closes 1", "done"})
        EXPECT_TRUE(has(line)) << line << "\n" << child.output << child.errors;
}
} // namespace
