// The contacts tab's list panel: one contact source at a time, its search, its pull-down refresh, its sign-in and the
// quick-dial entries' menu.
#pragma once

#include "Contacts/Contact.h"
#include "Widgets/PullDownHandler.h"

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#endif

#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class ContactAddEditForm;
class ContactViewDelegate;
class ContactViewModelBase;
class ProgressCircle;
class QMenu;

namespace Ui
{
class ContactsViewScreen;
}

// Lists the quick-dial entries ("qd") or one source of the engine's contact store, chosen in a combo box of the
// sources, and remembers the contact last selected in each. A search bar narrows the list; a synchronised source is
// refreshed by pulling the list down; a source that needs an account sign-in shows a sign-in button instead of the list
// until its account manager reports it signed in, and a busy circle while it loads. In the quick-dial list a context
// menu edits, views or deletes the user's entries and a button adds one. It follows the quick-dial storage, the contact
// store's sources, the contact index, the account managers' login states and the engine's contact notifications.
// Main thread; owned by its tab through Qt parents; it owns its models, delegate, menu, form window and busy circle.
class ContactsViewScreen : public PullDownHandler, public ContactsDelegate
{
    Q_OBJECT

public:
    explicit ContactsViewScreen(QWidget* parent = nullptr);
    ~ContactsViewScreen() override;

    QListView* listView() override;
    // Remembers the row's contact under the current source and tells it.
    void onItemSelected(const QModelIndex& index) override;
    // Never for the quick-dial list; for a store source while it has rows.
    bool isPullDownEnabled() override;

    // The combo box refilled: the quick-dial list first unless its mode is "disabled", then the store's sources in
    // its order; a single item shows as a label. The current source stays.
    void rebuildSourceList();
    // Shows the source's list (its model made on first use), restores its remembered contact and its sign-in state.
    void selectSource(const qor::string& sourceId);
    // The source id of the first combo item; empty when there is none.
    qor::string firstSourceId() const;
    const qor::string& currentSourceId() const { return mCurrentSource; }
    // Null before the first source was shown.
    ContactViewModelBase* currentModel() const;
    // The source list and the add button follow a change of "contactSourceType" or "quickdialMode".
    void onSettingsChanged();

    void onContactsChanged(const qor::string& sourceId) override;
    void onContactSourceStateChanged(const qor::string& sourceId) override;
    void onSmartContactsChanged() override {}
    void onDialogEvent(const qor::string& text) override;

    // The quick-dial menu open now, the form window last opened and the busy circle; null when there is none.
    QMenu* contextMenu() const { return mMenu.get(); }
    ContactAddEditForm* formWindow() const { return mForm.get(); }
    ProgressCircle* busyCircle() const { return mBusyCircle; }

signals:
    void blfStatusChanged();
    void contactSelected(Contact* contactInfo);
    void showAccountBindingScreen();

public slots:
    void onShowContextMenu(const QPoint& pos);
    // A new quick-dial entry for the number, with an empty name.
    void onContactCreationRequested(const qor::string& number);
    void on_searchContactsButton_clicked();
    void on_searchContactsTextField_textChanged(const QString& text);
    void on_addContactButton_clicked();
    void onEditQuickDialItemClicked();
    void onDeleteQuickDialItemClicked();
    void onViewQuickDialItemClicked();
    // Starts the source's synchronisation when the list was released far enough down.
    void onPanEnded() override;
    void on_loginBtn_clicked();
    // Selects the contact remembered for the current source; false when it is not among the rows.
    bool selectCurrentContact();
    bool selectContact(const ModelId& modelId);
    void on_contactSourcesComboBox_currentIndexChanged(int index);
    void onContactsCountChanged();
    virtual void onItemDoubleClicked(const QModelIndex& index);
    // Remembers a quick-dial row for its context menu.
    virtual void onItemRightClicked(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

    std::unique_ptr<Ui::ContactsViewScreen> ui;

private:
    void closeSearch();
    // An emptied selection forgets the current source's contact.
    void onListSelectionChanged();
    void onQuickDialChanged();
    // The source's model refreshed with the search text, and shown again when it is the current one.
    void onSourceContactsChanged(const qor::string& sourceId);
    void refreshModel(ContactViewModelBase& model);
    void updateAccountState();
    void onLoginStateChanged(int32_t state);
    void updateProgress(int32_t loginState);
    void showBusyCircle(bool shown);
    // The right-clicked row's identity, when it names a record of the quick-dial storage.
    bool rightClickedRecordId(qor::string& id) const;
    void openRecordForm(bool editable);
    void openForm(ContactAddEditForm* form, const char* titleKey);
    void deleteQuickDialRecord(const qor::string& id);
    void removeLoginStateListeners();

    qor::array_map<qor::string, qor::auto_ptr<ContactViewModelBase>> mModels;
    qor::array_map<qor::string, ModelId> mSelectedContacts;
    qor::string mCurrentSource;
    std::unique_ptr<ContactViewDelegate> mDelegate;
    QPersistentModelIndex mRightClickedRow;
    std::unique_ptr<QMenu> mMenu;
    std::unique_ptr<ContactAddEditForm> mForm;
    ProgressCircle* mBusyCircle = nullptr;
    bool mRebuilding = false;
    // The contact last told to the details, which keep its address.
    Contact mSelected;
    int32_t mQuickDialObserver = 0;
};
