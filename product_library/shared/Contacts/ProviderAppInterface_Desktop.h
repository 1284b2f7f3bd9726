// The Google and Office 365 sign-in prompts of the desktop: one template over the provider's few differences.
#pragma once

#include "Contacts/BaseAppInterface_Desktop.h"
#include "OAuth/OAuth_AccountManager.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"

namespace Softphone::Contacts::Source
{
// The operations that both providers' desktop objects do alike, over the provider's engine interface; `Provider`
// names that interface, the authorization-code key, the names and the engine's manager. Main thread; owned like its
// base.
template <typename Provider>
class ProviderAppInterface_Desktop final : public BaseAppInterface_Desktop, public Provider::EngineInterface
{
public:
    using BaseAppInterface_Desktop::BaseAppInterface_Desktop;
    using BaseAppInterface_Desktop::openBrowserWithUrl;

    bool login() override
    {
        OAuth::AccountManager* manager = accountManager();
        return manager && manager->login(true);
    }
    void logout() override
    {
        if (OAuth::AccountManager* manager = accountManager())
            manager->logout();
    }
    void setAuthorizationCode(qor::array_const_ref<char> code) override
    {
        setManagerKey(Provider::authorizationCodeKey, code);
    }
    void startLogin() override
    {
        if (OAuth::AccountManager* manager = accountManager())
            manager->startAuthorization();
    }
    void cancelLogin() override { logout(); }
    QString displayName() const override { return QString::fromLatin1(Provider::displayName); }
    qor::string sourceId() const override { return qor::string(Provider::sourceId); }

    // The engine's requests.
    void onTokenExpired() override { tokenInvalid(); }
    void onInvalidAccount() override { showNoValidSubscription(); }
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) override
    {
        openAuthorizationUrl(url, askConfirmation);
    }

protected:
    OAuth::AccountManager* engineAccountManager() const override
    {
        OAuth::AccountManagers* managers = OAuth::AccountManagers::current();
        return managers ? Provider::engineManager(*managers) : nullptr;
    }
};

// The Google account's sign-in.
struct GoogleSignIn
{
    using EngineInterface = GoogleAppInterface;
    static constexpr const char* authorizationCodeKey = "googleAuthorizationCode";
    static constexpr const char* displayName = "Google";
    static constexpr const char* sourceId = "google";
    static OAuth::AccountManager* engineManager(OAuth::AccountManagers& managers) { return managers.google(); }
};

// The Office 365 account's sign-in.
struct Office365SignIn
{
    using EngineInterface = Office365AppInterface;
    static constexpr const char* authorizationCodeKey = "office365AuthorizationCode";
    static constexpr const char* displayName = "Office365";
    static constexpr const char* sourceId = "office365";
    static OAuth::AccountManager* engineManager(OAuth::AccountManagers& managers) { return managers.office365(); }
};

// The engine context makes one of each as the provider's application interface and owns it.
using GoogleAppInterface_Desktop = ProviderAppInterface_Desktop<GoogleSignIn>;
using Office365AppInterface_Desktop = ProviderAppInterface_Desktop<Office365SignIn>;
} // namespace Softphone::Contacts::Source
