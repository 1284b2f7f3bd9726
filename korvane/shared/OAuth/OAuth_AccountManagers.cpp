#include "OAuth/OAuth_AccountManagers.h"

#include "OAuth/OAuth_GoogleAccountManager.h"

#include <utility>

namespace Softphone::OAuth
{
namespace
{
AccountManagers* currentManagers = nullptr;
}

AccountManagers::AccountManagers() = default;

AccountManagers::~AccountManagers()
{
    if (currentManagers == this)
        currentManagers = nullptr;
    if (mListening && mListen)
        mListen(false);
    mGoogle.reset();
}

AccountManagers* AccountManagers::current() noexcept
{
    return currentManagers;
}

void AccountManagers::setGoogle(Softphone::Engine& engine, qor::callback<AccountSettings()> settings,
                                Contacts::Source::GoogleAppInterface* app)
{
    currentManagers = this;
    mEngine = &engine;
    mGoogleSettings = std::move(settings);
    mGoogleApp = app;
}

GoogleAccountManager* AccountManagers::google()
{
    if (!mGoogle && mEngine) {
        mGoogle.reset(new GoogleAccountManager(*mEngine, mGoogleSettings, mGoogleApp,
                                               GoogleAccountManager::defaultEndpoints(), mNetworkAvailable));
        if (!mListening && mListen) {
            mListening = true;
            mListen(true);
        }
    }
    return mGoogle.get();
}

void AccountManagers::settingsChanged()
{
    if (mGoogle)
        mGoogle->reloadSettings();
}

void AccountManagers::networkStateChanged(int32_t networkType)
{
    if (mGoogle)
        mGoogle->networkStateChanged(networkType);
}
} // namespace Softphone::OAuth
