#include "OAuth/OAuth_AccountManager.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Network.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_str_utils.h"
#include "core/qor_time.h"
#include "net/qor_net_socket_error.h"

#include <algorithm>
#include <utility>

namespace Softphone::OAuth
{
namespace
{
using text = qor::array_const_ref<char>;

// A period of 0 (no "expires_in") would tick back to back.
constexpr int32_t minimumTimerSeconds = 60;

int32_t timerInterval(int32_t refreshPeriod)
{
    return std::max(refreshPeriod, minimumTimerSeconds);
}

qor::string expiryText(double absoluteTime)
{
    return qor::time::absolute_time::to_parts(absoluteTime).to_iso8601w3c_string();
}

template <typename Entries>
int32_t lowerBound(const Entries& entries, const void* key)
{
    int32_t index = 0;
    while (index < entries.size() && std::less<const void*>()(entries[index].key, key))
        ++index;
    return index;
}

template <typename Entries, typename Callback>
bool addEntry(Entries& entries, const void* key, Callback callback)
{
    const int32_t index = lowerBound(entries, key);
    if (index < entries.size() && entries[index].key == key)
        return false;
    entries.insert(index, {key, std::move(callback)});
    return true;
}

template <typename Entries>
bool removeEntry(Entries& entries, const void* key)
{
    const int32_t index = lowerBound(entries, key);
    if (index == entries.size() || entries[index].key != key)
        return false;
    entries.erase(index);
    return true;
}
} // namespace

qor::stable_string activeAccountId(Softphone::Engine& engine)
{
    const PreferenceKeys::Settings* store = engine.getSettings();
    return store ? store->getActiveAccountId() : qor::stable_string();
}

qor::string tokenResponseText(const qor::json::dict& response)
{
    return qor::json::writer(response, "").text();
}

bool listHas(text list, text wanted)
{
    qor::array<text> pieces;
    qor::str::split_to_refs(list, pieces, ",", -1, true);
    return std::find(pieces.begin(), pieces.end(), wanted) != pieces.end();
}

AccountManager::AccountManager(Softphone::Engine& engine, SettingsProvider settings,
                               qor::callback<bool()> networkAvailable)
    : mEngine(engine),
      mSettingsProvider(std::move(settings)),
      mNetworkAvailable(std::move(networkAvailable)),
      mSettings(mSettingsProvider()),
      mRefreshTimer([this] { ensureAuthentication(); }, timerInterval(mSettings.refreshPeriod))
{
    if (!mNetworkAvailable)
        mNetworkAvailable = [this] { return mEngine.getNetworkType() != Network::Type::None; };
    setLoginState(mSettings.accessToken.empty() ? LoggedOut : LoggedIn);
}

AccountManager::~AccountManager()
{
    mAuthenticator.reset();
    mEmailAgent.reset();
}

Parameters AccountManager::getAuthCodeParameters() const
{
    Parameters out;
    out["scope"] = getScope();
    out["authorizationUrl"] = getAuthorizationUrl();
    out["clientId"] = mSettings.clientId;
    out["authCode"] = mSettings.authCode;
    out["redirectUri"] = mSettings.redirectUri;
    out["codeVerifier"] = mSettings.codeVerifier;
    out["codeChallenge"] = mSettings.codeVerifier.empty() ? qor::string() : codeChallengeOf(mSettings.codeVerifier);
    return out;
}

Parameters AccountManager::getRefreshParameters() const
{
    Parameters out;
    out["scope"] = getScope();
    out["refreshToken"] = mSettings.refreshToken;
    out["clientId"] = mSettings.clientId;
    return out;
}

void AccountManager::setAuthenticator(const TokenRequests& requests)
{
    mAuthenticator.reset(new Authenticator(mEngine.getAgentContext(), requests, mNetworkAvailable));
}

void AccountManager::setAuthenticator(qor::auto_ptr<Authenticator> authenticator)
{
    mAuthenticator = std::move(authenticator);
}

void AccountManager::destroyAuthenticator()
{
    mAuthenticator.reset();
}

void AccountManager::scheduleCommit()
{
    if (PreferenceKeys::Settings* store = mEngine.getSettings())
        store->scheduleSettingsCommit();
}

bool AccountManager::ensureAuthentication()
{
    setLoginState(LoggingIn);
    if (mSettings.accessToken.empty() && !mSettings.askForLogin) {
        setLoginState(LoggedOut);
        return false;
    }
    if (mSettings.clientId.empty() || mSettings.redirectUri.empty()) {
        Logging::log("OAuth::AccountManager::ensureAuthentication: Account settings is not valid\n");
        setLoginState(LoggedOut);
        return false;
    }
    if (!mAuthenticator)
        createAuthenticator();
    if (!mSettings.accessToken.empty()) {
        if (!mSettings.parseAccessToken()) {
            Logging::log("OAuth::AccountManager::ensureAuthentication access token parsed unsuccessfully\n");
        } else {
            const double now = qor::time::absolute_time::now();
            if (now >= mSettings.accessTokenExpiry - mSettings.refreshPeriod - 10.0) {
                Logging::log("OAuth::AccountManager::ensureAuthentication access token refresh is needed\n");
                mAuthenticator->refreshAccessToken(
                    getRefreshParameters(),
                    [this](const qor::json::dict& response) { onAccessTokenRefreshSucceeded(response); },
                    [this](text code, text message) { onAccessTokenRefreshFailed(code, message); });
                return false;
            }
            if (now < mSettings.accessTokenExpiry) {
                Logging::log("OAuth::AccountManager::ensureAuthentication authentication successful\n");
                destroyAuthenticator();
                setLoginState(LoggedIn);
                sendEmailRequest();
                return true;
            }
            Logging::log("OAuth::AccountManager::ensureAuthentication access token expired\n");
            Logging::log(qor::formatted("OAuth::AccountManager::ensureAuthentication access token expiry: %{s}\n",
                                        expiryText(mSettings.accessTokenExpiry)));
            Logging::log(qor::formatted("OAuth::AccountManager::ensureAuthentication refresh period: %{}\n",
                                        mSettings.refreshPeriod));
        }
        destroyAuthenticator();
        onTokenExpired();
        return false;
    }
    Logging::log("OAuth::AccountManager::ensureAuthentication access token doesn't exist\n");
    if (!mSettings.authCode.empty()) {
        mAuthenticator->validateAuthCode(
            getAuthCodeParameters(), [this](const qor::json::dict& response) { onAuthCodeValidated(response); },
            [this](text code, text message) { onAuthCodeValidationFailed(code, message); });
        return false;
    }
    Logging::log("OAuth::AccountManager::ensureAuthentication authorization code doesn't exist\n");
    destroyAuthenticator();
    openConsentPage(mAskConfirmation);
    return false;
}

void AccountManager::openConsentPage(bool askConfirmation)
{
    // Each consent page gets its own verifier, so that only this manager can redeem the code it yields.
    mSettings.codeVerifier = makeCodeVerifier();
    setCodeVerifier(mSettings.codeVerifier);
    openBrowserWithUrl(buildAuthorizationUrl(getAuthCodeParameters()), askConfirmation);
}

bool AccountManager::login(bool askConfirmation)
{
    clearTokens(true);
    mAskConfirmation = askConfirmation;
    return ensureAuthentication();
}

void AccountManager::clearTokens(bool askForLogin)
{
    destroyAuthenticator();
    setAuthCode({});
    setAccessToken({});
    setAskForLogin(askForLogin);
    scheduleCommit();
}

void AccountManager::logout()
{
    // A signed-out account keeps no credential: the long-lived refresh token goes with the others, and so does the
    // verifier of a consent page still open.
    mSettings.refreshToken.clear();
    setRefreshToken({});
    mSettings.codeVerifier.clear();
    setCodeVerifier({});
    clearTokens(false);
    setLoginState(LoggedOut);
    mEmail.clear();
}

void AccountManager::startAuthorization()
{
    if (mSettings.clientId.empty() || mSettings.redirectUri.empty())
        return;
    setAuthCode({});
    setAccessToken({});
    if (!mAuthenticator)
        createAuthenticator();
    openConsentPage(false);
}

void AccountManager::reloadSettings()
{
    AccountSettings fresh = mSettingsProvider();
    if (fresh.clientId.empty() || fresh.redirectUri.empty())
        return;
    // A provider without a key for the verifier leaves the one held in memory.
    if (fresh.codeVerifier.empty())
        fresh.codeVerifier = mSettings.codeVerifier;
    const bool changed = fresh.clientId != mSettings.clientId || fresh.redirectUri != mSettings.redirectUri ||
                         fresh.authCode != mSettings.authCode || fresh.accessToken != mSettings.accessToken ||
                         fresh.accessTokenExpiry != mSettings.accessTokenExpiry ||
                         fresh.refreshPeriod != mSettings.refreshPeriod || fresh.askForLogin != mSettings.askForLogin;
    if (changed) {
        mSettings = std::move(fresh);
        mRefreshTimer.setInterval(timerInterval(mSettings.refreshPeriod));
        if (ensureAuthentication())
            onSettingsChanged();
        return;
    }
    mSettings.refreshToken = fresh.refreshToken;
    mSettings.clientSecret = fresh.clientSecret;
    if (mLoginState == LoggingIn)
        setLoginState(LoggedOut);
}

void AccountManager::setLoginState(LoginState state)
{
    if (state == mLoginState)
        return;
    const LoginState old = mLoginState;
    mLoginState = state;
    if (state == LoggedIn)
        mRefreshTimer.resume();
    else
        mRefreshTimer.pause();
    // A listener may add or remove listeners while it runs.
    const auto listeners = mLoginStateListeners;
    for (const auto& entry : listeners)
        entry.callback(old, state);
}

void AccountManager::onSettingsChanged()
{
    Logging::log("OAuth::AccountManager::onSettingsChanged\n");
    const auto listeners = mSettingsListeners;
    for (const auto& entry : listeners)
        entry.callback();
}

bool AccountManager::addSettingsListener(const void* key, SettingsListener listener)
{
    return addEntry(mSettingsListeners, key, std::move(listener));
}

bool AccountManager::removeSettingsListener(const void* key)
{
    return removeEntry(mSettingsListeners, key);
}

bool AccountManager::addLoginStateListener(const void* key, LoginStateListener listener)
{
    return addEntry(mLoginStateListeners, key, std::move(listener));
}

bool AccountManager::removeLoginStateListener(const void* key)
{
    return removeEntry(mLoginStateListeners, key);
}

void AccountManager::setRefreshTimerActive(bool active)
{
    if (active)
        mRefreshTimer.resume();
    else
        mRefreshTimer.pause();
}

void AccountManager::saveAccessToken(const qor::json::dict& response)
{
    setAuthCode({});
    setAccessToken(tokenResponseText(response));
    const qor::json::value& lifetime = response.get("expires_in");
    const int64_t expiresIn = lifetime.kind() == qor::json::value_kind::integer ? lifetime.get_int64() : 0;
    const int32_t period = int32_t(std::clamp<int64_t>(expiresIn / 2, INT32_MIN, INT32_MAX));
    const double expiry = qor::time::absolute_time::now() + double(expiresIn);
    setRefreshPeriod(period);
    setAccessTokenExpiry(expiry);
    Logging::log(
        qor::formatted("OAuth::AccountManager::saveAccessToken access token expiry: %{s}\n", expiryText(expiry)));
    Logging::log(qor::formatted("OAuth::AccountManager::saveAccessToken refresh period: %{}\n", period));
    setLoginState(LoggedIn);
    scheduleCommit();
}

void AccountManager::onAuthCodeValidated(const qor::json::dict& response)
{
    Logging::log("OAuth::AccountManager::onAuthCodeValidated\n");
    mSettings.codeVerifier.clear();
    setCodeVerifier({});
    const qor::string refresh = response.get("refresh_token").get_string();
    if (refresh.empty())
        Logging::log("OAuth::AccountManager::onAuthCodeValidated refresh token is empty\n");
    setRefreshToken(refresh);
    saveAccessToken(response);
}

void AccountManager::onAuthCodeValidationFailed(text code, text message)
{
    Logging::log(qor::formatted(
        "OAuth::AccountManager::onAuthCodeValidationFailed with error code %{s} and error message %{s}\n", code,
        message));
    mSettings.codeVerifier.clear();
    setCodeVerifier({});
    setAuthCode({});
    setLoginState(LoggedOut);
    scheduleCommit();
}

void AccountManager::onAccessTokenRefreshSucceeded(const qor::json::dict& response)
{
    Logging::log("OAuth::AccountManager::onAccessTokenRefreshSucceeded\n");
    saveAccessToken(response);
}

void AccountManager::onAccessTokenRefreshFailed(text code, text message)
{
    Logging::log(qor::formatted(
        "OAuth::AccountManager::onAccessTokenRefreshFailed with error code %{s} and error message %{s}\n", code,
        message));
    if (code == text("ERROR_CANNOT_CONNECT")) {
        mCannotConnect = true;
        return;
    }
    setAuthCode({});
    setAccessToken({});
    setLoginState(LoggedOut);
    scheduleCommit();
}

qor::auto_ptr<WebService::Agent> AccountManager::createEmailAgent(const WebService::Request& request, text accountId)
{
    return qor::auto_ptr<WebService::Agent>(new WebService::Agent(mEngine.getAgentContext(), request, accountId));
}

bool AccountManager::sendEmailRequest()
{
    if (mLoginState != LoggedIn)
        return false;
    // A token the profile refused once, or a provider out of reach until the network changes, is not asked again.
    if (mLookupCannotConnect || (!mRefusedLookupToken.empty() && mRefusedLookupToken == mSettings.accessTokenValue))
        return false;
    WebService::Request request;
    request.url = WebService::literalTemplate(getProfileUrl());
    request.valid = !request.url.empty();
    request.method = WebService::Method::Get;
    request.customHeaders = WebService::literalTemplate(qor::formatted(
        "Accept:application/json\nAuthorization:%{s} %{s}", mSettings.tokenType, mSettings.accessTokenValue));
    Logging::log("OAuth::AccountManager::sendEmailRequest request\n");
    const qor::stable_string accountId = activeAccountId(mEngine);
    if (mEmailAgent) {
        // A running lookup keeps going and still reports: the agent refuses a second start without disturbing it.
        if (mEmailAgent->isRunning()) {
            Logging::log("OAuth::AccountManager::sendEmailRequest, ERROR making request\n");
            return false;
        }
        mEmailAgent->setRequest(request, accountId);
    } else {
        mEmailAgent = createEmailAgent(request, accountId);
    }
    if (!mEmailAgent->start([this](WebService::Response& response) { onEmailRequestDone(response); })) {
        Logging::log("OAuth::AccountManager::sendEmailRequest, ERROR making request\n");
        mEmailAgent.reset();
        return false;
    }
    return true;
}

void AccountManager::onEmailRequestDone(WebService::Response& response)
{
    Logging::log("OAuth::AccountManager::onEmailRequestDone\n");
    if (response.isValid() && response.isSuccess()) {
        if (text(response.getStatusCode()) == text("304")) {
            Logging::log("OAuth::AccountManager::onEmailRequestDone, response.isNotModified\n");
            return;
        }
        Logging::log("OAuth::AccountManager::onEmailRequestDone processEmailRequestResponse\n");
        processEmailResponse(response.toJson());
        return;
    }
    Logging::log("OAuth::AccountManager::onEmailRequestDone, !response.isSuccessful\n");
    Logging::log(qor::formatted("onEmailRequestDone response: %{s}\n", response.getBody()));
    if (text(response.getStatusCode()) == text("401")) {
        Logging::log("OAuth::AccountManager::onEmailRequestDone, access token expired or is not valid\n");
        mRefusedLookupToken = mSettings.accessTokenValue;
        ensureAuthentication();
    }
    if (qor::network::holds_socket_error(response.getErrors().entries, {qor::network::socket_error::cannot_connect})) {
        Logging::log("OAuth::AccountManager::onEmailRequestDone, cannot connect error\n");
        mLookupCannotConnect = true;
        ensureAuthentication();
    }
}

void AccountManager::updateEmail(text email)
{
    if (email == text(mEmail))
        return;
    Logging::log("OAuth::AccountManager::updateEmail email changed\n");
    mEmail = email;
    onSettingsChanged();
}

void AccountManager::networkStateChanged(int32_t networkType)
{
    if (networkType == 0)
        return;
    if (mLookupCannotConnect) {
        mLookupCannotConnect = false;
        sendEmailRequest();
    }
    if (!mCannotConnect)
        return;
    Logging::log("OAuth::AccountManager::networkStateChanged refresh needed\n");
    mCannotConnect = false;
    ensureAuthentication();
}
} // namespace Softphone::OAuth
