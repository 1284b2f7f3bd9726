// The contacts tab and the dial pad tab's quick-dial list as a person sees them, under Xvfb with the application's
// style sheet over the embedded theme: a source's list beside the selected contact's details, the search bar open,
// the Google source signed out, and the dial pad tab with two quick-dial entries below the keypad. Grabbed and compared
// by ImageMagick with the committed references; "--update-reference" writes them anew.
#include "ContactIndexTestSupport.h"
#include "Interface_TestEngine.h"
#include "OAuth_TestManager.h"

#include "QuickDial/QuickDial_Storage.h"

#include "CallScreensTestSupport.h"
#include "Contacts/ContactSourceAccounts.h"
#include "Contacts/ContactViewModels.h"
#include "Contacts/ContactsViewScreen.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/DialPadTabView.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <array>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;
using softphone_test::contactRecord;

// Both tests below use this order: the probe grabs by index 0 to 3 and the other test compares the
// whole list, so an entry added here needs a grab of its own.
const std::vector<std::string> shots = {"ContactsTab_sources.png", "ContactsTab_search.png",
                                        "ContactsTab_signedOut.png", "DialPadTab_quickDial.png"};

// Goes through the combo box, as a user's pick does, instead of calling the screen. An id the box
// does not hold gives findData() -1, which leaves no item chosen.
void showSource(ContactsViewScreen& screen, const char* id)
{
    QComboBox* box = screen.findChild<QComboBox*>(QStringLiteral("contactSourcesComboBox"));
    box->setCurrentIndex(box->findData(QString::fromLatin1(id)));
}

// Handling one event can post others, such as a repaint after a layout change, so a single pass
// could leave the grab half drawn.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The test at the end of the file names this suite by string, so the two must be renamed together.
TEST(ContactsViewScreenScreenshotProbe, Run)
{
    // An ordinary run of the whole test program reaches this test too and must not grab anything.
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the contacts tab's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    {
        // Locals go in reverse order: the account manager, its key store, the engine and then the
        // index, so nothing outlives what it was built on.
        softphone_test::IndexedContacts indexed;
        softphone_test::CallScreenEngine engine;
        // A Google account never signed in.
        Softphone::OAuth::test::ManagerStore keys;
        Softphone::OAuth::test::TestManager google(engine.sdk.engine.context, keys, {});
        // Only "google" has an account. A null answer for "ab" makes it a source that needs no
        // sign-in.
        ContactSourceAccounts::setLookup([&google](view source) -> Softphone::OAuth::AccountManager* {
            return source == view("google") ? &google : nullptr;
        });
        // The first record has a phone number for the details pane. Only the third name contains
        // "ca", the text typed for the search shot. "google" is listed as a source but has no
        // records.
        ASSERT_TRUE(indexed.open(engine.sdk,
                                 {contactRecord(R"({"src": "ab", "contactId": "a1", "displayName": "Ann Lee",
                            "contactEntries": [{"type": "tel", "uri": "+12015550100", "label": "mobile"}]})"),
                                  contactRecord(R"({"src": "ab", "contactId": "a2", "displayName": "Bob Marsh",
                            "contactEntries": [{"type": "email", "uri": "bob@example.com"}]})"),
                                  contactRecord(R"({"src": "ab", "contactId": "a3", "displayName": "Carol Stone"})")},
                                 {"ab", "google"}));
        // The records below are applied to this storage, so it has to be created first.
        engine.sdk.engine.context.createQuickDialStorage();
        for (const auto& [id, uri, name] : std::vector<std::array<const char*, 3>>{
                 {"q1", "121", "Front Desk"}, {"q2", "sip:support@example.com", "Support"}}) {
            qor::xml::tree record(qor::stable_string::intern("item"));
            record.attributes["id"] = qor::stable_string::intern(id);
            record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
            record.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern(name));
            ASSERT_TRUE(engine.sdk.engine.context.getQuickDialStorage()->applyRecord(record));
        }
        // Loaded before any widget is built, so that the tabs are styled from their first layout.
        Resources::instance().reload();
        // Declared outside both blocks because each tab is given its address.
        QTimer timer;
        {
            ContactsTabView tab(&timer);
            // The size is fixed because the grab is compared with a stored picture.
            tab.resize(900, 560);
            tab.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
            ContactsViewScreen& screen = *tab.contactsScreen();
            showSource(screen, "ab");
            WidgetUtils::selectRow(screen.listView(), screen.currentModel()->index(0, 0));
            settle();
            ASSERT_TRUE(probe.grab(tab, shots[0]));

            screen.findChild<ThemedButton*>(QStringLiteral("searchContactsButton"))->click();
            QTest::keyClicks(screen.findChild<QLineEdit*>(QStringLiteral("searchContactsTextField")),
                             QStringLiteral("ca"));
            settle();
            ASSERT_TRUE(probe.grab(tab, shots[1]));
            // Escape closes the search bar, so the signed-out shot starts from the normal header.
            QTest::keyClick(screen.findChild<QLineEdit*>(QStringLiteral("searchContactsTextField")), Qt::Key_Escape);

            showSource(screen, "google");
            settle();
            ASSERT_TRUE(probe.grab(tab, shots[2]));
        }
        {
            DialPadTabView dialPad(&timer);
            dialPad.resize(320, 760);
            dialPad.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialPad));
            settle();
            ASSERT_TRUE(probe.grab(dialPad, shots[3]));
        }
        // The lookup holds a reference to the local account manager and must be emptied before
        // this block ends.
        ContactSourceAccounts::setLookup({});
    }
    // The theme goes only after the widgets, while the application object still exists.
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(ContactsViewScreenScreenshot, TheTabsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("ContactsViewScreenScreenshotProbe", shots);
}
} // namespace
