/*
 * Runs throwaway Qt applications for the test console: one that shows only the capture-source
 * picker, and one that hosts a small browser. Each function builds its own QApplication and
 * destroys it before returning, so the calls must follow one another and not overlap. In the
 * browser, a page's request to capture the desktop goes through the picker in ScreenShare, and the
 * picker's answer becomes the permission. The default capture device can also be set directly by
 * type and number, without a window.
 */
#include "Console/WebTestWindow.h"

#include "ScreenShare/ScreenShare.h"
#include "Theme/Resources.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QToolBar>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include <unistd.h>

bool setDefaultCaptureDevice(int type, uintptr_t number)
{
    if (ScreenShare::setCaptureDevice(type, size_t(number)))
        return true;
    std::printf("setDefaultCaptureDevice(%d, 0x%" PRIxPTR "): the web engine has no default capture device to set\n",
                type, number);
    std::fflush(stdout);
    return false;
}

void runCaptureSourcePicker(int argc, char** argv)
{
    QApplication application(argc, argv);
    Resources::instance().reload();
    // Without the web engine's hook nothing is shown: capture needs the patched engine.
    if (!ScreenShare::pickSource())
        std::printf("The picker needs a web engine that exports setDefaultCaptureDevice\n");
    std::fflush(stdout);
}

void runWebTestWindow(int argc, char** argv, const QString& address)
{
    // A given address is parsed as it stands, whereas text typed into the toolbar field goes
    // through fromUserInput, which also completes a bare host name.
    const QUrl url =
        address.isEmpty() ? QUrl::fromLocalFile(QDir::currentPath() + QStringLiteral("/test.html")) : QUrl(address);
    // The web engine's sandbox refuses to start as root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Held by pointers so that the end of the function can destroy them one by one in a fixed
    // order.
    auto application = std::make_unique<QApplication>(argc, argv);
    auto profile = std::make_unique<QWebEngineProfile>();
    auto page = std::make_unique<QWebEnginePage>(profile.get());
    page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    QWebEnginePage* const shown = page.get();
    QObject::connect(shown, &QWebEnginePage::featurePermissionRequested, shown,
                     [shown](const QUrl& origin, QWebEnginePage::Feature feature) {
                         const bool desktop = feature == QWebEnginePage::DesktopVideoCapture ||
                                              feature == QWebEnginePage::DesktopAudioVideoCapture;
                         // Only the two desktop capture features open the picker; other features
                         // are granted at once. Leaving the picker without a source denies the
                         // request.
                         bool granted = true;
                         if (desktop)
                             granted = ScreenShare::pickSource();
                         shown->setFeaturePermission(origin, feature,
                                                     granted ? QWebEnginePage::PermissionGrantedByUser
                                                             : QWebEnginePage::PermissionDeniedByUser);
                     });

    auto window = std::make_unique<QMainWindow>();
    QToolBar* navigation = window->addToolBar(QStringLiteral("Navigation"));
    auto* view = new QWebEngineView(window.get());
    view->setPage(shown);
    for (QWebEnginePage::WebAction action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                                             QWebEnginePage::Stop, QWebEnginePage::InspectElement}) {
        navigation->addAction(shown->action(action));
        view->addAction(shown->action(action));
    }
    // With this policy the view's own action list, filled in the loop above, becomes its
    // right-click menu.
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* field = new QLineEdit(navigation);
    field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
    navigation->addWidget(field);
    QObject::connect(field, &QLineEdit::returnPressed, view, [field, view] {
        view->load(QUrl::fromUserInput(field->text()));
        view->setFocus();
    });
    // The developer tools in a window of their own, which goes when it is closed.
    QPointer<QWebEngineView> tools;
    QObject::connect(shown->action(QWebEnginePage::InspectElement), &QAction::triggered, view, [&tools, shown] {
        // The pointer turns null once a closed tools window is deleted, so the next request builds
        // a new one; while one is open it is reused.
        if (!tools) {
            tools = new QWebEngineView;
            tools->setAttribute(Qt::WA_DeleteOnClose);
            tools->setWindowTitle(QStringLiteral("DevTools"));
            shown->setDevToolsPage(tools->page());
        }
        tools->show();
    });
    window->setCentralWidget(view);
    view->load(url);
    window->show();
    QApplication::exec();
    // The tools window has no parent, so one still open must be deleted here. The views go before
    // the page they show, the page before its profile, and the application last because widgets
    // need it.
    delete tools.data();
    window.reset();
    page.reset();
    profile.reset();
    application.reset();
}
