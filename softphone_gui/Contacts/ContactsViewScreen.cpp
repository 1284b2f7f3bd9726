// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Contacts/Contacts_ContactIndex.h"
#include "Contacts/Contacts_Storage.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Source.h"
#include "OAuth/OAuth_AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Storage/Storage_Base.h"
#include "core/qor_format.h"

#include "Contacts/ContactsViewScreen.h"

#include "Contacts/ContactAddEditForm.h"
#include "Contacts/ContactSourceAccounts.h"
#include "Contacts/ContactSourceTitles.h"
#include "Contacts/ContactViewDelegate.h"
#include "Contacts/ContactViewModels.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ListViewWithEvents.h"
#include "Widgets/ProgressCircle.h"
#include "Widgets/PullDownAndRefreshWidget.h"

#include "ui_ContactsViewScreen.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::OAuth::AccountManager;

const qor::string quickDialSource(ContactSourceTitles::quickDialSource);
// How long an "Updating" strip may wait for its source's answer.
const int refreshResetMs = 3000;

Softphone::Instance* sdk()
{
    return Softphone::Implementation::instance();
}

Softphone::Context* context()
{
    return Softphone::Context::current();
}

Softphone::QuickDial::Storage* quickDialStorage()
{
    Softphone::Context* current = context();
    return current ? current->getQuickDialStorage() : nullptr;
}

Softphone::Contacts::Storage* contactStore()
{
    Softphone::Context* current = context();
    return current ? current->getContactsStorage() : nullptr;
}

Softphone::Contacts::ContactIndex* contactIndex()
{
    Softphone::Context* current = context();
    return current ? current->getContactIndex() : nullptr;
}

// The store's source ids in the order the SDK lists them.
qor::array<qor::string> storeSourceIds()
{
    Softphone::Instance* root = sdk();
    return root && root->contacts ? root->contacts->sources() : qor::array<qor::string>();
}

// An unknown key gives an empty string, so `quickDialModeIs` is then false for every mode asked
// about here.
qor::stable_string preference(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(name));
    return key ? PreferenceKeys::keyValue(*key) : qor::stable_string();
}

bool preferenceChanged(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(name));
    return key && PreferenceKeys::isKeyChanged(*key);
}

bool quickDialModeIs(const char* mode)
{
    return view(preference("quickdialMode")) == view(mode);
}

// A name the deletion may join to the portrait folder: not empty, not "." or "..", and without a separator or a NUL.
bool isPlainFileName(view name)
{
    if (name.empty() || name == view(".") || name == view(".."))
        return false;
    // Both kinds of separator are refused on every platform, so "a/b" and "a\b" fail alike. A NUL
    // could end the name early where a path is passed on as a C string.
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

// Deletes "name.extension" from the quick-dial portraits' folder; a name or extension that is not a plain file name
// deletes nothing.
void removePortraitFile(view name, view extension)
{
    Softphone::Context* current = context();
    if (!current)
        return;
    // The names come from the fields of a quick-dial record, so they are checked before `pathFor`
    // makes a path of them.
    if (!isPlainFileName(name) || !isPlainFileName(extension)) {
        Logging::log(qor::formatted("ContactsViewScreen: the quick-dial picture \"%{}\".\"%{}\" is no plain file name; "
                                    "nothing deleted\n",
                                    name, extension));
        return;
    }
    FileStorage::Storage& portraits = current->getPortraitStorage();
    const qor::filesystem2::path file = portraits.pathFor(name, extension);
    if (!file.empty())
        portraits.removeFile(file);
}
} // namespace

// Fills the source list, shows its first source and only then subscribes to the quick-dial
// storage, the contact store and the contact index, so that the callbacks find a model in place.
// The destructor undoes each subscription.
ContactsViewScreen::ContactsViewScreen(QWidget* parent) : PullDownHandler(parent), ui(new Ui::ContactsViewScreen)
{
    ui->setupUi(this);
    ui->progressContainer->hide();
    ui->bottomSpacerWidget->hide();
    ui->contactsSearchBarHolderWidget->hide();
    ui->contactScreenTitleContainerWidget->hide();
    ui->loginBtn->setText(GuiTranslate::translate("please_sign_in_with_your_account"));
    ui->searchContactsTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
    const QString addText = GuiTranslate::translate("add_a_quick_dial");
    ui->addContactButton->setToolTip(addText);
    ui->addContactButton->setAccessibleName(addText);

    ListViewWithEvents* list = ui->contactsListView;
    connect(list, &ListViewWithEvents::onLeftMouseDoubleClicked, this, &ContactsViewScreen::onItemDoubleClicked);
    connect(list, &ListViewWithEvents::onRightMouseClicked, this, &ContactsViewScreen::onItemRightClicked);
    // The list emits `customContextMenuRequested` only under this policy.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, &ContactsViewScreen::onShowContextMenu);
    setupPullDown(ui->contactsListContainterWidget, list, ui->pullDownWidget);

    // The box must be filled first, because `firstSourceId` reads its first entry.
    rebuildSourceList();
    selectSource(firstSourceId());

    if (Softphone::QuickDial::Storage* storage = quickDialStorage())
        mQuickDialObserver = storage->addObserver([this] { onQuickDialChanged(); });
    // Registered under `this`, the key by which the destructor takes the listener out again.
    if (Softphone::Contacts::Storage* store = contactStore())
        store->addContactsListener(this, [this](const qor::string&) { rebuildSourceList(); });
    if (Softphone::Contacts::ContactIndex* index = contactIndex())
        index->setChangeListener(this, [this] {
            // The index does not say which source changed, so each model made so far is refreshed,
            // except the quick-dial one, which has its own observer. The loop may run over the map
            // because `selectSource` adds a model only for a source that has none.
            for (const auto& entry : mModels)
                if (entry.key != quickDialSource)
                    onSourceContactsChanged(entry.key);
        });
}

ContactsViewScreen::~ContactsViewScreen()
{
    // The subscriptions end first, so that no callback reaches a screen that is partly taken down.
    if (Softphone::QuickDial::Storage* storage = quickDialStorage())
        storage->removeObserver(mQuickDialObserver);
    if (Softphone::Contacts::Storage* store = contactStore())
        store->removeContactsListener(this);
    if (Softphone::Contacts::ContactIndex* index = contactIndex())
        index->removeChangeListener(this);
    removeLoginStateListeners();
    // The row widgets go with the delegate, before the view and the models they show.
    ui->contactsListView->setItemDelegate(nullptr);
    mDelegate.reset();
    delete mBusyCircle;
}

QListView* ContactsViewScreen::listView()
{
    return ui->contactsListView;
}

// Null while the current source has no model, as before the first `selectSource`.
ContactViewModelBase* ContactsViewScreen::currentModel() const
{
    const auto* entry = mModels.find_entry(mCurrentSource);
    return entry ? entry->value.get() : nullptr;
}

qor::string ContactsViewScreen::firstSourceId() const
{
    if (ui->contactSourcesComboBox->count() == 0)
        return {};
    return QtText::toUtf8(ui->contactSourcesComboBox->itemData(0, Qt::UserRole).toString());
}

void ContactsViewScreen::rebuildSourceList()
{
    // Clearing and refilling the box changes its current index. The flag makes the index slot
    // ignore that, which would otherwise show whichever source the box passes through.
    mRebuilding = true;
    QComboBox* box = ui->contactSourcesComboBox;
    box->clear();
    if (!quickDialModeIs("disabled"))
        box->addItem(ContactSourceTitles::title(quickDialSource), QtText::fromUtf8(quickDialSource));
    for (const qor::string& id : storeSourceIds())
        box->addItem(ContactSourceTitles::title(id), QtText::fromUtf8(id));
    // A single source leaves nothing to choose, so its title is shown as a label. With no source
    // at all the empty box is shown.
    if (box->count() == 1) {
        box->hide();
        ui->contactSourceLabel->setText(box->itemText(0));
        ui->contactSourceLabel->show();
    } else {
        box->show();
        ui->contactSourceLabel->hide();
    }
    // The refilled box keeps showing the current source.
    const int current = box->findData(QtText::fromUtf8(mCurrentSource), Qt::UserRole, Qt::MatchFixedString);
    // A current source that is no longer listed leaves the box on the entry it took while being
    // filled. Moving to another source is left to `onSettingsChanged`.
    if (current >= 0)
        box->setCurrentIndex(current);
    mRebuilding = false;
}

// Makes a source the shown one: titles and box first, then model, delegate, search, remembered
// selection and account state. It is also called for the source already shown after its contacts
// changed, so each step must bear repetition.
void ContactsViewScreen::selectSource(const qor::string& sourceId)
{
    mCurrentSource = sourceId;
    const QString title = ContactSourceTitles::title(sourceId);
    ui->contactScreenTitle->setText(title);
    const QString searchText = GuiTranslate::translate("search_in_1", {title});
    ui->searchContactsButton->setToolTip(searchText);
    ui->searchContactsButton->setAccessibleName(searchText);
    {
        // Keeps the index slot from calling this method again. The old value is put back instead
        // of false, so a flag that was already set stays set.
        const bool rebuilding = std::exchange(mRebuilding, true);
        const int index =
            ui->contactSourcesComboBox->findData(QtText::fromUtf8(sourceId), Qt::UserRole, Qt::MatchFixedString);
        if (index >= 0)
            ui->contactSourcesComboBox->setCurrentIndex(index);
        mRebuilding = rebuilding;
    }

    // A model is made when its source is first shown and kept from then on, so coming back to a
    // source does not build it anew.
    if (!mModels.contains(sourceId)) {
        ContactViewModelBase* made;
        if (sourceId == quickDialSource) {
            made = new QuickDialContactViewModel(this);
        } else {
            auto* model = new ContactViewModel(sourceId, this);
            connect(model, &ContactViewModel::contactsCountChanged, this, &ContactsViewScreen::onContactsCountChanged);
            model->reload({});
            made = model;
        }
        // The map owns the model although this screen is also its Qt parent. Members are destroyed
        // before the QObject base, so the model has left the screen's children before Qt deletes
        // those.
        mModels.set(sourceId, qor::auto_ptr<ContactViewModelBase>(made));
    }
    ContactViewModelBase* model = currentModel();
    ListViewWithEvents* list = ui->contactsListView;
    list->setModel(model);
    ui->pullDownWidget->setVisible(model->rowCount() > 0 && sourceId != quickDialSource);
    // A different model brings a new selection model, so the connection is made after `setModel`.
    // Setting the same model again keeps the selection model, and the unique connection then
    // prevents the slot from running twice per change.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ContactsViewScreen::onListSelectionChanged, Qt::UniqueConnection);

    // The old delegate is held until the view has the new one, so the view does not point to a
    // deleted delegate in between.
    std::unique_ptr<ContactViewDelegate> previous = std::move(mDelegate);
    mDelegate = std::make_unique<ContactViewDelegate>(this);
    list->setItemDelegate(mDelegate.get());
    previous.reset();

    ui->addContactButton->setVisible(sourceId == quickDialSource && quickDialModeIs("editable"));

    // All sources share one search field, so a model kept from earlier is brought in line with it:
    // searched when the texts differ, reloaded when the field is empty but the model is still
    // filtered. With equal texts nothing is queried.
    const QString field = ui->searchContactsTextField->text();
    if (!field.isEmpty() && field != model->searchText())
        model->search(field);
    else if (field.isEmpty() && !model->searchText().isEmpty())
        model->reload({});

    // Comes after the search step, which may reset the model and with it the view's selection.
    selectCurrentContact();
    updateAccountState();
}

// Forgets the remembered contact once its list has no selection. A model reset clears the
// selection without this signal, so the contact survives a refresh and `selectCurrentContact` can
// restore it.
void ContactsViewScreen::onListSelectionChanged()
{
    // The selection models of the sources shown before stay connected; only the current one counts.
    const QItemSelectionModel* selection = ui->contactsListView->selectionModel();
    if (sender() == selection && !selection->hasSelection())
        mSelectedContacts.remove(mCurrentSource);
}

void ContactsViewScreen::on_contactSourcesComboBox_currentIndexChanged(int index)
{
    // The index is -1 when the box has no current entry.
    if (mRebuilding || index < 0)
        return;
    selectSource(QtText::toUtf8(ui->contactSourcesComboBox->itemData(index, Qt::UserRole).toString()));
    // Emitted only for a change made in the box; when the screen itself calls `selectSource`, no
    // `modelChanged()` follows.
    emit modelChanged();
}

void ContactsViewScreen::onItemSelected(const QModelIndex& index)
{
    ContactViewModelBase* model = currentModel();
    if (!index.isValid() || !model)
        return;
    mSelected = model->item(index.row());
    // Remembered for each source separately, so that every list returns to its own contact.
    mSelectedContacts.set(mCurrentSource, ModelId(mSelected, index.row()));
    // Receivers get a pointer to the screen's own copy, which the next selection overwrites.
    emit contactSelected(&mSelected);
}

bool ContactsViewScreen::selectCurrentContact()
{
    const auto* remembered = mSelectedContacts.find_entry(mCurrentSource);
    return remembered && selectContact(remembered->value);
}

bool ContactsViewScreen::selectContact(const ModelId& modelId)
{
    const auto* entry = mModels.find_entry(modelId.source);
    ContactViewModelBase* model = entry ? entry->value.get() : nullptr;
    ContactViewModelBase* current = currentModel();
    // The list may have shrunk since the identifier was taken, so its row is checked against the
    // present count.
    if (!model || !current || modelId.row < 0 || modelId.row >= model->rowCount())
        return false;
    // A paged source knows only the rows of its loaded window, and none during a search. The call
    // then fails and leaves the selection as it is.
    const int row = model->rowOf(modelId);
    if (row == -1)
        return false;
    WidgetUtils::selectRow(ui->contactsListView, current->index(row));
    mSelected = current->item(row);
    emit contactSelected(&mSelected);
    return true;
}

void ContactsViewScreen::on_searchContactsButton_clicked()
{
    // The same button opens and closes the search. `isVisibleTo` asks whether the bar would show
    // along with this screen, so the answer also holds while the screen itself is hidden.
    if (ui->contactsSearchBarHolderWidget->isVisibleTo(this)) {
        closeSearch();
        return;
    }
    ui->contactSourcesContainer->hide();
    ui->addContactContainer->hide();
    ui->contactsSearchBarHolderWidget->show();
    ui->searchContactsTextField->setPlaceholderText(
        GuiTranslate::translate("search_in_1", {ContactSourceTitles::title(mCurrentSource)}));
    ui->searchContactsTextField->setFocus();
    WidgetUtils::setSelected(ui->searchContactsButton, true);
}

void ContactsViewScreen::closeSearch()
{
    ui->contactSourcesContainer->show();
    ui->addContactContainer->show();
    ui->contactsSearchBarHolderWidget->hide();
    // Clearing a filled field runs `on_searchContactsTextField_textChanged`, which lists all
    // contacts again; nothing else in this method touches the model.
    ui->searchContactsTextField->clear();
    WidgetUtils::setSelected(ui->searchContactsButton, false);
}

void ContactsViewScreen::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the search and still goes on to the base class, like any other key.
    if (event->key() == Qt::Key_Escape && ui->contactsSearchBarHolderWidget->isVisibleTo(this))
        closeSearch();
    PullDownHandler::keyPressEvent(event);
}

void ContactsViewScreen::on_searchContactsTextField_textChanged(const QString& text)
{
    ContactViewModelBase* model = currentModel();
    if (!model)
        return;
    // The row widgets are bound to contacts whose rows are about to change, so they are dropped
    // before the model resets.
    if (mDelegate)
        mDelegate->clearWidgets();
    if (text.isEmpty())
        model->reload({});
    else
        model->search(text);
}

// Lists a model's contacts again without losing its search. The shown model follows the text in
// the field, while one in the background keeps its own search text.
void ContactsViewScreen::refreshModel(ContactViewModelBase& model)
{
    const bool current = &model == currentModel();
    if (current && mDelegate)
        mDelegate->clearWidgets();
    const QString text = current ? ui->searchContactsTextField->text() : model.searchText();
    if (text.isEmpty())
        model.reload({});
    else
        model.search(text);
}

void ContactsViewScreen::onQuickDialChanged()
{
    if (auto* entry = mModels.find_entry(quickDialSource))
        refreshModel(*entry->value);
    // Showing the source again restores the selection that the reset cleared and sets the parts
    // that depend on the rows, such as the pull-down strip.
    if (mCurrentSource == quickDialSource)
        selectSource(quickDialSource);
}

void ContactsViewScreen::onSourceContactsChanged(const qor::string& sourceId)
{
    // A source that was not shown yet has no model and is skipped; it reads its contacts when it
    // is first selected.
    if (auto* entry = mModels.find_entry(sourceId))
        refreshModel(*entry->value);
    if (sourceId == mCurrentSource)
        selectSource(sourceId);
}

void ContactsViewScreen::onContactsChanged(const qor::string& sourceId)
{
    onSourceContactsChanged(sourceId);
    // Arriving contacts end a running refresh at once, whichever source they belong to, instead of
    // leaving it to the timer of `onPanEnded`.
    if (ui->pullDownWidget->state() == PullDownAndRefreshWidget::Updating)
        finishRefresh();
}

void ContactsViewScreen::onContactSourceStateChanged(const qor::string& sourceId)
{
    // The first state report after the list was pulled down and released moves the strip on to
    // `Updating`, the state in which `onContactsChanged` and the timer may end it. The list's
    // container is disabled at the same time.
    if (ui->pullDownWidget->state() == PullDownAndRefreshWidget::ReleaseToUpdate) {
        ui->pullDownWidget->setState(PullDownAndRefreshWidget::Updating);
        ui->contactsListContainterWidget->setDisabled(true);
    }
    // Only a source with an account manager can show the busy circle, so a state report of any
    // other source changes nothing here.
    if (sourceId == mCurrentSource)
        if (const AccountManager* manager = ContactSourceAccounts::managerOf(sourceId))
            updateProgress(manager->getLoginState());
}

// The event's content is not looked at: while the preference is on, any dialog event makes the
// rows refresh their busy-lamp state.
void ContactsViewScreen::onDialogEvent(const qor::string&)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view("enableBlf"));
    if (key && PreferenceKeys::isKeyOn(*key))
        emit blfStatusChanged();
}

void ContactsViewScreen::onSettingsChanged()
{
    if (!preferenceChanged("contactSourceType") && !preferenceChanged("quickdialMode"))
        return;
    rebuildSourceList();
    // The quick-dial list is not looked for in the store, so it stays unless its mode has become
    // "disabled". Any other source stays while the store lists it. Otherwise the first source of
    // the refilled box is shown, and `selectSource` does all that remains.
    if (mCurrentSource != quickDialSource || quickDialModeIs("disabled")) {
        const qor::array<qor::string> ids = storeSourceIds();
        if (std::find(ids.begin(), ids.end(), mCurrentSource) == ids.end()) {
            selectSource(firstSourceId());
            return;
        }
    }
    // Decided: the add button belongs to the quick-dial list alone, as when a source is shown.
    ui->addContactButton->setVisible(mCurrentSource == quickDialSource && quickDialModeIs("editable"));
    if (ContactViewModelBase* model = currentModel())
        refreshModel(*model);
    // The refresh has reset the model and so cleared the selection.
    selectCurrentContact();
}

void ContactsViewScreen::onContactsCountChanged()
{
    // Any change in the number of rows hides the circle, also one that a search caused.
    showBusyCircle(false);
}

bool ContactsViewScreen::isPullDownEnabled()
{
    const ContactViewModelBase* model = currentModel();
    return mCurrentSource != quickDialSource && model && model->rowCount() > 0;
}

void ContactsViewScreen::onPanEnded()
{
    PullDownHandler::onPanEnded();
    // Only asks for the refresh. The strip moves on when the source reports a new state to
    // `onContactSourceStateChanged`.
    if (isPullDownEnabled() && ui->pullDownWidget->state() == PullDownAndRefreshWidget::ReleaseToUpdate)
        if (Softphone::Instance* root = sdk(); root && root->contacts)
            root->contacts->refreshSource(mCurrentSource);
    // Started after every pan, whether or not a refresh began, so the state is tested when it
    // fires. With `this` as its context the call is dropped when the screen is destroyed.
    QTimer::singleShot(refreshResetMs, this, [this] {
        if (ui->pullDownWidget->state() == PullDownAndRefreshWidget::Updating)
            finishRefresh();
    });
}

void ContactsViewScreen::removeLoginStateListeners()
{
    // Both managers are cleared, not just one, because `mCurrentSource` already names the new
    // source when `selectSource` gets here and the manager listened to before is not recorded.
    for (const char* source : {"office365", "google"})
        if (AccountManager* manager = ContactSourceAccounts::managerOf(view(source)))
            manager->removeLoginStateListener(this);
}

void ContactsViewScreen::updateAccountState()
{
    // Removing before adding leaves one listener, however often the same source is shown again.
    removeLoginStateListeners();
    ListViewWithEvents* list = ui->contactsListView;
    if (AccountManager* manager = ContactSourceAccounts::managerOf(mCurrentSource)) {
        manager->addLoginStateListener(
            this, [this](AccountManager::LoginState, AccountManager::LoginState state) { onLoginStateChanged(state); });
        const int32_t state = manager->getLoginState();
        // Signing in shows neither the prompt nor the list, only the busy circle. Signed in shows
        // the list, and every other state shows the prompt. `onLoginStateChanged` applies the same
        // rule to later changes.
        ui->loginContainer->setVisible(state != AccountManager::LoggingIn && state != AccountManager::LoggedIn);
        list->setVisible(state == AccountManager::LoggedIn);
        ui->searchContactsButton->setVisible(state == AccountManager::LoggedIn);
        updateProgress(state);
    } else {
        ui->searchContactsButton->show();
        ui->loginContainer->hide();
        showBusyCircle(false);
        list->show();
    }
    // `isHidden` tells whether the list itself was hidden. `isVisible` would also be false while
    // the screen is not on display, as during construction.
    ui->bottomSpacerWidget->setVisible(list->isHidden());
}

void ContactsViewScreen::onLoginStateChanged(int32_t state)
{
    // A signed-out source has nothing to refresh. `selectSource` shows the strip again once the
    // list has rows.
    if (state == AccountManager::LoggedOut)
        ui->pullDownWidget->hide();
    ui->loginContainer->setVisible(state != AccountManager::LoggingIn && state != AccountManager::LoggedIn);
    ui->contactsListView->setVisible(state == AccountManager::LoggedIn);
    ui->bottomSpacerWidget->setVisible(ui->contactsListView->isHidden());
    updateProgress(state);
    ui->searchContactsButton->setVisible(state == AccountManager::LoggedIn);
}

void ContactsViewScreen::updateProgress(int32_t loginState)
{
    const ContactViewModelBase* model = currentModel();
    bool busy = loginState == AccountManager::LoggingIn;
    if (loginState == AccountManager::LoggedIn && model) {
        const int32_t sourceState = model->sourceState();
        // Rows on display need no circle. An empty list counts as busy unless the source state is
        // 0, 3 or 4: with no rows, state 1 shows the circle, while state 3, which is ready, does
        // not, so a source that is simply empty does not seem to load forever.
        busy = model->rowCount() == 0 && sourceState != 0 && sourceState != 3 && sourceState != 4;
    }
    showBusyCircle(busy);
}

void ContactsViewScreen::showBusyCircle(bool shown)
{
    if (!shown) {
        // Deleted and set to null together, so hiding twice does no harm and the next showing
        // makes a new circle.
        delete mBusyCircle;
        mBusyCircle = nullptr;
        ui->progressContainer->hide();
        return;
    }
    if (!mBusyCircle) {
        mBusyCircle = new ProgressCircle(ui->progressWidget);
        mBusyCircle->resize(ui->progressWidget->size());
        mBusyCircle->setValue(0);
        mBusyCircle->setMaximum(0);
        mBusyCircle->showValue(false);
        mBusyCircle->show();
    }
    ui->progressContainer->show();
}

void ContactsViewScreen::on_loginBtn_clicked()
{
    emit showAccountBindingScreen();
}

void ContactsViewScreen::onItemDoubleClicked(const QModelIndex&) {}

void ContactsViewScreen::onItemRightClicked(const QModelIndex& index)
{
    // Kept for the menu's actions, which run after this click has been handled and exist for
    // quick-dial entries alone.
    if (mCurrentSource == quickDialSource)
        mRightClickedRow = index;
}

void ContactsViewScreen::onShowContextMenu(const QPoint& pos)
{
    ContactViewModelBase* model = currentModel();
    const QModelIndex index = ui->contactsListView->indexAt(pos);
    if (mCurrentSource != quickDialSource || !model || !index.isValid())
        return;
    mRightClickedRow = index;
    // An entry whose priority equals or exceeds that of the GUI's own source gets no menu at all,
    // not even for viewing.
    if (model->item(index.row()).priority >= Softphone::Mergeable::Source::gui().priority)
        return;
    // `popup` returns at once, so the menu is held by the screen to outlive this method; the next
    // menu replaces it.
    mMenu = std::make_unique<QMenu>();
    if (quickDialModeIs("editable")) {
        connect(mMenu->addAction(GuiTranslate::translate("edit")), &QAction::triggered, this,
                &ContactsViewScreen::onEditQuickDialItemClicked);
        connect(mMenu->addAction(GuiTranslate::translate("delete")), &QAction::triggered, this,
                &ContactsViewScreen::onDeleteQuickDialItemClicked);
    } else {
        connect(mMenu->addAction(GuiTranslate::translate("view")), &QAction::triggered, this,
                &ContactsViewScreen::onViewQuickDialItemClicked);
    }
    mMenu->popup(ui->contactsListView->viewport()->mapToGlobal(pos));
}

// Gives the id of the record behind the remembered row. The model or the storage may have changed
// while the menu was open, so the row must still belong to the quick-dial model and the record
// must still exist. On failure `id` is left untouched.
bool ContactsViewScreen::rightClickedRecordId(qor::string& id) const
{
    const auto* entry = mModels.find_entry(quickDialSource);
    if (!entry || !mRightClickedRow.isValid() || mRightClickedRow.model() != entry->value.get())
        return false;
    const ModelId modelId(entry->value->item(mRightClickedRow.row()), mRightClickedRow.row());
    const Softphone::QuickDial::Storage* storage = quickDialStorage();
    if (modelId.id.empty() || modelId.source.empty() || modelId.row == -1 || !storage ||
        !storage->findRecord(modelId.id))
        return false;
    id = modelId.id;
    return true;
}

void ContactsViewScreen::onEditQuickDialItemClicked()
{
    openRecordForm(true);
}

void ContactsViewScreen::onViewQuickDialItemClicked()
{
    openRecordForm(false);
}

void ContactsViewScreen::openRecordForm(bool editable)
{
    if (mMenu)
        mMenu->close();
    qor::string id;
    if (!rightClickedRecordId(id))
        return;
    // `rightClickedRecordId` has just found the storage and the record, so neither is null here.
    openForm(new ContactAddEditForm(*quickDialStorage()->findRecord(id)),
             editable ? "edit_quick_dial_entry" : "view_quick_dial_entry");
}

void ContactsViewScreen::openForm(ContactAddEditForm* form, const char* titleKey)
{
    // Takes ownership of the form and destroys the one opened before, so one form exists at a
    // time.
    mForm.reset(form);
    mForm->setWindowTitle(GuiTranslate::translate(titleKey));
    mForm->show();
}

void ContactsViewScreen::on_addContactButton_clicked()
{
    openForm(new ContactAddEditForm, "add_a_quick_dial");
}

void ContactsViewScreen::onContactCreationRequested(const qor::string& number)
{
    openForm(new ContactAddEditForm(QString(), QtText::fromUtf8(number), QString()), "view_quick_dial_entry");
}

void ContactsViewScreen::onDeleteQuickDialItemClicked()
{
    if (mMenu)
        mMenu->close();
    qor::string id;
    // The id is taken before the question is asked, because the dialog runs its own event loop in
    // which the list may change. `deleteQuickDialRecord` then looks the record up again by that
    // id.
    if (!rightClickedRecordId(id))
        return;
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate("confirmation"),
                    GuiTranslate::translate("do_you_want_to_delete_selected_quick"), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    // Compared with the "yes" button itself, so that "no" and closing the dialog both keep the
    // entry.
    if (box.clickedButton() == yes)
        deleteQuickDialRecord(id);
}

// Deletes an entry with its pictures and its busy-lamp watch. The record goes last, because the
// file names, the number and the account are all read from it.
void ContactsViewScreen::deleteQuickDialRecord(const qor::string& id)
{
    Softphone::QuickDial::Storage* storage = quickDialStorage();
    const qor::xml::tree* record = storage ? storage->findRecord(id) : nullptr;
    // The entry may have disappeared while the question was open; nothing is left to do then.
    if (!record)
        return;
    namespace QuickDial = Softphone::QuickDial;
    const qor::stable_string portrait = QuickDial::getPortrait(*record);
    const qor::stable_string downloaded = QuickDial::getDownloadedPortrait(*record);
    if (!portrait.empty())
        removePortraitFile(portrait, QuickDial::getPortraitExt(*record));
    // A downloaded picture with the same name as the portrait is taken to be that picture and not
    // deleted a second time.
    if (!downloaded.empty() && view(downloaded) != view(portrait))
        removePortraitFile(downloaded, QuickDial::getDownloadedPortraitExt(*record));

    Softphone::Instance* root = sdk();
    if (Softphone::Instance::Registration* accounts = root ? root->registration.get() : nullptr) {
        // The watch is removed under the account named in the entry, else under the active one.
        // For an entry without an account while "a1" is active, that is "a1"; with neither, this
        // step is left out.
        qor::string account(QuickDial::getBusyLampAccount(*record));
        if (account.empty())
            if (const qor::optional<qor::string> active = accounts->activeAccountId())
                account = *active;
        if (!account.empty())
            accounts->removeBlfSource(QuickDial::getUri(*record), account, quickDialSource, id);
    }
    // Must follow the last use of `record`, which was found in this storage. The removal is saved
    // before it is announced, so listeners meet a state that is already stored.
    storage->removeRecord(id);
    storage->save();
    storage->postChangeNotifications();
}
