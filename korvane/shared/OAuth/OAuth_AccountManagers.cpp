#include "OAuth/OAuth_AccountManagers.h"

#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "core/qor_current_instance.h"

#include <utility>

namespace Softphone::OAuth
{
namespace
{
using CurrentManagers = qor::current_instance<AccountManagers>;
}

AccountManagers::AccountManagers() = default;

AccountManagers::~AccountManagers()
{
    CurrentManagers::leave(this);
    if (mListening && mListen)
        mListen(false);
    mGoogle.reset();
    mOffice365.reset();
}

AccountManagers* AccountManagers::current() noexcept
{
    return CurrentManagers::get();
}

void AccountManagers::setGoogle(Softphone::Engine& engine, qor::callback<AccountSettings()> settings,
                                Contacts::Source::GoogleAppInterface* app)
{
    CurrentManagers::take(this);
    mEngine = &engine;
    mGoogleSettings = std::move(settings);
    mGoogleApp = app;
}

GoogleAccountManager* AccountManagers::google()
{
    if (!mGoogle && mEngine) {
        mGoogle.reset(new GoogleAccountManager(*mEngine, mGoogleSettings, mGoogleApp,
                                               GoogleAccountManager::defaultEndpoints(), mNetworkAvailable));
        listenOnFirstManager();
    }
    return mGoogle.get();
}

void AccountManagers::setOffice365(Softphone::Engine& engine, qor::callback<AccountSettings()> settings,
                                   Contacts::Source::Office365AppInterface* app)
{
    CurrentManagers::take(this);
    mOffice365Engine = &engine;
    mOffice365Settings = std::move(settings);
    mOffice365App = app;
}

Office365AccountManager* AccountManagers::office365()
{
    if (!mOffice365 && mOffice365Engine) {
        mOffice365.reset(new Office365AccountManager(*mOffice365Engine, mOffice365Settings, mOffice365App,
                                                     Office365AccountManager::defaultEndpoints(), mNetworkAvailable));
        listenOnFirstManager();
    }
    return mOffice365.get();
}

void AccountManagers::listenOnFirstManager()
{
    if (!mListening && mListen) {
        mListening = true;
        mListen(true);
    }
}

void AccountManagers::settingsChanged()
{
    if (mGoogle)
        mGoogle->reloadSettings();
    if (mOffice365)
        mOffice365->reloadSettings();
}

void AccountManagers::networkStateChanged(int32_t networkType)
{
    if (mGoogle)
        mGoogle->networkStateChanged(networkType);
    if (mOffice365)
        mOffice365->networkStateChanged(networkType);
}
} // namespace Softphone::OAuth
