// What the desktop does for a cloud contact source's sign-in: the browser page, the expired-token notice and the
// subscription warning, common to the Google and Office 365 sources.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#endif

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace Softphone::OAuth
{
class AccountManager;
}

namespace Softphone::Contacts::Source
{
// The sign-in of one provider as the settings screens drive it (log in, log out, the authorization code handed
// back), and the user-facing half of its account manager: the sign-in page reaches whoever is connected to
// `processLoginURL`, with a question first when the manager asks for one; an expired token signs the account out and
// shows a notification that leads to the settings. Keeps no state of its own. Main thread; the engine context owns the
// two desktop objects for as long as it lives.
class BaseAppInterface_Desktop : public QObject
{
    Q_OBJECT

public:
    // What the object needs of the application around it.
    struct Hooks
    {
        // The application's name as users see it, which the sign-in question names.
        QString applicationName;
        // Opens the settings on a page; the token notification's button calls it with "Accounts" and false.
        qor::callback<void(const QString& page, bool flag)> openSettings;
        // The provider's account manager; empty: the engine's (`OAuth::AccountManagers::current`).
        qor::callback<OAuth::AccountManager*()> accountManager;
    };

    // The identity of the token notification, so that a later one replaces an earlier one: "OAUTH_TO" read as a
    // little-endian number.
    static constexpr uintptr_t tokenNotificationIdentity = 0x4F545F485455414FULL;

    explicit BaseAppInterface_Desktop(Hooks hooks, QObject* parent = nullptr);
    ~BaseAppInterface_Desktop() override;

    // A fresh sign-in through the account manager; its answer, false without a manager.
    virtual bool login() = 0;
    // The manager's tokens cleared and the account signed out.
    virtual void logout() = 0;
    // The code the provider's redirect carried, into the provider's authorization-code key.
    virtual void setAuthorizationCode(qor::array_const_ref<char> code) = 0;
    // The manager builds the sign-in address and has it opened.
    virtual void startLogin() = 0;
    // The same as `logout`.
    virtual void cancelLogin() = 0;
    // "Google" or "Office365".
    virtual QString displayName() const = 0;
    // The engine's contact source: "google" or "office365".
    virtual qor::string sourceId() const = 0;

    // Hands the address to the connected receiver; without one the account is signed out and the token
    // notification tells the user to sign in again from the settings.
    void openBrowserWithUrl(const QUrl& url);
    // The "Invalid OAuth token" notification; a later one replaces it.
    void showOAuthTokenExpiredMessage();

Q_SIGNALS:
    // The sign-in page to show.
    void processLoginURL(const QUrl& url);

protected:
    // The provider's manager: the hook's, else the engine's; null when there is none.
    OAuth::AccountManager* accountManager() const;
    // The engine's manager of the provider; null when the engine has none.
    virtual OAuth::AccountManager* engineAccountManager() const = 0;
    // The shared halves of the engine interface's operations.
    void tokenInvalid();
    void showNoValidSubscription();
    void openAuthorizationUrl(qor::array_const_ref<char> url, bool askConfirmation);
    // Sets the preference key of the manager's engine by name; the commit that follows tells the manager.
    void setManagerKey(qor::array_const_ref<char> key, qor::array_const_ref<char> value);

private:
    Hooks mHooks;
};
} // namespace Softphone::Contacts::Source
