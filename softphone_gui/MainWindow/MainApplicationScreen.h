// The application's one main window: a side panel of tab buttons beside the page of the moment.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "Widgets/NotificationBar.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#endif

#include "MainWindow/MainApplicationScreenActivator.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace Ui
{
class MainApplicationScreen;
}

class CallProgressDialog;
class CompanyAvatar;
class ConferencingWidget;
class ContactsTabView;
class DialPadTabView;
class GroupChatTabView;
class LoggedUserInfoWidget;
class MessageFetcher;
class QAction;
class QMenu;
class QToolBar;
class RecentsTabView;
class SettingsScreen;
class SidePanelOtherButton;
class TabButton;
class TerminateApplicationScreen;
class ToolBar;
class ToolTipButton;
class WebWidget;
class WelcomeWizard;
struct CallOptions;
namespace Softphone
{
class ApplicationInterface;
}

// The main window, titled with the application name; making it starts the engine. On its left a side panel holds the
// company logo, a tab button per entry of the tab order, the do-not-disturb and settings buttons and the signed-in
// user's line; its centre shows one page at a time (`Page`). Closing it hides it to the tray while the tray icon is
// shown (else it shuts the application down); the tray's and the File menu's Quit end the application through the
// soft quit. It hears the engine's events through its delegate bases, brings itself to the front as the process's
// activator, keeps its geometry under "geometry" between starts, and shows the tab badges of the badge manager and the
// history's unread sums. The termination, re-provisioning and re-theming flows are least forms that note each request
// in `requests` ("<operation> <arguments>"), as are the call screens it is asked to show, the conversations it opens,
// the notification bars it shows and closes and the settings pages it opens. Main thread; the application main makes,
// shows and destroys it and owns it; it owns the application interface, its pages, the side panel and the tray icon.
class MainApplicationScreen : public QMainWindow,
                              public SiphoneDelegate,
                              public CallsDelegate,
                              public SettingsDelegate,
                              public EventHistoryDelegate,
                              public PermissionDelegate,
                              public NetworkDelegate,
                              public AudioRouteDelegate,
                              public MainApplicationScreenActivator,
                              public ApplicationDelegate,
                              public qor::enable_handle2_disposer
{
    Q_OBJECT

public:
    // The pages of the centre, as `currentPage` names them.
    enum Page
    {
        DialPadPage = 0,
        // The dial pad view in its transfer mode.
        TransferPage = 1,
        BrowserPage = 2,
        ConferencingPage = 3,
        ContactsPage = 4,
        HistoryPage = 5,
        GroupChatPage = 6,
        MessagesPage = 7,
    };

    explicit MainApplicationScreen(QWidget* parent = nullptr);
    ~MainApplicationScreen() override;

    // Unless already active with focus: shown normal, raised and activated; then the settings window likewise.
    void activate() override;

    // The settings window, made when none is open, shown and raised; a group title opens that group with the flag.
    void showSettingsScreen(const QString& group, int flag);
    void closeSettingsScreen();
    bool isSettingsScreenVisible() const;
    // Null while none is open.
    SettingsScreen* settingsScreen() const;
    // The messages page (or the history page without a messages tab) with the conversation of the key open.
    void showStreamForEvent(const QString& streamKey);
    // False only while the window is active on the history or messages page and that page shows the conversation.
    bool isEventStreamHidden(const QString& streamKey) const;
    void refreshLoggedUserInfo();
    // Whether the conferencing page has the user inside a conference; false before it is made.
    bool isInConference() const;
    // A bar for the request over the content, in place of the one before, which is deleted; false, with nothing
    // shown, for a request that may not show during a call while a call is active.
    bool showNotificationBar(const NotificationBar::Request& request);
    // The visible bar closes when the kind is 4 (any) or its own.
    void closeNotificationBarOfKind(int kind);
    // The last bar shown, closed or not; null before the first.
    NotificationBar* notificationBar() const { return mBar; }
    // "Reset", "Restart", "SoftQuit", "SoftQuitAndInstallUpdate" or "ResetAndReprovision".
    void startTerminationFlow(const QString& name, const QString& text);
    void startReprovisioning();
    void startRetheming();

    // The page shown and the one before it; both 5 until the first page is shown.
    int currentPage() const { return mCurrentPage; }
    int previousPage() const { return mPreviousPage; }
    // Puts the page's widget into the page container alone, highlights its button and tells the media bridge
    // whether the dial pad is in view.
    void showPage(int page);
    // Where the page of the moment is put.
    QWidget* tabViewContainer() const;
    // The side panel's tab buttons in tab order.
    const QList<TabButton*>& tabButtons() const { return mTabButtons; }
    // Null without such a button.
    TabButton* tabButton(const QString& name) const;
    // Reads the badge counts again; while the active account's incoming transport is busy, once more 500 ms later.
    void updateTabBadges();
    bool isBadgeUpdatePending() const { return mBadgeUpdatePending; }

    DialPadTabView* dialPadTabView() const { return mDialPadTabView; }
    // Null unless "contacts" is in the tab order.
    ContactsTabView* contactsTabView() const { return mContactsTabView; }
    RecentsTabView* historyTabView() const { return mHistoryTabView; }
    RecentsTabView* messagesTabView() const { return mMessagesTabView; }
    // Null unless the group chat page is shown.
    GroupChatTabView* groupChatTabView() const { return mGroupChatTabView; }
    WebWidget* webWidget() const { return mWebWidget; }
    // Null until the conferencing tab is first clicked.
    ConferencingWidget* conferencingWidget() const { return mConferencingWidget; }
    CompanyAvatar* companyAvatar() const { return mCompanyAvatar; }
    LoggedUserInfoWidget* loggedUserInfo() const { return mLoggedUserInfo; }
    ToolTipButton* doNotDisturbButton() const { return mDoNotDisturbButton; }
    SidePanelOtherButton* settingsButton() const { return mSettingsButton; }
    // Null without a conferencing tab.
    QAction* conferencingToolBarAction() const { return mConferencingAction; }
    QSystemTrayIcon* trayIcon() const { return mTrayIcon; }
    QAction* trayShowAction() const { return mShowAction; }
    QAction* trayQuitAction() const { return mQuitAction; }
    // Null until a termination flow runs.
    TerminateApplicationScreen* terminationScreen() const { return mTerminationScreen.get(); }
    // Null unless the welcome wizard was shown at the start and is still open.
    WelcomeWizard* welcomeWizard() const;
    // Null while the active account's incoming transport does not ask for fetching.
    MessageFetcher* messageFetcher() const { return mMessageFetcher.get(); }

    // Shows the group on the call screen of the dial-pad tab.
    void showCallProgressForCallGroup(const QString& group);
    // The menu of the ways to reach the number, over the widget that started the dial (else this window).
    void showCallActionMenu(const CallOptions& options, QWidget* parent);
    // The one-second timer of the call screens, running while any call is live.
    QTimer* callRefreshTimer() { return &mCallRefreshTimer; }
    // The open compact call windows, oldest first.
    const QList<QPointer<CallProgressDialog>>& callProgressDialogs() const { return mCallProgressDialogs; }
    // Drops the window from the open ones.
    void removeCallProgressDialog(CallProgressDialog* dialog);

    void onCallRepositoryChanged() override;
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    // A transfer under way or done shows its parties in the dial-pad tab.
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) override;

    // Applies the changed settings that the window follows.
    void onSettingsChanged() override;

    // The window's own moves reach the application's delegates.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QStringList requests;

public slots:
    // Raises the group's open compact window, else opens one.
    void callProgressSwitchToDialogLayout(QWidget* sender, qor::string callGroupId);
    // Opens a compact window for the call's group.
    void callProgressShowCallProgressDialogForCall(Call::CallEventPointer callEvent);
    // An incoming call event of the application object; nothing is shown for it yet.
    void onIncomingCallEvent();

private slots:
    void onOptionsMenuItemTapped(QAction* menuAction);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    // Hides the tray icon and starts the soft quit.
    void shutdownApplication();
    void dndClicked();
    // Saves the geometry and shows the settings window with no group.
    void openSettings();
    void onTabButtonClicked();
    void onWizardClosed();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Start-up steps, in the order the constructor takes them.
    void restoreWindowGeometry();
    void saveWindowGeometry();
    void createTabViews();
    RecentsTabView* createHistoryTabView();
    void createTabButtons();
    void createSidePanel();
    int resolveInitialPage();
    void connectExternalCommands();
    void createTrayIcon();
    void applyLaunchAtLogin();
    void showWelcomeWizardWhenPending();
    void createMessageFetcherWhenAsked();
    // A browser tab's address, expanded for the active account, in the web widget under its name; nothing for an
    // empty address.
    void openBrowserTab(TabButton* button);
    void selectActiveCall(const qor::string& callGroupId, QObject* sender);
    void onConferencingCrashed();
    void processUrlCommand(const QString& command);
    void askToRemoveDiagnosticData();
    // Runs the badge update again 500 ms after a busy transport put it off; at most one waits.
    void scheduleBadgeRetry();

    // Starts the refresh timer when a call became live, stops it when none is.
    void updateCallRefreshTimer();
    // The dial-pad tab shows the dial pad page while its call screen shows a group.
    void showDialPadTab(bool shown);
    // A bar of kind 1 goes with the last call.
    void closeCallBarWithoutCalls();
    // Fixed to its preferred width, at most 95 % of the content's, and placed by its request over the content.
    void placeNotificationBar();
    void openCallProgressDialog(const qor::string& callGroupId);

    std::unique_ptr<Ui::MainApplicationScreen> mUi;
    QTimer mCallRefreshTimer;
    DialPadTabView* mDialPadTabView = nullptr;
    ContactsTabView* mContactsTabView = nullptr;
    RecentsTabView* mHistoryTabView = nullptr;
    RecentsTabView* mMessagesTabView = nullptr;
    GroupChatTabView* mGroupChatTabView = nullptr;
    WebWidget* mWebWidget = nullptr;
    ConferencingWidget* mConferencingWidget = nullptr;
    QList<TabButton*> mTabButtons;
    ToolBar* mTopToolBar = nullptr;
    QToolBar* mBottomToolBar = nullptr;
    CompanyAvatar* mCompanyAvatar = nullptr;
    LoggedUserInfoWidget* mLoggedUserInfo = nullptr;
    ToolTipButton* mDoNotDisturbButton = nullptr;
    SidePanelOtherButton* mSettingsButton = nullptr;
    QAction* mConferencingAction = nullptr;
    QSystemTrayIcon* mTrayIcon = nullptr;
    QMenu* mTrayMenu = nullptr;
    QAction* mShowAction = nullptr;
    QAction* mQuitAction = nullptr;
    QPointer<SettingsScreen> mSettingsScreen;
    std::unique_ptr<TerminateApplicationScreen> mTerminationScreen;
    QPointer<NotificationBar> mBar;
    QPointer<WelcomeWizard> mWelcomeWizard;
    std::unique_ptr<MessageFetcher> mMessageFetcher;
    QList<QPointer<CallProgressDialog>> mCallProgressDialogs;
    int mCurrentPage = HistoryPage;
    int mPreviousPage = HistoryPage;
    int mScreenHeight = -1;
    bool mBadgeUpdatePending = false;
    // The badge retry: armed ready, posted at most once, cancelled with the window.
    qor::message::notifier mBadgeRetry;
    bool mBadgeRetryPosted = false;
    // The last values of the settings whose change the window applies.
    QMap<QString, QString> mFollowedSettings;
    std::unique_ptr<Softphone::ApplicationInterface> mApplicationInterface;
};
