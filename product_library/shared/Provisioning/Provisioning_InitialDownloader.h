// The first provisioning of a new installation: the provider's document for the entered code, its external
// provisioning and the theme archive, with a state, a progress fraction and one result for the sign-in screen.
#pragma once

#include "Provisioning/Provisioning_BsftExtProvAgent.h"
#include "Provisioning/Provisioning_DnsPreprocessor.h"
#include "Provisioning/Provisioning_DnsProxyUpdater.h"
#include "Provisioning/Provisioning_Helpers.h"
#include "Provisioning/Provisioning_InitialDocuments.h"
#include "Provisioning/Provisioning_PortalDownloader.h"
#include "Provisioning/Provisioning_PortalType.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_noncopyable.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// One sign-in at a time: the optional DNS proxy list, the provisioning document (lock check, preparation, storage),
// the external and global external provisioning, and the theme archive; every sign-in reports exactly one result,
// a cancelled one none. Main thread, where every completion arrives; owned by the provisioning screen that shows it,
// over the pre-engine network environment's communicator, which outlives it.
class InitialDownloader : qor::noncopyable
{
public:
    using ResultCallback = qor::callback<void(DownloaderResult::Type)>;
    using StateCallback = qor::callback<void(DownloaderState)>;
    using ProgressCallback = qor::callback<void(float)>;

    explicit InitialDownloader(qor::network::communicator2& agentContext);
    // Running requests are abandoned without callbacks.
    virtual ~InitialDownloader();

    // False, nothing changed, while Downloading or for an empty provisioning or theme code; otherwise true, the
    // outcome coming through `onResult`.
    virtual bool start(const qor::string& provisioningCode, const qor::string& themeCode, const qor::string& username,
                       const qor::string& password, PortalType portalType, qor::xml::tree parameters,
                       bool useDnsProxies);
    // Stops every request, the global external provisioning included; the state becomes Finished (posted) and no
    // result follows.
    virtual void cancel();
    virtual bool isBusy() const;
    virtual DownloaderState state() const { return mState; }

    // Read by the owner after a result.
    const qor::string& errorText() const noexcept { return mErrorText; }
    const qor::xml::tree& extProvisioning() const noexcept { return mExtProvisioning; }
    const qor::xml::tree& globalExtProvisioning() const noexcept { return mGlobalExtProvisioning; }
    float progress() const noexcept { return mProgress; }
    const qor::string& dnsProxies() const noexcept { return mDnsProxies; }

    // Set by the owner before `start`.
    ResultCallback onResult;
    StateCallback onStateChanged;
    ProgressCallback onProgress;

protected:
    enum class Export
    {
        Provisioning,
        Theme,
    };
    // The portal download of the export for the code; the portal's own by default.
    virtual qor::auto_ptr<PortalDownloader> makePortalDownloader(Export which, qor::array_const_ref<char> code,
                                                                 PortalType portalType);

private:
    void setState(DownloaderState state, bool immediate);
    void postState(DownloaderState state);
    void finish(DownloaderResult::Type result, bool immediate);
    // Finished at once, the updater gone, the result at once; the marker stays.
    void complete(DownloaderResult::Type result);
    void onDnsProxiesDownloaded(bool ok, qor::string text);
    void downloadProvisioning();
    void onProvisioningDownloadDone();
    void onProvisioningDocument(qor::xml::tree document, int32_t lastModified);
    void downloadExternalProvisioning(const InitialProvisioning& settings);
    // False when the sign-in ended.
    bool runScript(const InitialProvisioning& settings);
    void fillCredentials(qor::xml::tree& tree) const;
    qor::xml::tree mergedAccount(const qor::xml::tree& account) const;
    void onExtProvisioningResponse(WebService::Response& response);
    void onBsftExtProvisioningResult(BsftExtProvAgent::Result::Type type, const qor::xml::tree& tree);
    void onGlobalExtProvisioningResponse(WebService::Response& response);
    void downloadTheme();
    void onThemeDownloadDone(DownloaderResult::Type result);
    void onDownloadProgress(float fraction);
    bool externalBusy() const;

    qor::message_loop mLoop;
    qor::network::communicator2& mAgentContext;
    qor::string mProvisioningCode;
    qor::string mThemeCode;
    qor::string mUsername;
    qor::string mPassword;
    PortalType mPortalType = Portal::unknown;
    qor::auto_ptr<PortalDownloader> mProvisioningDownloader;
    qor::auto_ptr<PortalDownloader> mThemeDownloader;
    qor::auto_ptr<WebService::Agent> mGlobalExtProvisioningAgent;
    qor::auto_ptr<WebService::Agent> mExtProvisioningAgent;
    qor::auto_ptr<DnsProxyUpdater> mDnsProxyUpdater;
    qor::auto_ptr<BsftExtProvAgent> mBsftAgent;
    bool mExtProvisioningEnabled = false;
    bool mGlobalExtProvisioningEnabled = false;
    float mProgress = 0;
    DownloaderState mState = DownloaderState::Idle;
    qor::string mErrorText;
    qor::xml::tree mExtProvisioning;
    qor::xml::tree mGlobalExtProvisioning;
    qor::xml::tree mParameters;
    qor::string mDnsProxies;
    qor::shared_ptr<DnsPreprocessor> mDnsPreprocessor;
    qor::xml::tree mAccountTemplate;
    WebService::Parameters mVariables;
    // The posted result of a sign-in that could not begin, and the posted state changes.
    qor::message::sender mPosted;
    qor::message::sender mStatePosted;
};
} // namespace Softphone::Provisioning
