#include "Utils/WebUtils.h"

#include "DesktopApplication/DesktopApplication.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

namespace
{
void registerScheme(const QByteArray& name)
{
    QWebEngineUrlScheme scheme(name);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}
} // namespace

QWebEngineProfile* WebUtils::sharedWebEngineProfile()
{
    DesktopApplication* application = DesktopApplication::instance();
    return application ? application->webEngineProfile() : nullptr;
}

QWebEngineProfile* WebUtils::createPrivateProfile()
{
    auto* profile = new QWebEngineProfile();
    const QString folder = DesktopFolders::file(DesktopFolders::data(), QStringLiteral("incognito_web_cache"));
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        profile->setCachePath(folder);
        profile->setPersistentStoragePath(folder);
    }
    if (const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("webUserAgent")) {
        const qor::stable_string agent = PreferenceKeys::keyValue(*key);
        if (!agent.empty())
            profile->setHttpUserAgent(QtText::fromUtf8(agent));
    }
    return profile;
}

QString WebUtils::chromeVersion(const QWebEngineProfile& profile)
{
    const QLatin1String product("Chrome/");
    QString version;
    for (const QString& part : profile.httpUserAgent().split(QLatin1Char(' ')))
        if (part.startsWith(product))
            version = part.mid(product.size());
    return version;
}

QMenu* WebUtils::createContextMenu(QWebEngineView& view)
{
    QMenu* menu = view.createStandardContextMenu();
    QWebEnginePage* page = view.page();
    const QList<QAction*> actions = menu->actions();
    if (QAction* inspect = page->action(QWebEnginePage::InspectElement); actions.contains(inspect)) {
        inspect->setText(GuiTranslate::translate("inspect_element"));
        return menu;
    }
    if (!actions.contains(page->action(QWebEnginePage::ViewSource)))
        menu->addSeparator();
    QAction* open = menu->addAction(QStringLiteral("Open inspector"));
    QObject::connect(open, &QAction::triggered, &view, [&view] { openDevTools(view); });
    return menu;
}

QWebEngineView* WebUtils::openDevTools(QWebEngineView& view)
{
    auto* tools = new QWebEngineView();
    tools->setPage(new QWebEnginePage(view.page()->profile(), tools));
    view.page()->setDevToolsPage(tools->page());
    view.page()->triggerAction(QWebEnginePage::InspectElement);
    tools->setAttribute(Qt::WA_DeleteOnClose);
    tools->setWindowTitle(QStringLiteral("DevTools"));
    tools->show();
    return tools;
}

void WebUtils::registerOffice365Scheme()
{
    registerScheme("office365contactsync");
}

void WebUtils::registerUrlSchemeOf(const QString& uri)
{
    const QString scheme = QUrl(uri).scheme();
    if (!scheme.isEmpty())
        registerScheme(scheme.toUtf8());
}
