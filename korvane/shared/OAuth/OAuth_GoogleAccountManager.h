// The Google account's sign-in, the People API address it serves the contact source, and the application interface
// through which it asks the user for what only the user can do.
#pragma once

#include "OAuth/OAuth_AccountManager.h"
#include "core/qor_small_string_map.h"

namespace Softphone::Contacts::Source
{
// What the application does for a Google sign-in. The application implements it and owns it; the Google account
// manager calls it on the main thread.
class GoogleAppInterface
{
public:
    virtual ~GoogleAppInterface() = default;
    // Signs the account out through the manager and tells the user the token expired or was revoked.
    virtual void onTokenExpired() = 0;
    virtual void showInvalidAccountWarning() = 0;
    // The sign-in page: in the application's own view (false) or in the external browser (true).
    virtual void openLoginUrl(qor::array_const_ref<char> url, bool inBrowser) = 0;

    // Starts a sign-in through the engine's Google account manager.
    static void login();
};
} // namespace Softphone::Contacts::Source

namespace Softphone::OAuth
{
// The Google account: the tokens in the "google..." preference keys, the field map of its contacts, and the
// People API connections of the signed-in user. Made by AccountManagers::google and owned by it; main thread.
class GoogleAccountManager : public AccountManager
{
public:
    // The provider's own addresses.
    static Endpoints defaultEndpoints();

    // The application interface may be null: no interaction then.
    GoogleAccountManager(Softphone::Engine& engine, SettingsProvider settings,
                         Contacts::Source::GoogleAppInterface* app, Endpoints endpoints = defaultEndpoints());

    // People API person key to contact key.
    const qor::small_string_map<>& fieldMap() const noexcept { return mFieldMap; }
    // The API base followed by "/v1/people/me/connections".
    qor::string contactsUrl() const;
    void showInvalidAccountWarning();
    Contacts::Source::GoogleAppInterface* appInterface() const noexcept { return mApp; }

protected:
    void storeAuthorizationCode(qor::array_const_ref<char> code) override;
    void storeAccessToken(qor::array_const_ref<char> document) override;
    void storeRefreshToken(qor::array_const_ref<char> token) override;
    void storeAccessTokenExpiry(double unixSeconds) override;
    void openLoginUrl(qor::array_const_ref<char> url) override;

private:
    Contacts::Source::GoogleAppInterface* mApp;
    qor::small_string_map<> mFieldMap;
};
} // namespace Softphone::OAuth
