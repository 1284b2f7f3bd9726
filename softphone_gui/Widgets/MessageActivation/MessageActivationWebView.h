// The web view of the messaging activation page, with its script bridge and its permission rule.
#pragma once

#include "Widgets/TrustedOrigin.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class MessageActivationMediator;
class QWebChannel;

// Loads the activation address on the application's shared profile, with the web channel's script and the page's
// bridge script in every frame, and reports `messageActivationStateChanged` when a page of the address's origin says
// the activation is done. Only that origin, and only over https, gets what the page asks of the devices; any other
// request is denied without asking, and each refused origin and feature logged once. Main thread; owned by its
// activation window.
class MessageActivationWebView : public QWebEngineView
{
    Q_OBJECT

public:
    MessageActivationWebView(QString url, QWidget* parent);
    // The mediator leaves the channel; the channel goes, then the mediator.
    ~MessageActivationWebView() override;

    // The origin whose pages may use the bridge and the devices.
    void setTrustedOrigin(const TrustedOrigin& origin) { mTrustedOrigin = origin; }
    const TrustedOrigin& trustedOrigin() const { return mTrustedOrigin; }
    // The answer the view gives to the page's request, logging a refusal once.
    QWebEnginePage::PermissionPolicy permissionFor(const QUrl& securityOrigin, QWebEnginePage::Feature feature);

signals:
    void messageActivationStateChanged();

public slots:
    void onMessageActivationStateChanged();

private:
    void injectScripts();
    // The bridge's report counts from a page of the trusted origin only.
    void onBridgeReport();

    QString mUrl;
    TrustedOrigin mTrustedOrigin;
    MessageActivationMediator* mMediator = nullptr;
    QWebChannel* mChannel = nullptr;
    QSet<QPair<QString, int>> mRefused;
    QSet<QString> mIgnoredOrigins;
};
