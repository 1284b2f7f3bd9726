// The Google account's sign-in, the addresses it serves the contact source, and the application interface through
// which it asks the user for what only the user can do.
#pragma once

#include "OAuth/OAuth_AccountManager.h"
#include "core/qor_small_string_map.h"

namespace Softphone::Contacts::Source
{
// What the application does for a Google sign-in; the Google account manager calls it.
class GoogleAppInterface : public OAuth::AppInterface
{
public:
    // Starts a sign-in through the engine's Google account manager.
    static void login();
};
} // namespace Softphone::Contacts::Source

namespace Softphone::OAuth
{
// The Google addresses; the tests point them elsewhere.
struct GoogleEndpoints
{
    qor::string authorizationUrl;
    qor::string tokenUrl;
    qor::string peopleUrl;
    qor::string profileUrl;
    // Empty: the scope that "contactSourceType" and "conferencingType" ask for.
    qor::string scope;
};

// The Google account: the tokens in the "google..." preference keys, the client secret in its token requests, the
// field map of its contacts, and the People API connections of the signed-in user. Made by AccountManagers::google
// and owned by it; main thread.
class GoogleAccountManager : public AccountManager
{
public:
    // The provider's own addresses.
    static GoogleEndpoints defaultEndpoints();

    // The application interface may be null: no interaction then.
    GoogleAccountManager(Softphone::Engine& engine, SettingsProvider settings,
                         Contacts::Source::GoogleAppInterface* app, GoogleEndpoints endpoints = defaultEndpoints(),
                         qor::callback<bool()> networkAvailable = {});
    ~GoogleAccountManager() override;

    // People API person key to contact key.
    const qor::small_string_map<>& fieldMap() const noexcept { return mFieldMap; }
    Contacts::Source::GoogleAppInterface* appInterface() const noexcept { return mApp; }

    void onTokenExpired() override;
    void onInvalidAccount() override;
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) override;
    void setAuthCode(qor::array_const_ref<char> code) override;
    void setAccessToken(qor::array_const_ref<char> tokenResponse) override;
    void setRefreshToken(qor::array_const_ref<char> token) override;
    void setAccessTokenExpiry(double absoluteTime) override;
    void setRefreshPeriod(int32_t seconds) override;
    void setAskForLogin(bool ask) override;
    void setCodeVerifier(qor::array_const_ref<char> verifier) override;
    // The People API connections; the folder is ignored.
    qor::string getContactsLink(qor::array_const_ref<char> folderId) const override;
    qor::string getAuthorizationUrl() const override { return mEndpoints.authorizationUrl; }
    qor::string getScope() const override;
    qor::string getTokenUrl() const override { return mEndpoints.tokenUrl; }
    qor::string getProfileUrl() const override { return mEndpoints.profileUrl; }
    qor::string getCalendarEventsLink(qor::array_const_ref<char>) const override { return {}; }
    qor::string getCalendarsLink() const override { return {}; }
    // The base's with "clientSecret".
    Parameters getAuthCodeParameters() const override;
    Parameters getRefreshParameters() const override;

protected:
    void createAuthenticator() override;
    void processEmailResponse(const qor::json::dict& profile) override;

private:
    Contacts::Source::GoogleAppInterface* mApp;
    GoogleEndpoints mEndpoints;
    qor::small_string_map<> mFieldMap;
};
} // namespace Softphone::OAuth
