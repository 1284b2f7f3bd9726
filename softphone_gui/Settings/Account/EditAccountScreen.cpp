/*
 * Drives the account form between viewing and editing and decides what a save does. Construction
 * picks the form's description, hands its rows to the list view and opens in editing if a row can
 * be edited. Saving checks the storage, then tries external provisioning: a bundled script's
 * result is merged on the spot and the save goes on, while a started download makes the save wait
 * for onProvDownloadResponse(). Both ways end in saveAndGoBack(), which takes this page off the
 * hosting view. The form also works without a hosting view, so each use of mView is behind a null
 * check.
 */
#include "Settings/Account/EditAccountScreen.h"

#include "Settings/SettingsGroupItemsDelegate.h"
#include "Settings/SettingsGroupItemsModel.h"
#include "Storage/AccountXmlStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ProgressCircle.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Account/Account_Xml.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Provisioning/Provisioning_ExternalAccount.h"
#include "Softphone/Softphone_LuaScript.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "text/qor_uri.h"
#pragma pop_macro("slots")

#include "ui_EditAccountScreen.h"

#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>

namespace
{
using Button = ApplicationConfigurationView::ActionButton;
using text = qor::array_const_ref<char>;

const text luaScheme = "lua://";

// The description for the settings' active account: a new account without one or for an imported one.
QString descriptionForActiveAccount()
{
    Softphone::Implementation* root = Softphone::Implementation::instance();
    if (!root || !root->registration)
        return QStringLiteral("newaccount");
    const qor::optional<qor::string> active = root->registration->activeAccountId();
    if (!active || active->empty())
        return QStringLiteral("newaccount");
    // A negative index means the active id is not among the accounts; such an id still gets
    // "editaccount", since only an account that is found can count as imported.
    const int32_t index = root->registration->indexOfAccount(*active);
    if (index >= 0 && Softphone::Account::Xml(root->registration->accountAt(index)).isImported())
        return QStringLiteral("newaccount");
    return QStringLiteral("editaccount");
}

void warn(QWidget* parent, const char* title, const QString& message)
{
    QMessageBox::warning(parent, GuiTranslate::translate(title), message, QMessageBox::Ok);
}
} // namespace

EditAccountScreen::EditAccountScreen(SettingsItemBaseWidget::StorageReference storage,
                                     ApplicationConfigurationView* view, QWidget* parent)
    : ApplicationConfigurationsWidget(storage, view, parent), mUi(new Ui::EditAccountScreen)
{
    mUi->setupUi(this);
    mUi->btnClose->setText(GuiTranslate::translate("close"));
    mUi->btnCancel->setText(GuiTranslate::translate("cancel"));
    mUi->btnSave->setText(GuiTranslate::translate("save"));
    mUi->btnEdit->setText(GuiTranslate::translate("edit"));

    // The name chooses the description, so it has to be set before the loading, and the loading
    // has to come before the list view takes the model and the delegate.
    mName = descriptionForActiveAccount();
    loadSettingsDescription();

    mUi->btnClose->hide();
    mUi->titleContainerWidget->hide();
    mUi->progressWidget->hide();
    mUi->settingsGroupItemsListView->setModel(mModel.get());
    mUi->settingsGroupItemsListView->setItemDelegate(mDelegate.get());
    mUi->settingsGroupItemsListView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    mUi->settingsGroupItemsListView->verticalScrollBar()->setSingleStep(5);

    if (mModel)
        for (const QJsonValue& row : mModel->rows()) {
            const QJsonObject item = row.toObject();
            if (!SettingsGroupItemsDelegate::isEditableItem(item))
                continue;
            // A row that says nothing about "enabled" counts as enabled. One editable, enabled row
            // is enough to make the whole form editable.
            if (item.value(QStringLiteral("enabled")).toBool(true)) {
                mEditableForm = true;
                break;
            }
        }

    // Must run before the visibility is settled below, because it shows button One itself.
    setupActionButtons();
    if (!mView)
        return;
    // The same state as after setEditable(true): Edit hidden, Save and Cancel shown. Without an
    // editable row all three stay hidden, and setEditable() will ignore later calls.
    if (mEditableForm) {
        mView->setActionButtonVisible(Button::One, false);
        mView->setActionButtonVisible(Button::Two, true);
        mView->setActionButtonVisible(Button::Three, true);
        if (mDelegate)
            mDelegate->setEditable(true);
    } else {
        for (Button button : {Button::One, Button::Two, Button::Three})
            mView->setActionButtonVisible(button, false);
    }
}

EditAccountScreen::~EditAccountScreen()
{
    // The rows live in this form's list: they go first.
    mDelegate.reset();
    delete mUi;
}

void EditAccountScreen::setupActionButtons()
{
    if (!mView)
        return;
    mView->setActionButtonVisible(Button::One, true);
    // The enum values double as style numbers: Edit gets 0, Save 1 and Cancel 2.
    for (Button button : {Button::One, Button::Two, Button::Three})
        mView->setActionButtonStyle(button, int(button));
    mView->setActionButtonText(Button::One, GuiTranslate::translate("edit"));
    mView->setActionButtonText(Button::Two, GuiTranslate::translate("save"));
    mView->setActionButtonText(Button::Three, GuiTranslate::translate("cancel"));
    connect(mView, &ApplicationConfigurationView::actionButtonClicked, this, &EditAccountScreen::onActionButtonClicked);
}

void EditAccountScreen::setEditable(bool editable)
{
    if (!mEditableForm)
        return;
    if (mView) {
        mView->setActionButtonVisible(Button::One, !editable);
        mView->setActionButtonVisible(Button::Two, editable);
        mView->setActionButtonVisible(Button::Three, editable);
    }
    if (mDelegate)
        mDelegate->setEditable(editable);
}

bool EditAccountScreen::hasActionButtons()
{
    return true;
}

bool EditAccountScreen::isDownloading() const
{
    // The agent is kept after its download has ended, so a pointer that is set does not yet mean a
    // running download.
    return mAgent && mAgent->isRunning();
}

void EditAccountScreen::onActionButtonClicked(ApplicationConfigurationView::ActionButton button)
{
    switch (button) {
    case Button::One:
        setEditable(true);
        return;
    case Button::Two:
        on_btnSave_clicked();
        return;
    case Button::Three:
        on_btnCancel_clicked();
        return;
    }
}

void EditAccountScreen::on_btnEdit_clicked()
{
    setEditable(true);
}

void EditAccountScreen::on_btnSave_clicked()
{
    // Checked before anything changes, so after the warning the form is still in editing with the
    // user's entries.
    if (!storage()->isValid()) {
        warn(this, "warning", GuiTranslate::translate("there_are_some_errors_in_the_form_please"));
        return;
    }
    setEditable(false);
    // Edit can be pressed again while a download runs; a second save then ends here, and the
    // answer to the first one does the saving.
    if (isDownloading())
        return;
    // False covers more than an account without provisioning: it also comes back after a script
    // has run and after a download that could not start. In each of these cases the account is
    // saved as it now stands.
    if (startExternalProvisioning())
        return;
    saveAndGoBack();
}

void EditAccountScreen::saveAndGoBack()
{
    // Saved first, because going back gives up this page. The view deletes the page later, not at
    // once, which lets this method and its callers return normally.
    storage()->save();
    if (mView && mView->canGoBack())
        mView->on_backButton_clicked();
}

void EditAccountScreen::on_btnCancel_clicked()
{
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate("confirmation"),
                    GuiTranslate::translate("do_you_want_to_cancel_your_changes_will"), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    // The clicked button is compared because exec() gives no useful standard value for custom
    // buttons. Escape counts as "no", the only button with the reject role, and keeps the form in
    // editing.
    if (box.clickedButton() != yes)
        return;
    storage()->reset();
    setEditable(false);
    if (mView && mView->canGoBack())
        mView->on_backButton_clicked();
}

bool EditAccountScreen::startExternalProvisioning()
{
    // A storage of another kind gives null here; there is then no account document to complete,
    // and the plain save follows.
    auto* account = dynamic_cast<AccountXmlStorage*>(storage());
    if (!account)
        return false;
    const qor::xml::tree& document = account->document();
    const Softphone::WebService::Request request = Softphone::WebService::Request::fromSettings(document, "extProv");
    if (request.url.empty())
        return false;
    // An account of this type is saved without any provisioning step here, even when it has an
    // address.
    if (document.children.get("extProvType").text.view() == text("bsft"))
        return false;
    Softphone::Context* context = Softphone::Context::current();
    const text url = request.url;
    // The scheme is six characters long, so the address must have at least six before its start is
    // cut out and compared.
    if (url.size() > 5 && url.slice(0, luaScheme.size()) == luaScheme) {
        qor::uri::parts parts;
        qor::uri::split(parts, url);
        const qor::stable_string applicationId = context ? context->getApplicationId() : qor::stable_string();
        qor::string script;
        if (!Softphone::LuaScript::readBundledScript(applicationId, parts.host, script)) {
            Logging::log("ExtProv LUA script not found!\n");
            return false;
        }
        Logging::log(qor::formatted("doing LUA extProv, got script %{}\n", script));
        if (!context)
            return false;
        Softphone::LuaScript::AppInfo app = Softphone::LuaScript::appInfoOf(*context);
        app.preference = PreferenceKeys::findKeyText;
        // Lets the script load further bundled scripts by name. The capture by reference holds
        // because app is used only inside this block, where applicationId lives.
        app.readScript = [&applicationId](text name, qor::string& out) {
            return Softphone::LuaScript::readBundledScript(applicationId, name, out);
        };
        if (qor::auto_ptr<qor::xml::tree> result = Softphone::LuaScript::runExternalProvisioning(app, script, document))
            account->merge(*result);
        // False even though the script ran: its result is already merged and there is nothing to
        // wait for, so the caller saves right away.
        return false;
    }

    // The address without its password, as the other log lines write addresses.
    qor::uri::parts parts;
    qor::uri::split(parts, url);
    qor::string shown;
    qor::uri::append_text_for_log(shown, parts);
    Logging::log(qor::formatted("downloading prov from %{}\n", shown));
    if (context) {
        // May replace the agent of an earlier download; the caller has made sure that none is
        // running.
        mAgent = std::make_unique<Softphone::WebService::Agent>(context->getAgentContext(), request, document);
        if (mAgent->start(Softphone::WebService::AgentContextFree::Completion(
                [this](Softphone::WebService::Response& response) { onProvDownloadResponse(response); }))) {
            showProgress(true);
            return true;
        }
    }
    // Reached without a context or when the start failed. Dropping the agent leaves
    // isDownloading() false, so the user can edit and save again.
    mAgent.reset();
    warn(this, "provisioning", GuiTranslate::translate("provisioning_failed_to_download"));
    return false;
}

void EditAccountScreen::onProvDownloadResponse(Softphone::WebService::Response& response)
{
    showProgress(false);
    const qor::string& status = response.getStatusCode();
    // The status is text and its first character decides: "200" and "204" pass, while "304", "404"
    // and an empty status go to the warning below. The test for empty also guards the index.
    if (!status.empty() && status[0] == '2') {
        auto* account = dynamic_cast<AccountXmlStorage*>(storage());
        qor::xml::tree tagged;
        Softphone::Mergeable::assignTagged(tagged, response.toXml(), Softphone::Mergeable::Source::extProv());
        // The document completes the account: its passwords stay out of the log.
        Logging::log(qor::formatted("PROVISIONING RESPONSE:\n%{}\n", Softphone::WebService::withSecretsMasked(tagged)));
        // An answer without an account element changes nothing in the account, yet the save below
        // still takes place.
        if (account)
            if (const qor::xml::tree* element = Softphone::Provisioning::accountElementOf(tagged))
                account->applyExternalProvisioning(*element, response.getLastModified());
        // The callback ignores its result, so the outcome of this update has no bearing on the
        // save.
        if (Softphone::Context* context = Softphone::Context::current())
            context->updateProvisioningNow(Softphone::Context::UpdateCallback([](bool) {}));
        saveAndGoBack();
        return;
    }
    // Nothing is saved and the page stays open, in viewing since the save was pressed. The
    // answer's own message is preferred to the general text.
    const qor::string& message = response.getMessage();
    warn(this, "provisioning",
         message.empty() ? GuiTranslate::translate("failed_to_download_the_provisioning_data")
                         : QtText::fromUtf8(message));
}

void EditAccountScreen::showProgress(bool shown)
{
    if (!shown) {
        mUi->progressWidget->hide();
        return;
    }
    // The circle and its layout are made at the first showing and found again at later ones; Qt
    // does not accept a second layout on the same widget.
    if (!mUi->progressWidget->findChild<ProgressCircle*>()) {
        auto* layout = new QVBoxLayout(mUi->progressWidget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* circle = new ProgressCircle(mUi->progressWidget);
        // No progress figures reach this form, so value and maximum both stay at 0.
        circle->setValue(0);
        circle->setMaximum(0);
        layout->addWidget(circle);
    }
    mUi->progressWidget->show();
}
