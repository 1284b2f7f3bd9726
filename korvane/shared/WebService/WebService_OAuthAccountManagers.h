// The Office 365 and Google sign-ins of the user's cloud accounts.
#pragma once

#include "WebService/WebService_OAuthAccountSettings.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

namespace Softphone
{
class Engine;
}

namespace Softphone::Contacts::Source
{
class GoogleAppInterface;
}

namespace Softphone::OAuth
{
class GoogleAccountManager;

// Made by the engine context's createOAuthAccountManagers and owned by it; used on the main thread. Each manager
// is made on first use.
class AccountManagers
{
public:
    AccountManagers();
    virtual ~AccountManagers();

    // What the Google manager is made with; the context sets it before anything asks for the manager.
    void setGoogle(Softphone::Engine& engine, qor::callback<AccountSettings()> settings,
                   Contacts::Source::GoogleAppInterface* app);
    // Null until setGoogle.
    GoogleAccountManager* google();
    // The managers the last setGoogle was given to, while they live; null otherwise.
    static AccountManagers* current() noexcept;

private:
    Softphone::Engine* mEngine = nullptr;
    qor::callback<AccountSettings()> mGoogleSettings;
    Contacts::Source::GoogleAppInterface* mGoogleApp = nullptr;
    qor::auto_ptr<GoogleAccountManager> mGoogle;
};
} // namespace Softphone::OAuth
