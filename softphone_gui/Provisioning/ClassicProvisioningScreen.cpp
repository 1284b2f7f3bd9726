#include "Provisioning/ClassicProvisioningScreen.h"

#include "ui_ClassicProvisioningScreen.h"

#include "BuildIdentity.h"
#include "DesktopUpdater/CloudAccount.h"
#include "Logging/Logging_Facility.h"
#include "Provisioning/ClassicProvisioningFields.h"
#include "Theme/Resources.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "core/qor_format.h"

#include <QDesktopServices>
#include <QKeyEvent>

#include <utility>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;

// Whether the password shows; one choice for every classic screen of the process.
bool passwordVisible = false;

qor::string toQor(const QByteArray& bytes)
{
    return qor::string(QtText::viewOf(bytes));
}

// The link's child of the name, as written.
QString linkValue(const qor::xml::tree& link, const char* name)
{
    return QtText::fromUtf8(link.children.get(QtText::fromStd(name)).text);
}
} // namespace

ClassicProvisioningScreen::ClassicProvisioningScreen(
    std::shared_ptr<const Softphone::Provisioning::InitialScreen> description, QWidget* parent)
    : BaseProvisioningScreen(std::move(description), parent), ui(new Ui::ClassicProvisioningScreen)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ClassicProvisioningScreen"));
    ui->setupUi(this);
    // The sign-in style sheet paints the screen through this child's name.
    ui->centralwidget->setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    hideProgress();
    applyStartScreenSettings();
    refreshSignInButton();
    connect(ui->classic_cloud_id, &IconLineEdit::editChanged, this,
            &ClassicProvisioningScreen::on_is_classic_cloudid_textChanged);
    ui->classic_password->setPasswordMode(!passwordVisible);
    connect(ui->classic_password, &IconLineEdit::buttonPressed, this, &ClassicProvisioningScreen::on_show_password);
    WidgetUtils::keepSpaceWhenHidden(ui->is_classic_progress);
    WidgetUtils::keepSpaceWhenHidden(ui->progressStatusLabel);
    ui->progressStatusLabel->hide();
    ui->shareLogsButton->hide();
    ui->shareLogsButton->setText(GuiTranslate::translate("save_problem_report"));
    connect(this, &BaseProvisioningScreen::downloadingProvisionningFailed, this,
            &ClassicProvisioningScreen::onDownloadProvisionningFailed);
    installEventFilter(this);
    consumeStoredProvisioningCommand();
    applyWindowFrameColor();
}

ClassicProvisioningScreen::~ClassicProvisioningScreen()
{
    delete ui;
}

void ClassicProvisioningScreen::applyStartScreenSettings()
{
    ui->is_classic_signin->setText(GuiTranslate::translate("initial_screen_sign_in"));
    ui->classic_cloud_id->setPlaceholderText(GuiTranslate::translate("initial_screen_cloud_id"));
    ui->classic_password->setPlaceholderText(GuiTranslate::translate("initial_screen_password"));
    const qor::xml::trees& links = description().cloudLinks.children;
    if (links.empty()) {
        ui->cloudLinkButtonOne->hide();
        ui->cloudLinkButtonTwo->hide();
        setCheckForUpdateColor(Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary")));
        updateCheckForUpdateVisibility();
        ui->cloudLinksAndUpdateContainer->setVisible(!ui->checkForUpdateButton->isHidden());
        return;
    }
    ui->cloudLinksAndUpdateContainer->show();
    showLink(ui->cloudLinkButtonOne, 0);
    if (links.size() == 2)
        showLink(ui->cloudLinkButtonTwo, 1);
    else
        ui->cloudLinkButtonTwo->hide();
    setCheckForUpdateColor(linkValue(links[0], "textColor"));
    updateCheckForUpdateVisibility();
}

void ClassicProvisioningScreen::showLink(QWidget* button, int index)
{
    const qor::xml::tree& link = description().cloudLinks.children[index];
    auto* push = static_cast<QPushButton*>(button);
    push->setText(linkValue(link, "title"));
    push->setStyleSheet(
        QStringLiteral("color: %1;").arg(Resources::instance().colorValue(linkValue(link, "textColor"))));
    push->show();
}

void ClassicProvisioningScreen::openLink(int index, const char* logPrefix)
{
    const qor::xml::trees& links = description().cloudLinks.children;
    if (index >= links.size())
        return;
    const QString url = linkValue(links[index], "url");
    Logging::log(qor::formatted("%{}%{}", QtText::fromStd(logPrefix), QtText::toUtf8(url)));
    QDesktopServices::openUrl(QUrl(url));
}

void ClassicProvisioningScreen::on_cloudLinkButtonOne_clicked()
{
    openLink(0, "Cloud Button One Link: ");
}

void ClassicProvisioningScreen::on_cloudLinkButtonTwo_clicked()
{
    openLink(1, "Cloud Button Two Link: ");
}

QByteArray ClassicProvisioningScreen::cloudField() const
{
    return ui->classic_cloud_id->text().toUtf8();
}

QByteArray ClassicProvisioningScreen::buildCloudId() const
{
    const qor::string& id = description().cloudId;
    return QByteArray(id.data(), id.size());
}

qor::string ClassicProvisioningScreen::provisioningCode() const
{
    return toQor(ClassicProvisioningFields::provisioningCode(cloudField(), buildCloudId()));
}

qor::string ClassicProvisioningScreen::themeCode() const
{
    return toQor(ClassicProvisioningFields::themeCode(cloudField(), buildCloudId()));
}

qor::string ClassicProvisioningScreen::userName() const
{
    return toQor(ClassicProvisioningFields::userName(cloudField(), buildCloudId()));
}

qor::string ClassicProvisioningScreen::password() const
{
    return QtText::toUtf8(ui->classic_password->text());
}

int ClassicProvisioningScreen::webPortalType() const
{
    return ClassicProvisioningFields::webPortalType(cloudField(), BaseProvisioningScreen::webPortalType());
}

bool ClassicProvisioningScreen::startProvisioning()
{
    ui->checkForUpdateButton->hide();
    return BaseProvisioningScreen::startProvisioning();
}

void ClassicProvisioningScreen::refreshSignInButton()
{
    ui->is_classic_signin->setEnabled(
        ClassicProvisioningFields::signInEnabled(cloudField(), buildCloudId(), description().allowEmptyProvisioning));
    const bool busy = downloader() && downloader()->isBusy();
    ui->is_classic_signin->setText(GuiTranslate::translate(busy ? "cancel" : "initial_screen_sign_in"));
}

void ClassicProvisioningScreen::hideProgress()
{
    ui->is_classic_progress->hide();
    ui->is_classic_progress->reset();
}

void ClassicProvisioningScreen::on_is_classic_cloudid_textChanged(const QString&)
{
    refreshSignInButton();
}

void ClassicProvisioningScreen::on_is_classic_signin_clicked()
{
    const QString trimmed = ui->classic_cloud_id->text().trimmed();
    if (trimmed != ui->classic_cloud_id->text())
        ui->classic_cloud_id->setText(trimmed);
    if (downloader() && downloader()->isBusy()) {
        downloader()->cancel();
        ui->progressStatusLabel->hide();
        ui->is_classic_signin->setText(GuiTranslate::translate("initial_screen_sign_in"));
        updateCheckForUpdateVisibility();
        return;
    }
    const bool started = startProvisioning();
    ui->is_classic_signin->setText(GuiTranslate::translate(started ? "Cancel" : "initial_screen_sign_in"));
}

void ClassicProvisioningScreen::on_show_password()
{
    passwordVisible = !passwordVisible;
    ui->classic_password->setPasswordMode(!passwordVisible);
}

void ClassicProvisioningScreen::onDownloadProvisionningFailed()
{
    ui->shareLogsButton->show();
}

void ClassicProvisioningScreen::showError(const QString& text)
{
    WidgetUtils::setBoolProperty(ui->progressStatusLabel, "IsErrorLabel", true);
    ui->progressStatusLabel->setText(text);
    ui->progressStatusLabel->show();
    updateCheckForUpdateVisibility();
}

void ClassicProvisioningScreen::onDownloaderStateChanged(DownloaderState state)
{
    switch (state) {
    case DownloaderState::Idle:
        ui->progressStatusLabel->hide();
        hideProgress();
        break;
    case DownloaderState::Downloading:
        WidgetUtils::setBoolProperty(ui->progressStatusLabel, "IsErrorLabel", false);
        ui->shareLogsButton->hide();
        ui->progressStatusLabel->setText(GuiTranslate::translate("downloading"));
        ui->progressStatusLabel->show();
        ui->is_classic_progress->setValue(0);
        ui->is_classic_progress->show();
        break;
    case DownloaderState::Finished:
        hideProgress();
        break;
    }
}

void ClassicProvisioningScreen::onDownloadProgress(float fraction)
{
    ui->is_classic_progress->setValue(int(fraction * 100.0f));
    ui->is_classic_progress->show();
}

void ClassicProvisioningScreen::onDownloadComplete(DownloaderResult::Type result)
{
    hideProgress();
    refreshSignInButton();
    if (result == DownloaderResult::Success) {
        ui->is_classic_signin->setText(GuiTranslate::translate("done"));
        ui->is_classic_signin->setEnabled(false);
    } else {
        showErrorForResult(result);
    }
    BaseProvisioningScreen::onDownloadComplete(result);
}

void ClassicProvisioningScreen::onProvisioningCommand(const QUrl& url)
{
    BaseProvisioningScreen::onProvisioningCommand(url);
    const CloudAccount account(url);
    if (!account.isValid())
        return;
    ui->classic_cloud_id->setText(account.userName().isEmpty()
                                      ? account.cloudIdText()
                                      : account.userName() + QLatin1Char('@') + account.cloudIdText());
    ui->classic_password->setText(account.password());
    on_is_classic_signin_clicked();
}

QWidget* ClassicProvisioningScreen::checkForUpdateWidget() const
{
    return ui->checkForUpdateButton;
}

bool ClassicProvisioningScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (ui->is_classic_signin->isEnabled())
                ui->is_classic_signin->click();
            return true;
        }
        if (key == Qt::Key_Tab) {
            ui->classic_cloud_id->focusInput();
            return true;
        }
    }
    return BaseProvisioningScreen::eventFilter(watched, event);
}
