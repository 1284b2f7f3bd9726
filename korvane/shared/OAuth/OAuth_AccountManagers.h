// The holder of the Office 365 and Google sign-ins of the user's cloud accounts.
#pragma once

#include "OAuth/OAuth_AccountSettings.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}

namespace Softphone::Contacts::Source
{
class GoogleAppInterface;
class Office365AppInterface;
} // namespace Softphone::Contacts::Source

namespace Softphone::OAuth
{
class GoogleAccountManager;
class Office365AccountManager;

// Makes each manager on first use and hands it the settings changes and network-type changes that the engine
// context reports. Made by the engine context's createOAuthAccountManagers and owned by it; main thread.
class AccountManagers
{
public:
    AccountManagers();
    AccountManagers(const AccountManagers&) = delete;
    AccountManagers& operator=(const AccountManagers&) = delete;
    virtual ~AccountManagers();

    // What the Google manager is made with; the context sets it before anything asks for the manager.
    void setGoogle(Softphone::Engine& engine, qor::callback<AccountSettings()> settings,
                   Contacts::Source::GoogleAppInterface* app);
    void setOffice365(Softphone::Engine& engine, qor::callback<AccountSettings()> settings,
                      Contacts::Source::Office365AppInterface* app);
    // Whether a token refresh may use the network now; empty asks the engine's network type.
    void setNetworkCheck(qor::callback<bool()> networkAvailable) { mNetworkAvailable = std::move(networkAvailable); }
    // Called with true when the first manager is made and with false when the holder goes: the engine context then
    // adds and removes the holder among its network-type listeners.
    void setNetworkListening(qor::callback<void(bool)> listen) { mListen = std::move(listen); }
    // Null until setGoogle.
    GoogleAccountManager* google();
    // Null until setOffice365.
    Office365AccountManager* office365();
    // reloadSettings on each manager made so far, Google first.
    void settingsChanged();
    void networkStateChanged(int32_t networkType);
    // The managers the last setGoogle or setOffice365 was given to, while they live; null otherwise.
    static AccountManagers* current() noexcept;

private:
    Softphone::Engine* mEngine = nullptr;
    qor::callback<AccountSettings()> mGoogleSettings;
    qor::callback<bool()> mNetworkAvailable;
    qor::callback<void(bool)> mListen;
    bool mListening = false;
    Contacts::Source::GoogleAppInterface* mGoogleApp = nullptr;
    qor::auto_ptr<GoogleAccountManager> mGoogle;
    Softphone::Engine* mOffice365Engine = nullptr;
    qor::callback<AccountSettings()> mOffice365Settings;
    Contacts::Source::Office365AppInterface* mOffice365App = nullptr;
    qor::auto_ptr<Office365AccountManager> mOffice365;

    void listenOnFirstManager();
};
} // namespace Softphone::OAuth
