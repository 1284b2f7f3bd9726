// The sign-in of one OAuth cloud account: its settings, its tokens, the token exchanges and its login state.
#pragma once

#include "OAuth/OAuth_AccountSettings.h"
#include "OAuth/OAuth_Authenticator.h"
#include "Softphone/Softphone_PauseableTimer.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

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
// What the application does for a provider's sign-in. The application implements it and owns it; the provider's
// account manager calls it on the main thread.
class AppInterface
{
public:
    virtual ~AppInterface() = default;
    // Signs the account out through the manager and tells the user the token expired or was revoked.
    virtual void onTokenExpired() = 0;
    // The account has no usable mailbox: the user is warned.
    virtual void onInvalidAccount() = 0;
    // The consent page, after asking the user when `askConfirmation`.
    virtual void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) = 0;
};

// The token response as the access-token key keeps it: the JSON writer's text without indent, which
// AccountSettings::parseAccessToken reads back.
qor::string tokenResponseText(const qor::json::dict& response);

// Whether a comma-separated list (each piece trimmed of surrounding blanks) has the piece `wanted`.
bool listHas(qor::array_const_ref<char> list, qor::array_const_ref<char> wanted);

// The active account of the engine's settings document, which the agent expands its templates with; empty without one.
qor::stable_string activeAccountId(Softphone::Engine& engine);

// One provider's account: decides whether the user is signed in, redeems codes and refreshes tokens through its
// authenticator on a pausable timer, opens the consent page, looks up the user's e-mail address and tells its
// listeners of login-state and settings changes. The tokens live in the provider's preference keys, written by the
// subclass and read back through the settings provider after each commit (reloadSettings). Made on first use by
// AccountManagers and owned by it; on the engine's main thread.
class AccountManager
{
public:
    enum LoginState : int32_t
    {
        None = 0,
        LoggedOut = 1,
        LoggingIn = 2,
        LoggedIn = 3,
    };
    using SettingsProvider = qor::callback<AccountSettings()>;
    using SettingsListener = qor::callback<void()>;
    using LoginStateListener = qor::callback<void(LoginState oldState, LoginState newState)>;

    // `networkAvailable` says whether a refresh may use the network; empty asks the engine's network type.
    AccountManager(Softphone::Engine& engine, SettingsProvider settings, qor::callback<bool()> networkAvailable = {});
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;
    virtual ~AccountManager();

    Softphone::Engine& engine() const noexcept { return mEngine; }
    // The settings as last read.
    const AccountSettings& settings() const noexcept { return mSettings; }
    LoginState getLoginState() const noexcept { return mLoginState; }
    const qor::string& email() const noexcept { return mEmail; }
    // A code exchange or refresh runs.
    bool isTokenRequestRunning() const noexcept { return mAuthenticator && mAuthenticator->isRunning(); }
    int32_t refreshTimerInterval() const noexcept { return mRefreshTimer.interval(); }

    // True only when a usable access token is present now.
    bool ensureAuthentication();
    // A fresh sign-in: the code and token cleared, "ask for login" on; the consent page opens after the commit.
    bool login(bool askConfirmation);
    // Every stored token of the account cleared (the code, the access token, the refresh token and the verifier).
    void logout();
    // Opens the consent page without further checks.
    void startAuthorization();
    // Re-reads the settings after a commit and reacts to what changed.
    void reloadSettings();
    // False when no lookup was started.
    bool sendEmailRequest();
    // A type other than none retries a refresh that could not reach the provider.
    void networkStateChanged(int32_t networkType);

    // Keys are the listeners' own addresses; a key already registered keeps its callback and gives false.
    bool addSettingsListener(const void* key, SettingsListener listener);
    bool removeSettingsListener(const void* key);
    bool addLoginStateListener(const void* key, LoginStateListener listener);
    bool removeLoginStateListener(const void* key);
    void setRefreshTimerActive(bool active);

    // Tell the application: the stored token is unusable; the account has no usable mailbox; show the consent page.
    virtual void onTokenExpired() = 0;
    virtual void onInvalidAccount() = 0;
    virtual void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) = 0;
    // Each writes its preference key only; the settings follow through reloadSettings.
    virtual void setAuthCode(qor::array_const_ref<char> code) = 0;
    virtual void setAccessToken(qor::array_const_ref<char> tokenResponse) = 0;
    virtual void setRefreshToken(qor::array_const_ref<char> token) = 0;
    virtual void setAccessTokenExpiry(double absoluteTime) = 0;
    virtual void setRefreshPeriod(int32_t seconds) = 0;
    virtual void setAskForLogin(bool ask) = 0;
    // A provider with a key for the verifier keeps it there too; the manager keeps it in memory either way.
    virtual void setCodeVerifier(qor::array_const_ref<char>) {}
    virtual qor::string getContactsLink(qor::array_const_ref<char> folderId) const = 0;
    virtual qor::string getAuthorizationUrl() const = 0;
    virtual qor::string getScope() const = 0;
    virtual qor::string getTokenUrl() const = 0;
    virtual qor::string getProfileUrl() const = 0;
    virtual qor::string getCalendarEventsLink(qor::array_const_ref<char> calendarId) const = 0;
    virtual qor::string getCalendarsLink() const = 0;
    // "scope", "authorizationUrl", "clientId", "authCode", "redirectUri", "codeVerifier", "codeChallenge".
    virtual Parameters getAuthCodeParameters() const;
    // "scope", "refreshToken", "clientId".
    virtual Parameters getRefreshParameters() const;

protected:
    virtual void createAuthenticator() = 0;
    virtual void processEmailResponse(const qor::json::dict& profile) = 0;
    // The new authenticator replaces the old one, which is destroyed.
    void setAuthenticator(const TokenRequests& requests);
    void setAuthenticator(qor::auto_ptr<Authenticator> authenticator);
    void updateEmail(qor::array_const_ref<char> email);
    // The agent of the e-mail lookup; tests replace it.
    virtual qor::auto_ptr<WebService::Agent> createEmailAgent(const WebService::Request& request,
                                                              qor::array_const_ref<char> accountId);

private:
    template <typename Callback>
    struct Entry
    {
        const void* key;
        Callback callback;
    };

    void clearTokens(bool askForLogin);
    void setLoginState(LoginState state);
    void saveAccessToken(const qor::json::dict& response);
    void onSettingsChanged();
    void destroyAuthenticator();
    // The consent page with a fresh verifier.
    void openConsentPage(bool askConfirmation);
    void scheduleCommit();
    void onAuthCodeValidated(const qor::json::dict& response);
    void onAuthCodeValidationFailed(qor::array_const_ref<char> code, qor::array_const_ref<char> message);
    void onAccessTokenRefreshSucceeded(const qor::json::dict& response);
    void onAccessTokenRefreshFailed(qor::array_const_ref<char> code, qor::array_const_ref<char> message);
    void onEmailRequestDone(WebService::Response& response);

    Softphone::Engine& mEngine;
    SettingsProvider mSettingsProvider;
    qor::callback<bool()> mNetworkAvailable;
    AccountSettings mSettings;
    qor::auto_ptr<Authenticator> mAuthenticator;
    qor::auto_ptr<WebService::Agent> mEmailAgent;
    qor::string mEmail;
    // The access token whose lookup was refused with 401: not looked up again.
    qor::string mRefusedLookupToken;
    bool mAskConfirmation = false;
    bool mCannotConnect = false;
    // A lookup that could not reach the provider waits for a network change.
    bool mLookupCannotConnect = false;
    Softphone::PauseableTimer mRefreshTimer;
    LoginState mLoginState = None;
    qor::array<Entry<SettingsListener>> mSettingsListeners;
    qor::array<Entry<LoginStateListener>> mLoginStateListeners;
};
} // namespace Softphone::OAuth
