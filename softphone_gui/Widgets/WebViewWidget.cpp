/*
 * Starts loading the address at construction into a web view made inside the form's browser
 * container, and places that view by hand on each resize, from the container's top left corner.
 */
#include "Widgets/WebViewWidget.h"

#include "ui_WebViewWidget.h"

#include <QResizeEvent>
#include <QUrl>
#include <QWebEngineView>

WebViewWidget::WebViewWidget(const QString& url, bool showTitle, const QString& title, QWidget* parent)
    : SettingsItemDetailsViewBase(parent), ui(new Ui::WebViewWidget), mUrl(url)
{
    ui->setupUi(this);
    setWindowTitle(title);
    ui->settingsGroupItemTitle->setText(title);
    ui->titleContainerWidget->setVisible(showTitle);
    mWebView = new QWebEngineView(ui->browserContainerWidget);
    mWebView->load(QUrl(mUrl, QUrl::TolerantMode));
    mWebView->show();
}

WebViewWidget::~WebViewWidget()
{
    if (mWebView->isVisible())
        mWebView->close();
    // This frees the struct of pointers; the widgets themselves are children and go in the base
    // destructor.
    delete ui;
}

void WebViewWidget::resizeEvent(QResizeEvent* event)
{
    SettingsItemDetailsViewBase::resizeEvent(event);
    mWebView->setGeometry(QRect(QPoint(0, 0), ui->browserContainerWidget->frameSize()));
}
