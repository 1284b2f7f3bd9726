// The start-up window that brings in the provider's theme before the main window exists.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "Provisioning/Provisioning_InitialScreen.h"
#include "Provisioning/Provisioning_PortalDownloader.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#endif

#include <QMainWindow>
#include <QPoint>
#include <QStringList>

#include <memory>

namespace Ui
{
class ThemeUpdateProgressScreen;
}

// A frameless, translucent window, moved by dragging anywhere on it, that downloads the provisioned theme's archive
// with a progress bar, unpacks it into the theme folder and quits the event loop; the user may cancel, retry,
// continue without it or close, and is asked about an untrusted server certificate. It downloads through the
// pre-engine network environment, which must outlive it. Main thread; the application main owns it for the one event
// loop it runs.
class ThemeUpdateProgressScreen : public QMainWindow
{
    Q_OBJECT

public:
    // Makes the theme's downloader from the communicator, the theme reference and the portal type.
    using DownloaderFactory = qor::callback<qor::auto_ptr<Softphone::Provisioning::PortalDownloader>(
        qor::network::communicator2&, qor::array_const_ref<char>, Softphone::Provisioning::PortalType)>;

    // The configuration is kept, not read. Without a factory the portal's theme export is downloaded.
    explicit ThemeUpdateProgressScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> startScreenConfig,
                                       QWidget* parent = nullptr, DownloaderFactory downloaderFactory = {});
    // The downloader goes first: a report it still has under way reaches nothing.
    ~ThemeUpdateProgressScreen() override;

    // The provisioned theme's id, as the last start read it and its reference changed it.
    const qor::string& themeId() const noexcept { return mThemeId; }

protected:
    // The downloader's reports.
    virtual void onDownloadResult(Softphone::Provisioning::DownloaderResult::Type result);
    virtual void onDownloadStateChanged(Softphone::Provisioning::DownloaderState state);
    virtual void onDownloadProgress(float fraction);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void on_close_button_clicked();
    void on_cancelOrRetryButton_clicked();
    void on_continueButton_clicked();

private:
    // What the downloader's and the verifier's callbacks hold instead of the screen; the destructor clears it.
    struct Guard
    {
        ThemeUpdateProgressScreen* screen;
    };

    void startThemeUpdate();
    // The download reference of the theme id for its version state: a live theme without the editable mark "*", an
    // editable one with it; `mThemeId` takes the change.
    qor::string themeReference();
    void showRetryState();
    // Whether the user confirms that the running download stops.
    bool confirmCancel();
    void askToTrustCertificate(const QString& domain, const qor::string& certificate);
    void closeAndQuit();

    Ui::ThemeUpdateProgressScreen* ui;
    std::shared_ptr<const Softphone::Provisioning::InitialScreen> mStartScreenConfig;
    QStringList mPendingCertificateDomains;
    qor::auto_ptr<Softphone::Provisioning::PortalDownloader> mDownloader;
    qor::string mThemeId;
    qor::string mVersionState;
    qor::string mPortalTypeText;
    QPoint mPressPos;
    bool mDragging = false;
    DownloaderFactory mDownloaderFactory;
    std::shared_ptr<Guard> mGuard;
};
