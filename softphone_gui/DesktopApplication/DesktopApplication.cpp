/*
 * Holds what the desktop process has once: the engine's service registration, the stored language,
 * the web engine profile and the call, tone and headset managers. The static state is set up
 * first, by prepare or the constructor; the profile and the managers are made when first needed
 * and torn down in the destructor before the registry they may use. Signals drive the rest:
 * application state changes go to the engine's delegate, the softphone's start brings up headsets
 * and tones, and a web download runs from request through choice of target to its final state.
 */
#include "DesktopApplication/DesktopApplication.h"

#include "BuildIdentity.h"
#include "Contacts/Contact.h"
#include "Contacts/Emoji.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context/Softphone_SettingsProviders.h"
#include "Conversations/ComposeChatModel.h"
#include "Conversations/ContextMenuAction.h"
#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventsModel.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Headsets/HeadsetManager.h"
#include "Linux/DesktopNotifications.h"
#include "Linux/PreferredLanguages.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Provisioning/Provisioning_Helpers.h"
#include "Ringtone/DesktopToneManager.h"
#include "Settings/SettingsLabels.h"
#include "Softphone/Softphone_Platform.h"
#include "Storage/DesktopPersistentStorage.h"
#include "Storage/QSettingsStorage.h"
#include "Translations/Translations_Service.h"
#include "Updater/Updater_ApplicationUpdater.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/CallManager/CallManager.h"
#include "Utils/DesktopDiagnosticsHandler.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WebUtils.h"
#include "WelcomeWizard/WelcomeWizard.h"
#include "Widgets/ProxyStyle.h"
#include "core/qor_message_loop.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocale>
#include <QMetaType>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <unistd.h>

namespace
{
// Set by registerServices and cleared by the destructor, so a later application object in the same
// process registers the services anew.
bool servicesRegistered = false;

// The engine's registry with the application's storages, once until the application object ends it: the two INI
// files have one owner in the process, which the persistent keys share.
void registerServices()
{
    // Both prepare and the constructor call this; whichever comes first registers, and the other
    // returns here.
    if (servicesRegistered)
        return;
    servicesRegistered = true;
    // Both factories below capture this one shared pointer, so the key storage and the storage
    // service work on the same object.
    const qor::shared_ptr<QSettingsStorageService> storages = qor::make_shared<QSettingsStorageService>();
    Softphone::SdkServiceHolder::setApplication(
        {qor::stable_string::intern(DesktopFolders::applicationId()),
         [storages] { return qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage(storages)); },
         [storages] { return qor::shared_ptr<Softphone::StorageService>(storages); }});
    Softphone::SdkServiceHolder::instance();
}

void logLine(const QString& text)
{
    Logging::log(QtText::toUtf8(text));
}

// Null when no storage service is found, so callers check it. The pointer leads into the service,
// whose local shared pointer ends on return: it is usable only while something else keeps the
// service alive.
QSettingsStorage* applicationStorage()
{
    const qor::shared_ptr<QSettingsStorageService> storages = QSettingsStorageService::find();
    return storages ? &storages->storage(false) : nullptr;
}

// The language an earlier version kept under its own key, moved to "language"; a text that names no language removes
// the stored one.
void migrateSelectedLanguage(QSettingsStorage& settings)
{
    // An empty old value leaves the "language" key untouched. A readable one such as "de_DE"
    // overwrites it, underscore included; applyStoredLanguage turns that into a hyphen when it
    // reads the key.
    const qor::string old = settings.readString(SettingsLabels::userSelectedLanguageKey);
    if (!old.empty()) {
        // Qt answers a name it cannot read with its C locale, which names no language either.
        const QLocale::Language language = QLocale(QtText::fromUtf8(old)).language();
        if (language != QLocale::AnyLanguage && language != QLocale::C)
            settings.writeString(SettingsLabels::languageKey, old);
        else
            settings.remove(SettingsLabels::languageKey);
    }
    // Removed whatever the outcome, so the move happens once and a later start cannot put the old
    // choice over a newer one.
    settings.remove(SettingsLabels::userSelectedLanguageKey);
}

// The redirect scheme of the provisioned Google client, when the provisioning document names one.
void registerGoogleRedirectScheme()
{
    // This also covers a pending reset: while the marker file exists, a provisioning document
    // still on disk is not read here.
    if (!DesktopApplication::isProvisioned())
        return;
    QFile file(DesktopFolders::file(DesktopFolders::data(), QStringLiteral("provisioning.xml")));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    qor::xml::tree document;
    qor::string clientId;
    if (!document.parse(QtText::viewOf(content)) ||
        !Softphone::Provisioning::prefKeyValue(document, "googleClientId", clientId) || clientId.empty())
        return;
    const qor::string uri = Softphone::googleRedirectUrl(clientId);
    WebUtils::registerUrlSchemeOf(QtText::fromUtf8(uri));
}

// Tests the end of the subtype, not the whole of it: "application/pdf" and "application/x-pdf"
// both count, in upper or lower case, while "text/html" and a type that does not parse do not.
bool isPdf(const QString& mimeType)
{
    const QByteArray text = mimeType.toUtf8();
    qor::mime::content_type type;
    if (!type.parse(QtText::viewOf(text)))
        return false;
    return QtText::fromUtf8(type.subtype).endsWith(QStringLiteral("pdf"), Qt::CaseInsensitive);
}

// downloadTarget adds this suffix and onDownloadStateChanged tests for it before opening a file,
// so the two must agree on it.
const QString pdfSuffix = QStringLiteral(".pdf");

// The days of troubleshooting data kept at each start.
constexpr int troubleshootRetentionDays = 5;
} // namespace

// QApplication keeps references to argc and argv, so both must outlive this object.
DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The platform services live as long as the application; the registry ends with it.
    registerServices();
    connect(this, &QGuiApplication::applicationStateChanged, this, &DesktopApplication::onApplicationStateChanged);
    // Toasts go to the desktop's notifications unless a service was installed first; an earlier run's go now.
    if (!Notification::ToastService::installed())
        Notification::ToastService::install(&DesktopNotifications::instance());
    Notification::Toast::dismissToast(0);
    connect(this, &QCoreApplication::aboutToQuit, this, &DesktopApplication::onApplicationAboutToQuit);
    connect(this, &DesktopApplication::softphoneStarted, this, &DesktopApplication::onSoftphoneStarted);
    // QApplication takes ownership of the style, so nothing here deletes it.
    setStyle(new ProxyStyle);
    // The call windows' signals carry call group ids.
    qRegisterMetaType<qor::string>("qor::string");
    Emoji::registerMetaTypes();
    // The conversation screens' values travel in signals and variants.
    qRegisterMetaType<StreamEvent>("StreamEvent");
    qRegisterMetaType<EventStream>("EventStream");
    qRegisterMetaType<StreamEventsRowInfo>("StreamEventsRowInfo");
    qRegisterMetaType<EventsType>("EventsType");
    qRegisterMetaType<qor::json::dict>("qor::json::dict");
    qRegisterMetaType<ContextMenuAction>("ContextMenuAction");
    // The contact lists hand their selection on as a contact value.
    qRegisterMetaType<Contact>("Contact");
    qRegisterMetaType<Contact*>("Contact*");
    qRegisterMetaType<ComposeChatParticipant*>("ComposeChatParticipant*");
    const QString id = QtText::fromView(BuildIdentity::applicationId());
    // Qt builds its default settings and application data locations from these two names, so a
    // changed id moves whatever relies on those defaults.
    setOrganizationName(id);
    setApplicationName(id);
    setApplicationVersion(QtText::fromView(BuildIdentity::version()));
    const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf"));
    // Qt answers -1 for a font it cannot load; the application then keeps its default font and
    // only the log tells of it.
    if (font == -1)
        logLine(QStringLiteral("Roboto font loaded unsuccessfully"));
    else
        setFont(QFont(QFontDatabase::applicationFontFamilies(font).value(0)));
    if (const qor::shared_ptr<Softphone::Updater::ApplicationUpdater> updater =
            Softphone::SdkServiceHolder::get<Softphone::Updater::ApplicationUpdater>())
        updater->removeOldQtRuntime();
}

DesktopApplication::~DesktopApplication()
{
    // A pending unread-message check would find the object gone.
    qor::message_loop::cancel_all_for(this);
    // The profile and the managers go before the registry. Left to the members' own destruction
    // they would end after this body, when SdkServiceHolder has already been destroyed.
    m_webEngineProfile.reset();
    m_toneManager.reset();
    m_callManager.reset();
    m_headsetManager.reset();
    Softphone::SdkServiceHolder::destroy();
    // The empty value replaces the storage factories, and with the flag cleared the next
    // registerServices starts afresh.
    Softphone::SdkServiceHolder::setApplication({});
    servicesRegistered = false;
}

void DesktopApplication::prepare()
{
    // The storages must be registered before the language steps, which look up the application's
    // storage.
    registerServices();
    // The migration comes before applyStoredLanguage, which reads the key that the migration
    // writes or removes.
    if (QSettingsStorage* settings = applicationStorage())
        migrateSelectedLanguage(*settings);
    applyStoredLanguage();
    WebUtils::registerOffice365Scheme();
    registerGoogleRedirectScheme();
    // As root the web engine starts only without its sandbox.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // This attribute and the rounding policy below must be set before the application object is
    // constructed, so prepare has to run ahead of it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

// Provisioned means that the data folder holds a regular file "provisioning.xml" and no
// "do.reset". The marker wins when both exist, and an unknown data folder counts as not
// provisioned.
bool DesktopApplication::isProvisioned()
{
    const QString data = DesktopFolders::data();
    if (data.isEmpty() || QFileInfo::exists(DesktopFolders::file(data, QStringLiteral("do.reset"))))
        return false;
    return QFileInfo(DesktopFolders::file(data, QStringLiteral("provisioning.xml"))).isFile();
}

void DesktopApplication::applyStoredLanguage()
{
    // Runs ahead of the early return, so the preferred languages are refreshed even when no
    // language is stored.
    refreshPreferredLanguages();
    QSettingsStorage* settings = applicationStorage();
    if (!settings || !settings->readValue(SettingsLabels::languageKey).isValid())
        return;
    // Stored names may carry an underscore: "pt_BR" becomes "pt-BR" before it is matched with the
    // preferred locales.
    const QByteArray tag = QtText::fromUtf8(settings->readString(SettingsLabels::languageKey))
                               .replace(QLatin1Char('_'), QLatin1Char('-'))
                               .toUtf8();
    qor::array<qor::string> languages = Softphone::Platform::preferredLocales();
    putPreferredLanguageFirst(languages, QtText::viewOf(tag));
    Softphone::Platform::setPreferredLocales(std::move(languages));
}

// Null when no application object exists, and also when the existing one is of another class,
// since qobject_cast checks the type.
DesktopApplication* DesktopApplication::instance()
{
    return qobject_cast<DesktopApplication*>(QCoreApplication::instance());
}

// Makes the profile at the first call and returns the same one afterwards. It stays owned here, so
// callers must not delete it or use it after the application object ends.
QWebEngineProfile* DesktopApplication::webEngineProfile()
{
    if (m_webEngineProfile)
        return m_webEngineProfile.get();
    // A profile constructed with a storage name keeps its data on disk; one without a name would
    // be off the record.
    m_webEngineProfile = std::make_unique<QWebEngineProfile>(QStringLiteral("TessaronProfile"));
    const QString folder = DesktopFolders::file(DesktopFolders::data(), QStringLiteral("web_cache"));
    // Without a folder the profile keeps Qt's default locations; otherwise the cache and the
    // persistent data share this one.
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        m_webEngineProfile->setCachePath(folder);
        m_webEngineProfile->setPersistentStoragePath(folder);
    }
    if (const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("webUserAgent")) {
        // The preference is read once, when the profile is made; later calls return above and do
        // not pick up a change. An empty value keeps Qt's own user agent.
        const qor::stable_string agent = PreferenceKeys::keyValue(*key);
        if (!agent.empty())
            m_webEngineProfile->setHttpUserAgent(QtText::fromUtf8(agent));
    }
    connect(m_webEngineProfile.get(), &QWebEngineProfile::downloadRequested, this,
            &DesktopApplication::onDownloadRequested);
    return m_webEngineProfile.get();
}

// Chooses the full path for a download; the caller takes an empty answer as a cancel. A PDF goes
// to the temporary folder without a question: "report" becomes "report.pdf", and "Report.PDF"
// stays as it is. For other types the user is asked, with the suggested folder and name filled in.
QString DesktopApplication::downloadTarget(const QString& mimeType, const QString& suggestedFolder,
                                           const QString& suggestedName)
{
    if (isPdf(mimeType)) {
        // The name is the page's: whatever it says, the file saved and opened without asking is a PDF file.
        QString name = suggestedName;
        if (!name.endsWith(pdfSuffix, Qt::CaseInsensitive))
            name += pdfSuffix;
        return DesktopFolders::file(DesktopFolders::temp(), name);
    }
    return AttachmentUtils::askSaveFilePath(nullptr, QDir(suggestedFolder).filePath(suggestedName),
                                            GuiTranslate::translate("save_as"), QString());
}

// Goes by the same test as downloadTarget, so the types opened on completion are those saved
// without a dialog.
bool DesktopApplication::opensWhenCompleted(const QString& mimeType)
{
    return isPdf(mimeType);
}

// Made at the first request and owned here; the plain pointer is valid until the application
// object's destructor.
CallManager* DesktopApplication::callManager()
{
    if (!m_callManager)
        m_callManager = std::make_unique<CallManager>();
    return m_callManager.get();
}

DesktopToneManager* DesktopApplication::toneManager()
{
    if (!m_toneManager)
        m_toneManager = std::make_unique<DesktopToneManager>();
    return m_toneManager.get();
}

// Hiding the wizard is the second way to the headset manager, for a start at which
// onSoftphoneStarted held it back. Showing the wizard leaves an existing manager in place.
void DesktopApplication::setWelcomeWizardVisible(bool visible)
{
    m_welcomeWizardVisible = visible;
    if (!visible)
        makeHeadsetManager();
}

// Without a translation service the tables are dropped, not kept for later, so the call has to
// come after the service is available.
void DesktopApplication::addInitialScreenTranslations(const qor::json::dict& translations, const qor::json::dict& texts)
{
    const qor::shared_ptr<Softphone::Translations::TranslationService> service =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    if (!service)
        return;
    const qor::json::dict tables[] = {translations, texts};
    service->addOverlay(Softphone::Translations::OverlayKind::Provisioning, tables);
}

// Answers true only when the delegate was told of the change. Before the engine's instance exists,
// and for states other than inactive and active, nothing is passed on.
bool DesktopApplication::applyApplicationState(Qt::ApplicationState state)
{
    if (!Softphone::Implementation::instance())
        return false;
    if (state == Qt::ApplicationInactive) {
        // The state is set before the delegate is notified, here and in the active case, so
        // whatever the notification runs comes after the change.
        SoftphoneDelegate::setApplicationState(2);
        SoftphoneDelegate::instance().onApplicationWindowInactivated();
        return true;
    }
    if (state == Qt::ApplicationActive) {
        SoftphoneDelegate::setApplicationState(3);
        SoftphoneDelegate::instance().onApplicationWindowActivated();
        return true;
    }
    return false;
}

void DesktopApplication::onApplicationStateChanged(Qt::ApplicationState state)
{
    // applyApplicationState stands first because it must run at every change; testing
    // m_headsetManager before it would keep the delegate uninformed while there is no manager.
    if (applyApplicationState(state) && state == Qt::ApplicationActive && m_headsetManager)
        m_headsetManager->onApplicationActivated();
}

void DesktopApplication::onApplicationAboutToQuit()
{
    // Ends the headset manager as the event loop is left, ahead of the destructor. The
    // destructor's reset covers a run that never sends this signal, and does nothing on an empty
    // pointer.
    m_headsetManager.reset();
}

void DesktopApplication::onSoftphoneStarted()
{
    // While the wizard is due the headset manager waits; setWelcomeWizardVisible(false) makes it
    // later.
    if (!WelcomeWizard::shouldShow())
        makeHeadsetManager();
    toneManager()->start();
    DesktopDiagnosticsHandler::clearTroubleshootData(troubleshootRetentionDays);
}

// Both the start and the hiding of the wizard lead here, so a second call must keep the existing
// manager.
void DesktopApplication::makeHeadsetManager()
{
    if (!m_headsetManager)
        m_headsetManager = std::make_unique<Softphone::Headset::Manager>();
}

// Decides a web download's fate: an empty target cancels it, any other is set on the request,
// which goes ahead only once accepted.
void DesktopApplication::onDownloadRequested(QWebEngineDownloadRequest* download)
{
    // Read before a target is set, so this is the name the page suggested.
    const QString name = download->downloadFileName();
    logLine(QStringLiteral("DesktopApplication download requested for file ") + name);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [download] {
        logLine(QStringLiteral("DesktopApplication download finished for file ") + download->downloadFileName());
    });
    // Connected before the target is chosen, so state changes that follow from cancel or accept
    // are seen too.
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, download] { onDownloadStateChanged(download); });
    const QString target = downloadTarget(download->mimeType(), download->downloadDirectory(), name);
    if (target.isEmpty()) {
        download->cancel();
        return;
    }
    // The request takes folder and name apart: "/tmp/report.pdf" gives "/tmp" and "report.pdf".
    // Both must be set before accept, after which Qt no longer changes them.
    const QFileInfo file(target);
    download->setDownloadDirectory(file.absolutePath());
    download->setDownloadFileName(file.fileName());
    download->accept();
}

// Acts on two end states: an interruption is logged with its reason, and a completed PDF is opened
// from the folder and name set before accept. In other states, a cancelled download among them, it
// does nothing.
void DesktopApplication::onDownloadStateChanged(QWebEngineDownloadRequest* download)
{
    const QString name = download->downloadFileName();
    if (download->state() == QWebEngineDownloadRequest::DownloadInterrupted) {
        logLine(QStringLiteral("DesktopApplication download interrupted for file file %1 reason %2")
                    .arg(name, download->interruptReasonString()));
    } else if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
        logLine(QStringLiteral("DesktopApplication download completed for file ") + name);
        // Only the ".pdf" file saved without a dialog reaches the desktop's handler.
        if (opensWhenCompleted(download->mimeType()) && name.endsWith(pdfSuffix, Qt::CaseInsensitive))
            QDesktopServices::openUrl(QUrl::fromLocalFile(download->downloadDirectory() + QDir::separator() + name));
    }
}
