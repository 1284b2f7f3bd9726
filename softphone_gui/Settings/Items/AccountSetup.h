// The settings rows of the SIP account and of the accounts signed in with OAuth.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

#include <QUrl>

class QLabel;

namespace Softphone::OAuth
{
// The services an account can sign in with.
enum class AccountType : int
{
    Google = 0,
    Office365 = 1,
};
} // namespace Softphone::OAuth

// A titled account row; the account screens give it its details and actions. Main thread; owned as its base.
class AccountSetup : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    explicit AccountSetup(StorageReference storage, QWidget* parent = nullptr);

    void setItem(const QJsonValue& item) override;
    QSize sizeHint() const override;

private:
    QLabel* mTitleLabel;
};

// The SIP account's row; it asks the owner to open the account editor. Main thread; owned as its base.
class SipAccountSetup : public AccountSetup
{
    Q_OBJECT

public:
    using AccountSetup::AccountSetup;

signals:
    void showEditAccountScreen();
};

// The row of an account that signs in with OAuth; it asks the owner to show the sign-in page. Main thread; owned as
// its base.
class OAuthAccountSetup : public AccountSetup
{
    Q_OBJECT

public:
    using AccountSetup::AccountSetup;

signals:
    void showLoginPage(QUrl url, Softphone::OAuth::AccountType type);
};
