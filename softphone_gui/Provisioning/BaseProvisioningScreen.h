// The sign-in flow that every first-run provisioning screen shares.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "Provisioning/Provisioning_InitialDownloader.h"
#include "Provisioning/Provisioning_InitialScreen.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"
#endif

#include <QMainWindow>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class ApplicationUpdateWizardView;

// A first-run screen: installs the start-screen document's texts, starts the initial download with what the concrete
// screen reads from its fields, turns the downloader's reports into screen updates and error texts, asks whether to
// trust a server certificate that failed verification, saves the login log, offers the update check and takes
// provisioning links from outside. On success it hands the documents to the product context, installs the theme and
// quits the event loop. It downloads through the pre-engine network environment, which must outlive it. Main thread;
// the application main owns it for the one event loop it runs.
class BaseProvisioningScreen : public QMainWindow
{
    Q_OBJECT

public:
    // Makes the initial downloader over the communicator; tests put a scripted one in place of the product's.
    using DownloaderFactory =
        std::function<qor::auto_ptr<Softphone::Provisioning::InitialDownloader>(qor::network::communicator2&)>;

    // A null description stands for an empty document.
    explicit BaseProvisioningScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description,
                                    QWidget* parent = nullptr);
    // The downloader goes first: a report it still has under way reaches nothing.
    ~BaseProvisioningScreen() override;

    // The process-wide factory of the screens' downloaders; none restores the product's.
    static void setDownloaderFactory(DownloaderFactory factory);

    // A provisioning link from outside; logged here, each screen decides what it does.
    virtual void onProvisioningCommand(const QUrl& url);
    // What the download asks for; a trailing "*" of the codes is part of them.
    virtual qor::string provisioningCode() const = 0;
    virtual qor::string themeCode() const = 0;
    virtual qor::string userName() const = 0;
    virtual qor::string password() const = 0;
    // 1 production, 2 beta, 3 alpha; the description's by default.
    virtual int webPortalType() const;
    // Validates and starts a download; false when it did not start.
    virtual bool startProvisioning();
    // An extra document handed to the downloader; empty by default.
    virtual qor::xml::tree provisioningParameters() const;

    // Null until the first download or `initializeContext`.
    Softphone::Provisioning::InitialDownloader* downloader() const { return mDownloader.get(); }
    const Softphone::Provisioning::InitialScreen& description() const { return *mDescription; }
    // The same description, shared with the screens that this one opens.
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen>& sharedDescription() const
    {
        return mDescription;
    }

signals:
    void downloadingProvisionningFailed();

public slots:
    // Asks once per open question whether to trust the server's certificate for the domain.
    void onCertificateVerificationFailed(const qor::string& domain, const qor::string& certificateHash);

protected:
    // The downloader's reports; the base part of a result hands a success over or cleans up after a failure.
    virtual void onDownloadComplete(Softphone::Provisioning::DownloaderResult::Type result);
    virtual void onDownloaderStateChanged(Softphone::Provisioning::DownloaderState state);
    virtual void onDownloadProgress(float fraction);
    virtual void showError(const QString& text) = 0;
    // The widget of the check-for-update button; null when the screen has none.
    virtual QWidget* checkForUpdateWidget() const;

    // Makes the downloader and registers the certificate question once.
    void initializeContext();
    // The result's error text, or the service's own message, to `showError`.
    void showErrorForResult(Softphone::Provisioning::DownloaderResult::Type result);
    void setCheckForUpdateColor(const QString& color);
    // Shows the check-for-update widget when the updater is enabled or notifies of new versions.
    void updateCheckForUpdateVisibility();
    void applyWindowFrameColor();
    // Takes the provisioning link that a reset-and-reprovision left in the settings, removing it first.
    void consumeStoredProvisioningCommand();

protected slots:
    void on_shareLogsButton_clicked();
    void on_checkForUpdateButton_clicked();

private:
    // What the downloader's and the verifier's callbacks hold instead of the screen; the destructor clears it.
    struct Guard
    {
        BaseProvisioningScreen* screen;
    };

    void writeLoginLog(const QString& path);

    std::shared_ptr<const Softphone::Provisioning::InitialScreen> mDescription;
    QStringList mOpenCertificateQuestions;
    qor::auto_ptr<Softphone::Provisioning::InitialDownloader> mDownloader;
    std::unique_ptr<ApplicationUpdateWizardView> mUpdateWizard;
    std::shared_ptr<Guard> mGuard;
};
