/*
 * Keeps the state of the side-panel and centre widgets in memory: refresh and load requests raise
 * counters, while the web view stores addresses by tab name and puts the current title in its
 * label.
 */
#include "MainWindow/SidePanelWidgets.h"

#include <QVBoxLayout>

CompanyAvatar::CompanyAvatar(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("companyAvatar"));
}

void CompanyAvatar::refresh()
{
    ++mRefreshes;
}

LoggedUserInfoWidget::LoggedUserInfoWidget(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("loggedUserInfo"));
}

void LoggedUserInfoWidget::refresh()
{
    ++mRefreshes;
}

WebWidget::WebWidget(bool navigationBarEnabled, QWidget* parent)
    : QWidget(parent), mTitle(new QLabel(this)), mNavigationBar(navigationBarEnabled)
{
    setObjectName(QStringLiteral("webWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mTitle, 0, Qt::AlignTop);
}

void WebWidget::registerTab(const QString& name, const QUrl& url)
{
    // Registering a name again replaces its address.
    mTabs.insert(name, url);
}

void WebWidget::showTab(const QUrl& url, const QString& name, const QString& title)
{
    // The address is not compared with the registered one, so a tab can be shown with an address
    // other than its home.
    mCurrentName = name;
    mCurrentUrl = url;
    mTitle->setText(title);
}

ConferencingWidget::ConferencingWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("conferencingWidget"));
}

void ConferencingWidget::ensureWebView()
{
    ++mLoads;
}
