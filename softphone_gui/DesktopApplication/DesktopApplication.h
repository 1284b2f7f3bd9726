// The program's application object.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

// The engine's headers are beyond what moc reads.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

#include <cstdint>
#include <memory>

class CallManager;
class DesktopToneManager;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace qor::json
{
class dict;
}

namespace Softphone::Headset
{
class Manager;
}

// The program's QApplication: it holds the platform services of the engine's registry while it lives, carries the
// process's language, names, style and font, owns the shared web-engine profile and decides where the web views'
// downloads go; it owns the call manager, the tone manager and, from the engine's start, the headset manager. It
// hears the engine's calls, account and network events from its construction to its destruction. The application
// main runs `prepare`, makes it after the message loop, on the main thread, and destroys it before the loop goes.
class DesktopApplication : public QApplication, public CallsDelegate, public AccountDelegate, public NetworkDelegate
{
    Q_OBJECT

public:
    // argc stays referenced for the object's life, as QApplication asks.
    DesktopApplication(int& argc, char** argv);
    ~DesktopApplication() override;

    // Before the object exists: the registry with the application's storages, the stored language moved to its
    // current key and put first among the preferred languages, the web engine's URL schemes and Qt's scaling.
    static void prepare();
    // True when no reset is pending (no "do.reset" in the data folder) and "provisioning.xml" is a file there.
    static bool isProvisioned();
    // The session's preferred languages with the stored "language" in front.
    static void applyStoredLanguage();
    // The running application object; null when there is none or it is another kind.
    static DesktopApplication* instance();

    // The web views' one profile, made on first use: "TessaronProfile", kept in "web_cache" under the data folder.
    QWebEngineProfile* webEngineProfile();
    // The call manager, made on first use.
    CallManager* callManager();
    // The tone manager, made on first use.
    DesktopToneManager* toneManager();

    // The welcome wizard tells when it is shown (true) and when it closes (false); its closing makes the headset
    // manager, which is put off while the wizard is due at the engine's start, when none exists yet.
    void setWelcomeWizardVisible(bool visible);
    bool isWelcomeWizardVisible() const { return m_welcomeWizardVisible; }

    // The initial screen document's two dictionaries, the one built from its text items and then the one of its
    // "texts", as the translations' one "Provisioning" overlay.
    static void addInitialScreenTranslations(const qor::json::dict& translations, const qor::json::dict& texts);

    // A download of the type and suggested name, as the profile's downloads go: a PDF is saved as a ".pdf" file in the
    // temporary folder without asking, anything else where the user's save dialog says. Empty when the dialog was
    // cancelled.
    static QString downloadTarget(const QString& mimeType, const QString& suggestedFolder,
                                  const QString& suggestedName);
    // Whether a download of the type is opened with the desktop's handler once it completes.
    static bool opensWhenCompleted(const QString& mimeType);
    // The window's state as the engine's application state, inactive (2) or active (3), then the application
    // delegates told; hidden and suspended change nothing, and nothing happens while no engine interface runs. True
    // when the engine's interface took a state.
    static bool applyApplicationState(Qt::ApplicationState state);

    // A new call or message of the engine: dropped under immediate do-not-disturb, else a call goes to
    // `emitIncomingCallEvent` and an incoming message to `onNewMessageEvent`; other events are ignored.
    void onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) override;

    // The engine's events as toasts, notification bars, the certificate question and tones. A terminal or
    // established call's toast goes; a call answered elsewhere has its toast; the first establishment with
    // "audioDebug" on shows the troubleshooting bar, an error the failure bar.
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    // The missed-call toast for the first call.
    void onMissedCalls(const qor::array<CallEventPointer>& calls) override;
    // Short bars asking for a transfer's or forward's target and telling its progress; a cancelled flow closes
    // its bar.
    void onRedirectTargetNeeded(Call::Redirection::RedirectType type, CallEventPointer source) override;
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) override;
    // The voicemail toast of an account with a voicemail number, when messages wait.
    void onVoiceMail(const qor::string& accountId, const Voicemail::Record& voicemail) override;
    // The certificate's toast while the application is in the background, else the question box; trusting it adds
    // and saves the exception and updates the registrations.
    void onNetworkCertificateVerificationFailed(const qor::string& domain, const qor::string& fingerprint) override;
    // An incoming message newer than its stream's last sight starts the unread-message check unless one is
    // pending.
    void onNewMessageEvent(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>& event);
    // Whether an unread-message check waits for its turn.
    bool isMessageCheckPending() const { return m_pendingMessageCheck != 0; }
    // The toast identity of a refused certificate: the first 64 bits of the SHA-1 of the domain, a zero byte and
    // the fingerprint, the same for each report of that certificate.
    static uintptr_t certificateToastIdentity(const qor::string& domain, const qor::string& fingerprint);
    // The toast identity of the voicemail toasts, "VOICEMAI" read as a little-endian number.
    static constexpr uintptr_t voicemailToastIdentity = 0x49414D4543494F56;
    // The call answered at once when the test switch "/autoanswer=" names its caller, else announced.
    void emitIncomingCallEvent(const Call::CallEventPointer& callEvent);
    // A switch preference's text that turns it on (immediate do-not-disturb, "audioDebug"): "on" in any letter
    // case, or "1".
    static bool isOnText(const QString& value);
    // The text of a push payload as the engine's push processors read it: the XML document it holds; null when it
    // holds none (no push service of this platform hands other forms).
    static qor::auto_ptr<qor::xml::tree> pushPayloadTree(const QString& payload);
    // The first "/autoanswer=" argument after the program's names the caller: the display name is "Extension "
    // followed by a text that begins with one of its comma-separated items (an empty item matches every such name).
    static bool autoAnswers(const QStringList& arguments, const QString& displayName);

signals:
    void hasIncomingCallEvent(Call::CallEventPointer callEvent);
    // The main window emits it once it has started the engine.
    void softphoneStarted();

public slots:
    // As the engine's application state; the headset manager learns of the activation too.
    void onApplicationStateChanged(Qt::ApplicationState state);
    // A platform push source's entry points: the token (never logged) goes to the engine for every usage, a
    // failure is logged, a payload is logged and, when it reads as an XML document, handed to the engine.
    void onPushTokenChanged(const QString& token);
    void onPushFailedToRegister(const QString& error);
    void onPushPayloadArrived(const QString& payload);
    void onDownloadRequested(QWebEngineDownloadRequest* download);
    // Ends the headset manager.
    void onApplicationAboutToQuit();
    // The engine has started: the headset manager unless the welcome wizard is due, the tones, and the trimming of
    // the troubleshooting data older than 5 days.
    void onSoftphoneStarted();
    // The settings screen at its "Sound" page.
    void onOpenSettings();

private:
    // Posts itself again every 200 ms while the active account's incoming transport is busy; then announces the
    // streams with unread messages.
    void processNewMessageEvents();
    void notifyUnreadStream(const Softphone::EventHistory::StreamPointer& stream);
    void showMissedCallToast(const CallEventPointer& call);
    void showAnsweredElsewhereToast(const CallEventPointer& call);
    void showCertificateQuestion(const qor::string& domain, const qor::string& fingerprint);
    void onDownloadStateChanged(QWebEngineDownloadRequest* download);
    void makeHeadsetManager();

    // The id of the posted unread-message check; 0 when none is pending.
    uint32_t m_pendingMessageCheck = 0;
    bool m_welcomeWizardVisible = false;
    std::unique_ptr<Softphone::Headset::Manager> m_headsetManager;
    std::unique_ptr<CallManager> m_callManager;
    std::unique_ptr<DesktopToneManager> m_toneManager;
    std::unique_ptr<QWebEngineProfile> m_webEngineProfile;
};
