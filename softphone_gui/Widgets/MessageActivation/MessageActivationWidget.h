// The window that shows the provider's messaging activation page.
#pragma once

#include <QString>
#include <QWebEnginePage>
#include <QWidget>

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

namespace Ui
{
class MessageActivationWidget;
}

class MessageActivationWebView;

// Shows the activation address in its web view, passes on the view's report that the activation is done, reloads the
// page when a network comes back, and, when the page's render process ends, says so in a box and then closes. Main
// thread; made and shown by the conversation list, which keeps one at a time; a network delegate while it exists.
class MessageActivationWidget : public QWidget, public NetworkDelegate
{
    Q_OBJECT

public:
    MessageActivationWidget(QString url, QWidget* parent);
    ~MessageActivationWidget() override;

    void onNetworkChangeDetected(Softphone::Network::Type type) override;
    MessageActivationWebView* webView() const { return mView; }

signals:
    void messageActivationStateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

    Ui::MessageActivationWidget* ui;
    QString mUrl;
    MessageActivationWebView* mView = nullptr;
};
