#include "Utils/WebUtils.h"

#include "DesktopApplication/DesktopApplication.h"

#include <QUrl>
#include <QWebEngineUrlScheme>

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
