#include "OAuth/OAuth_AccountManager.h"

#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_percent_encoding.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

#include <algorithm>
#include <utility>

namespace Softphone::OAuth
{
namespace
{
using text = qor::array_const_ref<char>;

// A token this close to its expiry counts as expired, so that a request made with it still finds it valid.
constexpr double expiryMarginSeconds = 60;

double nowSeconds()
{
    return double(qor::time::parts::now_utc().to_unix_seconds());
}

void appendQuery(qor::string& url, text name, text value)
{
    url.push_back(std::find(url.begin(), url.end(), '?') != url.end() ? '&' : '?');
    url.append(name);
    url.push_back('=');
    qor::percent_encoding::append_encoded(url, value);
}
} // namespace

qor::string literalTemplate(text value)
{
    qor::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '%' || c == '*')
            out.push_back(c);
        out.push_back(c);
    }
    return out;
}

AccountManager::AccountManager(Softphone::Engine& engine, SettingsProvider settings, Endpoints endpoints)
    : mEngine(engine),
      mSettings(std::move(settings)),
      mEndpoints(std::move(endpoints)),
      mTimer(
          [this] {
              const AccountSettings current = this->settings();
              if (mLoginState == signedIn && current.accessTokenExpiry > 0 &&
                  current.accessTokenExpiry <= nowSeconds() + expiryMarginSeconds)
                  ensureAuthentication();
          },
          mSettings().refreshSeconds)
{
    if (!mSettings().accessToken.empty())
        mLoginState = signedIn;
}

AccountManager::~AccountManager() = default;

bool AccountManager::isTokenRequestRunning() const noexcept
{
    return mAgent && mAgent->isRunning();
}

void AccountManager::addSettingsListener(const void* owner, Listener listener)
{
    removeSettingsListener(owner);
    mListeners.push_back({owner, std::move(listener)});
}

void AccountManager::removeSettingsListener(const void* owner)
{
    for (int32_t index = 0; index < mListeners.size(); ++index)
        if (mListeners[index].owner == owner) {
            mListeners.erase(index);
            return;
        }
}

void AccountManager::notifyListeners()
{
    // A listener may add or remove listeners while it runs.
    const qor::array<Entry> listeners = mListeners;
    for (const Entry& entry : listeners)
        entry.listener();
}

void AccountManager::setLoginState(LoginState state)
{
    mLoginState = state;
}

qor::string AccountManager::authorizationUrl(const AccountSettings& settings) const
{
    qor::string url = mEndpoints.authorizationUrl;
    appendQuery(url, "client_id", settings.clientId);
    appendQuery(url, "redirect_uri", settings.redirectUrl);
    appendQuery(url, "response_type", "code");
    appendQuery(url, "scope", mEndpoints.scope);
    appendQuery(url, "access_type", "offline");
    return url;
}

void AccountManager::login()
{
    const AccountSettings current = settings();
    if (current.clientId.empty() || current.redirectUrl.empty())
        return;
    storeAuthorizationCode({});
    storeAccessToken({});
    openLoginUrl(authorizationUrl(current));
}

void AccountManager::authenticate()
{
    setLoginState(signingIn);
    ensureAuthentication();
}

void AccountManager::ensureAuthentication()
{
    if (isTokenRequestRunning())
        return;
    const AccountSettings current = settings();
    const bool expired =
        current.accessTokenExpiry > 0 && current.accessTokenExpiry <= nowSeconds() + expiryMarginSeconds;
    // Signed in already, the caller found the token refused: it is renewed whatever its expiry says.
    if (!current.accessToken.empty() && !expired && mLoginState != signedIn) {
        setLoginState(signedIn);
        notifyListeners();
        return;
    }
    if (!current.refreshToken.empty() && requestToken("refresh_token", "refresh_token", current.refreshToken, current))
        return;
    if (!current.authorizationCode.empty() &&
        requestToken("authorization_code", "code", current.authorizationCode, current))
        return;
    setLoginState(signedOut);
    notifyListeners();
}

void AccountManager::logout()
{
    storeAccessToken({});
    storeRefreshToken({});
    storeAccessTokenExpiry(0);
    if (mAgent)
        mAgent->reset();
    setLoginState(signedOut);
    notifyListeners();
}

void AccountManager::setTimerActive(bool active)
{
    if (active)
        mTimer.resume();
    else
        mTimer.pause();
}

qor::auto_ptr<::Softphone::WebService::Agent> AccountManager::createAgent()
{
    return qor::auto_ptr<::Softphone::WebService::Agent>(
        new ::Softphone::WebService::Agent(mEngine.getAgentContext(), ::Softphone::WebService::Request()));
}

bool AccountManager::requestToken(text grant, text field, text value, const AccountSettings& settings)
{
    if (mEndpoints.tokenUrl.empty())
        return false;
    using ::Softphone::WebService::Parameters;
    ::Softphone::WebService::Request request;
    request.url = literalTemplate(mEndpoints.tokenUrl);
    request.method = ::Softphone::WebService::Method::Post;
    request.contentType = "application/x-www-form-urlencoded";
    request.customHeaders = "Accept:application/json";
    // The values travel as parameters, form-encoded by the agent, so that no code or token is read as a template.
    Parameters parameters;
    parameters["grant"] = grant;
    parameters["value"] = value;
    parameters["client"] = settings.clientId;
    request.postData = "grant_type=%grant%&";
    request.postData.append(field);
    request.postData.append("=%value%&client_id=%client%");
    if (grant == text("authorization_code")) {
        parameters["redirect"] = settings.redirectUrl;
        request.postData.append("&redirect_uri=%redirect%");
        if (!settings.codeVerifier.empty()) {
            parameters["verifier"] = settings.codeVerifier;
            request.postData.append("&code_verifier=%verifier%");
        }
    }
    if (!settings.clientSecret.empty()) {
        parameters["secret"] = settings.clientSecret;
        request.postData.append("&client_secret=%secret%");
    }
    request.complete();
    if (!mAgent)
        mAgent = createAgent();
    mAgent->setRequest(request, text());
    const bool codeGrant = grant == text("authorization_code");
    if (!mAgent->start(
            [this, codeGrant](::Softphone::WebService::Response& response) { onTokenResponse(codeGrant, response); },
            &parameters)) {
        mAgent.reset();
        return false;
    }
    return true;
}

void AccountManager::onTokenResponse(bool codeGrant, ::Softphone::WebService::Response& response)
{
    qor::json::dict answer;
    const bool received = response.isReceived();
    const bool granted = received && response.getStatusCode().size() > 0 && response.getStatusCode()[0] == '2' &&
                         answer.parse(response.getBody()) && !answer.get("access_token").get_string().empty();
    if (codeGrant)
        storeAuthorizationCode({});
    if (granted) {
        qor::json::dict document;
        document["token_type"] = answer.get("token_type").get_string();
        document["access_token"] = answer.get("access_token").get_string();
        storeAccessToken(qor::json::writer(document, "").text());
        if (const text refresh = answer.get("refresh_token").get_string(); !refresh.empty())
            storeRefreshToken(refresh);
        const int64_t lifetime = answer.get("expires_in").to_int64();
        storeAccessTokenExpiry(lifetime > 0 ? nowSeconds() + double(lifetime) : 0);
        setLoginState(signedIn);
    } else {
        // A refusal ends the grant; without an answer the refresh token is kept for the next try.
        if (received) {
            storeAccessToken({});
            if (!codeGrant)
                storeRefreshToken({});
        }
        setLoginState(signedOut);
    }
    notifyListeners();
}
} // namespace Softphone::OAuth
