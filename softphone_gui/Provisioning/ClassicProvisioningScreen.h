// The default first-run screen: a cloud identifier and a password.
#pragma once

#include "Provisioning/BaseProvisioningScreen.h"

namespace Ui
{
class ClassicProvisioningScreen;
}

// The sign-in form: the cloud field (an identifier, optionally with a user name, a "*" and a portal) and the password
// give what is provisioned; up to two provider links from the start-screen document; provisioning links fill the
// fields and sign in. Main thread; the application main owns it for the one event loop it runs.
class ClassicProvisioningScreen : public BaseProvisioningScreen
{
    Q_OBJECT

public:
    explicit ClassicProvisioningScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description,
                                       QWidget* parent = nullptr);
    ~ClassicProvisioningScreen() override;

    // Fills the fields from a valid link and signs in, which cancels a running download instead.
    void onProvisioningCommand(const QUrl& url) override;
    qor::string provisioningCode() const override;
    qor::string themeCode() const override;
    qor::string userName() const override;
    qor::string password() const override;
    int webPortalType() const override;
    bool startProvisioning() override;

protected:
    void onDownloadComplete(Softphone::Provisioning::DownloaderResult::Type result) override;
    void onDownloaderStateChanged(Softphone::Provisioning::DownloaderState state) override;
    void onDownloadProgress(float fraction) override;
    void showError(const QString& text) override;
    QWidget* checkForUpdateWidget() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_is_classic_signin_clicked();
    void on_is_classic_cloudid_textChanged(const QString& text);
    void on_show_password();
    void on_cloudLinkButtonOne_clicked();
    void on_cloudLinkButtonTwo_clicked();
    void onDownloadProvisionningFailed();

private:
    void applyStartScreenSettings();
    void showLink(QWidget* button, int index);
    void openLink(int index, const char* logPrefix);
    void refreshSignInButton();
    void hideProgress();
    QByteArray cloudField() const;
    QByteArray buildCloudId() const;

    Ui::ClassicProvisioningScreen* ui;
};
