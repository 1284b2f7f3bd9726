#include "Provisioning/Provisioning_Updater.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/Provisioning_Files.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_time.h"

#include <initializer_list>
#include <utility>

namespace Softphone::Provisioning
{
namespace
{
int32_t unixNow()
{
    return qor::time::unix_timestamp::now().value();
}

// Whether a channel is due; a first check is due at once.
bool isDue(double retryAt, int32_t period, int32_t& lastCheck)
{
    if (retryAt > qor::time::absolute_time::now() || period < 1)
        return false;
    const int32_t now = unixNow();
    if (lastCheck == 0)
        lastCheck = int32_t(int64_t(now) - period);
    return int64_t(now) >= int64_t(lastCheck) + period;
}

Result answeredResult(int32_t status)
{
    if (status >= 200 && status <= 299)
        return Result::Success;
    return status == 304 ? Result::NotModified : Result::Failure;
}
} // namespace

qor::array_map<qor::string, Result> Results::byChannel() const
{
    qor::array_map<qor::string, Result> out;
    out[qor::string("provisioning")] = provisioning;
    out[qor::string("theme")] = theme;
    out[qor::string("global-external-provisioning")] = global;
    return out;
}

Updater::Updater(Context& context, PortalType portalType, qor::array_const_ref<char> provisioningCode,
                 qor::array_const_ref<char> themeCode, int32_t provisioningPeriod, int32_t globalPeriod,
                 int32_t themePeriod)
    : mProvisioningPeriod(provisioningPeriod),
      mGlobalPeriod(globalPeriod),
      mThemePeriod(themePeriod),
      mContext(context),
      mPortalType(portalType),
      mProvisioningCode(provisioningCode),
      mThemeCode(themeCode.empty() ? provisioningCode : themeCode)
{
}

Updater::~Updater() = default;

Results Updater::update(bool force)
{
    Results results;
    results.provisioning = updateProvisioning(force);
    results.global = updateGlobalProvisioning(force);
    results.theme = updateTheme(force);
    return results;
}

Result Updater::updatePortalChannel(bool force, qor::auto_ptr<PortalDownloader>& downloader, double retryAt,
                                    int32_t period, int32_t& lastCheck, Maker make, qor::array_const_ref<char> code,
                                    PortalDownloader::ResultCallback completion)
{
    if (downloader && downloader->isBusy())
        return Result::Busy;
    if (!force && !isDue(retryAt, period, lastCheck))
        return Result::NotYet;
    downloader = make(mContext.getAgentContext(), code, mPortalType);
    if (downloader->start(std::move(completion), {}, {}, true))
        return Result::Pending;
    downloader.reset();
    return Result::Failure;
}

Result Updater::updateProvisioning(bool force)
{
    return updatePortalChannel(force, mProvisioningDownloader, mProvisioningRetryAt, mProvisioningPeriod,
                               mLastProvisioningCheck, &makeProvisioningDownloader, mProvisioningCode,
                               [this](DownloaderResult::Type) { onProvisioningDownloaded(); });
}

Result Updater::updateTheme(bool force)
{
    return updatePortalChannel(force, mThemeDownloader, mThemeRetryAt, mThemePeriod, mLastThemeCheck,
                               &makeThemeDownloader, mThemeCode,
                               [this](DownloaderResult::Type) { onThemeDownloaded(); });
}

Result Updater::updateGlobalProvisioning(bool force)
{
    if (mGlobalDownloader && mGlobalDownloader->isBusy())
        return Result::Busy;
    const WebService::Request request = mContext.getGlobalExtProvRequest();
    if (request.url.empty())
        return Result::NotAvailable;
    if (!force && !isDue(mGlobalRetryAt, mGlobalPeriod, mLastGlobalCheck))
        return Result::NotYet;
    mGlobalDownloader = qor::auto_ptr<Downloader::Base>(new Downloader::Base(mContext.getAgentContext()));
    mGlobalDownloader->setCaching(true, !force);
    WebService::Parameters variables;
    const PreferenceKeys::Settings* settings = mContext.getSettings();
    const qor::xml::tree* account = settings ? mContext.getSettings()->getActiveAccount() : nullptr;
    if (account) {
        const qor::stable_string& user = account->children.get("cloud_username").text;
        const qor::stable_string& password = account->children.get("cloud_password").text;
        for (const char* name : {"username", "cloud_username"})
            variables.set(name, qor::stable_string(user));
        for (const char* name : {"password", "cloud_password"})
            variables.set(name, qor::stable_string(password));
    }
    if (mGlobalDownloader->start(
            request, tempGlobalProvisioningPath(),
            [this](Downloader::Base& downloader, const Downloader::Response& response) {
                onGlobalDownloaded(downloader, response);
            },
            {}, &variables, account))
        return Result::Pending;
    mGlobalDownloader.reset();
    return Result::Failure;
}

void Updater::cancel()
{
    mGlobalDownloader.reset();
    mProvisioningDownloader.reset();
    mThemeDownloader.reset();
}

bool Updater::isBusy() const
{
    return (mGlobalDownloader && mGlobalDownloader->isBusy()) ||
           (mProvisioningDownloader && mProvisioningDownloader->isBusy()) ||
           (mThemeDownloader && mThemeDownloader->isBusy());
}

Result Updater::portalResult(const PortalDownloader& downloader, int32_t& lastCheck, double& retryAt) const
{
    const Downloader::Response& response = downloader.response();
    if (response.result == Downloader::Response::Result::Success) {
        lastCheck = unixNow();
        return answeredResult(response.status);
    }
    retryAt = qor::time::absolute_time::now() + downloader.retryAfter();
    return Result::Failure;
}

void Updater::onProvisioningDownloaded()
{
    const Result result = portalResult(*mProvisioningDownloader, mLastProvisioningCheck, mProvisioningRetryAt);
    if (mOnProvisioningResult)
        mOnProvisioningResult(result);
}

void Updater::onThemeDownloaded()
{
    const bool arrived = mThemeDownloader->response().result == Downloader::Response::Result::Success;
    const Result result = portalResult(*mThemeDownloader, mLastThemeCheck, mThemeRetryAt);
    const qor::filesystem2::path archive = arrived ? mThemeDownloader->file() : qor::filesystem2::path();
    if (mOnThemeResult)
        mOnThemeResult(archive, arrived ? result : Result::Failure);
}

void Updater::onGlobalDownloaded(Downloader::Base& downloader, const Downloader::Response& response)
{
    // Only an answer counts as a check: without one the channel is tried again after its retry delay.
    if (response.result != Downloader::Response::Result::NetworkError)
        mLastGlobalCheck = unixNow();
    Result result = Result::Failure;
    if (response.result == Downloader::Response::Result::Success)
        result = answeredResult(response.status);
    else
        mGlobalRetryAt = qor::time::absolute_time::now() + downloader.mRetryDelay;
    if (mOnGlobalProvisioningResult)
        mOnGlobalProvisioningResult(result);
}
} // namespace Softphone::Provisioning
