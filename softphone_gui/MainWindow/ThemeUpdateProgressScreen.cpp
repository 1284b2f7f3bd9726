#include "MainWindow/ThemeUpdateProgressScreen.h"

#include "ui_ThemeUpdateProgressScreen.h"

#include "BuildIdentity.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "PreferenceKeys/PreferenceKeys_ProvisionedValue.h"
#include "Provisioning/ProvisioningErrorText.h"
#include "Provisioning/Provisioning_Files.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Theme/Resources.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "Utils/WidgetUtils.h"
#include "text/qor_xml_tree.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <utility>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;

bool equalsIgnoringCase(const qor::string& text, const char* word)
{
    return QtText::fromUtf8(text).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A question with the two buttons in this order; true when the first, the accepting one, was picked.
bool ask(QWidget* parent, const char* title, const QString& text, const char* accept, const char* reject)
{
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate(title), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(GuiTranslate::translate(accept), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate(reject), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == yes;
}
} // namespace

ThemeUpdateProgressScreen::ThemeUpdateProgressScreen(
    std::shared_ptr<const Softphone::Provisioning::InitialScreen> startScreenConfig, QWidget* parent,
    DownloaderFactory downloaderFactory)
    : QMainWindow(parent),
      ui(new Ui::ThemeUpdateProgressScreen),
      mStartScreenConfig(std::move(startScreenConfig)),
      mDownloaderFactory(std::move(downloaderFactory)),
      mGuard(std::make_shared<Guard>(Guard{this}))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    ui->close_button->setAccessibleName(GuiTranslate::translate("close"));
    ui->continueButton->setText(GuiTranslate::translate("continue_lbl"));
    for (QWidget* widget :
         {static_cast<QWidget*>(ui->is_classic_progress), static_cast<QWidget*>(ui->progressStatusLabel)}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
        widget->hide();
    }
    // No progress: the value below the range.
    ui->is_classic_progress->reset();
    // The form's order keeps the close button at the left edge, as this platform places a window's close control.
    startThemeUpdate();
}

ThemeUpdateProgressScreen::~ThemeUpdateProgressScreen()
{
    mGuard->screen = nullptr;
    mDownloader.reset();
    delete ui;
}

void ThemeUpdateProgressScreen::startThemeUpdate()
{
    ui->themeDownloadLabel->setText(GuiTranslate::translate("downloading_latest_theme"));
    ui->continueButton->hide();
    ui->cancelOrRetryButton->setText(GuiTranslate::translate("cancel"));

    qor::xml::tree document;
    const QString path = DesktopFolders::file(DesktopFolders::data(), QStringLiteral("provisioning.xml"));
    if (path.isEmpty() || !document.load_file(QtText::toPath(path)))
        return;
    mThemeId = document.attributes.get("id").value;
    mVersionState = document.attributes.get("versionState").value;
    PreferenceKeys::readProvisionedValue(document, "vqWebPortalType", mPortalTypeText);

    PreEngineNetworkEnvironment* environment = PreEngineNetworkEnvironment::instance();
    if (!mDownloader) {
        if (!environment)
            return;
        if (Security::Certificates::CertificateVerifier_Linux* verifier = environment->certificateVerifier())
            verifier->setFailureCallback([guard = mGuard](const qor::string& domain, const qor::string& certificate) {
                // Asked once the verifier's call has returned: the question's event loop must not run inside
                // the connection's certificate check.
                if (ThemeUpdateProgressScreen* screen = guard->screen)
                    QMetaObject::invokeMethod(
                        screen,
                        [screen, domain = QtText::fromUtf8(domain), certificate] {
                            screen->askToTrustCertificate(domain, certificate);
                        },
                        Qt::QueuedConnection);
            });
        const Softphone::Provisioning::PortalType portalType =
            Softphone::Provisioning::parsePortalType(mPortalTypeText);
        const qor::string reference = themeReference();
        mDownloader = mDownloaderFactory ? mDownloaderFactory(environment->communicator(), reference, portalType)
                                         : Softphone::Provisioning::makeThemeDownloader(environment->communicator(),
                                                                                        reference, portalType);
        if (!mDownloader)
            return;
    }
    mDownloader->start(
        [guard = mGuard](DownloaderResult::Type result) {
            if (guard->screen)
                guard->screen->onDownloadResult(result);
        },
        [guard = mGuard](float fraction) {
            if (guard->screen)
                guard->screen->onDownloadProgress(fraction);
        },
        [guard = mGuard](DownloaderState state) {
            if (guard->screen)
                guard->screen->onDownloadStateChanged(state);
        },
        true);
}

qor::string ThemeUpdateProgressScreen::themeReference()
{
    const qor::array_const_ref<char> id = mThemeId;
    const bool starred = !id.empty() && id[id.size() - 1] == '*';
    if (equalsIgnoringCase(mVersionState, "STATE_LIVE")) {
        if (starred)
            mThemeId = qor::string(qor::array_const_ref<char>(id.data(), id.size() - 1));
    } else if (equalsIgnoringCase(mVersionState, "STATE_EDITABLE")) {
        if (!starred)
            mThemeId.append("*");
    }
    return mThemeId;
}

void ThemeUpdateProgressScreen::onDownloadStateChanged(DownloaderState state)
{
    switch (state) {
    case DownloaderState::Downloading:
        WidgetUtils::setBoolProperty(ui->progressStatusLabel, "IsErrorLabel", false);
        ui->progressStatusLabel->show();
        ui->progressStatusLabel->setText(GuiTranslate::translate("downloading"));
        ui->is_classic_progress->show();
        ui->is_classic_progress->setValue(0);
        break;
    case DownloaderState::Idle:
    case DownloaderState::Finished:
        WidgetUtils::setBoolProperty(ui->progressStatusLabel, "IsErrorLabel", false);
        ui->progressStatusLabel->hide();
        ui->progressStatusLabel->setText(GuiTranslate::translate("empty_string"));
        ui->is_classic_progress->hide();
        ui->is_classic_progress->reset();
        break;
    }
}

void ThemeUpdateProgressScreen::onDownloadProgress(float fraction)
{
    ui->is_classic_progress->show();
    ui->is_classic_progress->setValue(int(fraction * 100.0f));
}

void ThemeUpdateProgressScreen::onDownloadResult(DownloaderResult::Type result)
{
    ui->is_classic_progress->hide();
    ui->is_classic_progress->reset();
    if (result == DownloaderResult::Success) {
        SystemUtils::unpackThemeArchive(Softphone::Provisioning::tempThemeArchivePath(),
                                        Resources::instance().themeFolder());
        QCoreApplication::quit();
        return;
    }
    const QString message = provisioningErrorText(result, QtText::fromUtf8(mThemeId));
    showRetryState();
    ui->progressStatusLabel->show();
    ui->progressStatusLabel->setText(message);
}

void ThemeUpdateProgressScreen::showRetryState()
{
    ui->themeDownloadLabel->setText(GuiTranslate::translate("click_retry_to_download_latest_theme"));
    ui->continueButton->show();
    ui->cancelOrRetryButton->setText(GuiTranslate::translate("retry"));
    WidgetUtils::setBoolProperty(ui->progressStatusLabel, "IsErrorLabel", false);
    ui->progressStatusLabel->hide();
    ui->is_classic_progress->hide();
    ui->is_classic_progress->reset();
}

bool ThemeUpdateProgressScreen::confirmCancel()
{
    return ask(nullptr, "confirmation", GuiTranslate::translate("do_you_want_to_cancel_the_theme_update"), "yes", "no");
}

void ThemeUpdateProgressScreen::on_cancelOrRetryButton_clicked()
{
    if (mDownloader && mDownloader->isBusy()) {
        if (confirmCancel()) {
            mDownloader->cancel();
            showRetryState();
        }
        return;
    }
    startThemeUpdate();
}

void ThemeUpdateProgressScreen::on_close_button_clicked()
{
    int delay = 0;
    if (mDownloader && mDownloader->isBusy()) {
        if (!confirmCancel())
            return;
        mDownloader->cancel();
        delay = 2;
    }
    QTimer::singleShot(delay, this, &ThemeUpdateProgressScreen::closeAndQuit);
}

void ThemeUpdateProgressScreen::on_continueButton_clicked()
{
    closeAndQuit();
}

void ThemeUpdateProgressScreen::closeAndQuit()
{
    close();
    QCoreApplication::quit();
}

void ThemeUpdateProgressScreen::askToTrustCertificate(const QString& domain, const qor::string& certificate)
{
    if (mPendingCertificateDomains.contains(domain))
        return;
    mPendingCertificateDomains.append(domain);
    const bool trusted =
        ask(this, "security_warning", GuiTranslate::translate("the_certificate_for_domain_1_is_not_or", {domain}),
            "trust", "ok");
    PreEngineNetworkEnvironment* environment = PreEngineNetworkEnvironment::instance();
    if (trusted && environment && environment->certificateVerifier()) {
        Security::Certificates::CertificateVerifier_Linux& verifier = *environment->certificateVerifier();
        verifier.addException(QtText::toUtf8(domain), certificate);
        verifier.saveExceptions();
    }
    mPendingCertificateDomains.removeAll(domain);
    showRetryState();
}

void ThemeUpdateProgressScreen::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        mDragging = true;
        mPressPos = event->position().toPoint();
    }
    QMainWindow::mousePressEvent(event);
}

void ThemeUpdateProgressScreen::mouseMoveEvent(QMouseEvent* event)
{
    if (mDragging)
        move(event->globalPosition().toPoint() - mPressPos);
    QMainWindow::mouseMoveEvent(event);
}

void ThemeUpdateProgressScreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mDragging = false;
    QMainWindow::mouseReleaseEvent(event);
}
