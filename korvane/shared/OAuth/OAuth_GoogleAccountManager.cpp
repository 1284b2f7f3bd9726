#include "OAuth/OAuth_GoogleAccountManager.h"

#include "OAuth/OAuth_AccountManagers.h"
#include "OAuth/OAuth_ProviderHosts.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"

#include <utility>

namespace Softphone::OAuth
{
namespace
{
using text = qor::array_const_ref<char>;

PreferenceKeys::GoogleKeys* keysOf(Softphone::Engine& engine)
{
    PreferenceKeys::Keys* keys = engine.getPreferenceKeys();
    return keys ? &keys->google : nullptr;
}
} // namespace

GoogleEndpoints GoogleAccountManager::defaultEndpoints()
{
    const auto at = [](const char* host, const char* path) { return qor::string(host).append(path); };
    return {at(ProviderHosts::googleAccounts, "/o/oauth2/auth"),
            at(ProviderHosts::googleToken, "/token"),
            at(ProviderHosts::googlePeople, "/v1/people/me/connections"),
            at(ProviderHosts::googleApi, "/oauth2/v3/userinfo"),
            {}};
}

qor::string GoogleAccountManager::getScope() const
{
    if (!mEndpoints.scope.empty())
        return mEndpoints.scope;
    qor::string out(ProviderHosts::googleEmailScope);
    if (const PreferenceKeys::Keys* keys = engine().getPreferenceKeys()) {
        if (listHas(keys->contactSourceType.get(), "google"))
            out.append(" ").append(ProviderHosts::googleContactsScope);
        if (keys->conferencingType.get() == text("CHIME"))
            out.append(" ").append(ProviderHosts::googleCalendarScopes);
    }
    return out;
}

GoogleAccountManager::GoogleAccountManager(Softphone::Engine& engine, SettingsProvider settings,
                                           Contacts::Source::GoogleAppInterface* app, GoogleEndpoints endpoints,
                                           qor::callback<bool()> networkAvailable)
    : AccountManager(engine, std::move(settings), std::move(networkAvailable)),
      mApp(app),
      mEndpoints(std::move(endpoints))
{
    constexpr const char* map[][2] = {
        {"givenName", "fname"},           {"familyName", "lname"},  {"middleName", "mname"},
        {"companyName", "company"},       {"id", "contactId"},      {"updateTime", "checksum"},
        {"department", "departmentName"}, {"nickName", "nick"},     {"title", "namePrefix"},
        {"generation", "nameSuffix"},     {"jobTitle", "jobTitle"}, {"personalNotes", "notes"},
    };
    for (const auto& [person, contact] : map)
        mFieldMap.append_absent(qor::stable_string::intern(person), qor::stable_string::intern(contact));
}

GoogleAccountManager::~GoogleAccountManager() = default;

qor::string GoogleAccountManager::getContactsLink(text) const
{
    return mEndpoints.peopleUrl;
}

Parameters GoogleAccountManager::getAuthCodeParameters() const
{
    Parameters out = AccountManager::getAuthCodeParameters();
    out["clientSecret"] = settings().clientSecret;
    return out;
}

Parameters GoogleAccountManager::getRefreshParameters() const
{
    Parameters out = AccountManager::getRefreshParameters();
    out["clientSecret"] = settings().clientSecret;
    return out;
}

void GoogleAccountManager::createAuthenticator()
{
    TokenRequests requests = makeTokenRequests(getTokenUrl());
    requests.refreshRequest.postData.append("&client_secret=%clientSecret%");
    requests.authCodeRequest.postData.append("&client_secret=%clientSecret%&access_type=offline");
    setAuthenticator(requests);
}

void GoogleAccountManager::processEmailResponse(const qor::json::dict& profile)
{
    updateEmail(profile.get("email").get_string());
}

void GoogleAccountManager::onTokenExpired()
{
    if (mApp)
        mApp->onTokenExpired();
}

void GoogleAccountManager::onInvalidAccount()
{
    if (mApp)
        mApp->onInvalidAccount();
}

void GoogleAccountManager::openBrowserWithUrl(text url, bool askConfirmation)
{
    if (mApp)
        mApp->openBrowserWithUrl(url, askConfirmation);
}

void GoogleAccountManager::setAuthCode(text code)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAuthorizationCode.set(qor::string(code));
}

void GoogleAccountManager::setAccessToken(text tokenResponse)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAccessToken.set(qor::string(tokenResponse));
}

void GoogleAccountManager::setRefreshToken(text token)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleRefreshToken.set(qor::string(token));
}

void GoogleAccountManager::setAccessTokenExpiry(double absoluteTime)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAccessTokenExpiry.set(absoluteTime);
}

void GoogleAccountManager::setRefreshPeriod(int32_t seconds)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleRefresh.set(seconds);
}

void GoogleAccountManager::setAskForLogin(bool ask)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAskForLogin.set(ask);
}

void GoogleAccountManager::setCodeVerifier(text verifier)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleCodeVerifier.set(qor::string(verifier));
}
} // namespace Softphone::OAuth

namespace Softphone::Contacts::Source
{
void GoogleAppInterface::login()
{
    OAuth::AccountManagers* managers = OAuth::AccountManagers::current();
    if (OAuth::GoogleAccountManager* manager = managers ? managers->google() : nullptr)
        manager->login(true);
}
} // namespace Softphone::Contacts::Source
