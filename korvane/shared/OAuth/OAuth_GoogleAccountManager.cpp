#include "OAuth/OAuth_GoogleAccountManager.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_OAuthAccountManagers.h"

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

Endpoints GoogleAccountManager::defaultEndpoints()
{
    return {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
            "https://people.googleapis.com", "https://www.googleapis.com/auth/contacts.readonly"};
}

GoogleAccountManager::GoogleAccountManager(Softphone::Engine& engine, SettingsProvider settings,
                                           Contacts::Source::GoogleAppInterface* app, Endpoints endpoints)
    : AccountManager(engine, std::move(settings), std::move(endpoints)), mApp(app)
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

qor::string GoogleAccountManager::contactsUrl() const
{
    qor::string url = endpoints().apiUrl;
    url.append("/v1/people/me/connections");
    return url;
}

void GoogleAccountManager::showInvalidAccountWarning()
{
    if (mApp)
        mApp->showInvalidAccountWarning();
}

void GoogleAccountManager::storeAuthorizationCode(text code)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAuthorizationCode.set(qor::string(code));
}

void GoogleAccountManager::storeAccessToken(text document)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAccessToken.set(qor::string(document));
}

void GoogleAccountManager::storeRefreshToken(text token)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleRefreshToken.set(qor::string(token));
}

void GoogleAccountManager::storeAccessTokenExpiry(double unixSeconds)
{
    if (PreferenceKeys::GoogleKeys* keys = keysOf(engine()))
        keys->googleAccessTokenExpiry.set(unixSeconds);
}

void GoogleAccountManager::openLoginUrl(text url)
{
    if (mApp)
        mApp->openLoginUrl(url, false);
}

namespace
{
AccountManagers* currentManagers = nullptr;
}

AccountManagers::AccountManagers() = default;

AccountManagers::~AccountManagers()
{
    if (currentManagers == this)
        currentManagers = nullptr;
}

AccountManagers* AccountManagers::current() noexcept
{
    return currentManagers;
}

void AccountManagers::setGoogle(Softphone::Engine& engine, AccountManager::SettingsProvider settings,
                                Contacts::Source::GoogleAppInterface* app)
{
    currentManagers = this;
    mEngine = &engine;
    mGoogleSettings = std::move(settings);
    mGoogleApp = app;
}

GoogleAccountManager* AccountManagers::google()
{
    if (!mGoogle && mEngine)
        mGoogle.reset(new GoogleAccountManager(*mEngine, mGoogleSettings, mGoogleApp));
    return mGoogle.get();
}
} // namespace Softphone::OAuth

namespace Softphone::Contacts::Source
{
void GoogleAppInterface::login()
{
    OAuth::AccountManagers* managers = OAuth::AccountManagers::current();
    if (OAuth::GoogleAccountManager* manager = managers ? managers->google() : nullptr)
        manager->login();
}
} // namespace Softphone::Contacts::Source
