// The web view whose page talks to the application over the script bridge, and answers the page's device requests.
#pragma once

#include "Widgets/TrustedOrigin.h"

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#include "text/qor_json.h"
#endif

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

class IPCMediator;
class QWebChannel;

// Publishes its mediator on a web channel as "sharedObject", injects the tooling script into every document, answers
// the page's greeting, token, sign-in token and contact requests, and opens the links it asks for. Only pages of the
// trusted origin are answered, and only they get the microphone and camera without the user choosing; the screen
// or window a page may capture is chosen by the user. Subclasses set the page, the channel and the origin as they
// load their address. Main thread; owned by its parent widget.
class WebViewWithIPC : public QWebEngineView
{
    Q_OBJECT

public:
    WebViewWithIPC(const qor::string& tag, QWidget* parent);
    // Leaves the token agent, takes the mediator off the channel, then deletes the channel and the mediator.
    ~WebViewWithIPC() override;

    // Shows the page and reports its loads.
    void setWebPage(QWebEnginePage* page);
    // The tooling script, the mediator of the mode (IPCMediator::Mode) and its channel, replacing earlier ones.
    void setupWebChannel(int mode);
    // Answers the page's device requests by the policy, when the settings allow it.
    void webPageProcessFeaturesPermission(QWebEnginePage* page);
    // Sends the message text to the page.
    void sendIPCMessage(const qor::string& message);

    // The origin whose pages the bridge answers and whose device requests are granted; unset answers nothing.
    void setTrustedOrigin(const TrustedOrigin& origin);
    const TrustedOrigin& trustedOrigin() const { return mTrustedOrigin; }
    IPCMediator* mediator() const { return mMediator; }
    const qor::string& tag() const { return mTag; }

    // The answer to a device request of the page at the address: granted, denied, or none yet (the request
    // waits for the welcome wizard, or stays unanswered).
    void answerFeatureRequest(QWebEnginePage* page, const QUrl& securityOrigin, QWebEnginePage::Feature feature);

protected:
    virtual void onHelloMessage(qor::json::dict message);
    virtual void onTokenMessage(qor::json::dict message);
    virtual void onEnteringConference() {}
    virtual void onLeavingConference() {}
    virtual void onOAuthToken(qor::json::dict message);
    virtual void onOpenUrl(qor::json::dict message);
    virtual void onBadgeUpdate(qor::json::dict) {}
    virtual void onRequestContact(qor::json::dict message);
    virtual void onPageLoadStarted() {}
    virtual void onPageLoadProgress(int) {}
    virtual void onPageLoadFinished(bool) {}
    virtual QString ipcToolingScriptPath() const;
    virtual bool webPagePermissionsAllowed() const;

private:
    void injectIpcToolingScript();
    void logPageLoad(const char* text);

    IPCMediator* mMediator = nullptr;
    QWebChannel* mChannel = nullptr;
    qor::string mTag;
    TrustedOrigin mTrustedOrigin;
};
