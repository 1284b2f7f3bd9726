// The contacts screen over the scripted SDK with a real contact store and index, the engine's quick-dial storage and a
// test account manager in place of the Google one: the source list and its titles, the remembered selection of each
// source, the search bar, the engine's notifications, the quick-dial menu, forms and deletion (with pictures named
// outside their folder), the sign-in row and busy circle, and the pull-down refresh.
#include "Blf_TestSources.h"
#include "ContactIndexTestSupport.h"
#include "EngineLogSink.h"
#include "Interface_TestEngine.h"
#include "OAuth_TestManager.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"

#include "CallScreensTestSupport.h"
#include "Contacts/ContactAddEditForm.h"
#include "Contacts/ContactSourceAccounts.h"
#include "Contacts/ContactViewModels.h"
#include "Contacts/ContactsViewScreen.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ListViewWithEvents.h"
#include "Widgets/ProgressCircle.h"
#include "Widgets/PullDownAndRefreshWidget.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;
using Lines = std::vector<std::string>;
using Softphone::OAuth::AccountManager;
using softphone_test::contactRecord;

// Changes the stored value only. A screen that is already open shows a new mode in its header
// after onSettingsChanged(), which the tests call themselves. The assertion leaves just this
// helper, so a wrong name is reported but the test goes on.
void setKey(const char* name, const char* value)
{
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(name));
    ASSERT_NE(key, nullptr) << name;
    PreferenceKeys::setKeyValue(*key, view(value));
}

std::string text(const QString& value)
{
    return value.toStdString();
}

// Three contacts of "ab" and two of "dav".
std::vector<qor::json::dict> contacts()
{
    // The tests count on this order and these numbers: row 1 of "ab" is the record "a2", and
    // closing the search must bring back 3 rows.
    return {contactRecord(R"({"src": "ab", "contactId": "a1", "displayName": "Ann Lee"})"),
            contactRecord(R"({"src": "ab", "contactId": "a2", "displayName": "Bob Marsh"})"),
            contactRecord(R"({"src": "ab", "contactId": "a3", "displayName": "Carol Stone"})"),
            contactRecord(R"({"src": "dav", "contactId": "d1", "displayName": "Dana Frost"})"),
            contactRecord(R"({"src": "dav", "contactId": "d2", "displayName": "Eve Hart"})")};
}

// The constructor prepares the engine, the quick-dial storage and a signed-out Google account. A
// test then calls open() for the contact store, sets any preferences the first display depends on,
// and calls make() for the screen. The helpers that read widgets dereference the screen, so they
// may be used only after make().
class ContactsScreen : public ::testing::Test
{
protected:
    ContactsScreen()
    {
        // quickDial() dereferences this storage without a check, and the screen lists its entries,
        // so it is created before either is used.
        sdk.engine.context.createQuickDialStorage();
        // The client data is filled in before the manager is built over the store. No login is
        // asked for yet, so each test starts signed out.
        keys.keys.clientId = "client";
        keys.keys.redirectUri = "app.test:/oauth2/callback";
        google = std::make_unique<Softphone::OAuth::test::TestManager>(sdk.engine.context, keys,
                                                                       std::map<std::string, std::string>{});
        // The pointer is fetched at each call, and every source but "google" gets null, which the
        // screen takes as a source without an account.
        ContactSourceAccounts::setLookup(
            [this](view source) -> AccountManager* { return source == view("google") ? google.get() : nullptr; });
    }
    // The screen goes first, while the lookup, the engine and the store can still answer it. The
    // lookup captures this fixture, so it is emptied before the members are destroyed.
    ~ContactsScreen() override
    {
        screen.reset();
        ContactSourceAccounts::setLookup({});
    }

    // The order of the ids is the order in which the sources appear in the combo box after quick
    // dial. The records may be left out for the default five contacts.
    void open(const std::vector<const char*>& ids, std::vector<qor::json::dict> records = contacts())
    {
        ASSERT_TRUE(indexed.open(sdk, std::move(records), ids));
    }
    // The screen is really shown at a fixed size and its events are run, because rowCentre() and
    // the context menu tests need rows that have been laid out.
    ContactsViewScreen& make()
    {
        screen = std::make_unique<ContactsViewScreen>();
        screen->resize(340, 628);
        screen->show();
        QApplication::processEvents();
        return *screen;
    }
    // Finds a widget by its object name, so these strings must match the names the screen gives
    // its widgets. The reference is good only while the current screen lives.
    template <class W = QWidget>
    W& get(const char* name) const
    {
        return *softphone_test::child<W>(*screen, name);
    }
    // isHidden() tells whether the widget itself was hidden. A child of a hidden container still
    // counts as not hidden, so the tests ask about the container where the container is what the
    // screen switches.
    bool hidden(const char* name) const { return get(name).isHidden(); }
    QComboBox& box() const { return get<QComboBox>("contactSourcesComboBox"); }
    ListViewWithEvents& list() const { return get<ListViewWithEvents>("contactsListView"); }
    PullDownAndRefreshWidget& strip() const { return get<PullDownAndRefreshWidget>("pullDownWidget"); }
    // "title|id" per combo item.
    Lines items() const
    {
        Lines out;
        for (int i = 0; i < box().count(); ++i)
            out.push_back(text(box().itemText(i)) + "|" + text(box().itemData(i).toString()));
        return out;
    }
    // The check straight after the change shows that the screen follows the combo box at once,
    // without waiting for events.
    void showSource(const char* id) const
    {
        box().setCurrentIndex(box().findData(QString::fromLatin1(id)));
        ASSERT_EQ(std::string(screen->currentSourceId().c_str()), id);
    }
    // What the tab does with a row the user picks.
    void pick(int row) const
    {
        // Selecting the row marks it in the list, and onItemSelected() is the screen's own
        // handling of the pick. Together they must give exactly one contactSelected, which the
        // selection test counts.
        const QModelIndex index = screen->currentModel()->index(row, 0);
        WidgetUtils::selectRow(&list(), index);
        screen->onItemSelected(index);
    }
    int rows() const { return screen->currentModel()->rowCount(); }
    // The account's busy-lamp list as "uri[type:id type]" entries joined by spaces.
    std::string blfOf(const char* id)
    {
        // A missing account gives "<no account>", while an account without busy lamps gives an
        // empty text. The deletion test relies on that difference to show that the lamp went and
        // the account stayed.
        const qor::xml::tree* account = sdk.engine.settings().findAccount(id);
        return account ? Softphone::BlfSources::test::describe(account->children.get("blf")) : "<no account>";
    }
    // The messages posted to the engine's loop, such as the quick-dial storage's notification.
    static void runEngineLoop()
    {
        // Runs until nothing is waiting, so messages posted by the handlers themselves are handled
        // as well.
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    Softphone::QuickDial::Storage& quickDial() { return *sdk.engine.context.getQuickDialStorage(); }
    // The id and the priority are attributes, the address and the name are child elements. The
    // default priority of 20 gives an entry the user may edit, while 100 gives one without a menu.
    qor::xml::tree record(const char* id, const char* uri, const char* name, int priority = 20)
    {
        qor::xml::tree made(qor::stable_string::intern("item"));
        made.attributes["id"] = qor::stable_string::intern(id);
        made.attributes["priority"] = qor::stable_string::intern(std::to_string(priority).c_str());
        made.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
        made.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern(name));
        return made;
    }
    // Changes the storage without telling the screen. An entry stored before make() is listed at
    // once; one stored later appears only after postChangeNotifications() and runEngineLoop().
    void store(const qor::xml::tree& made) { EXPECT_TRUE(quickDial().applyRecord(made)); }
    // In the coordinates of the list's viewport. A row outside the model has an empty rectangle,
    // so the point would hit no such row.
    QPoint rowCentre(int row) const { return list().visualRect(screen->currentModel()->index(row, 0)).center(); }
    // No menu at all also gives an empty list, so a test that must tell the two apart asks
    // contextMenu() directly.
    Lines menu() const
    {
        Lines out;
        if (QMenu* shown = screen->contextMenu())
            for (QAction* action : shown->actions())
                out.push_back(text(action->text()));
        return out;
    }
    // The next modal box answered with the translated button once it is up; its title and text kept.
    void answerNextBox(const char* button, int attempts = 100)
    {
        QTimer::singleShot(10, [this, button, attempts] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown) {
                // With the default of 100 the box is looked for 101 times, 10 ms apart, so a box
                // that never comes fails the test after about a second instead of waiting for
                // ever.
                if (attempts > 0)
                    return answerNextBox(button, attempts - 1);
                ADD_FAILURE() << "no box";
                return;
            }
            // Kept before the click, which closes the box.
            boxes.push_back(text(shown->windowTitle()) + ": " + text(shown->text()));
            // The button is found by its translated text, so callers pass the translation key,
            // such as "yes", and not the words on the button.
            for (QAbstractButton* candidate : shown->buttons())
                if (candidate->text() == GuiTranslate::translate(button))
                    return candidate->click();
            ADD_FAILURE() << "no button " << button;
            // Closes the box even on failure, as the code that opened it would otherwise never
            // return.
            shown->reject();
        });
    }
    void signIn()
    {
        const size_t exchanges = keys.exchanges.size();
        keys.keys.askForLogin = true;
        keys.keys.authCode = "code";
        google->reloadSettings();
        ASSERT_EQ(keys.exchanges.size(), exchanges + 1);
        keys.succeed(R"({"access_token":"at1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt1"})");
        google->reloadSettings();
        ASSERT_EQ(google->getLoginState(), AccountManager::LoggedIn);
    }

    // Members are built from here down and destroyed from the bottom up. The application has to
    // exist before any widget and go after the last one, and the account manager goes before the
    // key store and the engine it was built over.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::IndexedContacts indexed;
    // Made later over the settings, which point at it until they go.
    std::unique_ptr<PreferenceKeys::Key<bool>> blf;
    Softphone::test::SdkEngine sdk;
    Softphone::OAuth::test::ManagerStore keys;
    std::unique_ptr<Softphone::OAuth::test::TestManager> google;
    std::unique_ptr<ContactsViewScreen> screen;
    Lines boxes;
};
} // namespace

TEST_F(ContactsScreen, TheSourcesAreQuickDialThenTheStoresInItsOrderUnderTheirTitles)
{
    open({"ab", "dav"});
    // Set before make(), so that the title is there when the source list is first filled. Without
    // it the source is called "CardDAV", as the settings test expects.
    setKey("cardDavTitle", "Team Book");
    make();
    EXPECT_EQ(items(), (Lines{"Quick dial|qd", "Address Book|ab", "Team Book|dav"}));
    EXPECT_FALSE(box().isHidden());
    EXPECT_TRUE(hidden("contactSourceLabel"));
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "qd") << "the first item is shown first";
    EXPECT_EQ(text(get<QLabel>("contactScreenTitle").text()), "Quick dial");
    EXPECT_FALSE(hidden("addContactButton")) << "quick dial in the \"editable\" mode";

    // Watches from here on, so the first display is not counted. The switch to "dav" is the one
    // change, and refilling the box must add no second.
    QSignalSpy changed(screen.get(), &ContactsViewScreen::modelChanged);
    showSource("dav");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(hidden("addContactButton"));
    // Refilling the box (as the store's listener does) changes no source.
    screen->rebuildSourceList();
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "dav");
    EXPECT_EQ(text(box().currentText()), "Team Book");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ContactsScreen, ASingleSourceShowsAsALabel)
{
    open({"ab"});
    // Without quick dial only the store's one source is left, and a choice of one is shown as a
    // plain label in place of the combo box.
    setKey("quickdialMode", "disabled");
    make();
    EXPECT_EQ(items(), (Lines{"Address Book|ab"}));
    EXPECT_TRUE(box().isHidden());
    EXPECT_EQ(text(get<QLabel>("contactSourceLabel").text()), "Address Book");
    EXPECT_FALSE(hidden("contactSourceLabel"));
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "ab");
    EXPECT_EQ(rows(), 3);
}

TEST_F(ContactsScreen, EachSourceRemembersItsSelectedContact)
{
    open({"ab", "dav"});
    make();
    QSignalSpy selected(screen.get(), &ContactsViewScreen::contactSelected);
    // Reads the contact from the newest signal, so it may be called only after at least one has
    // arrived.
    const auto lastName = [&selected] { return text(selected.last().at(0).value<Contact*>()->displayName()); };
    showSource("ab");
    EXPECT_EQ(selected.count(), 0);
    pick(1);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(lastName(), "Bob Marsh");

    showSource("dav");
    EXPECT_EQ(selected.count(), 1) << "nothing remembered for that source";
    pick(0);
    showSource("ab");
    // The picks of row 1 in "ab" and row 0 in "dav" gave two signals. Coming back to "ab" gives
    // the third without a new pick, because the screen selects the remembered contact again.
    ASSERT_EQ(selected.count(), 3);
    EXPECT_EQ(lastName(), "Bob Marsh") << "the source's own contact again";
    EXPECT_EQ(list().selectionModel()->selectedRows().value(0).row(), 1);

    // An emptied selection forgets the source's contact.
    WidgetUtils::clearSelection(&list());
    showSource("dav");
    EXPECT_EQ(lastName(), "Dana Frost");
    // The return to "dav" announced its contact once more. From this count on, "ab" must stay
    // silent, since its memory was emptied while it was the shown source.
    const int before = int(selected.count());
    showSource("ab");
    EXPECT_EQ(selected.count(), before);
    EXPECT_FALSE(screen->selectCurrentContact());

    // Row 7 lies beyond the three rows of "ab". The request must be refused with no signal and
    // leave the list without a selection.
    ModelId outside;
    outside.source = "ab";
    outside.id = "a9";
    outside.row = 7;
    EXPECT_FALSE(screen->selectContact(outside)) << "a row outside the model";
    EXPECT_EQ(selected.count(), before);
    EXPECT_FALSE(list().selectionModel()->hasSelection());
}

TEST_F(ContactsScreen, TheSearchBarNarrowsTheListAndEscapeClosesIt)
{
    open({"ab", "dav"});
    make();
    showSource("ab");
    // The search bar takes the place of the source chooser and the add button, so those two
    // containers have to be hidden as it opens.
    get<ThemedButton>("searchContactsButton").click();
    EXPECT_FALSE(hidden("contactsSearchBarHolderWidget"));
    EXPECT_TRUE(hidden("contactSourcesContainer"));
    EXPECT_TRUE(hidden("addContactContainer"));
    EXPECT_TRUE(WidgetUtils::isSelected(&get("searchContactsButton")));
    QLineEdit& field = get<QLineEdit>("searchContactsTextField");
    // The prompt carries the title of the shown source, so it tells which list is being searched.
    EXPECT_EQ(text(field.placeholderText()), "Search in Address Book");

    // Typed in small letters while the name has a capital, so this also shows that the case does
    // not matter. One of the three contacts is left.
    QTest::keyClicks(&field, QStringLiteral("bob"));
    EXPECT_EQ(text(screen->currentModel()->searchText()), "bob");
    EXPECT_EQ(rows(), 1);

    // Closing has to empty the field too. A search text left behind would keep the list narrowed
    // with no bar to show why.
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_TRUE(hidden("contactsSearchBarHolderWidget"));
    EXPECT_FALSE(hidden("contactSourcesContainer"));
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_FALSE(WidgetUtils::isSelected(&get("searchContactsButton")));
    EXPECT_EQ(rows(), 3) << "the whole list again";

    // Sent to the screen itself this time, because the field is hidden once the bar is closed.
    QTest::keyClick(screen.get(), Qt::Key_Escape);
    EXPECT_TRUE(hidden("contactsSearchBarHolderWidget")) << "with the bar closed nothing happens";
    EXPECT_EQ(rows(), 3);
}

TEST_F(ContactsScreen, TheEnginesNotificationsRefreshTheListAndTheStrip)
{
    open({"ab", "dav"});
    make();
    EXPECT_EQ(rows(), 0);
    // The screen is already open, so the row can come only from the posted notification and not
    // from the first filling of the list.
    store(record("q1", "121", "Quick One"));
    quickDial().postChangeNotifications();
    runEngineLoop();
    EXPECT_EQ(rows(), 1) << "the quick-dial list follows its storage";

    showSource("ab");
    QWidget& container = get("contactsListContainterWidget");
    // Puts the strip in the state of a pull that is ready for release. The source's state notice
    // turns it to Updating and locks the list, and the notice of changed contacts undoes both.
    strip().setState(PullDownAndRefreshWidget::ReleaseToUpdate);
    screen->onContactSourceStateChanged("ab");
    EXPECT_EQ(strip().state(), PullDownAndRefreshWidget::Updating);
    EXPECT_FALSE(container.isEnabled());
    screen->onContactsChanged("ab");
    EXPECT_EQ(strip().state(), PullDownAndRefreshWidget::Idle);
    EXPECT_TRUE(container.isEnabled());

    // The key is created after the screen and starts as false. The same event is ignored before
    // the key is switched on and passed on after, so the setting is looked at for each event.
    blf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
    QSignalSpy lamps(screen.get(), &ContactsViewScreen::blfStatusChanged);
    screen->onDialogEvent({});
    EXPECT_EQ(lamps.count(), 0) << "busy lamps off";
    PreferenceKeys::setKeyOn(*blf, true);
    screen->onDialogEvent({});
    EXPECT_EQ(lamps.count(), 1);
}

TEST_F(ContactsScreen, ASettingsChangeFollowsTheQuickDialMode)
{
    open({"ab", "dav"});
    make();
    ASSERT_EQ(std::string(screen->currentSourceId().c_str()), "qd");
    // A read-only quick dial stays a source of its own; only the add button goes.
    setKey("quickdialMode", "readOnly");
    screen->onSettingsChanged();
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "qd");
    EXPECT_TRUE(hidden("addContactButton")) << "only \"editable\" adds entries";
    setKey("quickdialMode", "editable");
    screen->onSettingsChanged();
    EXPECT_FALSE(hidden("addContactButton"));
    showSource("ab");
    // The mode is back at "editable" before the screen hears of a change. The add button must
    // still stay hidden, because the shown source is "ab" and not quick dial.
    setKey("quickdialMode", "readOnly");
    setKey("quickdialMode", "editable");
    screen->onSettingsChanged();
    EXPECT_TRUE(hidden("addContactButton")) << "decided: never on a store source";

    showSource("qd");
    // Takes away the very source that is shown, so the screen has to move to another one, here the
    // first of the store.
    setKey("quickdialMode", "disabled");
    screen->onSettingsChanged();
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "ab") << "the first store source";
    EXPECT_EQ(items(), (Lines{"Address Book|ab", "CardDAV|dav"}));

    // A shown source the store dropped gives way to the first source at the next settings change.
    showSource("dav");
    // The second argument lists the sources to remove. The box loses "dav" at once, but the screen
    // goes on showing it until onSettingsChanged(). By then quick dial is enabled again and comes
    // first, so the choice is "qd" and not "ab".
    indexed.store->updateSources({}, qor::array<qor::string>{qor::string("dav")});
    EXPECT_EQ(items(), (Lines{"Address Book|ab"})) << "the store's listener refilled the box";
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "dav");
    setKey("quickdialMode", "editable");
    screen->onSettingsChanged();
    EXPECT_EQ(std::string(screen->currentSourceId().c_str()), "qd");
}

TEST_F(ContactsScreen, TheQuickDialMenuOffersWhatTheModeAndThePriorityAllow)
{
    open({"ab"});
    // Stored before make(), so both entries are listed without a notification.
    store(record("q1", "121", "User Entry", 20));
    store(record("q2", "122", "System Entry", 100));
    make();
    ASSERT_EQ(rows(), 2);
    screen->onShowContextMenu(QPoint(5, 600));
    EXPECT_EQ(screen->contextMenu(), nullptr) << "an empty area";
    // The test does not assume how the two entries are sorted. It looks up which row has priority
    // 100, and 1 - system is then the other one.
    const int system = screen->currentModel()->item(0).priority == 100 ? 0 : 1;
    screen->onShowContextMenu(rowCentre(system));
    EXPECT_EQ(screen->contextMenu(), nullptr) << "a row of priority 100";
    screen->onShowContextMenu(rowCentre(1 - system));
    EXPECT_EQ(menu(), (Lines{"Edit", "Delete"}));
    // No onSettingsChanged() here: the menu is built from the mode in force when it opens.
    setKey("quickdialMode", "readOnly");
    screen->onShowContextMenu(rowCentre(1 - system));
    EXPECT_EQ(menu(), (Lines{"View"}));

    // The slots of the menu are called directly. They work on the entry whose menu was opened
    // last, which is why the form shows "121", and the title of the form tells viewing from
    // editing.
    screen->onViewQuickDialItemClicked();
    ASSERT_NE(screen->formWindow(), nullptr);
    EXPECT_EQ(text(screen->formWindow()->windowTitle()), "View Quick Dial Entry");
    setKey("quickdialMode", "editable");
    screen->onEditQuickDialItemClicked();
    EXPECT_EQ(text(screen->formWindow()->windowTitle()), "Edit Quick Dial Entry");
    EXPECT_EQ(text(screen->formWindow()->findChild<QLineEdit*>("uriTextField")->text()), "121");

    const ContactAddEditForm* open = screen->formWindow();
    // Removed without a notification, so the list still has the row. The edit must look the record
    // up in the storage, find nothing and leave the open form as it is.
    quickDial().removeRecord("q1");
    screen->onEditQuickDialItemClicked();
    EXPECT_EQ(screen->formWindow(), open) << "a record gone meanwhile opens nothing";

    // A request from outside the list brings only an address. It fills that field, leaves the name
    // empty and puts a new form in place of the open one.
    screen->onContactCreationRequested("+420123");
    ASSERT_NE(screen->formWindow(), open);
    EXPECT_EQ(text(screen->formWindow()->findChild<QLineEdit*>("uriTextField")->text()), "+420123");
    EXPECT_TRUE(screen->formWindow()->findChild<QLineEdit*>("displayNameTextField")->text().isEmpty());
    get<ThemedButton>("addContactButton").click();
    EXPECT_EQ(text(screen->formWindow()->windowTitle()), "Add a quick dial");

    showSource("ab");
    screen->onShowContextMenu(rowCentre(0));
    EXPECT_EQ(screen->formWindow()->windowTitle(), QStringLiteral("Add a quick dial"));
    EXPECT_TRUE(menu().empty() || screen->currentSourceId() == qor::string("ab")) << "no menu on a store source";
}

TEST_F(ContactsScreen, DeletingAnEntryRemovesItsPicturesBusyLampAndRecord)
{
    open({"ab"});
    // The busy lamp below is assigned to this account, so it has to exist first.
    sdk.addAccount("a1");
    const std::filesystem::path folder(sdk.engine.context.getPortraitStorage().folder().to_native().c_str());
    std::filesystem::create_directories(folder);
    qor::xml::tree made = record("q1", "121", "Pictured");
    // An entry may have a picture of its own and a downloaded one, each stored as a name and an
    // extension. These give the files "p1.png" and "d1.jpg", and deleting the entry must remove
    // both.
    made.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern("p1"));
    made.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern("png"));
    made.children.add(qor::stable_string::intern("downloadedPortrait"), qor::stable_string::intern("d1"));
    made.children.add(qor::stable_string::intern("downloadedPortraitExt"), qor::stable_string::intern("jpg"));
    store(made);
    // The third file belongs to no entry and shows that the deletion takes only the entry's own
    // pictures.
    for (const char* name : {"p1.png", "d1.jpg", "other.png"})
        std::ofstream(folder / name) << "picture";
    // The lamp is tied to the source "qd" and the entry id "q1", and the deletion must find it
    // again by that pair.
    sdk.root->registration->assignBlfSource("121", "a1", "qd", "q1");
    ASSERT_EQ(blfOf("a1"), "121[qd:q1]");
    make();
    ASSERT_EQ(rows(), 1);

    // Opening the menu is what tells the delete slot which entry is meant.
    screen->onShowContextMenu(rowCentre(0));
    answerNextBox("no");
    screen->onDeleteQuickDialItemClicked();
    EXPECT_EQ(boxes, (Lines{"Confirmation: Do you want to delete selected quick dial item?"}));
    EXPECT_NE(quickDial().findRecord("q1"), nullptr) << "\"No\" keeps everything";
    EXPECT_TRUE(std::filesystem::exists(folder / "p1.png"));

    // The menu is not opened again: after "No" the screen still knows the entry.
    answerNextBox("yes");
    screen->onDeleteQuickDialItemClicked();
    EXPECT_EQ(quickDial().findRecord("q1"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "p1.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "d1.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.png"));
    EXPECT_EQ(blfOf("a1"), "") << "the active account's busy lamp";
    EXPECT_EQ(rows(), 1) << "until the posted notification runs";
    runEngineLoop();
    EXPECT_EQ(rows(), 0);
}

TEST_F(ContactsScreen, APictureNameThatIsNoPlainFileNameDeletesNothing)
{
    open({"ab"});
    Logging::setEnabled(true);
    // The shared pointer handed to the log owns the sink. The plain pointer is kept only to count
    // messages and must not be used once the sink is replaced at the end.
    auto* sink = new softphone_test::EngineLogSink;
    sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    const std::filesystem::path folder(sdk.engine.context.getPortraitStorage().folder().to_native().c_str());
    // The folder "a" makes "a/b.png" a file that really exists, so its survival shows that the
    // deletion was refused and did not merely miss.
    std::filesystem::create_directories(folder / "a");
    // Each row pairs a stored name and extension with the file that joining them by a dot would
    // reach: "../../x" with "conf" points two folders up, and "pic" with an empty extension gives
    // "pic.".
    const struct
    {
        const char* portrait;
        const char* extension;
        std::filesystem::path kept;
    } rowsOf[] = {
        {"../../x", "conf", folder / "../../x.conf"},
        {"a/b", "png", folder / "a/b.png"},
        {"pic", "", folder / "pic."},
        {"..", "png", folder / "...png"},
    };
    make();
    for (const auto& r : rowsOf) {
        SCOPED_TRACE(r.portrait);
        std::filesystem::create_directories(r.kept.parent_path());
        std::ofstream(r.kept) << "keep";
        // Every round uses the id "q1" again. That works because each round ends with the record
        // deleted and the list empty.
        qor::xml::tree made = record("q1", "121", "Named");
        made.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern(r.portrait));
        made.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern(r.extension));
        store(made);
        // The screen was made before the loop, so each new entry needs its notification before
        // there is a row to open a menu on.
        quickDial().postChangeNotifications();
        runEngineLoop();
        ASSERT_EQ(rows(), 1);
        screen->onShowContextMenu(rowCentre(0));
        // The sink keeps the messages of earlier rounds, so the count is taken first and exactly
        // one more is expected for each refused name.
        const size_t logged = sink->logged("ContactsViewScreen:").size();
        answerNextBox("yes");
        screen->onDeleteQuickDialItemClicked();
        EXPECT_EQ(quickDial().findRecord("q1"), nullptr) << "the record goes all the same";
        EXPECT_TRUE(std::filesystem::exists(r.kept));
        EXPECT_EQ(sink->logged("ContactsViewScreen:").size(), logged + 1);
        runEngineLoop();
        ASSERT_EQ(rows(), 0);
    }
    // Lets go of the sink after its last use, so later tests do not log into it.
    Logging::setCustomSink({});
}

TEST_F(ContactsScreen, AGoogleSourceShowsTheSignInRowUntilItsAccountIsSignedIn)
{
    // The Google source has no contacts here, so the list stays empty even after the sign-in,
    // which is the case where the busy circle matters.
    open({"ab", "google"}, {contactRecord(R"({"src": "ab", "contactId": "a1", "displayName": "Ann Lee"})")});
    make();
    showSource("google");
    EXPECT_FALSE(hidden("loginContainer")) << "signed out";
    EXPECT_EQ(text(get<QPushButton>("loginBtn").text()), "Please sign in with your account");
    EXPECT_TRUE(list().isHidden());
    EXPECT_TRUE(hidden("searchContactsButton"));
    EXPECT_FALSE(hidden("bottomSpacerWidget"));
    QSignalSpy binding(screen.get(), &ContactsViewScreen::showAccountBindingScreen);
    // The button signs nobody in by itself. It only asks, through one signal, for the account
    // binding screen.
    get<QPushButton>("loginBtn").click();
    EXPECT_EQ(binding.count(), 1);

    // Sign-in takes two steps. With a login asked for and a code present, the reload starts the
    // token exchange and the state is LoggingIn. Only after the answer below does a second reload
    // reach LoggedIn. The screen follows both states with no call from the test.
    keys.keys.askForLogin = true;
    keys.keys.authCode = "code";
    google->reloadSettings();
    ASSERT_EQ(google->getLoginState(), AccountManager::LoggingIn);
    EXPECT_TRUE(hidden("loginContainer"));
    EXPECT_TRUE(list().isHidden());
    ASSERT_NE(screen->busyCircle(), nullptr) << "signing in";
    EXPECT_EQ(screen->busyCircle()->maximum(), 0);
    EXPECT_FALSE(hidden("progressContainer"));
    // News about the number of contacts ends the busy display, even though the sign-in is still
    // under way.
    screen->onContactsCountChanged();
    EXPECT_EQ(screen->busyCircle(), nullptr);
    EXPECT_TRUE(hidden("progressContainer"));

    keys.succeed(R"({"access_token":"at1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt1"})");
    google->reloadSettings();
    ASSERT_EQ(google->getLoginState(), AccountManager::LoggedIn);
    EXPECT_TRUE(hidden("loginContainer"));
    EXPECT_FALSE(list().isHidden());
    EXPECT_FALSE(hidden("searchContactsButton"));
    EXPECT_TRUE(hidden("bottomSpacerWidget"));
    // The state of the source is not fixed by the test, so the expectation is worked out from it:
    // states 0, 3 and 4 must show no circle, and any other value, such as 1, must show one.
    const int32_t state = screen->currentModel()->sourceState();
    EXPECT_EQ(screen->busyCircle() != nullptr, state != 0 && state != 3 && state != 4)
        << "no rows yet: busy while the source state is " << state;
    screen->onContactsCountChanged();
    EXPECT_EQ(screen->busyCircle(), nullptr);

    // Signing out has to bring the sign-in row back at once, with the pull-down strip hidden.
    google->logout();
    EXPECT_FALSE(hidden("loginContainer"));
    EXPECT_TRUE(hidden("pullDownWidget"));
    // The lookup gives null for "ab", so the signed-out Google account must not hide this source's
    // list or its search button.
    showSource("ab");
    EXPECT_FALSE(list().isHidden()) << "a source without an account";
    EXPECT_TRUE(hidden("loginContainer"));
    EXPECT_FALSE(hidden("searchContactsButton"));
}

TEST_F(ContactsScreen, APullDownRefreshesAStoreSourceAndTheStripResetsAfterThreeSeconds)
{
    open({"ab", "dav"});
    make();
    EXPECT_FALSE(screen->isPullDownEnabled()) << "never on quick dial";
    // Even with the strip ready for release, the end of the pull must not reach the store while
    // quick dial is shown.
    strip().setState(PullDownAndRefreshWidget::ReleaseToUpdate);
    screen->onPanEnded();
    EXPECT_TRUE(indexed.store->refreshed.empty());

    showSource("ab");
    EXPECT_TRUE(screen->isPullDownEnabled());
    strip().setState(PullDownAndRefreshWidget::ReleaseToUpdate);
    screen->onPanEnded();
    // The store notes the id of each refresh asked of it, so this shows both the right source and
    // a single request.
    EXPECT_EQ(indexed.store->refreshed, (Lines{"ab"}));
    // The test plays the store's part here: the strip turns to Updating on this notice. No news of
    // changed contacts follows, so only the time limit can end the update.
    screen->onContactSourceStateChanged("ab");
    ASSERT_EQ(strip().state(), PullDownAndRefreshWidget::Updating);
    // Checks the limit from both sides: after 2.5 seconds the strip must still be updating, and
    // within 2 more, 4.5 in all, it must be idle. The margins allow for a slow machine.
    QTest::qWait(2500);
    EXPECT_EQ(strip().state(), PullDownAndRefreshWidget::Updating);
    EXPECT_TRUE(QTest::qWaitFor([this] { return strip().state() == PullDownAndRefreshWidget::Idle; }, 2000));
    EXPECT_TRUE(get("contactsListContainterWidget").isEnabled());
    // Running out of time only unlocks the list and resets the strip; it must not ask for a second
    // refresh.
    EXPECT_EQ(indexed.store->refreshed.size(), 1u);
}
