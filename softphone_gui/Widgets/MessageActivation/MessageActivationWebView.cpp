#include "core/qor_incident.h"

#include "Widgets/MessageActivation/MessageActivationWebView.h"

#include "Utils/QtText.h"
#include "Utils/WebUtils.h"
#include "Widgets/MessageActivation/MessageActivationMediator.h"

#include <QFile>
#include <QMetaEnum>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QtDebug>

namespace
{
// The origin of an address, without its path, query or credentials, for the log.
QString originText(const QUrl& address)
{
    const TrustedOrigin origin(address);
    return origin.isSet()
               ? origin.text()
               : address.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
} // namespace

MessageActivationWebView::MessageActivationWebView(QString url, QWidget* parent)
    : QWebEngineView(parent), mUrl(std::move(url))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QWebEngineProfile* profile = WebUtils::sharedWebEngineProfile();
    setPage(profile ? new QWebEnginePage(profile, this) : new QWebEnginePage(this));
    setTrustedOrigin(TrustedOrigin(QUrl(mUrl)));
    injectScripts();
    page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    page()->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);

    mMediator = new MessageActivationMediator;
    mChannel = new QWebChannel(this);
    page()->setWebChannel(mChannel);
    mChannel->registerObject(QStringLiteral("messageActivationMediator"), mMediator);
    connect(mMediator, &MessageActivationMediator::messageActivationStateChanged, this,
            &MessageActivationWebView::onBridgeReport);
    connect(page(), &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& securityOrigin, QWebEnginePage::Feature feature) {
                page()->setFeaturePermission(securityOrigin, feature, permissionFor(securityOrigin, feature));
            });
    load(QUrl(mUrl));
}

MessageActivationWebView::~MessageActivationWebView()
{
    mChannel->deregisterObject(mMediator);
    delete mChannel;
    delete mMediator;
}

void MessageActivationWebView::injectScripts()
{
    QFile channelApi(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelApi.open(QIODevice::ReadOnly)) {
        qDebug() << "Couldn't load Qt's QWebChannel API!";
        return;
    }
    QFile bridge(QStringLiteral(":/Resources/Scripts/MessageActivation.js"));
    if (!bridge.open(QIODevice::ReadOnly)) {
        qDebug() << "Couldn't load Message Activation Java Script File";
        return;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("MessageActivationScript"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(QString::fromLatin1(channelApi.readAll() + bridge.readAll()));
    page()->scripts().insert(script);
}

QWebEnginePage::PermissionPolicy MessageActivationWebView::permissionFor(const QUrl& securityOrigin,
                                                                         QWebEnginePage::Feature feature)
{
    if (mTrustedOrigin.isHttps() && mTrustedOrigin.isTrusted(securityOrigin))
        return QWebEnginePage::PermissionGrantedByUser;
    const QString origin = originText(securityOrigin);
    if (!mRefused.contains({origin, int(feature)})) {
        mRefused.insert({origin, int(feature)});
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
            const char* name = QMetaEnum::fromType<QWebEnginePage::Feature>().valueToKey(int(feature));
            log.message("MessageActivationWebView permission denied")
                .attribute("Origin", QtText::toUtf8(origin))
                .attribute("Feature", qor::array_const_ref<char>(name ? name : "Unknown"));
        }
    }
    return QWebEnginePage::PermissionDeniedByUser;
}

void MessageActivationWebView::onBridgeReport()
{
    const QUrl address = page()->url();
    if (mTrustedOrigin.isTrusted(address)) {
        onMessageActivationStateChanged();
        return;
    }
    const QString origin = originText(address);
    if (mIgnoredOrigins.contains(origin))
        return;
    mIgnoredOrigins.insert(origin);
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("MessageActivationWebView bridge call ignored").attribute("Origin", QtText::toUtf8(origin));
}

void MessageActivationWebView::onMessageActivationStateChanged()
{
    emit messageActivationStateChanged();
}
