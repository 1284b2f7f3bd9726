// The main window's side-panel and centre widgets in their least forms: the company logo, the signed-in user's
// line, the web tabs' shared view and the conferencing view.
#pragma once

#include <QLabel>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QWidget>

// The company logo at the top of the side panel. Main thread; owned by its Qt parent, the side panel's tool bar.
class CompanyAvatar : public QLabel
{
    Q_OBJECT

public:
    explicit CompanyAvatar(QWidget* parent = nullptr);

    // Reads the logo again.
    void refresh();
    int refreshCount() const { return mRefreshes; }

private:
    int mRefreshes = 0;
};

// The signed-in user's line at the bottom of the side panel. Main thread; owned by its Qt parent, the side panel's
// bottom tool bar.
class LoggedUserInfoWidget : public QLabel
{
    Q_OBJECT

public:
    explicit LoggedUserInfoWidget(QWidget* parent = nullptr);

    // Reads the active account's name again.
    void refresh();
    int refreshCount() const { return mRefreshes; }

private:
    int mRefreshes = 0;
};

// The one view the browser tabs share: each tab registers its name and home address, and showing a tab loads its
// address under its name. This form keeps the tab shown and the address asked for. Main thread; owned by the main
// window.
class WebWidget : public QWidget
{
    Q_OBJECT

public:
    explicit WebWidget(bool navigationBarEnabled, QWidget* parent = nullptr);

    bool isNavigationBarEnabled() const { return mNavigationBar; }
    void registerTab(const QString& name, const QUrl& url);
    // The address the name was registered with; empty for an unknown name.
    QUrl registeredUrl(const QString& name) const { return mTabs.value(name); }
    // Shows the address under the tab's name with the title.
    void showTab(const QUrl& url, const QString& name, const QString& title);
    // Empty before the first tab is shown.
    QString currentTabName() const { return mCurrentName; }
    QUrl currentUrl() const { return mCurrentUrl; }

private:
    QMap<QString, QUrl> mTabs;
    QString mCurrentName;
    QUrl mCurrentUrl;
    QLabel* mTitle;
    bool mNavigationBar;
};

// The conferencing page. This form makes no web view and is never in a conference. Main thread; owned by the main
// window, which makes it on the first click on its tab.
class ConferencingWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ConferencingWidget(QWidget* parent = nullptr);

    // Loads the conferencing page unless it is loaded.
    void ensureWebView();
    int loadRequests() const { return mLoads; }
    bool isInConference() const { return false; }

signals:
    // The page's renderer went away.
    void windowCrashed();
    // The conference asks for the whole screen, and gives it back.
    void maximiseWindow();
    void unmaximiseWindow();

private:
    int mLoads = 0;
};
