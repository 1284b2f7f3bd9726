#include "Contacts/BaseAppInterface_Desktop.h"

#include "OAuth/OAuth_AccountManager.h"

#include "Context/Softphone_GuiTranslate.h"
#include "Logging/Logging_Facility.h"
#include "Notification/Notification_Toast.h"
#include "OAuth/OAuth_AccountManager.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QMessageBox>
#include <QMetaMethod>

#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
QString translated(const char* key, const qor::array<qor::string>& arguments = {})
{
    const qor::string text = Gui::translate(key, arguments);
    return QString::fromUtf8(text.data(), text.size());
}

qor::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return qor::string(qor::array_const_ref<char>(bytes.constData(), int32_t(bytes.size())));
}
} // namespace

BaseAppInterface_Desktop::BaseAppInterface_Desktop(Hooks hooks, QObject* parent)
    : QObject(parent), mHooks(std::move(hooks))
{
}

BaseAppInterface_Desktop::~BaseAppInterface_Desktop() = default;

OAuth::AccountManager* BaseAppInterface_Desktop::accountManager() const
{
    return mHooks.accountManager ? mHooks.accountManager() : engineAccountManager();
}

void BaseAppInterface_Desktop::openBrowserWithUrl(const QUrl& url)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&BaseAppInterface_Desktop::processLoginURL))) {
        Q_EMIT processLoginURL(url);
        return;
    }
    Logging::log(
        qor::formatted("BaseAppInterface_Desktop::openBrowserWithUrl there is no connection to the signal '%{}'\n",
                       "processLoginURL"));
    logout();
    showOAuthTokenExpiredMessage();
}

void BaseAppInterface_Desktop::showOAuthTokenExpiredMessage()
{
    Notification::Toast toast;
    toast.title = translated("invalid_oauth_token");
    toast.text = translated("oauth_token_has_been_expired_or_revoked", {utf8(displayName())});
    qor::callback<void(const QString&, bool)> openSettings = mHooks.openSettings;
    toast.addAction(true, QStringLiteral("OPEN_ACCOUNTS_SETTINGS"), translated("go_to_settings"), [openSettings] {
        if (openSettings)
            openSettings(QStringLiteral("Accounts"), false);
    });
    toast.addDismissAction();
    toast.category = QStringLiteral("OPEN_ACCOUNTS_SETTINGS_DISMISS");
    toast.identity = tokenNotificationIdentity;
    toast.silent = false;
    toast.showToast();
}

void BaseAppInterface_Desktop::tokenInvalid()
{
    logout();
    showOAuthTokenExpiredMessage();
}

void BaseAppInterface_Desktop::showNoValidSubscription()
{
    QMessageBox box(QMessageBox::Warning, translated("warning"),
                    translated("you_don_t_seem_to_have_a_valid_1_please", {utf8(displayName())}), QMessageBox::Ok);
    box.exec();
}

void BaseAppInterface_Desktop::openAuthorizationUrl(qor::array_const_ref<char> text, bool askConfirmation)
{
    const QUrl url(QString::fromUtf8(text.data(), text.size()), QUrl::TolerantMode);
    if (!askConfirmation) {
        openBrowserWithUrl(url);
        return;
    }
    QMessageBox box(
        QMessageBox::Question, translated("confirmation"),
        translated("you_will_be_redirected_to_browser_where", {utf8(displayName()), utf8(mHooks.applicationName)}),
        QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.button(QMessageBox::Yes)->setText(translated("yes"));
    box.button(QMessageBox::No)->setText(translated("no"));
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        openBrowserWithUrl(url);
    else
        cancelLogin();
}

void BaseAppInterface_Desktop::setManagerKey(qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    OAuth::AccountManager* manager = accountManager();
    PreferenceKeys::Settings* settings = manager ? manager->engine().getSettings() : nullptr;
    if (settings)
        PreferenceKeys::setKeyValue(static_cast<const PreferenceKeys::Container&>(*settings), key, value);
}
} // namespace Softphone::Contacts::Source
