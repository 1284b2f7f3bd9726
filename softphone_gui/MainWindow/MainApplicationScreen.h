// The main window of an activated application.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "Linux/ExternalCommandSource.h"
#include "Widgets/NotificationBar.h"
#endif

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class CallProgressDialog;
class ContactsTabView;
class DialPadTabView;
class GroupChatTabView;
class MessageFetcher;
class QPushButton;
class QStackedWidget;
class RecentsTabView;
struct CallOptions;
namespace Softphone
{
class ApplicationInterface;
}

// The main window, titled with the application name, whose making starts the engine; the application main makes,
// shows and destroys it on the main thread and owns it. Closing it asks the application to quit, since closing the last
// window alone does not end the event loop. It makes the process's application interface and owns it. Its call,
// settings and termination screens are least forms that note each request in `requests` ("<operation> <arguments>"), as
// are the conversations it opens, the external commands it receives and the notification bars it shows; its dial-pad
// tab is its content while it shows a call group, and its pages fill the window otherwise: a row of buttons over the
// contacts, recents, calls and messages tabs and the "New Chat" tab, one page at a time; the contacts tab's requests to
// sign in to an account are noted too. It runs the call refresh timer while any call is live. It is the process's
// activator while it lives.
class MainApplicationScreen : public QMainWindow, public MainApplicationScreenActivator, public CallsDelegate
{
    Q_OBJECT

public:
    explicit MainApplicationScreen(QWidget* parent = nullptr);
    ~MainApplicationScreen() override;

    // Shows the group on the call screen of the dial-pad tab.
    void showCallScreen(const QString& group);
    // Shows the messages tab with the conversation of the key chosen and open in its view.
    void openStream(const QString& streamKey);
    // True unless this is the active window and shows that stream.
    bool shouldAnnounceStream(const QString& streamKey) const;
    // A bar for the request over the content, in place of the one before, which is deleted; false, with nothing
    // shown, for a request that may not show during a call while a call is active.
    bool showNotificationBar(const NotificationBar::Request& request);
    // The visible bar closes when the group is 4 (any) or its own.
    void closeNotificationBar(int group);
    // The last bar shown, closed or not; null before the first.
    NotificationBar* notificationBar() const { return mBar; }
    // Null until the settings screen is first shown.
    QWidget* settingsScreen() const { return mSettings; }
    // Makes the settings screen once and raises it; a page name selects that page with the flag.
    void showSettingsScreen(const QString& page, int flag);
    void closeSettingsScreen();
    void refreshLoggedUserInfo();
    // The menu of the ways to reach the number, over the widget that started the dial (else this window).
    void showCallActionMenu(const CallOptions& options, QWidget* parent);
    // Whether the conferencing view has the user inside a web conference.
    bool isConferenceActive() const { return mInConference; }
    void setConferenceActive(bool active) { mInConference = active; }
    // "Reset", "Restart", "SoftQuit", "SoftQuitAndInstallUpdate" or "ResetAndReprovision".
    void startTerminationFlow(const QString& name, const QString& text);
    void startReprovisioning();
    void startRetheming();
    // Shows, raises and activates the window.
    void bringToFront() override;

    // The one-second timer of the call screens, running while any call is live.
    QTimer* callRefreshTimer() { return &mCallRefreshTimer; }
    DialPadTabView* dialPadTabView() const { return mDialPadTabView; }
    // The pages fill the window; the dial-pad tab covers them while it shows a call group.
    ContactsTabView* contactsTabView() const { return mContactsTabView; }
    RecentsTabView* recentsTabView() const { return mRecentsTabView; }
    RecentsTabView* callsTabView() const { return mCallsTabView; }
    RecentsTabView* messagesTabView() const { return mMessagesTabView; }
    GroupChatTabView* groupChatTabView() const { return mGroupChatTabView; }
    // The page shown: the contacts tab at first.
    QWidget* currentPage() const;
    // One of the tabs above; the "New Chat" tab through `startGroupChat`.
    void showPage(QWidget* page);
    // The periodic fetch of new messages, made with the window.
    MessageFetcher* messageFetcher() const { return mMessageFetcher.get(); }

    // The open compact call windows, oldest first.
    const QList<QPointer<CallProgressDialog>>& callProgressDialogs() const { return mCallProgressDialogs; }
    // Drops the window from the open ones.
    void removeCallProgressDialog(CallProgressDialog* dialog);

    void onCallRepositoryChanged() override;
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    // A transfer under way or done shows its parties in the dial-pad tab.
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) override;

    QStringList requests;

public slots:
    // Raises the group's open compact window, else opens one.
    void callProgressSwitchToDialogLayout(QWidget* sender, qor::string callGroupId);
    // Opens a compact window for the call's group.
    void callProgressShowCallProgressDialogForCall(Call::CallEventPointer callEvent);
    // An incoming call event of the application object; nothing is shown for it yet.
    void onIncomingCallEvent();
    // The "New Chat" tab in place of the page shown, which comes back when the flow is left.
    void startGroupChat();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Starts the refresh timer when a call became live, stops it when none is.
    void updateCallRefreshTimer();
    // The dial-pad tab becomes the window's content while its call screen shows a group.
    void showDialPadTab(bool shown);
    // A bar of group 1 goes with the last call.
    void closeCallBarWithoutCalls();
    // Fixed to its preferred width, at most 95 % of the content's, and placed by its request over the content.
    void placeNotificationBar();
    void openCallProgressDialog(const qor::string& callGroupId);
    // A button of the row over the pages that shows the page.
    void addPageButton(const char* textKey, QWidget* page);

    QTimer mCallRefreshTimer;
    DialPadTabView* mDialPadTabView = nullptr;
    ContactsTabView* mContactsTabView = nullptr;
    RecentsTabView* mRecentsTabView = nullptr;
    RecentsTabView* mCallsTabView = nullptr;
    RecentsTabView* mMessagesTabView = nullptr;
    GroupChatTabView* mGroupChatTabView = nullptr;
    // The button row over the page stack; hidden while the dial-pad tab is the content.
    QWidget* mPages = nullptr;
    QWidget* mPageButtons = nullptr;
    QStackedWidget* mPageStack = nullptr;
    // The page the "New Chat" tab went back to.
    QPointer<QWidget> mPageBeforeNewChat;
    QList<QPointer<CallProgressDialog>> mCallProgressDialogs;
    QPointer<NotificationBar> mBar;
    QPointer<QWidget> mSettings;
    QString mOpenStream;
    bool mInConference = false;
    std::unique_ptr<Softphone::ApplicationInterface> mApplicationInterface;
    std::unique_ptr<MessageFetcher> mMessageFetcher;
};
