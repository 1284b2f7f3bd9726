// The sign-in of one OAuth cloud account: its settings, its tokens, the token requests and its login state.
#pragma once

#include "Softphone/Softphone_PauseableTimer.h"
#include "WebService/WebService_OAuthAccountSettings.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}

namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Softphone::OAuth
{
// The agent's template that expands to the text as it stands: every "%" and "*" doubled, so that an address or a
// token is never read as a placeholder.
qor::string literalTemplate(qor::array_const_ref<char> text);

// The provider's addresses: where the user signs in, where codes and refresh tokens become access tokens, and the
// base of the provider's API.
struct Endpoints
{
    qor::string authorizationUrl;
    qor::string tokenUrl;
    qor::string apiUrl;
    qor::string scope;
};

// One provider's account: reads its settings through the provider callback at each use, keeps the tokens in the
// settings store through its subclass, exchanges an authorization code or a refresh token for an access token, and
// tells its listeners after its settings or login state changed. Made on first use by AccountManagers and owned by
// it; on the engine's main thread.
class AccountManager
{
public:
    enum LoginState : int32_t
    {
        signedOut = 1,
        signingIn = 2,
        signedIn = 3,
    };
    using SettingsProvider = qor::callback<AccountSettings()>;
    using Listener = qor::callback<void()>;

    AccountManager(Softphone::Engine& engine, SettingsProvider settings, Endpoints endpoints);
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;
    virtual ~AccountManager();

    Softphone::Engine& engine() const noexcept { return mEngine; }
    // The settings as the store now holds them.
    AccountSettings settings() const { return mSettings(); }
    const Endpoints& endpoints() const noexcept { return mEndpoints; }
    void setEndpoints(Endpoints endpoints) { mEndpoints = std::move(endpoints); }
    LoginState loginState() const noexcept { return mLoginState; }
    bool isTokenRequestRunning() const noexcept;
    // Kept here for a download that spans several requests.
    bool fullDownload() const noexcept { return mFullDownload != 0; }
    void setFullDownload(bool full) noexcept { mFullDownload = full ? 1 : 0; }

    // One callback per owner; the owner removes it before it goes.
    void addSettingsListener(const void* owner, Listener listener);
    void removeSettingsListener(const void* owner);

    // With a client id and a redirect URL: forgets the code and the access token and asks the application to show
    // the sign-in page.
    void login();
    // Signing in, then ensureAuthentication.
    void authenticate();
    // A stored unexpired token signs in; an expired one with a refresh token is renewed; an authorization code is
    // exchanged; without any, the account is signed out.
    void ensureAuthentication();
    // Forgets the access and refresh tokens; signed out.
    void logout();
    void setTimerActive(bool active);
    void setAuthorizationCode(qor::array_const_ref<char> code) { storeAuthorizationCode(code); }
    void setAccessToken(qor::array_const_ref<char> document) { storeAccessToken(document); }

    // The authorization URL of a sign-in: the endpoint with the client, the redirect and the scope.
    qor::string authorizationUrl(const AccountSettings& settings) const;

protected:
    virtual void storeAuthorizationCode(qor::array_const_ref<char> code) = 0;
    virtual void storeAccessToken(qor::array_const_ref<char> document) = 0;
    virtual void storeRefreshToken(qor::array_const_ref<char> token) = 0;
    virtual void storeAccessTokenExpiry(double unixSeconds) = 0;
    virtual void openLoginUrl(qor::array_const_ref<char> url) = 0;
    // The agent of the token requests; tests replace it.
    virtual qor::auto_ptr<::Softphone::WebService::Agent> createAgent();

private:
    void setLoginState(LoginState state);
    void notifyListeners();
    // Posts the grant's form to the token URL; false when it does not start.
    bool requestToken(qor::array_const_ref<char> grant, qor::array_const_ref<char> field,
                      qor::array_const_ref<char> value, const AccountSettings& settings);
    void onTokenResponse(bool codeGrant, ::Softphone::WebService::Response& response);

    struct Entry
    {
        const void* owner;
        Listener listener;
    };

    Softphone::Engine& mEngine;
    SettingsProvider mSettings;
    Endpoints mEndpoints;
    LoginState mLoginState = signedOut;
    uint8_t mFullDownload = 0;
    qor::array<Entry> mListeners;
    qor::auto_ptr<::Softphone::WebService::Agent> mAgent;
    Softphone::PauseableTimer mTimer;
};
} // namespace Softphone::OAuth
