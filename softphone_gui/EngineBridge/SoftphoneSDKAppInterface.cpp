// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"

#include "EngineBridge/SoftphoneSDKAppInterface.h"

#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Linux/DesktopIntegration.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Notification/Notification_Toast.h"
#include "Ringtone/DesktopToneManager.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "WelcomeWizard/WelcomeWizard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <utility>

namespace
{
// Turns the engine's requests into message boxes, toasts, main window screens and application
// calls. The registration call stores the window that most boxes take as parent and that screen
// requests cast to the main screen; before it, or once that window is destroyed, boxes have no
// parent and screen requests do nothing. Yes/no questions share one helper, and the request is
// carried out only after the accepting button was clicked. The callback toasts share one identity,
// by which a later request finds and dismisses the earlier toast.
SoftphoneSDKAppInterface* processInstance = nullptr;

QString tr(const char* key, const QStringList& arguments = {})
{
    return GuiTranslate::translate(key, arguments);
}

void information(QWidget* parent, const char* title, const QString& text)
{
    QMessageBox::information(parent, tr(title), text);
}

// A question box with the accepting button and then the rejecting one; whether the accepting one was clicked (its
// frame's close or Escape is no accept).
bool confirmed(QWidget* parent, const char* title, const QString& text, const char* accept, const char* reject)
{
    // `exec` runs a nested event loop, so other events are handled while the question is open.
    // Callers therefore look up the SDK root or the application after the answer, not before it.
    QMessageBox box(QMessageBox::Question, tr(title), text, QMessageBox::NoButton, parent);
    QPushButton* accepting = box.addButton(tr(accept), QMessageBox::AcceptRole);
    box.addButton(tr(reject), QMessageBox::RejectRole);
    box.exec();
    // The accepting button is compared by pointer, so a closed frame, Escape and the rejecting
    // button all give false. The box owns the button, which makes the pointer valid only until
    // this function returns.
    return box.clickedButton() == accepting;
}

// The callback toast with the title key.
void showCallbackToast(const char* title)
{
    Notification::Toast toast;
    toast.title = tr(title);
    toast.addDismissAction();
    toast.identity = SoftphoneSDKAppInterface::callbackIdentity;
    toast.category = QStringLiteral("GENERAL_OPEN_DISMISS");
    toast.showToast();
}

// Null when no application interface exists, which each caller tests before use.
Softphone::ApplicationInterface* application()
{
    return Softphone::ApplicationInterface::instance();
}
} // namespace

SoftphoneSDKAppInterface::SoftphoneSDKAppInterface()
{
    // A second object made while the first lives does not replace it, and its destructor leaves
    // the pointer alone.
    if (!processInstance)
        processInstance = this;
}

SoftphoneSDKAppInterface::~SoftphoneSDKAppInterface()
{
    if (processInstance == this)
        processInstance = nullptr;
}

SoftphoneSDKAppInterface& SoftphoneSDKAppInterface::instance()
{
    // The constructor records the new object in `processInstance`, so the next call returns the
    // same one. It must come from `new`, because `registerWithSdk` later hands it to an owner.
    return processInstance ? *processInstance : *new SoftphoneSDKAppInterface;
}

bool SoftphoneSDKAppInterface::registerWithSdk(QWidget* mainWindow)
{
    Softphone::Implementation* root = Softphone::Implementation::instance();
    if (!root)
        return false;
    // Set after the root check, so a failed registration leaves the earlier parent in place.
    mMainWindow = mainWindow;
    root->setAppInterface(this);
    return true;
}

WelcomeWizard* SoftphoneSDKAppInterface::showPermissionWizard(qor::array<Softphone::PermissionType> kinds,
                                                              Completion completion)
{
    QList<WelcomeWizard::Page> pages;
    // Keeps the order of `pagesFor` and drops the pages that need no showing. If three pages match
    // and one needs showing, the wizard has that single page.
    for (const WelcomeWizard::Page page : WelcomeWizard::pagesFor(kinds))
        if (WelcomeWizard::needsShowing(page))
            pages.append(page);
    if (pages.isEmpty()) {
        // The engine waits for the answer (a call held back until the wizard ends): nothing to ask is its end.
        if (completion)
            completion();
        return nullptr;
    }
    WelcomeWizard* wizard = WelcomeWizard::show(pages, mMainWindow);
    // The wizard is also the connection's context, so the connection and the completion it holds
    // go when the wizard is destroyed. The completion is moved into the lambda because this
    // function returns before the wizard closes.
    QObject::connect(wizard, &WelcomeWizard::wizardClosed, wizard, [completion = std::move(completion)] {
        if (completion)
            completion();
    });
    return wizard;
}

void SoftphoneSDKAppInterface::showCallLimitReached(int32_t limit)
{
    // A limit of 1 has its own wording without a number; any other limit is passed as the text's
    // argument, so 3 gives "3".
    if (limit == 1)
        information(mMainWindow, "a_call_is_already_active", tr("only_one_simultaneous_call_is_allowed"));
    else
        information(mMainWindow, "too_many_calls_already_active",
                    tr("only_1_call_s_are_allowed", {QString::number(limit)}));
}

void SoftphoneSDKAppInterface::showNoNetworkConnection()
{
    information(mMainWindow, "no_network_connection", tr("please_connect_to_a_wifi_or_a_3g_network"));
}

void SoftphoneSDKAppInterface::showMicrophoneNotFound()
{
    information(mMainWindow, "microphone_not_found", tr("please_connect_the_microphone_and_try"));
}

void SoftphoneSDKAppInterface::showPermissionsMissing(qor::array<Softphone::PermissionType> missing,
                                                      Completion completion)
{
    // The wizard pointer is dropped here: the engine learns of the end through the completion,
    // which runs at once when no page needs showing.
    showPermissionWizard(std::move(missing), std::move(completion));
}

void SoftphoneSDKAppInterface::showAccountNotRegistered()
{
    information(mMainWindow, "call_failed", tr("the_account_is_currently_not_registered"));
}

void SoftphoneSDKAppInterface::showFetchingLocation()
{
    Notification::Toast toast;
    toast.title = tr("location_access");
    toast.text = tr("we_are_trying_to_fetch_your_location");
    toast.addAction(true, QStringLiteral("DEFAULT"), tr("default_lbl"), {});
    toast.addDismissAction();
    // Differs from `callbackIdentity`, so dismissing a callback toast leaves this one on screen.
    toast.identity = locationIdentity;
    toast.category = QStringLiteral("ADD_EXCEPTION_DISMISS");
    toast.showToast();
}

void SoftphoneSDKAppInterface::confirmDeleteAllAccounts()
{
    if (!confirmed(mMainWindow, "confirmation", tr("are_you_sure_you_want_to_delete_all_accounts"), "proceed",
                   "dismiss"))
        return;
    // Looked up after the question, since the engine may have ended while the box was open.
    Softphone::Implementation* root = Softphone::Implementation::instance();
    if (root && root->registration)
        for (int32_t index = root->registration->accountCount() - 1; index >= 0; --index)
            root->registration->deleteAccount(root->registration->accountIdAt(index));
    // Runs even when no root was found. The cast gives null for a destroyed window or one of
    // another class.
    if (auto* window = qobject_cast<MainApplicationScreen*>(mMainWindow.data()))
        window->refreshLoggedUserInfo();
}

void SoftphoneSDKAppInterface::showRestartPrompt(qor::array_const_ref<char> text)
{
    // The title is a translation key, but the text is shown exactly as the engine passed it. The
    // application is looked up last, after the user has accepted.
    if (confirmed(nullptr, "requires_app_restart", QtText::fromUtf8(text), "restart", "cancel") && application())
        application()->restartApplication();
}

bool SoftphoneSDKAppInterface::showLocationDataMissing()
{
    // Keeps a second wizard from being opened over the one on screen.
    if (WelcomeWizard::isShowing())
        return true;
    Logging::log("Location data not found, will display an alert.");
    WelcomeWizard::show({WelcomeWizard::LocationPage}, mMainWindow);
    return false;
}

void SoftphoneSDKAppInterface::hideFetchingLocation() {}

void SoftphoneSDKAppInterface::showDialActionChooser(CallOptions& options)
{
    // The options go on by reference, so the menu works on the caller's own object. `mDialOrigin`
    // reads as null once the widget that started the dial is destroyed.
    if (auto* window = qobject_cast<MainApplicationScreen*>(mMainWindow.data()))
        window->showCallActionMenu(options, mDialOrigin);
}

void SoftphoneSDKAppInterface::showCall(const CallEventPointer& event)
{
    Softphone::Implementation* root = Softphone::Implementation::instance();
    auto* window = qobject_cast<MainApplicationScreen*>(mMainWindow.data());
    // The conference part is reached through three pointers, each of which may be null; with any
    // of them or the window absent, the request is dropped.
    if (!root || !root->calls || !root->calls->conferences || !window)
        return;
    const qor::string group = root->calls->conferences->groupOf(event);
    // An event that belongs to no group has no progress screen to show.
    if (!group.empty())
        window->showCallProgressForCallGroup(QtText::fromUtf8(group));
}

void SoftphoneSDKAppInterface::composeMessageTo(::MessageEventPointer event)
{
    if (application())
        application()->openConversationWithEventParty(
            Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>(std::move(event)));
}

bool SoftphoneSDKAppInterface::composeMessageToIfAddressed(
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event)
{
    // False without an application interface; otherwise the answer is the one that opening the
    // conversation gives.
    return application() && application()->openConversationWithEventParty(event);
}

void SoftphoneSDKAppInterface::onMessageSendResult(::MessageEventPointer, bool succeeded,
                                                   qor::array_const_ref<char> error)
{
    // Success is only heard and failure is only shown: a sent message plays the text tone, and a
    // failed one opens a warning with the engine's error, or with a translated general text when
    // that error is empty.
    if (succeeded) {
        if (auto* application = qobject_cast<DesktopApplication*>(QCoreApplication::instance()))
            application->toneManager()->play(ToneType::textTone);
        return;
    }
    QMessageBox::warning(mMainWindow, tr("sms_error"),
                         error.empty() ? tr("unable_to_send_the_message") : QtText::fromUtf8(error));
}

bool SoftphoneSDKAppInterface::copyToClipboard(qor::array_const_ref<char> text)
{
    // Writes the ordinary clipboard and leaves the X11 primary selection, the one pasted with the
    // middle button, as it is.
    QGuiApplication::clipboard()->setText(QtText::fromUtf8(text), QClipboard::Clipboard);
    return true;
}

bool SoftphoneSDKAppInterface::openUrl(qor::array_const_ref<char> url)
{
    // Tolerant mode lets Qt repair small mistakes, such as a space in the path, which becomes
    // "%20".
    return QDesktopServices::openUrl(QUrl(QtText::fromUtf8(url), QUrl::TolerantMode));
}

bool SoftphoneSDKAppInterface::reservedAppQuery18()
{
    auto* window = qobject_cast<MainApplicationScreen*>(mMainWindow.data());
    return window && window->isInConference();
}

void SoftphoneSDKAppInterface::showWebCallbackStarted()
{
    showCallbackToast("Callback initialising");
}

bool SoftphoneSDKAppInterface::hideWebCallbackNotification()
{
    return Notification::Toast::dismissToast(callbackIdentity);
}

void SoftphoneSDKAppInterface::showWebCallbackResult(qor::array_const_ref<char>, bool succeeded,
                                                     qor::array_const_ref<char>)
{
    // Must come before the new toast: both carry the same identity, so dismissing afterwards would
    // remove the result instead of the "initialising" notice.
    Notification::Toast::dismissToast(callbackIdentity);
    showCallbackToast(succeeded ? "Callback placed successfully" : "Callback placed unsuccessfully");
}

bool SoftphoneSDKAppInterface::isPermissionGranted(Softphone::PermissionType permission)
{
    // The leading `::` picks the free function; without it the name would resolve to this method,
    // which would call itself without end.
    return ::isPermissionGranted(permission);
}

void SoftphoneSDKAppInterface::confirmWipeSettings()
{
    // The box has no parent, and without an application interface an accepted question has no
    // effect.
    if (confirmed(nullptr, "confirmation", tr("this_action_will_wipe_all_your_settings"), "yes", "no") && application())
        application()->resetApplication();
}
