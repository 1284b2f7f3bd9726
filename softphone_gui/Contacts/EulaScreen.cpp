// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "WebService/WebService_UrlTemplate.h"

#include "Contacts/EulaScreen.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Utils/QtText.h"
#include "Utils/WebUtils.h"
#include "ui_EulaScreen.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace
{
// Null when the preference is not found; both callers check for that.
PreferenceKeys::BasicKey* eulaAgreedKey()
{
    return PreferenceKeys::findKeyByName(qor::array_const_ref<char>("eulaAgreed"));
}

// "eulaUrl" with its placeholders filled for the active account. Secrets are written in the clear only into an
// address that travels encrypted.
QString termsAddress()
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>("eulaUrl"));
    const QString address = key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
    Softphone::Context* context = Softphone::Context::current();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    // Each missing link (context, settings, active account) leads to a null account. A non-null
    // account therefore proves that context and settings exist, and the code below uses context
    // without another check.
    const qor::stable_string accountId = settings ? settings->getActiveAccountId() : qor::stable_string();
    const qor::xml::tree* account = accountId.empty() ? nullptr : settings->findAccount(accountId);
    // Without an account there is nothing to fill the placeholders from, so the address is
    // returned as stored.
    if (!account)
        return address;
    // URL schemes ignore case, so an address starting with "HTTPS:" counts as encrypted too.
    const bool secure = address.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    return QtText::fromUtf8(context->replaceUrlParameters(QtText::toUtf8(address), secure,
                                                          Softphone::WebService::Encoding::Url, *account, nullptr));
}
} // namespace

EulaScreen::EulaScreen(QWidget* parent) : QWidget(parent), ui(new Ui::EulaScreen)
{
    ui->setupUi(this);
    QWebEngineProfile* profile = WebUtils::sharedWebEngineProfile();
    // Without a shared profile the page falls back to Qt's default one.
    mPage = profile ? new QWebEnginePage(profile, this) : new QWebEnginePage(this);
    mView = new QWebEngineView(ui->webViewContainer);
    mView->setContextMenuPolicy(Qt::NoContextMenu);
    ui->horizontalLayout_2->addWidget(mView);
    // The page must be set before loading: load() works on the view's current page, which would
    // otherwise be one that the view makes for itself, without the shared profile.
    mView->setPage(mPage);
    mView->load(QUrl(termsAddress()));
}

// Defined here because the unique_ptr needs the complete Ui::EulaScreen to delete it, and the
// header only declares that class.
EulaScreen::~EulaScreen() = default;

void EulaScreen::on_iagreeButton_clicked()
{
    // Stored before anything else, because closeEvent() reads this same preference. A receiver of
    // moveToNextPage, emitted last, can therefore close the screen at once.
    if (PreferenceKeys::BasicKey* key = eulaAgreedKey())
        PreferenceKeys::setKeyOn(*key, true);
    if (Softphone::Instance* root = Softphone::Implementation::instance(); root && root->registration)
        root->registration->updateAll();
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->checkAccounts(true);
    emit moveToNextPage();
}

void EulaScreen::closeEvent(QCloseEvent* event)
{
    const PreferenceKeys::BasicKey* key = eulaAgreedKey();
    // Read afresh at every attempt to close. A preference that cannot be found counts as not
    // agreed, and ignoring the event keeps the screen open.
    if (key && PreferenceKeys::isKeyOn(*key))
        event->accept();
    else
        event->ignore();
}
