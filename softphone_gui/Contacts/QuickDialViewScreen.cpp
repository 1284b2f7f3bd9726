// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_DialogInfo.h"

#include "Contacts/QuickDialViewScreen.h"

#include "Contacts/ContactSourceTitles.h"
#include "Contacts/ContactViewModels.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ListViewWithEvents.h"

#include "ui_ContactsViewScreen.h"

namespace
{
using view = qor::array_const_ref<char>;

// The call-intercept prefix while the number's line rings on the first account, else nothing.
QString interceptPrefix(const QString& number)
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    Softphone::Instance::Registration* accounts = root ? root->registration.get() : nullptr;
    // Without the registration part, a number or an active account there is no line state to ask
    // for, and the number is dialled without a prefix.
    if (!accounts || number.isEmpty() || !accounts->activeAccountId())
        return {};
    const Registrator::BlfQueryResult status = accounts->dialogInfo(accounts->accountIdAt(0), QtText::toUtf8(number));
    // Only a ringing line gets the prefix; in any other state the plain number is dialled, as an
    // ordinary call to that line.
    if (status.state != Registrator::BlfState::Ringing)
        return {};
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view("callInterceptPrefix"));
    return key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
}
} // namespace

// Turns the general contacts screen into a dial list: the title is shown, the row for choosing a
// source and searching is hidden, and the source is fixed to quick dial. The mouse gestures on an
// entry all lead to dialItem() and differ only in the preference that names the action.
QuickDialViewScreen::QuickDialViewScreen(QWidget* parent) : ContactsViewScreen(parent)
{
    ui->contactScreenTitleContainerWidget->show();
    ui->contactSourcesAndSearchRowWidget->hide();
    selectSource(qor::string(ContactSourceTitles::quickDialSource));
    ListViewWithEvents* list = ui->contactsListView;
    connect(list, &ListViewWithEvents::onLeftMouseClicked, this,
            [this](const QModelIndex& index) { dialItem("dialActionOnTap", index); });
    connect(list, &ListViewWithEvents::onUserLongPressed, this,
            [this](const QModelIndex& index) { dialItem("dialActionOnLongPress", index); });
    // Takes the base screen's context menu off the list, so that a right click dials without the
    // menu opening as well.
    disconnect(list, &QWidget::customContextMenuRequested, this, &ContactsViewScreen::onShowContextMenu);
    list->setIgnoreClicksOnActivation(true);
}

void QuickDialViewScreen::onItemDoubleClicked(const QModelIndex& index)
{
    dialItem("dialActionOnDoubleTap", index);
}

void QuickDialViewScreen::onItemRightClicked(const QModelIndex& index)
{
    // A right click uses the long press preference, so both gestures do the same.
    dialItem("dialActionOnLongPress", index);
}

void QuickDialViewScreen::dialItem(const char* dialActionKey, const QModelIndex& index)
{
    // Done before the checks, so the selection is cleared even when the index is invalid and
    // nothing is dialled.
    WidgetUtils::clearSelection(ui->contactsListView);
    ContactViewModelBase* model = currentModel();
    if (!index.isValid() || !model)
        return;
    const QString number = model->item(index.row()).text("uri");
    // The prefix is worked out at the moment of dialling, so it follows the line's current state.
    // If the preference held "*8", entry "204" would be dialled as "*8204" while its line rings
    // and as "204" otherwise.
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->dialWithDialActionKey(interceptPrefix(number) + number, dialActionKey, this);
}
