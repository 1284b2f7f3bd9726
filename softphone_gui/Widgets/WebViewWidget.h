// The settings page that shows one web page below an optional title bar.
#pragma once

#include "Settings/SettingsItemDetailsViewBase.h"

#include <QString>

namespace Ui
{
class WebViewWidget;
}

class QWebEngineView;

// Loads its address (read tolerantly; an invalid one gives an empty page) into a web view that fills the area below
// the title bar, which shows the title or is hidden. Main thread; made and owned by the settings screens.
class WebViewWidget : public SettingsItemDetailsViewBase
{
    Q_OBJECT

public:
    WebViewWidget(const QString& url, bool showTitle, const QString& title, QWidget* parent = nullptr);
    // Closes a visible web view first.
    ~WebViewWidget() override;

    QWebEngineView* webView() const { return mWebView; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::WebViewWidget* ui;
    QString mUrl;
    QWebEngineView* mWebView = nullptr;
};
