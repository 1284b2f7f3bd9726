// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "OAuth/OAuth_AccountManager.h"

#include "MainWindow/ContactsTabView.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "Contacts/Contact.h"
#include "Contacts/ContactItemDetailsWidget.h"
#include "Contacts/ContactSourceAccounts.h"
#include "Contacts/ContactsViewScreen.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::OAuth::AccountManager;
} // namespace

ContactsTabView::ContactsTabView(QTimer* refreshTimer, QWidget* parent)
    : TabView(refreshTimer, parent), mDetailsPanel(new ContactItemDetailsWidget(this)), mScreen(nullptr)
{
    setObjectName(QStringLiteral("ContactsTabView"));
    // The list must exist before the connect below, which takes activeCallsScreen() as its sender.
    createActiveCallsList();
    connect(activeCallsScreen(), &ActiveCallsScreen::activeCallsListViewOnActiveCallSelected, this,
            &ContactsTabView::activeCallsListViewOnActiveCallSelected);
    setDetailsWidget(mDetailsPanel, GuiTranslate::translate("select_a_contact_to_see_its_details"));
    mScreen = new ContactsViewScreen(this);
    setListView(mScreen);
    connect(mScreen, &ContactsViewScreen::contactSelected, this, &ContactsTabView::onContactSelected);
    connect(mScreen, &ContactsViewScreen::showAccountBindingScreen, this, &ContactsTabView::showAccountBindingScreen);
    connect(this, &ContactsTabView::contactCreationRequest, mScreen, &ContactsViewScreen::onContactCreationRequested);
}

ContactsTabView::~ContactsTabView()
{
    // The managers belong to the engine and outlive the tab.
    removeLoginStateListeners();
}

void ContactsTabView::removeLoginStateListeners()
{
    // Both sources are asked, whichever contact is shown, so the tab need not remember where it is
    // registered; a source without a manager is passed over.
    for (const char* source : {"office365", "google"})
        if (AccountManager* manager = ContactSourceAccounts::managerOf(view(source)))
            manager->removeLoginStateListener(this);
}

void ContactsTabView::onContactSelected(Contact* contactInfo)
{
    // Without a contact the panel, the shown source and the login listener stay as they were.
    if (!contactInfo)
        return;
    mDetailsPanel->onContactSelected(contactInfo);
    mShownSource = QtText::toUtf8(contactInfo->text("src"));
    // Leaves the previous contact's account before joining the new one, so that choosing two
    // contacts of one source in a row does not register this tab twice.
    removeLoginStateListeners();
    if (AccountManager* manager = ContactSourceAccounts::managerOf(mShownSource))
        manager->addLoginStateListener(this, [this](AccountManager::LoginState, AccountManager::LoginState state) {
            // The lambda keeps a bare this, which is why the destructor has to unregister it. Only
            // a change to LoggedOut while details are showing clears the panel. mShownSource is
            // read when the state changes, not when the listener is made.
            if (state == AccountManager::LoggedOut && showsDetails() && ContactSourceAccounts::managerOf(mShownSource))
                hideDetails();
        });
}

void ContactsTabView::onSettingsChanged()
{
    TabView::onSettingsChanged();
    mScreen->onSettingsChanged();
}

void ContactsTabView::refresh()
{
    mScreen->rebuildSourceList();
}
