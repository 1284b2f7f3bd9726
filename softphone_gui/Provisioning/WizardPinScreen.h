// The second step of the phone-number wizard: the PIN that the confirmation service sent, verified by provisioning.
#pragma once

#include "Provisioning/WizardBaseScreen.h"

class QTimer;
class WizardPhoneNumberScreen;

namespace Ui
{
class WizardPinScreen;
}

// Takes the PIN and provisions with the confirmed number as user name, the PIN as password and the build's cloud
// identifier; shows the download's progress and errors; holds back the way back to the number for the document's
// retry time; provisioning links fill in their password part as the PIN. Main thread; owned by the phone-number step
// that opened it.
class WizardPinScreen : public WizardBaseScreen
{
    Q_OBJECT

public:
    // The predecessor is shown again when the user goes back; it must outlive this screen.
    WizardPinScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description,
                    WizardPhoneNumberScreen* predecessor, QWidget* parent = nullptr);
    ~WizardPinScreen() override;

    // Puts a valid link's password into the PIN field and verifies; an invalid link is ignored.
    void onProvisioningCommand(const QUrl& url) override;
    qor::string provisioningCode() const override;
    qor::string themeCode() const override;
    qor::string userName() const override;
    qor::string password() const override;
    qor::xml::tree provisioningParameters() const override;

    // Seconds until the way back to the number opens.
    int remainingSeconds() const { return mRemainingSeconds; }

public slots:
    // One second of the countdown.
    void updateRetryCountdown();

protected:
    void showError(const QString& text) override;
    void onDownloaderStateChanged(Softphone::Provisioning::DownloaderState state) override;
    void onDownloadProgress(float fraction) override;
    void onDownloadComplete(Softphone::Provisioning::DownloaderResult::Type result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_is_wizard_verify_clicked();
    void on_is_wizard_retry_clicked();
    void on_is_wizard_pin_textChanged(const QString& text);
    void onDownloadProvisionningFailed();

private:
    void refreshVerifyButton();
    void hideProgress();
    QString cloudIdWithStar() const;

    Ui::WizardPinScreen* ui;
    QTimer* mRetryTimer;
    int32_t mRemainingSeconds = 30;
    WizardPhoneNumberScreen* mPredecessor;
};
