// The object the messaging activation page talks to over the web channel.
#pragma once

#include <QObject>
#include <QString>

// Registered as "messageActivationMediator": the page's script hands it what the page posts, and the text "true"
// (any letter case) means the activation is done. Holds nothing. Main thread; owned by its web view.
class MessageActivationMediator : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void messageActivationStateChanged();

public slots:
    void onMessageActivationStateChanged(QString msg);
};
