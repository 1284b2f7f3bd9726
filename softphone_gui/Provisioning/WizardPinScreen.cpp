/*
 * Takes the PIN, provisions with it and reports how that goes. One button verifies, or cancels
 * while a download runs; a second leads back to the number step once a countdown ends. The
 * overridden getters supply the credentials from the PIN field and the values handed over by the
 * number step, and the overridden handlers turn download events into the bar, the button text and
 * messages. Countdown and errors share one status label, so verifying stops the timer before it
 * starts a download.
 */
#include "Provisioning/WizardPinScreen.h"

#include "ui_WizardPinScreen.h"

#include "BuildIdentity.h"
#include "Provisioning/WizardPhoneNumber.h"
#include "Provisioning/WizardPhoneNumberScreen.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;
} // namespace

WizardPinScreen::WizardPinScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description,
                                 WizardPhoneNumberScreen* predecessor, QWidget* parent)
    : WizardBaseScreen(std::move(description), parent), ui(new Ui::WizardPinScreen), mPredecessor(predecessor)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WizardPinScreen"));
    ui->setupUi(this);
    // The sign-in style sheet paints the screen through this child's name.
    ui->centralwidget->setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));

    ui->is_wizard_pin_label->setText(GuiTranslate::translate("initial_screen_password"));
    // Zero keeps the default of 30 seconds; another value replaces it.
    if (this->description().retrySeconds != 0)
        mRemainingSeconds = this->description().retrySeconds;
    hideProgress();

    mRetryTimer = new QTimer(this);
    connect(mRetryTimer, &QTimer::timeout, this, &WizardPinScreen::updateRetryCountdown);
    mRetryTimer->start(1000);

    ui->pin_input->setPasswordMode(true);
    ui->pin_input->focusInput();
    // Connected by hand, as connection by name would look for an object called is_wizard_pin
    // rather than pin_input.
    connect(ui->pin_input, &IconLineEdit::editChanged, this, &WizardPinScreen::on_is_wizard_pin_textChanged);

    WidgetUtils::setBoolProperty(ui->pin_status_label, "IsErrorLabel", false);
    ui->pin_status_label->setText(GuiTranslate::translate("retry_in_n_second_s", {QString::number(mRemainingSeconds)}));
    ui->is_wizard_retry->setEnabled(false);
    ui->pin_status_label->setEnabled(false);

    WidgetUtils::keepSpaceWhenHidden(ui->is_wizard_progress);
    refreshVerifyButton();

    installEventFilter(this);
    applyWindowFrameColor();

    ui->shareLogsButton->hide();
    ui->shareLogsButton->setText(GuiTranslate::translate("save_problem_report"));
    connect(this, &BaseProvisioningScreen::downloadingProvisionningFailed, this,
            &WizardPinScreen::onDownloadProvisionningFailed);
}

WizardPinScreen::~WizardPinScreen()
{
    delete ui;
}

// Each tick lowers the count, and the tick after zero opens the way back: from 2, the label shows
// 1, then 0, and the third tick enables the button and stops the timer.
void WizardPinScreen::updateRetryCountdown()
{
    WidgetUtils::setBoolProperty(ui->pin_status_label, "IsErrorLabel", false);
    if (mRemainingSeconds > 0) {
        --mRemainingSeconds;
        ui->pin_status_label->setText(
            GuiTranslate::translate("retry_in_n_second_s", {QString::number(mRemainingSeconds)}));
        return;
    }
    // A retry time below zero opens the way back at once, as zero does.
    mRemainingSeconds = 0;
    ui->is_wizard_retry->setEnabled(true);
    ui->pin_status_label->setEnabled(true);
    mRetryTimer->stop();
    ui->pin_status_label->clear();
}

void WizardPinScreen::on_is_wizard_verify_clicked()
{
    if (ui->pin_input->isEmpty()) {
        QMessageBox box(QMessageBox::Warning, GuiTranslate::translate("warning"),
                        GuiTranslate::translate("please_enter_the_pin_you_received_on"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // Without the stop, the next tick would write the countdown over the download's messages in
    // the same label.
    mRetryTimer->stop();
    ui->is_wizard_retry->hide();
    // While a download runs the button reads as cancel: it aborts, brings back the number step and
    // closes this window.
    if (downloader() && downloader()->isBusy()) {
        downloader()->cancel();
        if (mPredecessor)
            mPredecessor->show();
        close();
        return;
    }
    WidgetUtils::setBoolProperty(ui->pin_status_label, "IsErrorLabel", false);
    ui->pin_status_label->clear();
    startProvisioning();
    // Follows the start, because the button's text depends on whether the downloader is busy by
    // now.
    refreshVerifyButton();
}

void WizardPinScreen::on_is_wizard_retry_clicked()
{
    // Shown before this window closes, so that the application is not left without a visible
    // window, at which Qt quits by default.
    if (mPredecessor)
        mPredecessor->show();
    close();
}

void WizardPinScreen::on_is_wizard_pin_textChanged(const QString&)
{
    refreshVerifyButton();
}

void WizardPinScreen::onDownloadProvisionningFailed()
{
    ui->shareLogsButton->show();
}

void WizardPinScreen::refreshVerifyButton()
{
    const bool busy = downloader() && downloader()->isBusy();
    ui->is_wizard_verify->setText(GuiTranslate::translate(busy ? "cancel" : "verify"));
}

void WizardPinScreen::hideProgress()
{
    ui->is_wizard_progress->hide();
    ui->is_wizard_progress->reset();
}

QString WizardPinScreen::cloudIdWithStar() const
{
    const QString cloudId = QtText::fromUtf8(description().cloudId);
    // An identifier "abc" becomes "abc*" when the star flag is set.
    return starFlag() ? cloudId + QLatin1Char('*') : cloudId;
}

qor::string WizardPinScreen::provisioningCode() const
{
    // Demo numbers get the build's own identifier without a star, while themeCode() keeps the
    // document's identifier for them too.
    const WizardPhoneNumber::DemoSettings& demo = WizardPhoneNumber::demoSettings();
    if (WizardPhoneNumber::isDemoNumber(QtText::fromUtf8(phoneNumber()), demo))
        return demo.cloudId;
    return QtText::toUtf8(cloudIdWithStar());
}

qor::string WizardPinScreen::themeCode() const
{
    return QtText::toUtf8(cloudIdWithStar());
}

// The number goes out with its leading "+" but without the star, which travels in the cloud
// identifier instead.
qor::string WizardPinScreen::userName() const
{
    return phoneNumber();
}

qor::string WizardPinScreen::password() const
{
    return QtText::toUtf8(ui->pin_input->text());
}

qor::xml::tree WizardPinScreen::provisioningParameters() const
{
    return confirmationResponse();
}

void WizardPinScreen::showError(const QString& text)
{
    WidgetUtils::setBoolProperty(ui->pin_status_label, "IsErrorLabel", true);
    // The label stays disabled until the countdown is over, so an error from an early attempt must
    // enable it.
    ui->pin_status_label->setEnabled(true);
    ui->pin_status_label->setText(text);
}

void WizardPinScreen::onDownloaderStateChanged(DownloaderState state)
{
    switch (state) {
    case DownloaderState::Idle:
    case DownloaderState::Finished:
        hideProgress();
        break;
    case DownloaderState::Downloading:
        // A new attempt clears away what an earlier one left: the report button and the old bar
        // value.
        ui->shareLogsButton->hide();
        ui->is_wizard_progress->setValue(0);
        ui->is_wizard_progress->show();
        break;
    }
}

void WizardPinScreen::onDownloadProgress(float fraction)
{
    // A fraction from 0 to 1 becomes a whole percentage, cut rather than rounded: 0.256 gives 25.
    ui->is_wizard_progress->setValue(int(fraction * 100.0f));
    ui->is_wizard_progress->show();
}

void WizardPinScreen::onDownloadComplete(DownloaderResult::Type result)
{
    hideProgress();
    // Comes before the success branch, which sets its own text; the other way round, "done" would
    // be overwritten.
    refreshVerifyButton();
    if (result == DownloaderResult::Success) {
        ui->is_wizard_verify->setText(GuiTranslate::translate("done"));
        // Disabling also stops Return from verifying again, since the event filter checks for it.
        ui->is_wizard_verify->setEnabled(false);
    } else {
        showErrorForResult(result);
    }
    WizardBaseScreen::onDownloadComplete(result);
}

void WizardPinScreen::onProvisioningCommand(const QUrl& url)
{
    WizardBaseScreen::onProvisioningCommand(url);
    if (!url.isValid())
        return;
    ui->pin_input->setText(url.password(QUrl::FullyDecoded));
    // Takes the same path as a click, so with no download running a link without a password brings
    // up the empty-PIN warning.
    on_is_wizard_verify_clicked();
}

bool WizardPinScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (ui->is_wizard_verify->isEnabled())
                on_is_wizard_verify_clicked();
            return true;
        }
    }
    return WizardBaseScreen::eventFilter(watched, event);
}
