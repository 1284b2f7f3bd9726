#include "Provisioning/BaseProvisioningScreen.h"

#include "Context/Softphone_DeviceInfoCollector.h"
#include "DesktopApplication/DesktopApplication.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "DesktopUpdater/ApplicationUpdateWizardView.h"
#include "DesktopUpdater/UpdaterConfiguration.h"
#include "Linux/DesktopIntegration.h"
#include "Linux/ExternalCommandSource.h"
#include "Logging/Logging_Facility.h"
#include "Provisioning/ProvisioningErrorText.h"
#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_InitialDocuments.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Storage/QSettingsStorage.h"
#include "Theme/Resources.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "files/qor_filesystem2_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;
using Softphone::Provisioning::InitialDownloader;
using UpdaterMode = Softphone::Updater::ApplicationUpdater::UpdaterMode;

BaseProvisioningScreen::DownloaderFactory& downloaderFactory()
{
    static BaseProvisioningScreen::DownloaderFactory factory;
    return factory;
}

std::shared_ptr<const Softphone::Provisioning::InitialScreen>
orEmpty(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description)
{
    if (description)
        return description;
    return std::make_shared<const Softphone::Provisioning::InitialScreen>(qor::xml::tree());
}

// The application's settings storage; null before the application made its storage service.
QSettingsStorage* applicationSettings()
{
    const qor::shared_ptr<QSettingsStorageService> service = QSettingsStorageService::find();
    return service ? &service->storage(false) : nullptr;
}

// The outcome of removing the file; a missing one counts as removed.
qor::filesystem2::remove_file_result::value removeFile(const qor::filesystem2::path& path)
{
    qor::filesystem2::remove_file_result::value result = qor::filesystem2::remove_file_result::success;
    qor::filesystem2::remove_file(path.to_native(), &result);
    return result == qor::filesystem2::remove_file_result::not_found ? qor::filesystem2::remove_file_result::success
                                                                     : result;
}

const char* const ruler = "------------------------------------------------------------";
} // namespace

BaseProvisioningScreen::BaseProvisioningScreen(
    std::shared_ptr<const Softphone::Provisioning::InitialScreen> description, QWidget* parent)
    : QMainWindow(parent), mDescription(orEmpty(std::move(description))), mGuard(std::make_shared<Guard>(Guard{this}))
{
    if (ExternalCommandSource* source = ExternalCommandSource::instance())
        connect(source, &ExternalCommandSource::commandProvisioning, this,
                &BaseProvisioningScreen::onProvisioningCommand);
    DesktopApplication::addInitialScreenTranslations(mDescription->translations, mDescription->texts);
}

BaseProvisioningScreen::~BaseProvisioningScreen()
{
    mGuard->screen = nullptr;
    mDownloader.reset();
    mUpdateWizard.reset();
}

void BaseProvisioningScreen::setDownloaderFactory(DownloaderFactory factory)
{
    downloaderFactory() = std::move(factory);
}

void BaseProvisioningScreen::onProvisioningCommand(const QUrl& url)
{
    Logging::log(qor::formatted("Provisioning Command: %{}", QtText::toUtf8(url.toString())));
}

int BaseProvisioningScreen::webPortalType() const
{
    return int(mDescription->webPortalType);
}

qor::xml::tree BaseProvisioningScreen::provisioningParameters() const
{
    return {};
}

bool BaseProvisioningScreen::startProvisioning()
{
    const qor::string code = provisioningCode();
    const qor::string theme = themeCode();
    if (code.empty() || theme.empty()) {
        showError(GuiTranslate::translate("Cloud ID cannot be empty"));
        return false;
    }
    initializeContext();
    if (!mDownloader)
        return false;
    return mDownloader->start(code, theme, userName(), password(), Softphone::Provisioning::PortalType(webPortalType()),
                              provisioningParameters(), mDescription->useDnsProxies);
}

void BaseProvisioningScreen::initializeContext()
{
    if (mDownloader)
        return;
    PreEngineNetworkEnvironment* environment = PreEngineNetworkEnvironment::instance();
    if (!environment)
        return;
    if (Security::Certificates::CertificateVerifier_Linux* verifier = environment->certificateVerifier())
        verifier->setFailureCallback([guard = mGuard](const qor::string& domain, const qor::string& certificate) {
            // Asked once the verifier's call has returned: the question's event loop must not run inside the
            // connection's certificate check.
            if (BaseProvisioningScreen* screen = guard->screen)
                QMetaObject::invokeMethod(
                    screen,
                    [guard, domain, certificate] {
                        if (guard->screen)
                            guard->screen->onCertificateVerificationFailed(domain, certificate);
                    },
                    Qt::QueuedConnection);
        });
    mDownloader = downloaderFactory()
                      ? downloaderFactory()(environment->communicator())
                      : qor::auto_ptr<InitialDownloader>(new InitialDownloader(environment->communicator()));
    if (!mDownloader)
        return;
    mDownloader->onResult = [guard = mGuard](DownloaderResult::Type result) {
        if (guard->screen)
            guard->screen->onDownloadComplete(result);
    };
    mDownloader->onStateChanged = [guard = mGuard](DownloaderState state) {
        if (guard->screen)
            guard->screen->onDownloaderStateChanged(state);
    };
    mDownloader->onProgress = [guard = mGuard](float fraction) {
        if (guard->screen)
            guard->screen->onDownloadProgress(fraction);
    };
}

void BaseProvisioningScreen::onDownloadComplete(DownloaderResult::Type result)
{
    if (result == DownloaderResult::Success) {
        if (mDownloader)
            Softphone::Provisioning::setInitialExternalProvisioning(mDownloader->extProvisioning(),
                                                                    mDownloader->globalExtProvisioning());
        const qor::filesystem2::path archive = Softphone::Provisioning::tempThemeArchivePath();
        if (SystemUtils::unpackThemeArchive(archive, Resources::instance().themeFolder())) {
            const qor::filesystem2::remove_file_result::value removed = removeFile(archive);
            if (removed != qor::filesystem2::remove_file_result::success)
                if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
                    line.message(qor::formatted("BaseProvisioningScreen::onDownloadComplete\nRemove cloudTheme.zip "
                                                "failed at %{}\n",
                                                archive.to_native()))
                        .attribute("Reason", qor::formatted("remove_file result %{}", int32_t(removed)));
        }
        QCoreApplication::quit();
        return;
    }
    emit downloadingProvisionningFailed();
    removeFile(QtText::toPath(DesktopFolders::file(DesktopFolders::data(), QStringLiteral("provisioning.xml"))));
}

void BaseProvisioningScreen::onDownloaderStateChanged(DownloaderState) {}

void BaseProvisioningScreen::onDownloadProgress(float) {}

QWidget* BaseProvisioningScreen::checkForUpdateWidget() const
{
    return nullptr;
}

void BaseProvisioningScreen::showErrorForResult(DownloaderResult::Type result)
{
    QString text = provisioningErrorText(result, QtText::fromUtf8(provisioningCode()));
    if (mDownloader && !mDownloader->errorText().empty())
        text = QtText::fromUtf8(mDownloader->errorText());
    showError(text);
}

void BaseProvisioningScreen::setCheckForUpdateColor(const QString& color)
{
    if (QWidget* widget = checkForUpdateWidget())
        widget->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

void BaseProvisioningScreen::updateCheckForUpdateVisibility()
{
    QWidget* widget = checkForUpdateWidget();
    if (!widget)
        return;
    const UpdaterMode mode = Softphone::Updater::UpdaterConfiguration::mode();
    widget->setVisible(mode.value() == UpdaterMode::Enabled || mode.value() == UpdaterMode::NotifyNewVersionOnly);
}

void BaseProvisioningScreen::applyWindowFrameColor()
{
    // The window manager draws the frame: both calls leave the window as it is.
    clearNativeWindowTitle(this);
    setWindowFrameColor(this, Resources::instance().color(QStringLiteral("desktopth_color_bg_main")));
}

void BaseProvisioningScreen::consumeStoredProvisioningCommand()
{
    QSettingsStorage* settings = applicationSettings();
    if (!settings)
        return;
    const qor::string stored = settings->readString("ProvisioningCommand");
    if (stored.empty())
        return;
    settings->remove("ProvisioningCommand");
    settings->save();
    onProvisioningCommand(QUrl(QtText::fromUtf8(stored)));
}

void BaseProvisioningScreen::onCertificateVerificationFailed(const qor::string& domain,
                                                             const qor::string& certificateHash)
{
    const QString name = QtText::fromUtf8(domain);
    if (mOpenCertificateQuestions.contains(name))
        return;
    mOpenCertificateQuestions.append(name);
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate("security_warning"),
                    GuiTranslate::translate("the_certificate_for_domain_1_is_not_or", {name}), QMessageBox::NoButton,
                    this);
    QPushButton* trust = box.addButton(GuiTranslate::translate("trust"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("ok"), QMessageBox::RejectRole);
    box.exec();
    PreEngineNetworkEnvironment* environment = PreEngineNetworkEnvironment::instance();
    if (box.clickedButton() == trust && environment && environment->certificateVerifier()) {
        Security::Certificates::CertificateVerifier_Linux& verifier = *environment->certificateVerifier();
        verifier.addException(QtText::toUtf8(name.toLower()), certificateHash);
        verifier.saveExceptions();
    }
    mOpenCertificateQuestions.removeAll(name);
}

void BaseProvisioningScreen::on_shareLogsButton_clicked()
{
    const QString path =
        AttachmentUtils::askSaveFilePath(this, QStringLiteral("loginlog.txt"),
                                         GuiTranslate::translate("pick_save_location"), QStringLiteral("text/plain"));
    if (path.isEmpty())
        return;
    writeLoginLog(path);
}

void BaseProvisioningScreen::writeLoginLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QMessageBox box(QMessageBox::Critical, GuiTranslate::translate("error"),
                        GuiTranslate::translate("unable_to_save_log_file"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    QByteArray text;
    text.append(SystemUtils::systemDetailsSection().toUtf8());
    const qor::string device = Softphone::DeviceInfoCollector::collect();
    text.append(device.data(), device.size());
    text.append("\n").append(ruler).append("\n\n");
    if (const qor::shared_ptr<Logging::InMemoryLogHandler> log = Logging::inMemoryHandler()) {
        const qor::string logged = log->text();
        text.append(logged.data(), logged.size());
    }
    file.write(text);
    file.flush();
    file.close();
}

void BaseProvisioningScreen::on_checkForUpdateButton_clicked()
{
    if (!mUpdateWizard) {
        mUpdateWizard = std::make_unique<ApplicationUpdateWizardView>();
        mUpdateWizard->setWindowFlag(Qt::WindowStaysOnTopHint);
        mUpdateWizard->setWindowModality(Qt::ApplicationModal);
    }
    mUpdateWizard->startCheck();
}
