// The sign-in prompts' operations that the Google and Office 365 desktop objects do alike.
#pragma once

#include "Contacts/BaseAppInterface_Desktop.h"
#include "OAuth/OAuth_AccountManager.h"

namespace Softphone::Contacts::Source
{
// The operations that both providers' desktop objects do alike, over the provider's engine interface. Main thread;
// owned like its base.
template <typename EngineInterface>
class ProviderAppInterface_Desktop : public BaseAppInterface_Desktop, public EngineInterface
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
    void startLogin() override
    {
        if (OAuth::AccountManager* manager = accountManager())
            manager->startAuthorization();
    }
    void cancelLogin() override { logout(); }

    // The engine's requests.
    void onTokenExpired() override { tokenInvalid(); }
    void onInvalidAccount() override { showNoValidSubscription(); }
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) override
    {
        openAuthorizationUrl(url, askConfirmation);
    }
};
} // namespace Softphone::Contacts::Source
