// The periodic downloads that keep the provider's configuration current: the provisioning document, the global
// provisioning document and the theme archive, each when it is due.
#pragma once

#include "Download/Downloader_Base.h"
#include "Provisioning/Provisioning_PortalDownloader.h"
#include "Provisioning/Provisioning_PortalType.h"
#include "Provisioning/Provisioning_Result.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Softphone
{
class Context;
}

namespace Softphone::Provisioning
{
// The last result of each channel.
struct Results
{
    Result provisioning = Result::Initial;
    Result theme = Result::Initial;
    Result global = Result::Initial;

    // Under "provisioning", "theme" and "global-external-provisioning".
    qor::array_map<qor::string, Result> byChannel() const;
};

// Decides per channel whether a download is due (its period since the last answered check has passed and no retry
// time lies ahead) and downloads into the temporary folder; one result per channel through the callbacks. Main
// thread, where the completions arrive; owned by the product context, which outlives it.
class Updater : qor::noncopyable
{
public:
    // An empty theme code stands for the provisioning code.
    Updater(Context& context, PortalType portalType, qor::array_const_ref<char> provisioningCode,
            qor::array_const_ref<char> themeCode, int32_t provisioningPeriod, int32_t globalPeriod,
            int32_t themePeriod);
    // Running downloads end without callbacks.
    ~Updater();

    // The three channels in `Results` order of calls: provisioning, global provisioning, theme.
    Results update(bool force);
    // Busy while the channel's download runs (forced or not); NotYet when not due and not forced; NotAvailable
    // without a global request; otherwise Pending once started, Failure when it could not start.
    Result updateProvisioning(bool force);
    Result updateGlobalProvisioning(bool force);
    Result updateTheme(bool force);
    // Drops the three downloads without callbacks.
    void cancel();
    // Whether any channel's download runs.
    bool isBusy() const;

    // Unix seconds of each channel's last answered check; 0 before the first. The product context moves them.
    int32_t mLastProvisioningCheck = 0;
    int32_t mLastGlobalCheck = 0;
    int32_t mLastThemeCheck = 0;
    qor::callback<void(Result)> mOnProvisioningResult;
    qor::callback<void(Result)> mOnGlobalProvisioningResult;
    // The downloaded archive (empty unless one arrived) and the result.
    qor::callback<void(const qor::filesystem2::path&, Result)> mOnThemeResult;
    // Seconds between checks; below 1 a channel is due only when forced.
    int32_t mProvisioningPeriod = 0;
    int32_t mGlobalPeriod = 0;
    int32_t mThemePeriod = 0;
    // Absolute times (seconds since 2001) before which a failed channel rests; 0 for none.
    double mProvisioningRetryAt = 0;
    double mGlobalRetryAt = 0;
    double mThemeRetryAt = 0;

private:
    using Maker = qor::auto_ptr<PortalDownloader> (*)(qor::network::communicator2&, qor::array_const_ref<char>,
                                                      PortalType);
    // A portal channel: Busy, NotYet, or its download made and started (Pending), or Failure with it deleted.
    Result updatePortalChannel(bool force, qor::auto_ptr<PortalDownloader>& downloader, double retryAt, int32_t period,
                               int32_t& lastCheck, Maker make, qor::array_const_ref<char> code,
                               PortalDownloader::ResultCallback completion);
    // The channel's result from its portal download's answer; the last check or the retry time moves.
    Result portalResult(const PortalDownloader& downloader, int32_t& lastCheck, double& retryAt) const;
    void onProvisioningDownloaded();
    void onThemeDownloaded();
    void onGlobalDownloaded(Downloader::Base& downloader, const Downloader::Response& response);

    Context& mContext;
    qor::auto_ptr<Downloader::Base> mGlobalDownloader;
    qor::auto_ptr<PortalDownloader> mProvisioningDownloader;
    qor::auto_ptr<PortalDownloader> mThemeDownloader;
    PortalType mPortalType;
    qor::string mProvisioningCode;
    qor::string mThemeCode;
};
} // namespace Softphone::Provisioning
