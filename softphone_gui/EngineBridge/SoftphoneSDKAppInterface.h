// The application's answers to the engine's requests that need a user: boxes, toasts, screens and calls into the
// application interface.
#pragma once

#include "Interface/Softphone_AppInterface.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class WelcomeWizard;

// Turns each request of the engine into a Qt message box over the main window, a desktop notification, a screen of
// the main window or a call into `Softphone::ApplicationInterface`; the texts are translation keys looked up when the
// request arrives. Main thread; the first one made (`instance` makes it when none lives) is the process's; owned by
// the SDK root from `registerWithSdk` to the root's end, by its maker before.
class SoftphoneSDKAppInterface final : public Softphone::AppInterface
{
public:
    // The callback toasts' identity, "WEBCALLB", and the location toast's, "FETCHING", read as little-endian numbers.
    static constexpr uintptr_t callbackIdentity = 0x424C4C4143424557;
    static constexpr uintptr_t locationIdentity = 0x474E494843544546;

    SoftphoneSDKAppInterface();
    ~SoftphoneSDKAppInterface() override;

    static SoftphoneSDKAppInterface& instance();

    // Hands this to the running SDK root, which then owns it, and keeps the main window as the boxes' parent; false,
    // and nothing done, without a running root.
    bool registerWithSdk(QWidget* mainWindow);
    // The widget that started the last dial: the call-action menu's parent.
    void setDialOrigin(QWidget* origin) { mDialOrigin = origin; }
    // Shows the wizard with the kinds' pages that need showing and calls the completion when it closes; without such
    // a page calls it at once and answers null.
    WelcomeWizard* showPermissionWizard(qor::array<Softphone::PermissionType> kinds, Completion completion);

    void showCallLimitReached(int32_t limit) override;
    void showNoNetworkConnection() override;
    void showMicrophoneNotFound() override;
    void showPermissionsMissing(qor::array<Softphone::PermissionType> missing, Completion completion) override;
    void showAccountNotRegistered() override;
    void showFetchingLocation() override;
    void confirmDeleteAllAccounts() override;
    void showRestartPrompt(qor::array_const_ref<char> text) override;
    // True at once while the welcome wizard is on screen; else its location page is shown.
    bool showLocationDataMissing() override;
    void hideFetchingLocation() override;
    void showDialActionChooser(CallOptions& options) override;
    void showCall(const CallEventPointer& event) override;
    void composeMessageTo(::MessageEventPointer event) override;
    bool
    composeMessageToIfAddressed(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) override;
    void onMessageSendResult(::MessageEventPointer event, bool succeeded, qor::array_const_ref<char> error) override;
    bool copyToClipboard(qor::array_const_ref<char> text) override;
    bool openUrl(qor::array_const_ref<char> url) override;
    // Whether the main window's conferencing view has the user in a web conference.
    bool reservedAppQuery18() override;
    void showWebCallbackStarted() override;
    bool hideWebCallbackNotification() override;
    void showWebCallbackResult(qor::array_const_ref<char> accountId, bool succeeded,
                               qor::array_const_ref<char> message) override;
    bool isPermissionGranted(Softphone::PermissionType permission) override;
    void confirmWipeSettings() override;

private:
    QPointer<QWidget> mMainWindow;
    QPointer<QWidget> mDialOrigin;
};
