// One export of the provider portal (a provisioning document or a theme archive) downloaded into a temporary file,
// with a state, a progress fraction and one result; and the first-run downloaders' states and results.
#pragma once

#include "Download/Downloader_Base.h"
#include "Provisioning/Provisioning_PortalType.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// What a first-run download reports to its screen.
enum class DownloaderState : int32_t
{
    Idle = 0,
    Downloading = 1,
    Finished = 2,
};

namespace DownloaderResult
{
enum Type : int32_t
{
    Unknown = 0,
    NetworkError = 1,
    Success = 2,
    NotFound = 3,
    Locked = 4,
    Platform_Locked = 5,
    ErrorDownloadingProvisioning = 6,
    ErrorSavingProvisioning = 7,
    ErrorDownloadingExtProvisioning = 8,
    ErrorSavingExtProvisioning = 9,
    ErrorDownloadingGlobalExtProvisioning = 10,
    ErrorSavingGlobalExtProvisioning = 11,
    ErrorDownloadingTheme = 12,
    ErrorDownloadingDnsProxies = 13,
};
} // namespace DownloaderResult

// One export URL into one temporary file through the engine's cached downloader; a finished one may be started
// again. Main thread, where its callbacks run; owned by the first-run downloader or the provisioning updater.
class PortalDownloader : qor::noncopyable
{
public:
    using ResultCallback = qor::callback<void(DownloaderResult::Type)>;
    using StateCallback = qor::callback<void(DownloaderState)>;
    using ProgressCallback = qor::callback<void(float)>;

    // No download runs yet.
    PortalDownloader(qor::network::communicator2& agentContext, qor::array_const_ref<char> url,
                     qor::filesystem2::path targetPath);
    // A running request is abandoned without callbacks.
    virtual ~PortalDownloader();

    // False, the given callbacks dropped, while a download runs. Otherwise each callback replaces the stored one and
    // the download begins: true once it runs (`Downloading` is posted), false when it cannot begin, with kind 0
    // (`None`) in `response`, no callback called and the state left `Idle`.
    virtual bool start(ResultCallback onResult, ProgressCallback onProgress, StateCallback onStateChanged,
                       bool useFreshCache);
    // Drops the request without callbacks; the state becomes `Finished`, the change posted when it is one.
    virtual void cancel();
    virtual bool isBusy() const;
    virtual DownloaderState state() const { return mState; }
    // The last download's kind (the cached downloader's result, `None` when it did not begin), status and headers.
    virtual const Downloader::Response& response() const { return mResponse; }

    // These read the cached downloader of the last start. Deletes its target file: false when there is none or the
    // deletion failed.
    bool removeFile();
    // Unix seconds of the last answer's "Last-Modified"; 0 when unknown.
    int32_t lastModified() const;
    // The target path; empty before a start.
    qor::filesystem2::path file() const;
    // Seconds to wait before another attempt after the last answer; 0 after a success.
    int32_t retryAfter() const;
    // The start of the last answer to an HTTP error status, where the server may say why it refused; empty after
    // every other outcome.
    qor::string errorBody() const;
    // Nothing when unchanged or without a state callback; otherwise the callback at once, or from a posted message
    // (if still set then).
    void setState(DownloaderState state, bool immediate);

private:
    void onCompleted(const Downloader::Response& response);
    void onProgressed(int64_t received, int64_t total);
    void postState(DownloaderState state);

    qor::network::communicator2& mAgentContext;
    qor::string mUrl;
    qor::filesystem2::path mTargetPath;
    bool mUseFreshCache = false;
    qor::auto_ptr<Downloader::Base> mDownloader;
    DownloaderState mState = DownloaderState::Idle;
    Downloader::Response mResponse;
    ResultCallback mOnResult;
    StateCallback mOnStateChanged;
    ProgressCallback mOnProgress;
    qor::message::sender mPosted;
};

// The provisioning export of the code into the temporary "provisioning.xml".
qor::auto_ptr<PortalDownloader> makeProvisioningDownloader(qor::network::communicator2& agentContext,
                                                           qor::array_const_ref<char> code, PortalType type);
// The theme export of the code into the temporary "cloudtheme.zip".
qor::auto_ptr<PortalDownloader> makeThemeDownloader(qor::network::communicator2& agentContext,
                                                    qor::array_const_ref<char> code, PortalType type);
} // namespace Softphone::Provisioning
