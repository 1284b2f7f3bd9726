// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "SSO/Sso_AgentBase.h"
#include "Softphone/Softphone_LogFormatted.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"

#include "WebViews/WebViewWithIPC.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "WebViews/IPCMediator.h"
#include "WebViews/IPCMessage.h"

#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QtDebug>

namespace
{
using view = qor::array_const_ref<char>;

// A preference that the catalogue does not know counts as off.
bool isOn(const char* preference)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(preference));
    return key && PreferenceKeys::isKeyOn(*key);
}

// Looked up on each use and never stored, as there may be no current context or agent at that
// moment. Callers have to test the result for null.
Softphone::Sso::AgentBase* ssoAgent()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getSsoAgent() : nullptr;
}
} // namespace

WebViewWithIPC::WebViewWithIPC(const qor::string& tag, QWidget* parent) : QWebEngineView(parent), mTag(tag) {}

// The mediator is created without a parent, so it must be deleted here. It is taken off the
// channel first, while both objects still exist, so the channel is not left publishing an object
// that is going away.
WebViewWithIPC::~WebViewWithIPC()
{
    // A token asked for while it was expired arrives through the agent, which may outlive the view.
    if (Softphone::Sso::AgentBase* agent = ssoAgent())
        agent->removeTokenListener(this);
    if (mChannel && mMediator)
        mChannel->deregisterObject(mMediator);
    delete mChannel;
    delete mMediator;
}

// Has to come before setupWebChannel, which binds to whatever page is current at that time. The
// lambdas are connected anew on each call, so passing the same page twice would report each load
// twice.
void WebViewWithIPC::setWebPage(QWebEnginePage* page)
{
    setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        logPageLoad("Web page loading started");
        onPageLoadStarted();
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) { onPageLoadProgress(progress); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        logPageLoad("Web page loading finished");
        onPageLoadFinished(ok);
    });
}

// Logs the address that was requested, which can differ from the one shown after a redirect. The
// query is cut off because it may carry session data, and the view's tag tells several views apart
// in the log.
void WebViewWithIPC::logPageLoad(const char* text)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        const QUrl address = page() ? page()->requestedUrl() : QUrl();
        log.entry->origin = mTag;
        log.message(view(text)).attribute("Url", QtText::toUtf8(address.toString(QUrl::RemoveQuery)));
    }
}

// Joins Qt's channel API and the tooling script into a single source, the API first so that it is
// defined when the tooling runs. A file that cannot be opened is only reported, and whatever was
// read is still injected.
void WebViewWithIPC::injectIpcToolingScript()
{
    QByteArray source;
    QFile channelApi(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (channelApi.open(QIODevice::ReadOnly))
        source = channelApi.readAll();
    else
        qDebug() << "Couldn't load Qt's QWebChannel API!";
    QFile tooling(ipcToolingScriptPath());
    if (tooling.open(QIODevice::ReadOnly))
        source += tooling.readAll();
    else
        qDebug() << "Couldn't load IPC Tooling script";
    QWebEngineScript script;
    script.setName(QStringLiteral("BrivantaInjectionScript"));
    // Each byte becomes one character, so both script files should hold plain ASCII; a UTF-8
    // letter outside it would arrive as several wrong characters.
    script.setSourceCode(QString::fromLatin1(source));
    // Runs before the page's own scripts, so they find the bridge ready. The main world is the one
    // those scripts live in, and the channel is set up in the same world in setupWebChannel.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(QWebEngineScript::MainWorld);
    page()->scripts().insert(script);
}

// Replaces any mediator and channel left from an earlier call, then wires up new ones. The script,
// the channel and the address callback all belong to the page that is current now, so changing the
// page afterwards leaves the new one without a bridge.
void WebViewWithIPC::setupWebChannel(int mode)
{
    injectIpcToolingScript();
    if (mChannel && mMediator)
        mChannel->deregisterObject(mMediator);
    delete mMediator;
    mMediator = new IPCMediator(mode);
    // Hands over the origin known so far; setTrustedOrigin updates it later, so the two may be
    // called in either order. The guarded pointer yields an empty address once the page is gone.
    mMediator->setTrust(mTrustedOrigin,
                        [page = QPointer<QWebEnginePage>(page())] { return page ? page->url() : QUrl(); });
    delete mChannel;
    mChannel = new QWebChannel(this);
    page()->setWebChannel(mChannel, QWebEngineScript::MainWorld);
    mChannel->registerObject(QStringLiteral("sharedObject"), mMediator);
    // These connections end with the mediator, so a second setup does not deliver a message twice.
    connect(mMediator, &IPCMediator::onHelloMessage, this, &WebViewWithIPC::onHelloMessage);
    connect(mMediator, &IPCMediator::onTokenMessage, this, &WebViewWithIPC::onTokenMessage);
    connect(mMediator, &IPCMediator::onEnteringConference, this, &WebViewWithIPC::onEnteringConference);
    connect(mMediator, &IPCMediator::onLeavingConference, this, &WebViewWithIPC::onLeavingConference);
    connect(mMediator, &IPCMediator::onOAuthToken, this, &WebViewWithIPC::onOAuthToken);
    connect(mMediator, &IPCMediator::onOpenURL, this, &WebViewWithIPC::onOpenUrl);
    connect(mMediator, &IPCMediator::onBadgeUpdate, this, &WebViewWithIPC::onBadgeUpdate);
    connect(mMediator, &IPCMediator::onRequestContact, this, &WebViewWithIPC::onRequestContact);
}

void WebViewWithIPC::setTrustedOrigin(const TrustedOrigin& origin)
{
    mTrustedOrigin = origin;
    if (mMediator)
        mMediator->setTrust(origin, [page = QPointer<QWebEnginePage>(page())] { return page ? page->url() : QUrl(); });
}

// Only the log gets the masked text; the page receives the message unchanged. Before
// setupWebChannel has run there is no mediator and the message is dropped silently.
void WebViewWithIPC::sendIPCMessage(const qor::string& message)
{
    if (isOn("webviewDebug"))
        Softphone::logFormatted("WebViewWithIPC::sendIPCMessage sending IPC message:\n%{}\n",
                                IPCMessage::maskedTokens(message));
    if (mMediator)
        emit mMediator->sendIPCMessage(QtText::fromUtf8(message));
}

// One greeting triggers three messages in this order: the hello, the configuration and a query for
// the badge. When the request has a text id, all three carry it as "replyTo".
void WebViewWithIPC::onHelloMessage(qor::json::dict message)
{
    Logging::log("WebViewWithIPC::onHelloMessage\n");
    sendIPCMessage(IPCMessage::helloReply(message));
    sendIPCMessage(IPCMessage::configReply(message));
    sendIPCMessage(IPCMessage::typedReply(message, "BADGE QUERY"));
}

// Replies at once while the agent's token is still valid and otherwise waits for a new one.
// Without an agent the user sees a notification and the page gets no reply.
void WebViewWithIPC::onTokenMessage(qor::json::dict message)
{
    Logging::log("WebViewWithIPC::onTokenMessage\n");
    Softphone::Sso::AgentBase* agent = ssoAgent();
    if (!agent) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->showNotificationBar(GuiTranslate::translate("could_not_obtain_auth_token"), 0, 10000, true, 1,
                                             false);
        Logging::log("WebViewWithIPC::No sso agent is configured");
        return;
    }
    if (qor::time::absolute_time::now() > agent->getExpiry()) {
        // The listener is set before the request, so an answer that comes immediately is not
        // missed. It keeps a copy of the message, so the late reply still names the original id,
        // and it fetches the agent again because the earlier pointer may no longer be valid. The
        // view is the key under which the destructor removes it.
        agent->setTokenListener(this, Softphone::Sso::AgentBase::Listener([this, message] {
                                    if (Softphone::Sso::AgentBase* current = ssoAgent())
                                        sendIPCMessage(IPCMessage::tokenReply(message, current->getToken()));
                                }));
        agent->requestToken();
        return;
    }
    sendIPCMessage(IPCMessage::tokenReply(message, agent->getToken()));
}

void WebViewWithIPC::onOAuthToken(qor::json::dict message)
{
    Logging::log("WebViewWithIPC::onOAuthToken\n");
    sendIPCMessage(IPCMessage::oauthTokenReply(message));
}

// A message whose "url" is missing or not a text opens nothing, and the page is not told.
void WebViewWithIPC::onOpenUrl(qor::json::dict message)
{
    Logging::log("WebViewWithIPC::onOpenUrl\n");
    qor::string address;
    if (IPCMessage::stringValue(message, "url", address))
        QDesktopServices::openUrl(QUrl(QtText::fromUtf8(address)));
}

// The contacts are matched and sent within this call, so a long list of numbers holds up the main
// thread until it is done.
void WebViewWithIPC::onRequestContact(qor::json::dict message)
{
    sendIPCMessage(IPCMessage::requestContactReply(message, IPCMessage::contactsFor(message)));
}

QString WebViewWithIPC::ipcToolingScriptPath() const
{
    return QStringLiteral(":/Resources/Scripts/IPCTooling.js");
}

// Read by webPageProcessFeaturesPermission before it connects its handler; an unknown preference
// means that page requests are not handled.
bool WebViewWithIPC::webPagePermissionsAllowed() const
{
    return isOn("allowWebViewPermissions");
}
