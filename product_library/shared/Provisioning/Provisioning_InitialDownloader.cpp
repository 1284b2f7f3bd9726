#include "Provisioning/Provisioning_InitialDownloader.h"

#include "Mergeable/Mergeable_Merge.h"
#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_ResetMarker.h"
#include "Softphone/Provisioning_Code.h"
#include "Softphone/Softphone_LuaScript.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_rb_tree_map.h"
#include "text/qor_uri.h"

#include <utility>

namespace Softphone::Provisioning
{
namespace
{
using view = qor::array_const_ref<char>;

qor::xml::tree& processExtProvisioning()
{
    static qor::xml::tree tree;
    return tree;
}

qor::xml::tree& processGlobalExtProvisioning()
{
    static qor::xml::tree tree;
    return tree;
}

// A replaced part may be the one whose completion runs now: it goes from a message of its own once that is over.
template <typename Part>
void retire(qor::auto_ptr<Part>& part)
{
    if (!part)
        return;
    qor::message::post_to_message_loop(
        qor::make_handing_message(QOR_LOCATION, qor::callback<void(qor::auto_ptr<Part>)>([](qor::auto_ptr<Part>) {}),
                                  std::move(part)),
        nullptr, nullptr);
}

bool isSuccess(const WebService::Response& response)
{
    return response.isValid() && response.isSuccess();
}

// The child of the name, added when missing, given the value when its text is empty.
void fillChild(qor::xml::tree& tree, view name, const qor::string& value)
{
    qor::xml::tree& child = tree[name];
    if (child.text.empty())
        child.text = qor::stable_string::intern(value);
}

// The text of a file of the installation's "scripts" folder, as the scripts' "require" reads their modules.
bool readModule(view name, qor::string& out)
{
    qor::string file(name);
    file.append(".lua");
    return LuaScript::readBundledScript(Platform::applicationId(), file, out);
}
} // namespace

InitialDownloader::InitialDownloader(qor::network::communicator2& agentContext)
    : mAgentContext(agentContext), mAccountTemplate(qor::stable_string::intern("account"))
{
}

InitialDownloader::~InitialDownloader() = default;

qor::auto_ptr<PortalDownloader> InitialDownloader::makePortalDownloader(Export which, view code, PortalType portalType)
{
    return which == Export::Provisioning ? makeProvisioningDownloader(mAgentContext, code, portalType)
                                         : makeThemeDownloader(mAgentContext, code, portalType);
}

bool InitialDownloader::start(const qor::string& provisioningCode, const qor::string& themeCode,
                              const qor::string& username, const qor::string& password, PortalType portalType,
                              qor::xml::tree parameters, bool useDnsProxies)
{
    if (mState == DownloaderState::Downloading || provisioningCode.empty() || themeCode.empty())
        return false;
    mState = DownloaderState::Idle;
    mProvisioningCode = provisioningCode;
    mThemeCode = themeCode;
    mUsername = username;
    mPassword = password;
    mPortalType = portalType;
    mParameters = std::move(parameters);
    mExtProvisioningEnabled = false;
    mGlobalExtProvisioningEnabled = false;
    mErrorText.clear();
    mProgress = 0;
    if (!useDnsProxies) {
        downloadProvisioning();
        return true;
    }
    mDnsProxyUpdater = qor::auto_ptr<DnsProxyUpdater>(new DnsProxyUpdater(mAgentContext));
    if (mDnsProxyUpdater->start(DnsProxyUpdater::Callback(
            [this](bool ok, qor::string text) { onDnsProxiesDownloaded(ok, std::move(text)); })))
        setState(DownloaderState::Downloading, false);
    else
        finish(DownloaderResult::NetworkError, false);
    return true;
}

void InitialDownloader::cancel()
{
    mProvisioningDownloader.reset();
    mExtProvisioningAgent.reset();
    mThemeDownloader.reset();
    mBsftAgent.reset();
    mDnsProxyUpdater.reset();
    // The global request stops too, so that a left screen hears nothing more.
    mGlobalExtProvisioningAgent.reset();
    mPosted.cancel_all();
    const DownloaderState before = mState;
    mState = DownloaderState::Finished;
    if (before != DownloaderState::Finished && onStateChanged) {
        mStatePosted.cancel_all();
        postState(DownloaderState::Finished);
    }
}

bool InitialDownloader::isBusy() const
{
    return (mProvisioningDownloader && mProvisioningDownloader->isBusy()) || externalBusy() ||
           (mGlobalExtProvisioningAgent && mGlobalExtProvisioningAgent->isRunning()) ||
           (mThemeDownloader && mThemeDownloader->isBusy()) || mDnsProxyUpdater;
}

bool InitialDownloader::externalBusy() const
{
    return (mExtProvisioningAgent && mExtProvisioningAgent->isRunning()) || (mBsftAgent && mBsftAgent->isBusy());
}

void InitialDownloader::setState(DownloaderState state, bool immediate)
{
    const DownloaderState before = mState;
    mState = state;
    if (before == state || !onStateChanged)
        return;
    // A change still posted is older than this one: it must not arrive after it.
    mStatePosted.cancel_all();
    if (!immediate) {
        postState(state);
        return;
    }
    StateCallback report = onStateChanged;
    report(state);
}

void InitialDownloader::postState(DownloaderState state)
{
    mStatePosted.post(qor::make_handing_message(QOR_LOCATION, StateCallback([this](DownloaderState s) {
                                                    if (onStateChanged)
                                                        onStateChanged(s);
                                                }),
                                                state));
}

void InitialDownloader::finish(DownloaderResult::Type result, bool immediate)
{
    if (result == DownloaderResult::Success)
        clearResetMarker();
    retire(mDnsProxyUpdater);
    if (!onResult)
        return;
    ResultCallback report = onResult;
    if (immediate)
        report(result);
    else
        mPosted.post(qor::make_handing_message(QOR_LOCATION, std::move(report), result));
}

void InitialDownloader::complete(DownloaderResult::Type result)
{
    setState(DownloaderState::Finished, true);
    retire(mDnsProxyUpdater);
    if (onResult) {
        ResultCallback report = onResult;
        report(result);
    }
}

void InitialDownloader::onDnsProxiesDownloaded(bool ok, qor::string text)
{
    retire(mDnsProxyUpdater);
    mDnsProxies = ok ? std::move(text) : qor::string();
    mDnsPreprocessor = qor::make_shared<DnsPreprocessor>(view(mDnsProxies));
    mAgentContext.set_preprocessor(mDnsPreprocessor);
    downloadProvisioning();
}

void InitialDownloader::downloadProvisioning()
{
    processPendingReset();
    const Code code = Code::fromText(mProvisioningCode);
    retire(mProvisioningDownloader);
    mProvisioningDownloader = makePortalDownloader(Export::Provisioning, code.code, mPortalType);
    if (!mProvisioningDownloader->start(
            PortalDownloader::ResultCallback([this](DownloaderResult::Type) { onProvisioningDownloadDone(); }),
            PortalDownloader::ProgressCallback([this](float fraction) { onDownloadProgress(fraction); }), {}, true)) {
        finish(DownloaderResult::NetworkError, false);
        return;
    }
    setState(DownloaderState::Downloading, false);
    scheduleReset();
}

void InitialDownloader::onProvisioningDownloadDone()
{
    const Downloader::Response& response = mProvisioningDownloader->response();
    qor::xml::tree loaded;
    const bool parsed = Files::loadProvisioning(loaded);
    if (response.result == Downloader::Response::Result::Success && parsed && loaded.name == view("provisioning")) {
        Files::removeTempProvisioning();
        onProvisioningDocument(std::move(loaded), mProvisioningDownloader->lastModified());
        return;
    }
    Files::removeTempProvisioning();
    // A refusal leaves no document behind; its answer may say why.
    if (!parsed && response.result == Downloader::Response::Result::HttpError) {
        qor::xml::tree refusal;
        if (refusal.parse(mProvisioningDownloader->errorBody()))
            loaded = std::move(refusal);
    }
    mErrorText = loaded.children.get("message").text;
    DownloaderResult::Type result = DownloaderResult::Unknown;
    if (response.status == 404)
        result = DownloaderResult::NotFound;
    else if (response.result == Downloader::Response::Result::HttpError)
        result = DownloaderResult::ErrorDownloadingProvisioning;
    else if (response.result == Downloader::Response::Result::NetworkError)
        result = DownloaderResult::NetworkError;
    complete(result);
}

void InitialDownloader::onProvisioningDocument(qor::xml::tree document, int32_t lastModified)
{
    switch (lockState(document)) {
    case LockState::Locked:
        complete(DownloaderResult::Locked);
        return;
    case LockState::PlatformLocked:
        complete(DownloaderResult::Platform_Locked);
        return;
    case LockState::Unlocked:
        break;
    }
    qor::rb_tree_map<qor::string, qor::string> variables;
    variables[qor::string("provCode")] = mProvisioningCode;
    variables[qor::string("themeCode")] = mThemeCode;
    variables[qor::string("vqWebPortalType")] = qor::string(portalTypeName(mPortalType));
    variables[qor::string("cloudPortalAddresses")] = mDnsProxies;
    CommunicatorNetworkSettings network(mAgentContext);
    if (!processDocument(variables, document, &network) || !Files::commitProvisioning(document, lastModified)) {
        setState(DownloaderState::Finished, true);
        finish(DownloaderResult::ErrorSavingProvisioning, true);
        return;
    }
    // The settings are preference keys of the document's modifications.
    const qor::xml::tree* keys = document.children.find_path("modifications", "prefKeys");
    const InitialProvisioning settings = readInitialProvisioning(keys ? *keys : qor::xml::tree::empty_tree());
    mExtProvisioningEnabled = hasInitialProvisioning(settings);
    mGlobalExtProvisioningEnabled = hasInitialGlobalProvisioning(settings);
    if (mExtProvisioningEnabled) {
        downloadExternalProvisioning(settings);
        return;
    }
    mExtProvisioning = mAccountTemplate;
    fillCredentials(mExtProvisioning);
    if (mGlobalExtProvisioningEnabled)
        downloadExternalProvisioning(settings);
    else
        downloadTheme();
}

void InitialDownloader::fillCredentials(qor::xml::tree& tree) const
{
    if (!mUsername.empty()) {
        fillChild(tree, "cloud_username", mUsername);
        fillChild(tree, "username", mUsername);
    }
    if (!mPassword.empty()) {
        fillChild(tree, "cloud_password", mPassword);
        fillChild(tree, "password", mPassword);
    }
}

qor::xml::tree InitialDownloader::mergedAccount(const qor::xml::tree& account) const
{
    qor::xml::tree merged;
    Mergeable::assignTagged(merged, mAccountTemplate, Mergeable::Source::byDefault());
    const Mergeable::Filter::AllAllowed everything;
    for (const qor::xml::tree& child : account.children)
        Mergeable::mergeTree(merged, child, Mergeable::Source::extProv(), everything);
    fillCredentials(merged);
    return merged;
}

void InitialDownloader::downloadExternalProvisioning(const InitialProvisioning& settings)
{
    mVariables = {};
    for (const qor::xml::tree& parameter : mParameters.children)
        mVariables.set(parameter.name, qor::stable_string(parameter.text));
    const Code code = Code::fromText(mProvisioningCode);
    mVariables.set("fullcode", qor::stable_string::intern(mProvisioningCode));
    mVariables.set("usercode", qor::stable_string::intern(code.user));
    for (const char* name : {"username", "cloud_username"})
        mVariables.set(name, qor::stable_string::intern(mUsername));
    for (const char* name : {"password", "cloud_password"})
        mVariables.set(name, qor::stable_string::intern(mPassword));

    if (mExtProvisioningEnabled) {
        const WebService::Request& request = settings.initialProvisioning;
        if (view::begins_with_nocase(request.url, "lua://")) {
            if (!runScript(settings))
                return;
        } else if (settings.isBsft) {
            retire(mBsftAgent);
            mBsftAgent = qor::auto_ptr<BsftExtProvAgent>(
                new BsftExtProvAgent(mAgentContext, request, settings.bsftDeviceProfile, settings.bsftConfigFileName));
            if (!mBsftAgent->start(
                    BsftExtProvAgent::Callback([this](BsftExtProvAgent::Result::Type type, const qor::xml::tree& tree) {
                        onBsftExtProvisioningResult(type, tree);
                    }),
                    qor::xml::tree(), &mVariables)) {
                setState(DownloaderState::Finished, true);
                finish(DownloaderResult::ErrorDownloadingExtProvisioning, true);
                return;
            }
            setState(DownloaderState::Downloading, false);
        } else {
            retire(mExtProvisioningAgent);
            mExtProvisioningAgent = qor::auto_ptr<WebService::Agent>(new WebService::Agent(mAgentContext, request));
            if (!mExtProvisioningAgent->start(WebService::Agent::Completion([this](WebService::Response& response) {
                                                  onExtProvisioningResponse(response);
                                              }),
                                              &mVariables)) {
                setState(DownloaderState::Finished, true);
                finish(DownloaderResult::ErrorDownloadingExtProvisioning, true);
                return;
            }
            setState(DownloaderState::Downloading, false);
        }
    }
    if (mGlobalExtProvisioningEnabled) {
        retire(mGlobalExtProvisioningAgent);
        mGlobalExtProvisioningAgent =
            qor::auto_ptr<WebService::Agent>(new WebService::Agent(mAgentContext, settings.initialGlobalProvisioning));
        if (!mGlobalExtProvisioningAgent->start(WebService::Agent::Completion([this](WebService::Response& response) {
                                                    onGlobalExtProvisioningResponse(response);
                                                }),
                                                &mVariables)) {
            // The external request already running would otherwise go on to the theme and a second result.
            mExtProvisioningAgent.reset();
            mBsftAgent.reset();
            complete(DownloaderResult::ErrorDownloadingGlobalExtProvisioning);
            return;
        }
        setState(DownloaderState::Downloading, false);
    }
    if (!mExtProvisioningAgent && !mGlobalExtProvisioningAgent && !mBsftAgent)
        downloadTheme();
}

bool InitialDownloader::runScript(const InitialProvisioning& settings)
{
    // The script's name is the URL's host; the reader refuses one that would leave the scripts folder.
    qor::uri::parts address;
    qor::uri::split(address, settings.initialProvisioning.url);
    qor::string script;
    if (!LuaScript::readBundledScript(Platform::applicationId(), address.host, script)) {
        complete(DownloaderResult::ErrorDownloadingExtProvisioning);
        return false;
    }
    qor::xml::tree account = mAccountTemplate;
    account["cloud_username"].text = qor::stable_string::intern(mUsername);
    account["cloud_password"].text = qor::stable_string::intern(mPassword);
    qor::xml::tree tagged;
    Mergeable::assignTagged(tagged, account, Mergeable::Source::provisioning());
    LuaScript::AppInfo app;
    app.appId = Platform::applicationId();
    app.readScript = qor::callback<bool(view, qor::string&)>(readModule);
    if (const qor::auto_ptr<qor::xml::tree> result = LuaScript::runExternalProvisioning(app, script, tagged))
        mExtProvisioning = mergedAccount(*result);
    return true;
}

void InitialDownloader::onExtProvisioningResponse(WebService::Response& response)
{
    const qor::xml::tree* account = isSuccess(response) ? findAccount(response.toXml()) : nullptr;
    if (!account) {
        mErrorText = response.getMessage();
        if (mGlobalExtProvisioningAgent)
            mGlobalExtProvisioningAgent->reset();
        complete(DownloaderResult::ErrorDownloadingExtProvisioning);
        return;
    }
    mExtProvisioning = mergedAccount(*account);
    if (!mGlobalExtProvisioningAgent || !mGlobalExtProvisioningAgent->isRunning())
        downloadTheme();
}

void InitialDownloader::onBsftExtProvisioningResult(BsftExtProvAgent::Result::Type type, const qor::xml::tree& tree)
{
    if (type != BsftExtProvAgent::Result::Type::Updated) {
        if (mGlobalExtProvisioningAgent)
            mGlobalExtProvisioningAgent->reset();
        complete(DownloaderResult::ErrorDownloadingExtProvisioning);
        return;
    }
    mExtProvisioning = tree;
    fillCredentials(mExtProvisioning);
    if (!mGlobalExtProvisioningAgent || !mGlobalExtProvisioningAgent->isRunning())
        downloadTheme();
}

void InitialDownloader::onGlobalExtProvisioningResponse(WebService::Response& response)
{
    if (!isSuccess(response)) {
        mExtProvisioningAgent.reset();
        mBsftAgent.reset();
        mErrorText = response.getMessage();
        complete(DownloaderResult::ErrorDownloadingGlobalExtProvisioning);
        return;
    }
    mGlobalExtProvisioning = response.toXml();
    // A document that cannot be stored stays in memory only.
    Files::commitGlobalProvisioning(mGlobalExtProvisioning, response.getLastModified());
    if (!externalBusy())
        downloadTheme();
}

void InitialDownloader::downloadTheme()
{
    retire(mThemeDownloader);
    mThemeDownloader = makePortalDownloader(Export::Theme, mThemeCode, mPortalType);
    if (!mThemeDownloader->start(
            PortalDownloader::ResultCallback([this](DownloaderResult::Type result) { onThemeDownloadDone(result); }),
            PortalDownloader::ProgressCallback([this](float fraction) { onDownloadProgress(fraction); }), {}, true)) {
        complete(DownloaderResult::ErrorDownloadingTheme);
        return;
    }
    setState(DownloaderState::Downloading, false);
}

void InitialDownloader::onThemeDownloadDone(DownloaderResult::Type result)
{
    setState(DownloaderState::Finished, true);
    DownloaderResult::Type final = DownloaderResult::ErrorDownloadingTheme;
    if (result != DownloaderResult::ErrorDownloadingTheme) {
        clearResetMarker();
        final = DownloaderResult::Success;
    }
    retire(mDnsProxyUpdater);
    if (onResult) {
        ResultCallback report = onResult;
        report(final);
    }
}

void InitialDownloader::onDownloadProgress(float fraction)
{
    const bool document = mProvisioningDownloader && mProvisioningDownloader->isBusy();
    mProgress = document ? 0.2f * fraction : 0.2f + 0.8f * fraction;
    if (onProgress)
        onProgress(mProgress);
}

void setInitialExternalProvisioning(const qor::xml::tree& extProvisioning, const qor::xml::tree& globalExtProvisioning)
{
    processExtProvisioning() = extProvisioning;
    processGlobalExtProvisioning() = globalExtProvisioning;
}

const qor::xml::tree& initialExtProvisioning()
{
    return processExtProvisioning();
}

const qor::xml::tree& initialGlobalExtProvisioning()
{
    return processGlobalExtProvisioning();
}
} // namespace Softphone::Provisioning
