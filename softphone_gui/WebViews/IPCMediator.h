// The object a web page reaches over the script bridge: it reads the page's JSON messages and hands each on.
#pragma once

#include "Widgets/TrustedOrigin.h"

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "text/qor_json.h"
#endif

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Parses each message the page posts, drops what is no JSON object, has an unknown type or (in the default mode)
// belongs to the conferencing view, and emits the signal of its type with the parsed message ("type" made a text).
// Messages count only while the page shown has the trusted origin. Published on the view's web channel as
// "sharedObject"; main thread; owned by its view.
class IPCMediator : public QObject
{
    Q_OBJECT

public:
    enum Mode
    {
        DefaultMode = 0,
        FullMode = 1,
    };

    explicit IPCMediator(int mode);

    int mode() const { return mMode; }
    // The origin whose pages are answered and how to read the address of the page shown now; unset answers nothing.
    void setTrust(const TrustedOrigin& origin, std::function<QUrl()> pageUrl);

signals:
    void sendIPCMessage(QString message);
    void onHelloMessage(qor::json::dict message);
    void onTokenMessage(qor::json::dict message);
    void onEnteringConference();
    void onLeavingConference();
    void onOAuthToken(qor::json::dict message);
    void onOpenURL(qor::json::dict message);
    void onBadgeUpdate(qor::json::dict message);
    void onRequestContact(qor::json::dict message);

public slots:
    void onIPCMessage(QString message);

private:
    bool fromTrustedPage() const;

    int mMode;
    TrustedOrigin mOrigin;
    std::function<QUrl()> mPageUrl;
};
