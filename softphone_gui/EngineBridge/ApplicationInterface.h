// The one way by which screens, toasts and headsets ask the engine to act on calls and messages, and the main
// window to show something.
#pragma once

#include "DesktopDevices/NotificationBarRequest.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array.h"
#include "core/qor_string.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class MainApplicationScreen;

namespace Softphone
{
// Places, answers, rejects, ignores, holds, forwards and hangs up calls, posts call and message events, opens
// conversations, shows notification bars, starts the termination flows and decides what to do when the accounts
// are lost. It keeps no engine state: each operation asks the running SDK root or the main window afresh, and does
// nothing (false) without them. Main thread; the process-wide one is the first made that still lives: the main
// window's constructor makes it (`create`) and owns it, so that none outlives the window it points to.
class ApplicationInterface
{
public:
    using CallEventPointer = EventHistory::EventPointer<EventHistory::CallEvent>;
    using MessageEventPointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
    using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

    explicit ApplicationInterface(MainApplicationScreen* mainWindow);
    virtual ~ApplicationInterface();

    // The process-wide instance over the window, for the caller to own, when none lives; else null.
    static std::unique_ptr<ApplicationInterface> create(MainApplicationScreen* mainWindow);
    // The process-wide instance, or null before `create`.
    static ApplicationInterface* instance() noexcept;

    // Calls. The origin widget becomes the parent of the call-action menu.
    bool dialWithDefaultAccount(const QString& number, const qor::string& dialAction, QObject* origin);
    // The preference's dial action, unless it is "off".
    bool dialWithDialActionKey(const QString& number, const char* dialActionKey, QObject* origin);
    // Closes a bar of group 1; without network shows the no-network bar and posts nothing.
    bool postCallEvent(CallEventPointer event);
    // Of the account (empty: the active one), with the dial action.
    bool postCallEventFor(CallEventPointer event, const qor::string& accountId, const qor::string& dialAction);
    // A ringing or ignored incoming call only; its call screen is shown.
    bool answerCall(const CallEventPointer& event);
    bool rejectIncomingCall(const CallEventPointer& event, const qor::string& reason);
    bool ignoreIncomingCall(const CallEventPointer& event);
    bool hangUpCall(const CallEventPointer& event, const qor::string& reason);
    // Nothing is asked for a call held here already.
    bool holdCall(const CallEventPointer& event);
    // Starts a forward flow from the call unless a redirection flow is under way.
    bool forwardCall(const CallEventPointer& event);
    bool isNetworkAvailable() const;
    bool engineContextExists() const;

    // Messages and conversations.
    int32_t postMessageEvent(MessageEventPointer event);
    int32_t postMessageEventWithDialAction(MessageEventPointer event, const qor::string& dialAction);
    bool openStream(const QString& streamKey);
    // The single-party stream of the address under the active account, made when missing.
    bool openConversationWith(const QString& address);
    bool openGroupConversation(const QString& name, const qor::array<EventHistory::StreamParty>& parties);
    bool openConversationWithEventParty(const EventPointer& event);
    bool shouldAnnounceStream(const QString& streamKey) const;

    // Window and application.
    void bringMainWindowToFront();
    void openSettings(const QString& page, int flag);
    bool isSettingsScreenVisible() const;
    bool showNotificationBar(const QString& text, int group, int timeout, bool atBottom, int besideSidePanel,
                             bool showDuringCall);
    bool showNotificationBarRequest(const NotificationBarRequest& request);
    void closeNotificationBar(int group);
    void showNoNetworkBar();
    void startReprovisioning();
    void startRetheming();
    void resetApplication();
    void restartApplication();
    void softQuitAndInstallUpdate();
    // The engine's accounts-lost text, which the next `checkAccounts` takes.
    void setAccountsLostNotice(const qor::string& notice);
    // Resets or opens the account settings when the accounts are gone or lost; without force only while the main
    // window is the active window.
    void checkAccounts(bool force);

private:
    qor::string mAccountsLostNotice;
    QPointer<MainApplicationScreen> mMainWindow;
};
} // namespace Softphone
