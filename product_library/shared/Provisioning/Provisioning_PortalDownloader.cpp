#include "Provisioning/Provisioning_PortalDownloader.h"

#include "Provisioning/Provisioning_Files.h"

#include <utility>

namespace Softphone::Provisioning
{
PortalDownloader::PortalDownloader(qor::network::communicator2& agentContext, qor::array_const_ref<char> url,
                                   qor::filesystem2::path targetPath)
    : mAgentContext(agentContext), mUrl(url), mTargetPath(std::move(targetPath))
{
}

PortalDownloader::~PortalDownloader() = default;

bool PortalDownloader::start(ResultCallback onResult, ProgressCallback onProgress, StateCallback onStateChanged,
                             bool useFreshCache)
{
    if (mState == DownloaderState::Downloading)
        return false;
    mState = DownloaderState::Idle;
    mUseFreshCache = useFreshCache;
    mOnResult = std::move(onResult);
    mOnProgress = std::move(onProgress);
    mOnStateChanged = std::move(onStateChanged);

    // The engine's agent sends the application's User-Agent with every request.
    mDownloader = qor::auto_ptr<Downloader::Base>(new Downloader::Base(mAgentContext));
    mDownloader->setCaching(true, mUseFreshCache);
    const bool started = mDownloader->startSimple(
        mUrl, mTargetPath,
        Downloader::Base::Completion(
            [this](Downloader::Base&, const Downloader::Response& response) { onCompleted(response); }),
        Downloader::Base::Progress(
            [this](Downloader::Base&, int64_t received, int64_t total) { onProgressed(received, total); }));
    if (!started) {
        // Reported by the answer alone: a caller that hears false must not also hear a result.
        mResponse = Downloader::Response();
        return false;
    }
    setState(DownloaderState::Downloading, false);
    return true;
}

void PortalDownloader::cancel()
{
    mDownloader.reset();
    const DownloaderState before = mState;
    mState = DownloaderState::Finished;
    if (before != DownloaderState::Finished && mOnStateChanged)
        postState(DownloaderState::Finished);
}

bool PortalDownloader::isBusy() const
{
    return mDownloader && mDownloader->isBusy();
}

bool PortalDownloader::removeFile()
{
    return mDownloader && mDownloader->removeDestination();
}

int32_t PortalDownloader::lastModified() const
{
    return mDownloader ? mDownloader->mLastModified : 0;
}

qor::filesystem2::path PortalDownloader::file() const
{
    return mDownloader ? mDownloader->mDestination : qor::filesystem2::path();
}

int32_t PortalDownloader::retryAfter() const
{
    return mDownloader ? mDownloader->mRetryDelay : 0;
}

qor::string PortalDownloader::errorBody() const
{
    return mDownloader ? mDownloader->mErrorBody : qor::string();
}

void PortalDownloader::setState(DownloaderState state, bool immediate)
{
    const DownloaderState before = mState;
    mState = state;
    if (before == state || !mOnStateChanged)
        return;
    if (!immediate) {
        postState(state);
        return;
    }
    // A change still posted is older than this one: it must not arrive after it.
    mPosted.cancel_all();
    StateCallback report = mOnStateChanged;
    report(state);
}

void PortalDownloader::postState(DownloaderState state)
{
    mPosted.cancel_all();
    mPosted.post(qor::make_handing_message(QOR_LOCATION,
                                           qor::callback<void(DownloaderState)>([this](DownloaderState s) {
                                               if (mOnStateChanged)
                                                   mOnStateChanged(s);
                                           }),
                                           state));
}

void PortalDownloader::onCompleted(const Downloader::Response& response)
{
    mResponse = response;
    setState(DownloaderState::Finished, true);
    // The owner may delete this downloader from its callback.
    ResultCallback report = mOnResult;
    if (report)
        report(response.result == Downloader::Response::Result::Success ? DownloaderResult::Success
                                                                        : DownloaderResult::ErrorDownloadingTheme);
}

void PortalDownloader::onProgressed(int64_t received, int64_t total)
{
    // An unknown total (-1 or 0) reports no progress rather than a negative or undefined fraction.
    const float fraction = total > 0 ? float(received) / float(total) : 0.0f;
    if (mOnProgress)
        mOnProgress(fraction < 0.0f ? 0.0f : fraction);
}

qor::auto_ptr<PortalDownloader> makeProvisioningDownloader(qor::network::communicator2& agentContext,
                                                           qor::array_const_ref<char> code, PortalType type)
{
    return qor::auto_ptr<PortalDownloader>(
        new PortalDownloader(agentContext, featuresExportUrl(type, code), tempProvisioningPath()));
}

qor::auto_ptr<PortalDownloader> makeThemeDownloader(qor::network::communicator2& agentContext,
                                                    qor::array_const_ref<char> code, PortalType type)
{
    return qor::auto_ptr<PortalDownloader>(
        new PortalDownloader(agentContext, themeExportUrl(type, code), tempThemeArchivePath()));
}
} // namespace Softphone::Provisioning
