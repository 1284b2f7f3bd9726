// The contacts tab over the scripted SDK with a real contact store and a test account manager in place of the
// Google one: the selected contact in the details panel, the empty-details text while none is, the sign-out of the
// shown contact's account, and the tab's destruction before the manager's next change.
#include "ContactIndexTestSupport.h"
#include "Interface_TestEngine.h"
#include "OAuth_TestManager.h"

#include "CallScreensTestSupport.h"
#include "Contacts/ContactItemDetailsWidget.h"
#include "Contacts/ContactSourceAccounts.h"
#include "Contacts/ContactViewModels.h"
#include "Contacts/ContactsViewScreen.h"
#include "MainWindow/ContactsTabView.h"
#include "Utils/WidgetUtils.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QTimer>

#include <memory>
#include <string>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::OAuth::AccountManager;
using softphone_test::contactRecord;

class ContactsTab : public ::testing::Test
{
protected:
    // The client's keys are set before the manager is made over them. Checks in a constructor have
    // to be EXPECT, since a fatal assertion returns from its function and does not compile here.
    ContactsTab()
    {
        keys.keys.clientId = "client";
        keys.keys.redirectUri = "app.test:/oauth2/callback";
        google = std::make_unique<Softphone::OAuth::test::TestManager>(sdk.engine.context, keys,
                                                                       std::map<std::string, std::string>{});
        // The lookup is shared by the whole process and captures this fixture, so the destructor
        // has to clear it. Any source but "google" has no account.
        ContactSourceAccounts::setLookup(
            [this](view source) -> AccountManager* { return source == view("google") ? google.get() : nullptr; });
        EXPECT_TRUE(indexed.open(sdk,
                                 {contactRecord(R"({"src": "ab", "contactId": "a1", "displayName": "Ann Lee"})"),
                                  contactRecord(R"({"src": "google", "contactId": "g1", "displayName": "Gil Moss"})")},
                                 {"ab", "google"}));
    }
    ~ContactsTab() override
    {
        // The tab goes first, while the manager it listens to and the lookup still exist.
        tab.reset();
        ContactSourceAccounts::setLookup({});
    }
    // Signs in without a server: the first reload takes the login request and the code and starts
    // one token exchange, succeed() answers it, and the second reload completes the sign-in.
    void signIn()
    {
        // Counted relative to the start, because a test may sign in more than once with the same
        // store.
        const size_t exchanges = keys.exchanges.size();
        keys.keys.askForLogin = true;
        keys.keys.authCode = "code";
        google->reloadSettings();
        ASSERT_EQ(keys.exchanges.size(), exchanges + 1);
        keys.succeed(R"({"access_token":"at1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt1"})");
        google->reloadSettings();
        ASSERT_EQ(google->getLoginState(), AccountManager::LoggedIn);
    }
    void make()
    {
        // The tab gets the timer by pointer; the timer is declared before it and so outlives it.
        tab = std::make_unique<ContactsTabView>(&timer);
        tab->resize(900, 600);
        tab->show();
    }
    ContactsViewScreen& screen() const { return *tab->contactsScreen(); }
    void showSource(const char* id)
    {
        QComboBox& box = *softphone_test::child<QComboBox>(screen(), "contactSourcesComboBox");
        // An unknown id gives index -1, which clears the box; the check of the screen's source
        // then fails.
        box.setCurrentIndex(box.findData(QString::fromLatin1(id)));
        ASSERT_EQ(std::string(screen().currentSourceId().c_str()), id);
    }
    // The user picks the row: the list selects it.
    void pick(int row) const { WidgetUtils::selectRow(screen().listView(), screen().currentModel()->index(row, 0)); }
    // The panel and the empty text replace each other, so both are asked. isHidden() tells what
    // was set on the widget itself, whatever the state of its parents.
    bool detailsShown() const { return !tab->detailsPanel()->isHidden() && tab->emptyView()->isHidden(); }

    softphone_test::OffscreenApplication offscreen;
    softphone_test::IndexedContacts indexed;
    Softphone::test::SdkEngine sdk;
    // Declared before the manager that uses it, so it is destroyed after it.
    Softphone::OAuth::test::ManagerStore keys;
    std::unique_ptr<Softphone::OAuth::test::TestManager> google;
    QTimer timer;
    std::unique_ptr<ContactsTabView> tab;
};
} // namespace

TEST_F(ContactsTab, ThePickedContactFillsTheDetailsUntilItsAccountSignsOut)
{
    signIn();
    make();
    EXPECT_FALSE(detailsShown()) << "nothing selected yet";
    EXPECT_EQ(tab->emptyView()->text().toStdString(), "Select a contact to see its details");

    showSource("ab");
    pick(0);
    EXPECT_TRUE(detailsShown());
    // Google is signed in at this point, so the logout is a real change; the panel stays because
    // the shown contact comes from "ab".
    google->logout();
    EXPECT_TRUE(detailsShown()) << "an address book contact stays when Google signs out";

    signIn();
    showSource("google");
    pick(0);
    ASSERT_TRUE(detailsShown());
    // The details are gone as soon as logout() returns, with no events processed in between.
    google->logout();
    EXPECT_FALSE(detailsShown()) << "the Google contact's details go with the sign-out";
    EXPECT_FALSE(tab->emptyView()->isHidden());
}

TEST_F(ContactsTab, ASignOutAfterTheTabWentReachesNoFreedTab)
{
    // Signed in first, so that the later logout changes the state.
    signIn();
    make();
    showSource("google");
    pick(0);
    ASSERT_TRUE(detailsShown());
    tab.reset();
    // Without the tab leaving the manager's listeners, this calls into the freed tab (the sanitizer's report).
    google->logout();
    // The manager completes its sign-out with the tab gone.
    EXPECT_EQ(google->getLoginState(), AccountManager::LoggedOut);
}
